#include "service/receipt_service.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>

#include "service/admission.h"
#include "service/amount.h"
#include "service/idempotency.h"
#include "service/job_log.h"
#include "service/journal.h"
#include "service/json_body.h"
#include "service/metrics.h"
#include "service/operator_routes.h"
#include "service/plan.h"
#include "service/printer_worker.h"
#include "service/problem.h"

namespace fiscal::service {

namespace {

using nlohmann::json;

constexpr const char* kProblemType = "application/problem+json";
constexpr const char* kJsonType = "application/json";

struct Answer {
  int status = 200;
  json body;
  bool problem = false;
  bool replayed = false;
  int retry_after = 0;
};

Answer ProblemAnswer(const Problem& p) {
  return Answer{p.status, p.Body(), true, false, 0};
}

Answer ProblemAnswer(int status, ProblemType type, const std::string& detail,
                     const std::string& field = "") {
  return ProblemAnswer(Problem{status, type, detail, field, nullptr});
}

Answer FromOutcome(const JobOutcome& o) {
  Answer a{o.http_status, o.body, o.problem, false, 0};
  if (o.state == JobState::kNotSent && o.http_status == 503) a.retry_after = 5;
  return a;
}

void Send(httplib::Response& res, const Answer& a) {
  res.status = a.status;
  res.set_content(a.body.dump(), a.problem ? kProblemType : kJsonType);
  if (a.replayed) res.set_header("Idempotency-Replayed", "true");
  if (a.retry_after > 0) res.set_header("Retry-After", std::to_string(a.retry_after));
}

RequestHead HeadOf(const httplib::Request& req) {
  RequestHead head{req.method, req.path, {}};
  for (const auto& [name, value] : req.headers) head.headers.emplace_back(name, value);
  return head;
}

// The HTTP library listens with a queue of 5 connections waiting to be accepted: a till
// whose pages open many connections at once would see the rest dropped and retried a
// second later. Its listening socket (found among this process's descriptors by its
// port) gets the system's longest queue instead.
void RaiseBacklog(int port) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return;
  while (const dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2) continue;
    int listening = 0;
    socklen_t size = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) {
      continue;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    const int bound = address.ss_family == AF_INET
                          ? ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port)
                      : address.ss_family == AF_INET6
                          ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
                          : -1;
    if (bound == port) listen(fd, SOMAXCONN);
  }
  closedir(fds);
}

}  // namespace

struct ReceiptService::Impl {
  ServiceConfig config;
  Journal journal;
  Metrics metrics;  // before the workers, which report to them
  JobLog log;
  Admission admission;
  KeyBook keys;
  std::map<std::string, std::unique_ptr<PrinterWorker>> workers;
  httplib::Server server;
  int port = 0;
  std::pair<int, int> settled{0, 0};

  struct Route {
    std::string method;
    std::string path;  // in the notation of docs/openapi.json
    std::regex pattern;
  };
  std::vector<Route> served;

  // Serving: whether Serve is on its way in, listening or done, and whether Stop came.
  enum class Serving { kNot, kStarting, kListening, kDone };
  std::mutex serving_mutex;  // guards serving and stopping
  std::condition_variable serving_changed;
  Serving serving = Serving::kNot;
  bool stopping = false;

  Impl(ServiceConfig c, std::map<std::string, std::unique_ptr<Port>> ports,
       std::function<void(int point)> journal_points)
      : config(std::move(c)),
        journal(config.journal_path),
        admission(config, IsOperatorPagePath),
        keys(journal) {
    if (journal_points) journal.WatchPoints(std::move(journal_points));
    journal.WatchRefusals(
        [this](int64_t job, Transition transition, std::optional<JobState> found) {
          const std::optional<JobRecord> r = journal.FindById(job);
          log.Refused({job, r ? r->key : std::nullopt, r ? r->printer : "", r ? r->kind : ""},
                      transition, found ? JobStateName(*found) : "gone");
          metrics.TransitionRefused(RowOf(transition).name);
        });
    settled = journal.AbandonUnfinished();
    for (const PrinterConfig& p : config.printers) {
      auto it = ports.find(p.id);
      std::unique_ptr<Port> port_of =
          it != ports.end() ? std::move(it->second) : DevicePort(p.port);
      metrics.AddPrinter(p.id);
      workers[p.id] =
          std::make_unique<PrinterWorker>(p, journal, std::move(port_of), &metrics, &log);
    }
    Routes();
  }

