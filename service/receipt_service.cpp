/*
 * Turns HTTP requests into jobs for one worker per printer and sends back what becomes of them. A
 * request's head passes Gate, the whole request goes through Handle to the router, and its route
 * finds the worker, builds a plan from the path and body and answers through a callback that may
 * run later on a worker's thread. Requests that print first ask the key book, so a repeated key is
 * answered from the journal instead of printing twice. The constructor settles what an earlier run
 * left unfinished before it makes the workers; Bind then starts the server, and Serve merely
 * blocks until Stop has shut down workers, feed and server in that order.
 */
#include "service/receipt_service.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "service/admission.h"
#include "service/amount.h"
#include "service/event_routes.h"
#include "service/fiscal_event.h"
#include "service/http_server.h"
#include "service/idempotency.h"
#include "service/job_log.h"
#include "service/journal.h"
#include "service/json_body.h"
#include "service/metrics.h"
#include "service/operator_routes.h"
#include "service/plan.h"
#include "service/port_device.h"
#include "service/printer_worker.h"
#include "service/problem.h"
#include "service/router.h"

namespace fiscal::service {

namespace {

using nlohmann::json;

// Shared by the routes that take a printer's id, so that an unknown one reads the same everywhere.
// The caller must return after sending it: there is no worker to go on with.
Answer NoPrinter(const std::string& id) {
  return Answer::Of(Problem{404, ProblemType::kNotFound,
                            "no printer \"" + id + "\" is configured (GET /v1/printers lists them)",
                            "", nullptr});
}

// Reads a whole PEM file or throws std::runtime_error naming its path. It is called while the
// service is being constructed, so a bad path stops the start rather than the first connection.
std::string ReadPem(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that could not be opened leaves the stream failed without end-of-file, and is caught
  // here.
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + path);
  // An empty file opens well and passes the test above: copying no characters fails `text`, not
  // `in`. Hence the second test, on the content.
  if (text.str().empty()) throw std::runtime_error("cannot read " + path);
  return text.str();
}

// The paths served without a token: the operator's page, which holds no data, and the
// health reads a supervisor makes.
bool IsOpenPath(const std::string& path) {
  // The two health paths must match exactly; a longer path that begins with one of them is not
  // open. /metrics is not among them.
  return IsOperatorPagePath(path) || path == "/healthz" || path == "/readyz";
}

}  // namespace

// The order of the members matters. They are built from the top, so config is there for the
// journal's path, and the journal for the feed and the key book that refer to it. They are
// destroyed from the bottom, so the server and its callbacks go first, then the workers, and only
// then the log, metrics and journal the workers use.
struct ReceiptService::Impl {
  ServiceConfig config;
  Journal journal;
  EventFeed feed;   // the head office's, from the journal's outbox
  Metrics metrics;  // before the workers, which report to them
  JobLog log;
  Admission admission;
  KeyBook keys;
  // By printer id. Filled in the constructor and left unchanged afterwards, which is why lookups
  // take no lock and a pointer to a worker stays good for as long as Impl lives.
  std::map<std::string, std::unique_ptr<PrinterWorker>> workers;
  Router router;
  std::unique_ptr<HttpServer> server;
  int port = 0;
  std::pair<int, int> settled{0, 0};

  std::mutex serving_mutex;  // guards stopped
  std::condition_variable serving_changed;
  bool stopped = false;  // Stop: Serve returns

