#pragma once
// The receipt service: the HTTP API (JSON, versioned paths under /v1) in front of one
// worker per printer, with the journal behind them. docs/service.md describes every
// route; docs/openapi.json is its machine-readable form.
//
// Every request that makes a printer do something (POST and PUT) carries an
// Idempotency-Key: the first request with a key runs, and every later one with the
// same key gets the first one's answer again, marked "Idempotency-Replayed: true",
// without a byte sent to the printer. The same key with another request is refused
// (422), and while the first is still running the same key gets 409 with Retry-After.
//
// Who may ask: the service listens on a loopback address unless its configuration
// names another together with a token (then every request carries "Authorization:
// Bearer <token>", compared in constant time and never logged). Requests that carry
// an Origin are taken only from the configured origins, and those get the CORS headers
// they need; requests that print must be "Content-Type: application/json", so that no
// form post or no-cors fetch of a foreign page can print. Bodies and headers are
// bounded.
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
  explicit ReceiptService(ServiceConfig config,
                          std::map<std::string, std::unique_ptr<Port>> ports = {});
  ~ReceiptService();
  ReceiptService(const ReceiptService&) = delete;
  ReceiptService& operator=(const ReceiptService&) = delete;

  // Binds the listening address; returns the port (the one chosen for port 0). Throws
  // std::runtime_error when it cannot.
  int Bind();
  // Answers requests until Stop(); returns then.
  void Serve();
  void Stop();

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

// Compares a presented token with the configured one in time that does not depend on
// where they differ.
bool SameToken(const std::string& presented, const std::string& expected);

}  // namespace fiscal::service
