#pragma once
// Who may ask, and what a request must look like, before any route runs: the checks every
// request passes once its headers are whole (service/http_server.h bounds what comes
// before), in this order:
//
//   no Host, or more than one                                    400 bad-request
//   a Host that is none of the names the service answers to     403 host-not-allowed
//   an Origin neither allowed nor the service's own page's       403 origin-not-allowed
//   OPTIONS (a browser's pre-flight)                             204 with the CORS answers
//   without a token, where one is configured                     401 unauthorized
//     (the operator page's own files, which hold no data, and the health reads are
//     served without it)
//   the read-only token on a request that prints or settles     403 forbidden
//   acknowledging events without the ack_token, or the ack_token
//     on anything but the feed and its acknowledgement           403 forbidden
//   POST or PUT not of Content-Type application/json             415 unsupported-media-type
//   POST or PUT without a good Idempotency-Key                   400 missing-key
//
// The names the service answers to, in the Host header (its port aside): the loopback
// addresses (127.0.0.0/8 and ::1 written as addresses), localhost, the address it listens
// on, and the configuration's server_names; any address where it listens on every one. A
// page of another site whose name an attacker points at this machine reaches the service
// under that name, and is refused. The token ("Authorization: Bearer <token>", the scheme's
// name in any case) is compared in constant time and never logged. Requests that carry an
// Origin are taken only from the configured origins and the service's own, and every
// answer to them carries the CORS headers once (none to a page refused); requests that print must
// be "Content-Type: application/json", so that no form post or no-cors fetch of a foreign page can
// print.
#include <functional>
#include <optional>
#include <string>

#include "service/config.h"
#include "service/http_server.h"
#include "service/problem.h"

namespace fiscal::service {

// The head office's feed of events, and its acknowledgement (service/event_routes.h):
// read with any token, acknowledged with the ack_token only, which serves nothing else.
// An acknowledgement needs no Idempotency-Key: it carries the number it acknowledges.
inline constexpr const char* kEventsPath = "/v1/events";
inline constexpr const char* kEventsAcknowledgedPath = "/v1/events/acknowledged";

struct Admitted {
  std::optional<Problem> refusal;  // none: the request goes on to its route
  bool preflight = false;          // answered 204 with `headers`, no route
  HeaderList headers;              // for its answer, whatever the answer is (CORS, ...)
};

class Admission {
 public:
  // `open_path` tells the paths served without a token (GET and HEAD only).
  Admission(const ServiceConfig& config, std::function<bool(const std::string& path)> open_path);

  Admitted Admit(const HttpRequest& request) const;
  // The CORS headers an answer to `request` carries: none without an Origin, and none to
  // an origin or under a Host that is not taken.
  HeaderList Cors(const HttpRequest& request) const;

 private:
  bool HostAllowed(const std::string& host) const;
  bool OriginAllowed(const std::string& origin, const std::string& host) const;

  const ServiceConfig& config_;
  std::function<bool(const std::string& path)> open_path_;
};

// An Idempotency-Key: 1 to 255 visible ASCII characters.
bool IsGoodKey(const std::string& key);

// Compares a presented token with the configured one in time that does not depend on
// where they differ.
bool SameToken(const std::string& presented, const std::string& expected);

}  // namespace fiscal::service