  // The journal's watchers are set first, then old jobs are settled, then workers, routes and
  // server are made. The callbacks below capture `this`, so an Impl must stay where it is;
  // ReceiptService holds it by pointer.
  Impl(ServiceConfig c, std::map<std::string, std::unique_ptr<Port>> ports,
       std::function<void(int point)> journal_points)
      : config(std::move(c)),
        journal(config.journal_path),
        feed(journal),
        admission(config, IsOpenPath),
        keys(journal) {
    // Set ahead of everything else done with the journal here, so that the writes of
    // AbandonUnfinished below are seen too.
    if (journal_points) journal.WatchPoints(std::move(journal_points));
    // Events are kept for a head office, which knows the store by its id: a shop without
    // one (no `store`) keeps none, for they would wait for an acknowledgement for ever.
    if (!config.store.empty()) {
      // The first callback makes the event to keep from a job that has ended; the second tells the
      // feed how far the events now reach.
      journal.RecordEvents(
          [this](const EndedJob& ended) {
            return FiscalEvent(ended, config.store, config.Printer(ended.job.printer));
          },
          [this](int64_t last) { feed.Appended(last); });
    }
    journal.WatchRefusals(
        [this](int64_t job, Transition transition, std::optional<JobState> found) {
          // The job may no longer be in the journal. The log line then has its id with no key and
          // an empty printer and kind, and a state that was not found reads "gone".
          const std::optional<JobRecord> r = journal.FindById(job);
          log.Refused({job, r ? r->key : std::nullopt, r ? r->printer : "", r ? r->kind : ""},
                      transition, found ? JobStateName(*found) : "gone");
          metrics.TransitionRefused(RowOf(transition).name);
        });
    // Must come before the workers are made: at this point a job found queued or printing can only
    // be left from an earlier run. Later, the same call could take a job just started for an
    // abandoned one.
    settled = journal.AbandonUnfinished();
    for (const PrinterConfig& p : config.printers) {
      // A port handed in for this id wins over the configured device path. It is moved out of
      // `ports` into the worker, which owns it from then on.
      auto it = ports.find(p.id);
      std::unique_ptr<Port> port_of =
          it != ports.end() ? std::move(it->second) : DevicePort(p.port);
      // The printer is known to the metrics before its worker exists, since the worker is given
      // them and may report at once.
      metrics.AddPrinter(p.id);
      workers[p.id] =
          std::make_unique<PrinterWorker>(p, journal, std::move(port_of), &metrics, &log);
    }
    Routes();
    HttpOptions options;
    options.host = config.listen_host;
    options.port = config.listen_port;
    options.max_header_bytes = config.max_header_bytes;
    options.max_body_bytes = config.max_body_bytes;
    options.max_connections = static_cast<std::size_t>(config.max_connections);
    options.max_connections_per_peer = static_cast<std::size_t>(config.max_connections_per_peer);
    options.header_timeout_seconds = config.header_timeout_seconds;
    options.idle_timeout_seconds = config.idle_timeout_seconds;
    // Without a certificate both TLS options stay empty, and a configured key is not even read.
    if (!config.tls_certificate.empty()) {
      options.tls_certificate = ReadPem(config.tls_certificate);
      options.tls_key = ReadPem(config.tls_key);
    }
    // Three callbacks: the first sees a request's head and may answer it at once, the second takes
    // the whole request, the third words the refusals the server makes by itself, so that they
    // look like the API's other problems.
    server = std::make_unique<HttpServer>(
        std::move(options), [this](const HttpRequest& head) { return Gate(head); },
        [this](HttpRequest request, HttpServer::Reply reply) {
          Handle(std::move(request), std::move(reply));
        },
        [this](const HttpRequest& head, int status, const std::string& detail) {
          // Only the type is chosen here; the status goes out as the server gave it. A 413 is sent
          // as kBodyTooLarge, and a status not named in this list keeps its number under
          // kBadRequest.
          const ProblemType type = status == 431   ? ProblemType::kHeadersTooLarge
                                   : status == 414 ? ProblemType::kUriTooLong
                                   : status == 413 ? ProblemType::kBodyTooLarge
                                                   : ProblemType::kBadRequest;
          return Finished(head, Answer::Of(Problem{status, type, detail, "", nullptr}));
        });
  }

  // An answer as it goes out: the CORS headers once, whoever made it; one of 500 or more
  // counted, and logged with its cause (a job's by the job's own line).
  HttpAnswer Finished(const HttpRequest& request, const Answer& answer) {
    if (answer.status >= 500 && answer.problem && answer.body.is_object()) {
      std::string type = answer.body.value("type", std::string());
      // rfind with position 0 is a test for a prefix. The common base is cut off, so metrics and
      // log carry the short name; a type without the base is kept whole.
      if (type.rfind(kProblemBase, 0) == 0) type = type.substr(std::string(kProblemBase).size());
      // Counted before the test for logging: a job's 503 shows in the metrics although no line is
      // written for it here.
      metrics.ServerError(type);
      // A job's 502 and 503 are logged already by the job's own line, with its cause.
      if (answer.status == 500 || !answer.body.contains("job")) {
        log.ServerError(answer.status, type, answer.body.value("detail", std::string()),
                        request.method, request.path);
      }
    }
    HttpAnswer h = answer.ToHttp();
    // A refusal from Gate brings the headers admission made for it. Adding them again could send
    // Access-Control-Allow-Origin twice, which browsers reject. The name is compared with its
    // exact capitals.
    bool cors = false;
    for (const auto& [name, value] : h.headers)
      cors = cors || name == "Access-Control-Allow-Origin";
    if (!cors) {
      for (auto& header : admission.Cors(request)) h.headers.push_back(std::move(header));
    }
    return h;
  }