  PrinterWorker* WorkerOf(const std::string& id) {
    const auto it = workers.find(id);
    return it == workers.end() ? nullptr : it->second.get();
  }

  // A job with an idempotency key: run it once, answer every repeat from the journal.
  Answer Keyed(const std::string& key, PrinterWorker& worker, const std::string& request,
               Plan plan) {
    using Kind = KeyBook::Decision::Kind;
    KeyBook::Decision d = keys.Decide(key, request, worker.config().id, plan.kind);
    if (d.kind == Kind::kInDoubt) {
      // The printer may tell now what became of it: never run again before it has.
      worker.Recover(d.job.id).get();
      d = keys.Decide(key, request, worker.config().id, plan.kind);
      if (d.kind == Kind::kInDoubt) d.kind = Kind::kReplay;
    }
    switch (d.kind) {
      case Kind::kOtherRequest:
        return ProblemAnswer(422, ProblemType::kKeyReused,
                             "this key was sent with another request; a new request takes a "
                             "new key");
      case Kind::kRunning: {
        Answer a = ProblemAnswer(409, ProblemType::kKeyInUse, "ask again later for its answer");
        a.retry_after = 1;
        return a;
      }
      case Kind::kReplay: {
        log.Replayed({d.job.id, key, d.job.printer, d.job.kind}, d.job.state);
        Answer a = FromOutcome(StoredOutcome(d.job));
        a.replayed = true;
        return a;
      }
      case Kind::kInDoubt:
      case Kind::kRun:
        break;
    }
    log.Queued({d.job.id, key, worker.config().id, plan.kind});
    return FromOutcome(worker.Run(d.job.id, key, std::move(plan)).get());
  }

  using PlanOf = std::function<Plan(const json& body, const PrinterConfig& printer,
                                    const httplib::Request& req)>;

  void Printing(const char* method, const std::string& path, PlanOf plan_of) {
    Route(method, path, [this, plan_of](const httplib::Request& req, httplib::Response& res) {
      PrinterWorker* worker = WorkerOf(req.matches[1]);
      if (worker == nullptr) return Send(res, NoPrinter(req.matches[1]));
      json body;
      Plan plan;
      try {
        body = ParseBody(req.body);
        plan = plan_of(body, worker->config(), req);
      } catch (const ProblemError& e) {
        return Send(res, ProblemAnswer(e.problem()));
      }
      const std::string request = req.method + " " + req.path + "\n" + body.dump();
      Send(res, Keyed(req.get_header_value("Idempotency-Key"), *worker, request, std::move(plan)));
    });
  }

  using ReadPlan = std::function<Plan(const httplib::Request& req)>;

  void Reading(const std::string& path, ReadPlan plan_of) {
    Route("GET", path, [this, plan_of](const httplib::Request& req, httplib::Response& res) {
      PrinterWorker* worker = WorkerOf(req.matches[1]);
      if (worker == nullptr) return Send(res, NoPrinter(req.matches[1]));
      Plan plan;
      try {
        plan = plan_of(req);
      } catch (const ProblemError& e) {
        return Send(res, ProblemAnswer(e.problem()));
      }
      Send(res, FromOutcome(worker->Read(req.method + " " + req.path, std::move(plan)).get()));
    });
  }

  static Answer NoPrinter(const std::string& id) {
    return ProblemAnswer(404, ProblemType::kNotFound,
                         "no printer \"" + id + "\" is configured (GET /v1/printers lists them)");
  }

