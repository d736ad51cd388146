#include "service/receipt_service.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "service/amount.h"
#include "service/job_log.h"
#include "service/journal.h"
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

void Send(httplib::Response& res, const Answer& a) {
  res.status = a.status;
  res.set_content(a.body.dump(), a.problem ? kProblemType : kJsonType);
  if (a.replayed) res.set_header("Idempotency-Replayed", "true");
  if (a.retry_after > 0) res.set_header("Retry-After", std::to_string(a.retry_after));
}

bool IsMediaJson(const std::string& content_type) {
  const std::string type = content_type.substr(0, content_type.find(';'));
  std::string lowered;
  for (char c : type)
    if (c != ' ' && c != '\t') lowered.push_back(static_cast<char>(std::tolower(c)));
  return lowered == "application/json";
}

// An Idempotency-Key: 1 to 255 visible ASCII characters.
bool IsGoodKey(const std::string& key) {
  if (key.empty() || key.size() > 255) return false;
  for (char c : key)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

// The host part of a Host header ("127.0.0.1:8765", "[::1]:80", "localhost").
std::string HostOf(const std::string& host_header) {
  if (!host_header.empty() && host_header.front() == '[') {
    const std::size_t end = host_header.find(']');
    return end == std::string::npos ? host_header : host_header.substr(1, end - 1);
  }
  return host_header.substr(0, host_header.find(':'));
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

bool SameToken(const std::string& presented, const std::string& expected) {
  // Runs over the whole of the expected token whatever the presented one holds.
  unsigned char diff = presented.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char p = i < presented.size() ? presented[i] : '\0';
    diff = static_cast<unsigned char>(
        diff | (static_cast<unsigned char>(p) ^ static_cast<unsigned char>(expected[i])));
  }
  return diff == 0 && !expected.empty();
}

struct ReceiptService::Impl {
  ServiceConfig config;
  Journal journal;
  Metrics metrics;  // before the workers, which report to them
  JobLog log;
  std::map<std::string, std::unique_ptr<PrinterWorker>> workers;
  httplib::Server server;
  std::mutex book;  // one key looked up and taken at a time
  int port = 0;
  std::pair<int, int> settled{0, 0};
  std::vector<std::pair<std::string, std::string>> routes;  // method, path
  std::atomic<bool> serving{false};   // Serve has been entered and not yet returned
  std::atomic<bool> stopping{false};  // Stop has been called

  Impl(ServiceConfig c, std::map<std::string, std::unique_ptr<Port>> ports)
      : config(std::move(c)), journal(config.journal_path) {
    settled = journal.SettleUnfinished();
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

  bool OriginAllowed(const std::string& origin) const {
    for (const std::string& o : config.allowed_origins)
      if (o == origin) return true;
    return false;
  }

  void Cors(const httplib::Request& req, httplib::Response& res) const {
    if (!req.has_header("Origin")) return;
    res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
    res.set_header("Vary", "Origin");
    res.set_header("Access-Control-Expose-Headers", "Idempotency-Replayed, Retry-After");
  }

  // The checks every request passes before any route; true when it may go on.
  bool Admit(const httplib::Request& req, httplib::Response& res) {
    std::size_t header_bytes = 0;
    for (const auto& [name, value] : req.headers) header_bytes += name.size() + value.size() + 4;
    if (header_bytes > config.max_header_bytes) {
      Send(res, ProblemAnswer(431, ProblemType::kHeadersTooLarge,
                              "the headers may hold " + std::to_string(config.max_header_bytes) +
                                  " bytes in all"));
      return false;
    }
    if (IsLoopback(config.listen_host)) {
      // A page of another site that rebinds its name to this address reaches the
      // service under its own name: only loopback names are served here.
      const std::string host = HostOf(req.get_header_value("Host"));
      if (!IsLoopback(host)) {
        Send(res, ProblemAnswer(403, ProblemType::kHostNotAllowed,
                                "this service answers to loopback names only"));
        return false;
      }
    }
    // The operator's page (service/operator_routes.h) calls from the service's own origin,
    // and its files, which hold no data, are served without the token.
    const bool own_page = req.method == "GET" && IsOperatorPagePath(req.path);
    if (req.has_header("Origin") && !OriginAllowed(req.get_header_value("Origin")) &&
        !IsOwnOrigin(req)) {
      Send(res, ProblemAnswer(403, ProblemType::kOriginNotAllowed,
                              "requests from this origin are not taken (allowed_origins)"));
      return false;
    }
    Cors(req, res);
    if (req.method == "OPTIONS") {
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS");
      res.set_header("Access-Control-Allow-Headers",
                     "Content-Type, Idempotency-Key, Authorization");
      res.set_header("Access-Control-Max-Age", "600");
      return false;
    }
    if (!config.token.empty() && !own_page) {
      const std::string auth = req.get_header_value("Authorization");
      const std::string prefix = "Bearer ";
      const bool ok = auth.size() > prefix.size() && auth.compare(0, prefix.size(), prefix) == 0 &&
                      SameToken(auth.substr(prefix.size()), config.token);
      if (!ok) {
        Send(res,
             ProblemAnswer(401, ProblemType::kUnauthorized, "send Authorization: Bearer <token>"));
        res.set_header("WWW-Authenticate", "Bearer");
        return false;
      }
    }
    if (req.method == "POST" || req.method == "PUT") {
      if (!IsMediaJson(req.get_header_value("Content-Type"))) {
        Send(res, ProblemAnswer(415, ProblemType::kUnsupportedMediaType,
                                "requests that print are Content-Type: application/json"));
        return false;
      }
      const std::string key = req.get_header_value("Idempotency-Key");
      if (!req.has_header("Idempotency-Key") || !IsGoodKey(key)) {
        Send(res, ProblemAnswer(400, ProblemType::kMissingKey,
                                "every request that prints carries an Idempotency-Key header "
                                "of 1 to 255 visible ASCII characters"));
        return false;
      }
    }
    return true;
  }

  PrinterWorker* WorkerOf(const std::string& id) {
    const auto it = workers.find(id);
    return it == workers.end() ? nullptr : it->second.get();
  }

  static Answer FromOutcome(const JobOutcome& o) {
    Answer a{o.http_status, o.body, o.problem, false, 0};
    if (o.state == JobState::kNotSent) a.retry_after = 5;
    return a;
  }

  static Answer Stored(const JobRecord& r) {
    Answer a;
    a.status = r.http_status;
    try {
      a.body = json::parse(r.response);
    } catch (const json::exception&) {
      a.body = json{{"state", JobStateName(r.state)}};
    }
    a.problem = r.http_status >= 400;
    return a;
  }

  // A job with an idempotency key: run it once, answer every repeat from the journal.
  Answer Keyed(const std::string& key, PrinterWorker& worker, const std::string& request,
               Plan plan) {
    std::unique_lock<std::mutex> lock(book);
    std::optional<JobRecord> known = journal.FindByKey(key);
    int64_t job = 0;
    if (known) {
      if (known->request != request) {
        return ProblemAnswer(422, ProblemType::kKeyReused,
                             "this key was sent with another request; a new request takes a "
                             "new key");
      }
      if (known->state == JobState::kInDoubt) {
        // The printer may tell now what became of it: never run again before it has.
        lock.unlock();
        worker.Recover(known->id).get();
        lock.lock();
        known = journal.FindByKey(key);
        if (!known) {
          return ProblemAnswer(404, ProblemType::kNotFound, "the job was forgotten");
        }
      }
      if (!IsFinished(known->state)) {
        Answer a = ProblemAnswer(409, ProblemType::kKeyInUse, "ask again later for its answer");
        a.retry_after = 1;
        return a;
      }
      if (known->state != JobState::kNotSent) {
        log.Replayed({known->id, key, known->printer, known->kind}, known->state);
        Answer a = Stored(*known);
        a.replayed = true;
        return a;
      }
      journal.Requeue(known->id);  // nothing of it reached the printer: it goes again
      job = known->id;
    } else {
      job = journal.AddJob(key, worker.config().id, plan.kind, request);
    }
    log.Queued({job, key, worker.config().id, plan.kind});
    std::future<JobOutcome> done = worker.Run(job, key, std::move(plan));
    lock.unlock();
    return FromOutcome(done.get());
  }

  // A read of the printer (no key): journaled as a job of its own.
  Answer Read(PrinterWorker& worker, const std::string& request, Plan plan) {
    const int64_t job =
        journal.AddJob(std::nullopt, worker.config().id, plan.kind, request, Durability::kWithNext);
    return FromOutcome(worker.Run(job, std::nullopt, std::move(plan)).get());
  }

  using PlanOf = std::function<Plan(const json& body, const PrinterConfig& printer,
                                    const httplib::Request& req)>;

  void Printing(const char* method, const std::string& path, PlanOf plan_of) {
    auto handler = [this, plan_of](const httplib::Request& req, httplib::Response& res) {
      PrinterWorker* worker = WorkerOf(req.matches[1]);
      if (worker == nullptr) return Send(res, NoPrinter(req.matches[1]));
      json body = json::object();
      if (!req.body.empty()) {
        try {
          body = json::parse(req.body);
        } catch (const json::exception& e) {
          return Send(res, ProblemAnswer(400, ProblemType::kMalformedBody, e.what(), "/"));
        }
      }
      Plan plan;
      try {
        plan = plan_of(body, worker->config(), req);
      } catch (const ProblemError& e) {
        return Send(res, ProblemAnswer(e.problem()));
      }
      const std::string request = req.method + " " + req.path + "\n" + body.dump();
      Send(res, Keyed(req.get_header_value("Idempotency-Key"), *worker, request, std::move(plan)));
    };
    Route(method, path, handler);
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
      Send(res, Read(*worker, req.method + " " + req.path, std::move(plan)));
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
    routes.emplace_back(method, path);
    if (method == "GET") {
      server.Get(pattern, std::move(handler));
    } else if (method == "POST") {
      server.Post(pattern, std::move(handler));
    } else {
      server.Put(pattern, std::move(handler));
    }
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

  void Routes() {
    const std::string printer = "/v1/printers/{printer}";
    server.set_payload_max_length(config.max_body_bytes);
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_keep_alive_max_count(1000);
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return Admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                             : httplib::Server::HandlerResponse::Handled;
    });
    server.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!res.body.empty()) return;
      Cors(req, res);
      const int status = res.status;
      const ProblemType type = status == 404   ? ProblemType::kNotFound
                               : status == 413 ? ProblemType::kBodyTooLarge
                               : status == 414 ? ProblemType::kUriTooLong
                               : status == 405 ? ProblemType::kMethodNotAllowed
                                               : ProblemType::kBadRequest;
      Send(res, ProblemAnswer(status, type,
                              status == 413 ? "bodies may hold " +
                                                  std::to_string(config.max_body_bytes) + " bytes"
                              : status == 404 ? "no such route"
                                              : std::string()));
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
        job["answer"] = Stored(*r).body;
      } else if (r->state == JobState::kWaitingForPrinter) {
        // What it waits for: the printer's condition, since when and for how long.
        const json shown = Stored(*r).body;
        for (const char* name : {"reason", "since", "wait_for_printer_seconds"})
          if (shown.is_object() && shown.contains(name)) job[name] = shown[name];
      }
      Send(res, Answer{200, job});
    });

    Route("GET", printer + "/status", [this](const httplib::Request& req, httplib::Response& res) {
      PrinterWorker* worker = WorkerOf(req.matches[1]);
      if (worker == nullptr) return Send(res, NoPrinter(req.matches[1]));
      const std::string request = req.method + " " + req.path;
      Send(res, FromOutcome(worker
                                ->Status([&] {
                                  return journal.AddJob(std::nullopt, worker->config().id, "status",
                                                        request, Durability::kWithNext);
                                })
                                .get()));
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
                      journal, log, config);
  }
};

ReceiptService::ReceiptService(ServiceConfig config,
                               std::map<std::string, std::unique_ptr<Port>> ports)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(ports))) {}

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
  i.serving = true;
  if (!i.stopping) i.server.listen_after_bind();
  i.serving = false;
}

void ReceiptService::Stop() {
  // The server can only be stopped once it runs: a Stop that comes while Serve is on its
  // way in waits for that moment (a Stop before Serve makes Serve return at once).
  Impl& i = *impl_;
  i.stopping = true;
  // The workers first: the server's stop waits for the requests in hand, and a request
  // whose job waits for the printer (paper out) would hold it until the wait ran out.
  for (auto& [id, worker] : i.workers) worker->Stop();
  while (i.serving && !i.server.is_running()) std::this_thread::yield();
  i.server.stop();
}

std::vector<std::pair<std::string, std::string>> ReceiptService::routes() const {
  return impl_->routes;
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
