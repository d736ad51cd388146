#pragma once
// The receipt service: the HTTP API (JSON, versioned paths under /v1) in front of one
// worker per printer, with the journal behind them. docs/service.md describes every
// route; docs/openapi.json is its machine-readable form.
//
// Every request that makes a printer do something (POST and PUT) carries an
// Idempotency-Key (service/idempotency.h); who may ask is service/admission.h's to say.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/port.h"
#include "service/config.h"

namespace fiscal::service {

class ReceiptService {
 public:
  // Opens the journal (throws JournalError for one it must not read) and starts a worker
  // for every printer: on the port given for it in `ports`, or on its device path.
  // `journal_points`, when given, is told every write of the journal from the first on
  // (Journal::WatchPoints).
  explicit ReceiptService(ServiceConfig config,
                          std::map<std::string, std::unique_ptr<Port>> ports = {},
                          std::function<void(int point)> journal_points = {});
  ~ReceiptService();
  ReceiptService(const ReceiptService&) = delete;
  ReceiptService& operator=(const ReceiptService&) = delete;

  // Binds the listening address; returns the port (the one chosen for port 0). Throws
  // std::runtime_error when it cannot.
  int Bind();
  // Answers requests until Stop(); returns then.
  void Serve();
  void Stop();
  // Waits until every printer was asked its status at the start (answered or not).
  void WaitForStart() const;

  // The routes served, as method and path in the notation of docs/openapi.json
  // ("GET", "/v1/printers/{printer}/status").
  std::vector<std::pair<std::string, std::string>> routes() const;

  // What the service answered to one request, once the answer is written.
  struct AnswerSeen {
    std::string method;
    std::string path;  // as asked, without the query
    int status = 0;
    std::multimap<std::string, std::string> headers;  // the answer's
    std::string body;
  };
  // Hands every answer to `watch` (an access log, or a check of every answer against the
  // API's description); set before Serve.
  void WatchAnswers(std::function<void(const AnswerSeen& answer)> watch);

  // Where the log's lines go (service/job_log.h); standard error unless set.
  void SetLog(std::function<void(const std::string& line)> sink);

  // Jobs the journal settled at start: left queued (not sent), left printing (in doubt).
  std::pair<int, int> settled_at_start() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fiscal::service