  // Serves `path`, a route in the notation of the API's description ("/v1/printers/
  // {printer}/status"), each parameter matched as its kind allows; the route is listed.
  void Route(const std::string& method, const std::string& path, httplib::Server::Handler handler) {
    static const std::map<std::string, std::string> kParameters = {
        {"{printer}", "([A-Za-z0-9_-]+)"},
        {"{key}", "([\\x21-\\x7e]+)"},
        {"{number}", "([0-9A-Za-z]+)"},
    };
    std::string pattern = path;
    for (const auto& [name, match] : kParameters) {
      const std::size_t at = pattern.find(name);
      if (at != std::string::npos) pattern.replace(at, name.size(), match);
    }
    served.push_back({method, path, std::regex(pattern)});
    if (method == "GET") {
      server.Get(pattern, std::move(handler));
    } else if (method == "POST") {
      server.Post(pattern, std::move(handler));
    } else {
      server.Put(pattern, std::move(handler));
    }
  }

  // The methods served on `path` ("GET, PUT"), "" for a path no route has.
  std::string MethodsOf(const std::string& path) const {
    std::string methods;
    for (const auto& route : served) {
      if (!std::regex_match(path, route.pattern) || methods.find(route.method) != std::string::npos)
        continue;
      methods += (methods.empty() ? "" : ", ") + route.method;
    }
    if (methods.empty() && IsOperatorPagePath(path)) methods = "GET";
    return methods;
  }

  json PrinterJson(const PrinterWorker& w) const {
    const PrinterConfig& c = w.config();
    json rates = json::array();
    for (int r : c.profile.rates) rates.push_back(AmountText(r, 2));
    return json{{"id", c.id},
                {"class", c.cls == ControlClass::KR40 ? "KR40" : "VS90"},
                {"edition", c.edition == Edition::Newer ? "newer" : "older"},
                {"rates", rates},
                {"amount_decimals", c.profile.amount_decimals},
                {"quantity_decimals", c.profile.quantity_decimals},
                {"jobs_waiting", w.waiting()}};
  }

  // Serve is listening: Stop may stop it now.
  void Listening() {
    {
      std::lock_guard<std::mutex> lock(serving_mutex);
      serving = Serving::kListening;
    }
    serving_changed.notify_all();
  }

