/*
 * Sends one JSON body by HTTP POST and hands back status, body and headers. Any HTTP status, even
 * 500, counts as a reply; nullopt with `error` filled means that no response was obtained.
 */
#include <httplib.h>

#include <cctype>

#include "cli/http_post.h"

namespace fiscal::cli {

std::optional<HttpReply> PostJson(const std::string& service, const std::string& path,
                                  const std::vector<std::pair<std::string, std::string>>& headers,
                                  const std::string& body, std::string& error) {
  httplib::Client client(service);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(300, 0);
  httplib::Headers sent;
  for (const auto& [name, value] : headers) sent.emplace(name, value);
  const httplib::Result r = client.Post(path.c_str(), sent, body, "application/json");
  if (!r) {
    error = httplib::to_string(r.error());
    return std::nullopt;
  }
  HttpReply reply;
  reply.status = r->status;
  reply.body = r->body;
  for (const auto& [name, value] : r->headers) {
    std::string lower = name;
    // The cast matters: std::tolower is undefined for a negative char, which a header byte above
    // 0x7F can be.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers.emplace(lower, value);
  }
  return reply;
}

}  // namespace fiscal::cli