  // Decides on the head alone. No value means the request goes on to Handle; otherwise the value
  // is the answer. A preflight gets an empty 204 with admission's headers and skips Finished, as
  // there is no error to count.
  std::optional<HttpAnswer> Gate(const HttpRequest& head) {
    Admitted admitted = admission.Admit(head);
    if (admitted.preflight) {
      HttpAnswer h;
      h.status = 204;
      h.headers = std::move(admitted.headers);
      return h;
    }
    if (!admitted.refusal) return std::nullopt;
    Answer a = Answer::Of(*admitted.refusal);
    // Assigned, not appended: admission's headers replace any the answer had.
    a.headers = std::move(admitted.headers);
    return Finished(head, a);
  }

  // A route either calls `respond` or throws before it has. A ProblemError carries its own answer,
  // and another std::exception becomes a 500 with its text. This covers only what is thrown while
  // Dispatch runs; a callback run later on a worker's thread must catch for itself, as the one in
  // Keyed does.
  void Handle(HttpRequest request, HttpServer::Reply reply) {
    // The request is kept for its answer, which may come later from a worker's thread.
    auto held = std::make_shared<HttpRequest>(std::move(request));
    const Respond respond = [this, held, reply](Answer answer) { reply(Finished(*held, answer)); };
    try {
      router.Dispatch(*held, respond);
    } catch (const ProblemError& e) {
      respond(Answer::Of(e.problem()));
    } catch (const std::exception& e) {
      respond(Answer::Of(Problem{500, ProblemType::kInternal, e.what(), "", nullptr}));
    }
  }

  // Null for an id that is not configured; the callers turn that into NoPrinter.
  PrinterWorker* WorkerOf(const std::string& id) {
    const auto it = workers.find(id);
    return it == workers.end() ? nullptr : it->second.get();
  }

  // What a key's decision comes to: its answer now, or the job it runs.
  void Act(const KeyBook::Decision& d, const std::string& key, PrinterWorker& worker, Plan plan,
           const Respond& respond) {
    using Kind = KeyBook::Decision::Kind;
    // Only kRun leaves the switch and reaches the printer; the other kinds answer and return.
    // kInDoubt gets here only from Keyed's second decision, after recovery was tried.
    switch (d.kind) {
      case Kind::kOtherRequest:
        return respond(
            Answer::Of(Problem{422, ProblemType::kKeyReused,
                               "this key was sent with another request; a new request takes a "
                               "new key",
                               "", nullptr}));
      case Kind::kRunning: {
        Answer a = Answer::Of(
            Problem{409, ProblemType::kKeyInUse, "ask again later for its answer", "", nullptr});
        // The repeat is not attached to the running job. The client is told to wait a second and
        // ask again with the same key, which finds the stored answer once the job has ended.
        a.headers.emplace_back("Retry-After", "1");
        return respond(std::move(a));
      }
      case Kind::kReplay:
      case Kind::kInDoubt: {
        // The answer is rebuilt from the journal's record and the printer is not touched. The
        // header added below lets a client tell a repeated answer from a first one.
        log.Replayed({d.job.id, key, d.job.printer, d.job.kind}, d.job.state);
        Answer a = Answer::Of(StoredOutcome(d.job));
        a.headers.emplace_back("Idempotency-Replayed", "true");
        return respond(std::move(a));
      }
      case Kind::kRun:
        break;
    }
    // Written before the hand-over, so that this line precedes whatever the worker logs of the
    // job. The key's decision has already given the job its id.
    log.Queued({d.job.id, key, worker.config().id, plan.kind});
    // `respond` is captured by value because the outcome may arrive after this method has
    // returned.
    worker.Run(d.job.id, key, std::move(plan),
               [respond](JobOutcome outcome) { respond(Answer::Of(outcome)); });
  }

