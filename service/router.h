#pragma once
// The routes of the service's API: which handler answers which method and path, and what
// a request no route takes is answered (404 for a path the service does not serve, 405
// with Allow for a method it does not take there). A handler answers through `respond`,
// now or later, from any thread, once.
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/http_server.h"
#include "service/job_states.h"
#include "service/problem.h"

namespace fiscal::service {

// An answer of the service: a JSON body (a problem's, or not), or other content.
struct Answer {
  int status = 200;
  nlohmann::json body;
  bool problem = false;
  HeaderList headers;
  std::optional<std::string> content;  // other content than JSON, of `content_type`
  std::string content_type;

  static Answer Json(int status, nlohmann::json body);
  static Answer Of(const Problem& problem);
  // A job's outcome: its status and body; a job not sent says when to ask again.
  static Answer Of(const JobOutcome& outcome);
  // As the engine sends it.
  HttpAnswer ToHttp() const;
};

using Respond = std::function<void(Answer answer)>;
// The route's parameters in the order of its path: {printer}, {number}, ...
using Params = std::vector<std::string>;
using RouteHandler =
    std::function<void(const HttpRequest& request, const Params& params, Respond respond)>;

class Router {
 public:
  // Serves `path`, in the notation of the API's description ("/v1/printers/{printer}/status"),
  // each parameter matched as its kind allows. Listed routes are the API's (routes()).
  void Add(const std::string& method, const std::string& path, RouteHandler handler,
           bool listed = true);
  // Answers the request by its route, or 404 or 405 when it has none.
  void Dispatch(const HttpRequest& request, const Respond& respond) const;
  // The methods served on `path` ("GET, PUT"), "" for a path no route has.
  std::string MethodsOf(const std::string& path) const;
  // The API's routes, as method and path in the notation of docs/openapi.json.
  std::vector<std::pair<std::string, std::string>> routes() const;

 private:
  struct Route {
    std::string method;
    std::string path;
    std::regex pattern;
    RouteHandler handler;
    bool listed;
  };
  std::vector<Route> routes_;
};

}  // namespace fiscal::service
