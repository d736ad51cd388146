#pragma once
// One POST of a JSON body to the receipt service by the system's own HTTP client:
// cpp-httplib natively (cli/posix_http_post.cpp), WinHTTP, which is part of Windows, in
// the Windows build (cli/win32_http_post.cpp); the build takes the system's.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fiscal::cli {

struct HttpReply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // by their names in lower case
  // The header `name` (lower case), "" when absent.
  std::string Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// Posts `body` as application/json to `service` ("http://HOST:PORT") at `path`, with
// `headers` besides. Waits 5 s for the connection and 300 s for the answer (a Z closing
// or a long receipt on a slow line takes a while). nullopt when the service did not
// answer; `error` then says why.
std::optional<HttpReply> PostJson(const std::string& service, const std::string& path,
                                  const std::vector<std::pair<std::string, std::string>>& headers,
                                  const std::string& body, std::string& error);

}  // namespace fiscal::cli