  // A job with an idempotency key: run it once, answer every repeat from the journal.
  void Keyed(const std::string& key, PrinterWorker& worker, const std::string& request, Plan plan,
             const Respond& respond) {
    // `request` is the text the key is bound to: the same key with another text comes back as
    // kOtherRequest.
    const KeyBook::Decision d = keys.Decide(key, request, worker.config().id, plan.kind);
    if (d.kind != KeyBook::Decision::Kind::kInDoubt)
      return Act(d, key, worker, std::move(plan), respond);
    // The printer may tell now what became of it: never run again before it has. Asked
    // again once its worker tried; still in doubt, its answer as it stands.
    worker.Recover(d.job.id, [this, key, &worker, request, plan = std::move(plan),
                              respond](JobOutcome) mutable {
      // Handle's catch clauses may be long left when this runs, so a failure of the journal has to
      // become an answer here, or the client would get none.
      try {
        // The outcome handed in is ignored and the journal asked again, since it holds what
        // recovery settled. A job found printed is now replayed; one found not sent may come back
        // as kRun, and is then printed with the plan kept in this callback.
        const KeyBook::Decision again = keys.Decide(key, request, worker.config().id, plan.kind);
        Act(again, key, worker, std::move(plan), respond);
      } catch (const std::exception& e) {
        respond(Answer::Of(Problem{500, ProblemType::kJournalFailed, e.what(), "", nullptr}));
      }
    });
  }

  using PlanOf =
      std::function<Plan(const json& body, const PrinterConfig& printer, const Params& params)>;

  // Registers a route that makes the printer do something. `plan_of` turns body, printer and path
  // into the steps; everything about keys and answers is common to these routes and done here.
  void Printing(const char* method, const std::string& path, PlanOf plan_of) {
    router.Add(
        method, path,
        [this, plan_of](const HttpRequest& req, const Params& params, const Respond& respond) {
          // Parameters come in the order of the braces in the path. The paths registered this way
          // begin with the printer, so params[0] is its id and params[1], where there is one, the
          // number.
          PrinterWorker* worker = WorkerOf(params[0]);
          if (worker == nullptr) return respond(NoPrinter(params[0]));
          const json body = ParseBody(req.body);
          // Planned before the key is looked at: a body that the plan refuses by throwing leaves
          // no job behind, and its key stays free for the corrected request.
          Plan plan = plan_of(body, worker->config(), params);
          // The parsed body is written out again, so spacing and the order of members do not make
          // another request: {"b":1, "a":2} and {"a":2,"b":1} both give {"a":2,"b":1}. Method and
          // path are part of the text, so one key cannot serve two routes.
          const std::string request = req.method + " " + req.path + "\n" + body.dump();
          Keyed(req.Header("Idempotency-Key").value_or(""), *worker, request, std::move(plan),
                respond);
        });
  }

  using ReadPlan = std::function<Plan(const Params& params)>;

  // Registers a route that only reads from the printer. It goes past the key book, as asking twice
  // does no harm, and its plan comes from the path alone.
  void Reading(const std::string& path, ReadPlan plan_of) {
    router.Add(
        "GET", path,
        [this, plan_of](const HttpRequest& req, const Params& params, const Respond& respond) {
          PrinterWorker* worker = WorkerOf(params[0]);
          if (worker == nullptr) return respond(NoPrinter(params[0]));
          worker->Read("GET " + req.path, plan_of(params),
                       [respond](JobOutcome outcome) { respond(Answer::Of(outcome)); });
        });
  }

  json PrinterJson(const PrinterWorker& w) const {
    const PrinterConfig& c = w.config();
    json rates = json::array();
    // Rates are held as whole numbers and go out as text with two decimals, whatever number of
    // decimals the printer uses for its amounts.
    for (int r : c.profile.rates) rates.push_back(AmountText(r, 2));
    return json{{"id", c.id},
                {"class", c.cls == ControlClass::KR40 ? "KR40" : "VS90"},
                {"edition", c.edition == Edition::Newer ? "newer" : "older"},
                {"rates", rates},
                {"amount_decimals", c.profile.amount_decimals},
                {"quantity_decimals", c.profile.quantity_decimals},
                {"jobs_waiting", w.waiting()}};
  }

