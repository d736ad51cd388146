/*
 * Reads the document file whole, posts it once to the service and turns the HTTP answer into
 * output and an exit code. Nothing is retried here: the caller repeats the command with the same
 * key, which is what lets the service recognise the request. Failures before an answer go to err
 * and give 2; once there is an answer, its status alone chooses between 0 and 1.
 */
#include "cli/submit.h"

#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace fiscal::cli {

int Submit(const Submission& s, bool json, std::ostream& out, std::ostream& err) {
  std::ifstream in(s.file, std::ios::binary);
  if (!in) {
    err << "fiscal: cannot read " << s.file << "\n";
    return 2;
  }
  std::ostringstream body;
  body << in.rdbuf();

  httplib::Client client(s.service);
  client.set_connection_timeout(5, 0);
  // A Z closing or a long receipt on a slow line takes a while; the answer is worth it.
  client.set_read_timeout(300, 0);
  httplib::Headers headers{{"Idempotency-Key", s.key}};
  // An unset variable and an empty one both mean that no Authorization header is sent.
  if (const char* token = std::getenv("FISCALD_TOKEN"); token != nullptr && *token != '\0') {
    headers.emplace("Authorization", std::string("Bearer ") + token);
  }
  const std::string path = "/v1/printers/" + s.printer + "/" + s.route;
  const httplib::Result r = client.Post(path.c_str(), headers, body.str(), "application/json");
  if (!r) {
    err << "fiscal: the service at " << s.service << " did not answer ("
        << httplib::to_string(r.error())
        << "); nothing is known to have printed: send the same key again\n";
    return 2;
  }
  // The false turns off exceptions, so a body that is not JSON gives a discarded value, which the
  // branches below replace with the raw body.
  const nlohmann::json answer = nlohmann::json::parse(r->body, nullptr, false);
  const bool replayed = r->get_header_value("Idempotency-Replayed") == "true";
  if (json) {
    out << (answer.is_discarded() ? nlohmann::json(r->body) : answer).dump() << "\n";
  } else {
    const std::string state =
        answer.is_object() && answer.contains("state") && answer.at("state").is_string()
            ? answer.at("state").get<std::string>()
            : std::string(r->status < 300 ? "printed" : "refused");
    out << r->status << " " << state << (replayed ? " (replayed: nothing sent again)" : "") << "\n";
    out << (answer.is_discarded() ? r->body : answer.dump(2)) << "\n";
    if (r->status == 503) out << "nothing reached the printer: the same key may be sent again\n";
    // A 409 without Retry-After gets no such hint, as only that header marks a request still
    // running.
    if (r->status == 409 && !r->get_header_value("Retry-After").empty()) {
      out << "the first request with this key still runs: ask again in "
          << r->get_header_value("Retry-After") << " s\n";
    }
  }
  return r->status >= 200 && r->status < 300 ? 0 : 1;
}

}  // namespace fiscal::cli