  void Routes() {
    const std::string printer = "/v1/printers/{printer}";
    server.set_payload_max_length(config.max_body_bytes);
    // Made as the server starts listening (the library sets itself running just before).
    server.new_task_queue = [this] {
      Listening();
      return new httplib::ThreadPool(64);
    };
    server.set_keep_alive_max_count(1000);
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      const Admitted admitted = admission.Admit(HeadOf(req));
      for (const auto& [name, value] : admitted.headers) res.set_header(name, value);
      if (admitted.preflight) {
        res.status = 204;
        return httplib::Server::HandlerResponse::Handled;
      }
      if (admitted.refusal) {
        Send(res, ProblemAnswer(*admitted.refusal));
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!res.body.empty()) return;
      if (!res.has_header("Access-Control-Allow-Origin")) {
        for (const auto& [name, value] : admission.Cors(HeadOf(req))) res.set_header(name, value);
      }
      int status = res.status;
      std::string detail;
      ProblemType type = ProblemType::kBadRequest;
      if (status == 404) {
        const std::string allowed = MethodsOf(req.path);
        if (!allowed.empty()) {
          // The path is served, with other methods.
          status = 405;
          type = ProblemType::kMethodNotAllowed;
          detail = "this path takes " + allowed;
          res.set_header("Allow", allowed);
        } else {
          type = ProblemType::kNotFound;
          detail = "no such route";
        }
      } else if (status == 413) {
        type = ProblemType::kBodyTooLarge;
        detail = "bodies may hold " + std::to_string(config.max_body_bytes) + " bytes";
      } else if (status == 414) {
        type = ProblemType::kUriTooLong;
      }
      Send(res, ProblemAnswer(status, type, detail));
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
          std::string what = "unknown";
          try {
            std::rethrow_exception(ep);
          } catch (const std::exception& e) {
            what = e.what();
          } catch (...) {
          }
          Send(res, ProblemAnswer(500, ProblemType::kInternal, what));
        });

    // The metrics (service/metrics.h), for a scraper: outside the versioned API, under
    // the same rules of host, origin and token.
    server.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
      Metrics::Snapshot now{journal.JobsByState(), {}, journal.path()};
      for (const auto& [id, w] : workers) now.waiting[id] = w->waiting();
      res.set_content(metrics.Text(now), Metrics::kContentType);
    });
    Route("GET", "/v1/printers", [this](const httplib::Request&, httplib::Response& res) {
      json list = json::array();
      for (const auto& [id, w] : workers) list.push_back(PrinterJson(*w));
      Send(res, Answer{200, json{{"printers", list}}});
    });
    Route("GET", printer, [this](const httplib::Request& req, httplib::Response& res) {
      PrinterWorker* worker = WorkerOf(req.matches[1]);
      if (worker == nullptr) return Send(res, NoPrinter(req.matches[1]));
      Send(res, Answer{200, PrinterJson(*worker)});
    });
    Route("GET", "/v1/jobs/{key}", [this](const httplib::Request& req, httplib::Response& res) {
      const std::optional<JobRecord> r = journal.FindByKey(req.matches[1]);
      if (!r) {
        return Send(res, ProblemAnswer(404, ProblemType::kNotFound,
                                       "no job has this key (or it was forgotten after its "
                                       "third closing)"));
      }
      json job{{"job", r->id},
               {"key", *r->key},
               {"printer", r->printer},
               {"kind", r->kind},
               {"state", JobStateName(r->state)},
               {"received_at", r->received_at}};
      if (IsFinished(r->state)) {
        job["finished_at"] = r->finished_at;
        job["http_status"] = r->http_status;
        job["answer"] = StoredOutcome(*r).body;
      } else if (r->state == JobState::kWaitingForPrinter) {
        // What it waits for: the printer's condition, since when and for how long.
        const json shown = StoredOutcome(*r).body;
        for (const char* name : {"reason", "since", "wait_for_printer_seconds"})
          if (shown.is_object() && shown.contains(name)) job[name] = shown[name];
      }
      Send(res, Answer{200, job});
    });

    Route("GET", printer + "/status", [this](const httplib::Request& req, httplib::Response& res) {
      PrinterWorker* worker = WorkerOf(req.matches[1]);
      if (worker == nullptr) return Send(res, NoPrinter(req.matches[1]));
      Send(res, FromOutcome(worker->Status(req.method + " " + req.path).get()));
    });
    Reading(printer + "/clock", [](const httplib::Request&) { return ClockPlan(); });
    Reading(printer + "/closings/{number}",
            [](const httplib::Request& req) { return ClosingDataPlan(req.matches[2]); });

    Printing("POST", printer + "/receipts",
             [](const json& b, const PrinterConfig& p, const httplib::Request&) {
               return ReceiptPlan(b, p, false);
             });
    Printing("POST", printer + "/credit-notes",
             [](const json& b, const PrinterConfig& p, const httplib::Request&) {
               return ReceiptPlan(b, p, true);
             });
    Printing("POST", printer + "/documents",
             [this](const json& b, const PrinterConfig& p, const httplib::Request&) {
               return DocumentPlan(b, p, config.max_lines);
             });
    Printing("POST", printer + "/x-report",
             [](const json& b, const PrinterConfig& p, const httplib::Request&) {
               if (!b.empty()) RefuseField("/", "this request takes no members");
               return ClosingPlan(p, false);
             });
    Printing("POST", printer + "/z-closing",
             [](const json& b, const PrinterConfig& p, const httplib::Request&) {
               if (!b.empty()) RefuseField("/", "this request takes no members");
               return ClosingPlan(p, true);
             });
    Printing("POST", printer + "/fiscal-memory-reports",
             [](const json& b, const PrinterConfig&, const httplib::Request&) {
               return MemoryReportPlan(b);
             });
    Printing("PUT", printer + "/clock",
             [](const json& b, const PrinterConfig&, const httplib::Request&) {
               return SetClockPlan(b);
             });
    Printing("PUT", printer + "/header-lines/{number}",
             [](const json& b, const PrinterConfig&, const httplib::Request& req) {
               return LinePlan(b, req.matches[2], true);
             });
    Printing("PUT", printer + "/footer-lines/{number}",
             [](const json& b, const PrinterConfig&, const httplib::Request& req) {
               return LinePlan(b, req.matches[2], false);
             });
    Printing("POST", printer + "/drawers/{number}/open",
             [](const json& b, const PrinterConfig&, const httplib::Request& req) {
               if (!b.empty()) RefuseField("/", "this request takes no members");
               return DrawerPlan(req.matches[2]);
             });
    ServeOperatorPage(server);
    AddOperatorRoutes([this](const std::string& method, const std::string& path,
                             httplib::Server::Handler h) { Route(method, path, std::move(h)); },
                      journal, config, [this](const std::string& id) { return WorkerOf(id); });
  }
};