  // Whether the service can take jobs: its journal can be written, and each printer's
  // port is there and opened at its last exchange.
  Answer Readiness() {
    // Faults are collected, not returned at the first, so one answer names everything that is
    // wrong. A single printer at fault is enough to make the whole service not ready.
    json printers = json::object();
    std::vector<std::string> not_ready;
    std::string journal_fault;
    try {
      // Tells of a fault by throwing; its text is kept, and an empty text below means the journal
      // is well.
      journal.CheckWritable();
    } catch (const std::exception& e) {
      journal_fault = e.what();
    }
    for (const auto& [id, w] : workers) {
      // A missing device is the first thing reported. The worker is asked only when the device is
      // there, and what it knows dates from its last exchange, not from this request.
      const bool there = PortDevicePresent(w->config().port);
      std::optional<std::string> fault = there ? w->PortFault() : "the port's device is not there";
      // Looked at only when the port has no fault, so a printer is listed with one reason: the
      // port's fault hides a changed printer until it is gone.
      if (const std::optional<json> changed = w->NotThePrinter(); changed && !fault)
        fault = changed->value("text", std::string()) + "; a person must confirm the change";
      printers[id] = fault ? json{{"ready", false}, {"why", *fault}} : json{{"ready", true}};
      if (fault) not_ready.push_back(id + " (" + *fault + ")");
    }
    json body{{"ready", journal_fault.empty() && not_ready.empty()},
              {"journal", journal_fault.empty() ? json{{"ready", true}}
                                                : json{{"ready", false}, {"why", journal_fault}}},
              {"printers", printers}};
    if (journal_fault.empty() && not_ready.empty()) return Answer::Json(200, body);
    std::string detail;
    if (!journal_fault.empty()) detail = "the journal cannot be written: " + journal_fault;
    // Joined with "; " except at the beginning. A journal fault X and a printer p1 with fault Y
    // read "the journal cannot be written: X; printer p1 (Y)"; with the journal well, the text
    // starts at "printer p1".
    for (const std::string& p : not_ready)
      detail += (detail.empty() ? "" : "; ") + std::string("printer ") + p;
    // The 503 carries the same report as the 200 would, under `readiness`, so a reader still sees
    // which printers are ready.
    return Answer::Of(Problem{503, ProblemType::kNotReady, detail, "", json{{"readiness", body}}});
  }

