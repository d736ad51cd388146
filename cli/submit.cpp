/*
 * Posts a file's bytes unchanged to the service and reports the answer, as JSON or as text. An
 * unreadable file or no answer gives 2; otherwise the HTTP status alone decides, 0 for 2xx and 1
 * for the rest.
 */
#include "cli/submit.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/http_post.h"

namespace fiscal::cli {

int Submit(const Submission& s, bool json, std::ostream& out, std::ostream& err) {
  std::ifstream in(s.file, std::ios::binary);
  if (!in) {
    err << "fiscal: cannot read " << s.file << "\n";
    return 2;
  }
  std::ostringstream body;
  body << in.rdbuf();

  std::vector<std::pair<std::string, std::string>> headers{{"Idempotency-Key", s.key}};
  // An unset or empty variable sends no Authorization header at all.
  if (const char* token = std::getenv("FISCALD_TOKEN"); token != nullptr && *token != '\0') {
    headers.emplace_back("Authorization", std::string("Bearer ") + token);
  }
  const std::string path = "/v1/printers/" + s.printer + "/" + s.route;
  std::string error;
  const std::optional<HttpReply> r = PostJson(s.service, path, headers, body.str(), error);
  if (!r) {
    err << "fiscal: the service at " << s.service << " did not answer (" << error
        << "); nothing is known to have printed: send the same key again\n";
    return 2;
  }
  // With exceptions turned off, a body that is not JSON gives a discarded value, which is tested
  // below before use.
  const nlohmann::json answer = nlohmann::json::parse(r->body, nullptr, false);
  const bool replayed = r->Header("idempotency-replayed") == "true";
  if (json) {
    // A body that is not JSON is written as a JSON string, so the output can still be parsed.
    out << (answer.is_discarded() ? nlohmann::json(r->body) : answer).dump() << "\n";
  } else {
    // The answer's own "state" wins; the status is used only when that is missing or not a string.
    const std::string state =
        answer.is_object() && answer.contains("state") && answer.at("state").is_string()
            ? answer.at("state").get<std::string>()
            : std::string(r->status < 300 ? "printed" : "refused");
    out << r->status << " " << state << (replayed ? " (replayed: nothing sent again)" : "") << "\n";
    out << (answer.is_discarded() ? r->body : answer.dump(2)) << "\n";
    if (r->status == 503) out << "nothing reached the printer: the same key may be sent again\n";
    if (r->status == 409 && !r->Header("retry-after").empty()) {
      out << "the first request with this key still runs: ask again in " << r->Header("retry-after")
          << " s\n";
    }
  }
  return r->status >= 200 && r->status < 300 ? 0 : 1;
}

}  // namespace fiscal::cli
