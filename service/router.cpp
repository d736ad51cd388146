/*
 * Turns requests into calls of handlers, and handlers' results into HTTP answers. Add compiles a
 * path into a regex, Dispatch tries the routes in the order they were added, and a request that
 * fits none gets a problem answer built here. The route list has no lock, so adding must be
 * finished before several threads dispatch.
 */
#include "service/router.h"

#include <map>

namespace fiscal::service {

namespace {

constexpr const char* kProblemType = "application/problem+json";
constexpr const char* kJsonType = "application/json";

}  // namespace

Answer Answer::Json(int status, nlohmann::json body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

Answer Answer::Of(const Problem& problem) {
  Answer a;
  a.status = problem.status;
  a.body = problem.Body();
  a.problem = true;
  return a;
}

Answer Answer::Of(const JobOutcome& outcome) {
  Answer a;
  a.status = outcome.http_status;
  a.body = outcome.body;
  a.problem = outcome.problem;
  // Both conditions count: another state with 503, or a job not sent with another status, gets no
  // Retry-After.
  if (outcome.state == JobState::kNotSent && outcome.http_status == 503)
    a.headers.emplace_back("Retry-After", "5");
  return a;
}

HttpAnswer Answer::ToHttp() const {
  HttpAnswer h;
  h.status = status;
  h.headers = headers;
  // Content wins over `body` once it is set, even when it is an empty string.
  if (content) {
    h.body = *content;
    h.content_type = content_type;
  } else {
    h.body = body.dump();
    h.content_type = problem ? kProblemType : kJsonType;
  }
  return h;
}

void Router::Add(const std::string& method, const std::string& path, RouteHandler handler,
                 bool listed) {
  // Each pattern holds exactly one capture group, which keeps the parameters in path order. {key}
  // also takes '/', so it can span several segments, while {printer} and {number} stop at one.
  static const std::map<std::string, std::string> kParameters = {
      {"{printer}", "([A-Za-z0-9_-]+)"},
      {"{key}", "([\\x21-\\x7e]+)"},
      {"{number}", "([0-9A-Za-z]+)"},
  };
  std::string pattern = path;
  for (const auto& [name, match] : kParameters) {
    const std::size_t at = pattern.find(name);
    // Replaces the first occurrence only, so a path can use each name once:
    // "/v1/printers/{printer}/status" becomes "/v1/printers/([A-Za-z0-9_-]+)/status".
    if (at != std::string::npos) pattern.replace(at, name.size(), match);
  }
  routes_.push_back({method, path, std::regex(pattern), std::move(handler), listed});
}

void Router::Dispatch(const HttpRequest& request, const Respond& respond) const {
  // HEAD is GET without the body, which the engine leaves out.
  const std::string method = request.method == "HEAD" ? "GET" : request.method;
  std::smatch match;
  for (const Route& route : routes_) {
    if (route.method != method || !std::regex_match(request.path, match, route.pattern)) continue;
    Params params;
    // match[0] is the whole path, so the parameters start at 1.
    for (std::size_t i = 1; i < match.size(); ++i) params.push_back(match[i].str());
    // `params` ends with this call: a handler that answers later must copy what it needs.
    route.handler(request, params, respond);
    return;
  }
  const std::string allowed = MethodsOf(request.path);
  if (allowed.empty()) {
    return respond(Answer::Of(Problem{404, ProblemType::kNotFound, "no such route", "", nullptr}));
  }
  Answer a = Answer::Of(
      Problem{405, ProblemType::kMethodNotAllowed, "this path takes " + allowed, "", nullptr});
  a.headers.emplace_back("Allow", allowed);
  respond(std::move(a));
}

std::string Router::MethodsOf(const std::string& path) const {
  std::string methods;
  for (const Route& route : routes_) {
    // A method already listed is skipped, so two GET routes fitting one path give "GET" once.
    if (!std::regex_match(path, route.pattern) || methods.find(route.method) != std::string::npos)
      continue;
    methods += (methods.empty() ? "" : ", ") + route.method;
  }
  return methods;
}

std::vector<std::pair<std::string, std::string>> Router::routes() const {
  std::vector<std::pair<std::string, std::string>> list;
  for (const Route& route : routes_)
    if (route.listed) list.emplace_back(route.method, route.path);
  return list;
}

}  // namespace fiscal::service