  void Routes() {
    const std::string printer = "/v1/printers/{printer}";
    // The metrics (service/metrics.h), for a scraper: outside the versioned API, under
    // the same rules of host, origin and token.
    router.Add(
        "GET", "/metrics",
        [this](const HttpRequest&, const Params&, const Respond& respond) {
          // The figures are read one after another, not under a common lock, so those of one
          // scrape may lie a moment apart.
          Metrics::Snapshot now{journal.JobsByState(), {}, journal.path()};
          for (const auto& [id, w] : workers) now.waiting[id] = w->waiting();
          const OutboxAge outbox = AgeOfOutbox(journal, config);
          now.events_last = outbox.state.last;
          now.events_acknowledged = outbox.state.acknowledged;
          now.events_unacknowledged = outbox.state.unacknowledged;
          now.events_oldest_seconds = outbox.oldest_seconds;
          now.events_overdue = outbox.overdue;
          now.feed_held = feed.held();
          Answer a;
          a.content = metrics.Text(now);
          a.content_type = Metrics::kContentType;
          respond(std::move(a));
        },
        false);
    // Health for a supervisor: the process answers; and it can take jobs.
    router.Add("GET", "/healthz", [](const HttpRequest&, const Params&, const Respond& respond) {
      // Asks neither journal nor printers, so it still answers when /readyz reports them at fault.
      respond(Answer::Json(200, json{{"status", "answering"}}));
    });
    router.Add("GET", "/readyz", [this](const HttpRequest&, const Params&, const Respond& respond) {
      respond(Readiness());
    });
    router.Add("GET", "/v1/printers",
               [this](const HttpRequest&, const Params&, const Respond& respond) {
                 json list = json::array();
                 for (const auto& [id, w] : workers) list.push_back(PrinterJson(*w));
                 respond(Answer::Json(200, json{{"printers", list}}));
               });
    router.Add("GET", printer,
               [this](const HttpRequest&, const Params& params, const Respond& respond) {
                 PrinterWorker* worker = WorkerOf(params[0]);
                 if (worker == nullptr) return respond(NoPrinter(params[0]));
                 respond(Answer::Json(200, PrinterJson(*worker)));
               });
    router.Add(
        "GET", "/v1/jobs/{key}",
        [this](const HttpRequest&, const Params& params, const Respond& respond) {
          // Answered from the journal without a worker, so a busy or absent printer does not hold
          // it up.
          const std::optional<JobRecord> r = journal.FindByKey(params[0]);
          if (!r) {
            return respond(Answer::Of(Problem{404, ProblemType::kNotFound,
                                              "no job has this key (or it was forgotten after its "
                                              "third closing)",
                                              "", nullptr}));
          }
          json job{{"job", r->id},
                   {"key", *r->key},
                   {"printer", r->printer},
                   {"kind", r->kind},
                   {"state", JobStateName(r->state)},
                   {"received_at", r->received_at}};
          // The job's own result is data here: a job that ended with 503 is reported with status
          // 200, `http_status` 503 and its stored answer under `answer`.
          if (IsFinished(r->state)) {
            job["finished_at"] = r->finished_at;
            job["http_status"] = r->http_status;
            job["answer"] = StoredOutcome(*r).body;
          } else if (r->state == JobState::kWaitingForPrinter) {
            // What it waits for: the printer's condition, since when and for how long.
            const json shown = StoredOutcome(*r).body;
            // Copied only where the stored answer has them, so a member it lacks is left out
            // rather than sent as null.
            for (const char* name : {"reason", "since", "wait_for_printer_seconds"})
              if (shown.is_object() && shown.contains(name)) job[name] = shown[name];
          }
          respond(Answer::Json(200, job));
        });

    router.Add(
        "GET", printer + "/status",
        [this](const HttpRequest& req, const Params& params, const Respond& respond) {
          PrinterWorker* worker = WorkerOf(params[0]);
          if (worker == nullptr) return respond(NoPrinter(params[0]));
          // A query without `fresh` gives an empty string, which passes and counts as false; other
          // words are refused rather than read as false.
          const std::string fresh = req.Query("fresh");
          if (!fresh.empty() && fresh != "true" && fresh != "false") {
            return respond(Answer::Of(Problem{400, ProblemType::kBadRequest,
                                              "the query's fresh is true or false", "", nullptr}));
          }
          // The worker is told whether a fresh status is demanded, and the configured age is
          // passed along as the limit for one it already has.
          worker->Status("GET " + req.path, fresh == "true",
                         std::chrono::seconds(config.status_max_age_seconds),
                         [respond](JobOutcome outcome) { respond(Answer::Of(outcome)); });
        });
    Reading(printer + "/clock", [](const Params&) { return ClockPlan(); });
    // The number is handed on as the text in the path; this route does not check it.
    Reading(printer + "/closings/{number}",
            [](const Params& params) { return ClosingDataPlan(params[1]); });

    // Receipts and credit notes share one plan builder; its last argument is true for a credit
    // note.
    Printing("POST", printer + "/receipts",
             [](const json& b, const PrinterConfig& p, const Params&) {
               return ReceiptPlan(b, p, false);
             });
    Printing("POST", printer + "/credit-notes",
             [](const json& b, const PrinterConfig& p, const Params&) {
               return ReceiptPlan(b, p, true);
             });
    Printing("POST", printer + "/documents",
             [this](const json& b, const PrinterConfig& p, const Params&) {
               return DocumentPlan(b, p, config.max_lines);
             });
    Printing("POST", printer + "/x-report",
             [](const json& b, const PrinterConfig& p, const Params&) {
               // empty() holds for {}, [] and null alike. RefuseField has to leave by throwing: if
               // it returned, the report would be planned all the same.
               if (!b.empty()) RefuseField("/", "this request takes no members");
               return ClosingPlan(p, false);
             });
    // Differs from the X report above only in the flag given to ClosingPlan. Being a keyed job
    // matters most here, as a repeat must not close the day again.
    Printing("POST", printer + "/z-closing",
             [](const json& b, const PrinterConfig& p, const Params&) {
               if (!b.empty()) RefuseField("/", "this request takes no members");
               return ClosingPlan(p, true);
             });
    Printing(
        "POST", printer + "/fiscal-memory-reports",
        [](const json& b, const PrinterConfig&, const Params&) { return MemoryReportPlan(b); });
    // HTTP counts PUT as repeatable, yet these go through the key book as well, since they are
    // commands carried out by the printer.
    Printing("PUT", printer + "/clock",
             [](const json& b, const PrinterConfig&, const Params&) { return SetClockPlan(b); });
    // Header and footer lines share LinePlan; true stands for a header line.
    Printing("PUT", printer + "/header-lines/{number}",
             [](const json& b, const PrinterConfig&, const Params& params) {
               return LinePlan(b, params[1], true);
             });
    Printing("PUT", printer + "/footer-lines/{number}",
             [](const json& b, const PrinterConfig&, const Params& params) {
               return LinePlan(b, params[1], false);
             });
    // Opening a drawer is a keyed job too, so a request repeated after a lost answer does not open
    // it a second time.
    Printing("POST", printer + "/drawers/{number}/open",
             [](const json& b, const PrinterConfig&, const Params& params) {
               if (!b.empty()) RefuseField("/", "this request takes no members");
               return DrawerPlan(params[1]);
             });
    AddEventRoutes(router, journal, feed, config);
    ServeOperatorPage(router);
    // These routes get a lookup instead of the map itself. It gives null for an unknown id, which
    // they have to expect.
    AddOperatorRoutes(router, journal, config,
                      [this](const std::string& id) { return WorkerOf(id); });
  }
};

