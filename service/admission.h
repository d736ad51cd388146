#pragma once
// Who may ask, and what a request must look like, before any route runs: the checks
// every request passes, in this order:
//
//   headers beyond max_header_bytes in all                   431 headers-too-large
//   a Host that is not a loopback name (listening on one)     403 host-not-allowed
//   an Origin neither allowed nor the service's own page's    403 origin-not-allowed
//   OPTIONS (a browser's pre-flight)                          204 with the CORS answers
//   without the bearer token, where one is configured         401 unauthorized
//     (the operator page's own files, which hold no data, are served without it)
//   POST or PUT not of Content-Type application/json          415 unsupported-media-type
//   POST or PUT without a good Idempotency-Key                400 missing-key
//
// The service listens on a loopback address unless its configuration names another
// together with a token (then every request carries "Authorization: Bearer <token>",
// compared in constant time and never logged). Requests that carry an Origin are taken
// only from the configured origins, and those get the CORS headers they need; requests
// that print must be "Content-Type: application/json", so that no form post or no-cors
// fetch of a foreign page can print.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/config.h"
#include "service/problem.h"

namespace fiscal::service {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What admission reads of a request: its method, path and headers as received.
struct RequestHead {
  std::string method;
  std::string path;
  HeaderList headers;
  // The first header of that name (compared without case), if any.
  std::optional<std::string> Header(const std::string& name) const;
};

struct Admitted {
  std::optional<Problem> refusal;  // none: the request goes on to its route
  bool preflight = false;          // answered 204 with `headers`, no route
  HeaderList headers;              // for its answer, whatever the answer is (CORS, ...)
};

class Admission {
 public:
  // `open_path` tells the paths served without the token (GET only).
  Admission(const ServiceConfig& config, std::function<bool(const std::string& path)> open_path);

  Admitted Admit(const RequestHead& request) const;
  // The CORS headers an answer to `request` carries (none without an Origin).
  HeaderList Cors(const RequestHead& request) const;

 private:
  bool OriginAllowed(const std::string& origin) const;

  const ServiceConfig& config_;
  std::function<bool(const std::string& path)> open_path_;
};

// An Idempotency-Key: 1 to 255 visible ASCII characters.
bool IsGoodKey(const std::string& key);

// Compares a presented token with the configured one in time that does not depend on
// where they differ.
bool SameToken(const std::string& presented, const std::string& expected);

}  // namespace fiscal::service