ReceiptService::ReceiptService(ServiceConfig config,
                               std::map<std::string, std::unique_ptr<Port>> ports,
                               std::function<void(int point)> journal_points)
    : impl_(
          std::make_unique<Impl>(std::move(config), std::move(ports), std::move(journal_points))) {}

ReceiptService::~ReceiptService() = default;

int ReceiptService::Bind() {
  Impl& i = *impl_;
  if (i.config.listen_port == 0) {
    i.port = i.server.bind_to_any_port(i.config.listen_host);
    if (i.port <= 0) throw std::runtime_error("cannot listen on " + i.config.listen_host);
  } else {
    if (!i.server.bind_to_port(i.config.listen_host, i.config.listen_port)) {
      throw std::runtime_error("cannot listen on " + i.config.listen_host + ":" +
                               std::to_string(i.config.listen_port));
    }
    i.port = i.config.listen_port;
  }
  RaiseBacklog(i.port);
  return i.port;
}

void ReceiptService::Serve() {
  Impl& i = *impl_;
  {
    std::lock_guard<std::mutex> lock(i.serving_mutex);
    if (i.stopping) return;
    i.serving = Impl::Serving::kStarting;
  }
  i.server.listen_after_bind();
  {
    std::lock_guard<std::mutex> lock(i.serving_mutex);
    i.serving = Impl::Serving::kDone;
  }
  i.serving_changed.notify_all();
}

void ReceiptService::Stop() {
  Impl& i = *impl_;
  // The workers first: the server's stop waits for the requests in hand, and a request
  // whose job waits for the printer (paper out) would hold it until the wait ran out.
  for (auto& [id, worker] : i.workers) worker->Stop();
  std::unique_lock<std::mutex> lock(i.serving_mutex);
  i.stopping = true;
  // The server can only be stopped once it listens: a Stop that comes while Serve is on
  // its way in waits for that moment (a Stop before Serve makes Serve return at once).
  i.serving_changed.wait(lock, [&] { return i.serving != Impl::Serving::kStarting; });
  if (i.serving == Impl::Serving::kListening) i.server.stop();
}

std::vector<std::pair<std::string, std::string>> ReceiptService::routes() const {
  std::vector<std::pair<std::string, std::string>> list;
  for (const auto& route : impl_->served) list.emplace_back(route.method, route.path);
  return list;
}

void ReceiptService::WatchAnswers(std::function<void(const AnswerSeen& answer)> watch) {
  impl_->server.set_logger(
      [watch = std::move(watch)](const httplib::Request& req, const httplib::Response& res) {
        AnswerSeen seen{req.method, req.path, res.status, {}, res.body};
        for (const auto& [name, value] : res.headers) seen.headers.emplace(name, value);
        watch(seen);
      });
}

void ReceiptService::SetLog(std::function<void(const std::string& line)> sink) {
  impl_->log.SetSink(std::move(sink));
}

std::pair<int, int> ReceiptService::settled_at_start() const {
  return impl_->settled;
}

}  // namespace fiscal::service