ReceiptService::ReceiptService(ServiceConfig config,
                               std::map<std::string, std::unique_ptr<Port>> ports,
                               std::function<void(int point)> journal_points)
    : impl_(
          std::make_unique<Impl>(std::move(config), std::move(ports), std::move(journal_points))) {}

// Runs Stop again where the caller already did, so its steps must bear a second call. Serve must
// have returned by then, for it waits on a mutex and a condition that live in Impl.
ReceiptService::~ReceiptService() {
  Stop();
}

// Waits for the workers in turn. They start side by side, so the whole takes about as long as the
// slowest one, not the sum.
void ReceiptService::WaitForStart() const {
  for (const auto& [id, worker] : impl_->workers) worker->WaitForStart();
}

int ReceiptService::Bind() {
  impl_->port = impl_->server->Start();
  return impl_->port;
}

void ReceiptService::Serve() {
  Impl& i = *impl_;
  std::unique_lock<std::mutex> lock(i.serving_mutex);
  // The condition is tested before sleeping and after each wake-up: a Stop that came before Serve
  // makes it return at once, and a chance wake-up does not end it.
  i.serving_changed.wait(lock, [&] { return i.stopped; });
}

void ReceiptService::Stop() {
  Impl& i = *impl_;
  // The workers first: the jobs still queued are answered not sent, and a job waiting for
  // its printer (paper out) is left in doubt at once; then the engine, once every answer
  // on its way has gone out.
  for (auto& [id, worker] : i.workers) worker->Stop();
  i.feed.Stop();  // the feed's held requests are answered with what there is
  // Comes after workers and feed because the answers they give while stopping still have to go out
  // through it.
  i.server->Stop();
  {
    // Set under the mutex, so it cannot fall between Serve's test and its sleep and be missed. It
    // is not reset: a stopped service cannot serve again.
    std::lock_guard<std::mutex> lock(i.serving_mutex);
    i.stopped = true;
  }
  i.serving_changed.notify_all();
}

std::vector<std::pair<std::string, std::string>> ReceiptService::routes() const {
  return impl_->router.routes();
}

void ReceiptService::WatchAnswers(std::function<void(const AnswerSeen& answer)> watch) {
  impl_->server->SetWatch(
      [watch = std::move(watch)](const HttpRequest& request, const HttpAnswer& answer) {
        AnswerSeen seen{request.method, request.path, answer.status, {}, answer.body};
        // A multimap, so a header sent more than once is seen as often as it was sent.
        for (const auto& [name, value] : answer.headers) seen.headers.emplace(name, value);
        // The answer holds its content type apart from the other headers; it is added here so the
        // watcher sees it among them.
        if (!answer.content_type.empty()) seen.headers.emplace("Content-Type", answer.content_type);
        watch(seen);
      });
}

// The workers run from the constructor on, so lines they log before this call have already gone to
// the default place.
void ReceiptService::SetLog(std::function<void(const std::string& line)> sink) {
  impl_->log.SetSink(std::move(sink));
}

// Written once during construction, before there are workers, and therefore read without a lock.
std::pair<int, int> ReceiptService::settled_at_start() const {
  return impl_->settled;
}

}  // namespace fiscal::service
