#include "tests/support/contract.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

namespace fiscal::testing {

namespace {

using nlohmann::json;

// The paths outside the API: the operator's page, its files and the metrics.
constexpr const char* kOutsideTheApi[] = {"/", "/page.css", "/page.js", "/metrics"};

constexpr const char* kProblemType = "application/problem+json";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "/v1/printers/{printer}" as one token of a JSON pointer ("~1v1~1printers~1{printer}").
std::string Token(const std::string& name) {
  std::string token;
  for (char c : name) {
    if (c == '~') {
      token += "~0";
    } else if (c == '/') {
      token += "~1";
    } else {
      token += c;
    }
  }
  return token;
}

// The value of the answer's header `name` (compared without case), if it has one.
std::optional<std::string> HeaderOf(const service::ReceiptService::AnswerSeen& answer,
                                    const std::string& name) {
  for (const auto& [key, value] : answer.headers)
    if (Lower(key) == Lower(name)) return value;
  return std::nullopt;
}

// The media type of a Content-Type, without its parameters.
std::string MediaType(const std::string& content_type) {
  std::string type = content_type.substr(0, content_type.find(';'));
  type.erase(std::remove_if(type.begin(), type.end(),
                            [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
             type.end());
  return Lower(type);
}

// A templated path of the document as a pattern of the paths it serves.
struct PathTemplate {
  std::string path;  // as the document writes it
  std::regex pattern;
  int parameters = 0;
};

class Description {
 public:
  Description() {
    std::ifstream in(FISCAL_OPENAPI_PATH);
    std::ostringstream text;
    text << in.rdbuf();
    doc_ = json::parse(text.str());
    for (const auto& [path, item] : doc_.at("paths").items()) {
      (void)item;
      PathTemplate t{path, std::regex(""), 0};
      std::string pattern = "^";
      for (std::size_t at = 0; at < path.size();) {
        if (path[at] == '{') {
          pattern += "[^/]+";
          at = path.find('}', at) + 1;
          ++t.parameters;
          continue;
        }
        if (std::string("\\^$.|?*+()[]{}").find(path[at]) != std::string::npos) pattern += '\\';
        pattern += path[at++];
      }
      t.pattern = std::regex(pattern + "$");
      templates_.push_back(std::move(t));
    }
    // The most literal template first ("/v1/printers/{printer}" before a parameter alone).
    std::sort(
        templates_.begin(), templates_.end(),
        [](const PathTemplate& a, const PathTemplate& b) { return a.parameters < b.parameters; });
  }

  const json& doc() const { return doc_; }

  // The document's path that serves `path`, if one does.
  std::optional<std::string> TemplateOf(const std::string& path) const {
    for (const PathTemplate& t : templates_)
      if (std::regex_match(path, t.pattern)) return t.path;
    return std::nullopt;
  }

  // The object at `pointer`, every "$ref" on the way followed; `pointer` becomes where it is.
  const json& Resolved(std::string& pointer) const {
    const json* node = &doc_.at(json::json_pointer(pointer));
    while (node->is_object() && node->contains("$ref")) {
      const std::string ref = node->at("$ref");
      pointer = ref.substr(1);  // "#/components/..." within the document
      node = &doc_.at(json::json_pointer(pointer));
    }
    return *node;
  }

  // Where `value` departs from the schema at `pointer`; "" when it fits.
  std::string Validate(const std::string& pointer, const json& value) {
    const valijson::Schema& schema = SchemaAt(pointer);
    valijson::Validator validator(valijson::Validator::kStrongTypes);
    valijson::ValidationResults results;
    const valijson::adapters::NlohmannJsonAdapter target(value);
    if (validator.validate(schema, target, &results)) return "";
    std::string why;
    valijson::ValidationResults::Error error;
    // The deepest errors come first; the rest say which enclosing schema failed.
    for (int n = 0; n < 6 && results.popError(error); ++n) {
      std::string at;
      for (const std::string& part : error.context) at += part;
      why += (why.empty() ? "" : "; ") + at + ": " + error.description;
    }
    return "against " + pointer + ": " + why;
  }

 private:
  // The compiled schema at `pointer`: the whole document with a "$ref" to it at its root,
  // so that every reference inside resolves against the document.
  const valijson::Schema& SchemaAt(const std::string& pointer) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = schemas_.find(pointer);
    if (it == schemas_.end()) {
      Compiled compiled{std::make_unique<json>(doc_), std::make_unique<valijson::Schema>()};
      (*compiled.root)["$ref"] = "#" + pointer;
      valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
      const valijson::adapters::NlohmannJsonAdapter root(*compiled.root);
      parser.populateSchema(root, *compiled.schema);
      it = schemas_.emplace(pointer, std::move(compiled)).first;
    }
    return *it->second.schema;
  }

  struct Compiled {
    std::unique_ptr<json> root;  // what the schema was read from
    std::unique_ptr<valijson::Schema> schema;
  };

  json doc_;
  std::vector<PathTemplate> templates_;
  std::mutex mutex_;  // guards schemas_; a compiled schema is only read after
  std::map<std::string, Compiled> schemas_;
};

Description& TheDescription() {
  static Description description;
  return description;
}

std::string Listed(const json& object) {
  std::string names;
  for (const auto& [name, value] : object.items()) {
    (void)value;
    names += (names.empty() ? "" : ", ") + name;
  }
  return names;
}

// Where `answer` departs from the response at `pointer` (its headers, media type and body).
std::string ResponseMismatch(std::string pointer,
                             const service::ReceiptService::AnswerSeen& answer) {
  Description& d = TheDescription();
  const json& response = d.Resolved(pointer);
  const std::string content_type = HeaderOf(answer, "Content-Type").value_or("");
  const std::string media_type = MediaType(content_type);
  std::optional<json> body;
  if (!answer.body.empty()) {
    try {
      body = json::parse(answer.body);
    } catch (const json::exception& e) {
      return "the body is not JSON (" + std::string(e.what()) + ")";
    }
  }
  const bool problem = media_type == kProblemType && body && body->is_object();
  const std::string type = problem ? body->value("type", "") : "";

  const json headers = response.value("headers", json::object());
  for (const auto& [name, declared] : headers.items()) {
    std::string at = pointer + "/headers/" + Token(name);
    const json& header = d.Resolved(at);
    const std::optional<std::string> value = HeaderOf(answer, name);
    const json& with_types = header.value("x-required-for-types", json::array());
    const bool required =
        header.value("required", false) ||
        std::find(with_types.begin(), with_types.end(), json(type)) != with_types.end();
    if (!value) {
      if (required) return "no header " + name + " (" + pointer + " requires it)";
      continue;
    }
    // A header's value is text; one whose schema is an integer is read as one.
    const json& schema = header.at("schema");
    const bool integer = schema.value("type", "") == "integer" && !value->empty() &&
                         value->find_first_not_of("0123456789") == std::string::npos;
    const std::string m =
        d.Validate(at + "/schema", integer ? json(std::stoll(*value)) : json(*value));
    if (!m.empty()) return "header " + name + ": " + *value + " " + m;
  }

  if (!response.contains("content")) {
    return answer.body.empty() ? "" : "a body where " + pointer + " declares none";
  }
  const json& content = response.at("content");
  if (!content.contains(media_type)) {
    return "Content-Type \"" + content_type + "\" where " + pointer + " declares " +
           Listed(content);
  }
  if (!body) return "no body where " + pointer + " declares " + media_type;
  if (problem && body->value("status", json()) != json(answer.status)) {
    return "the problem's status " + body->value("status", json()).dump() + " is not the answer's";
  }
  return d.Validate(pointer + "/content/" + Token(media_type) + "/schema", *body);
}

// An answer to a request no operation takes: the document's x-answers-outside-operations
// names the response of the case (`which`) by its status; any other status is a problem.
std::string OutsideMismatch(const char* which, int status,
                            const service::ReceiptService::AnswerSeen& answer) {
  Description& d = TheDescription();
  std::string pointer = "/x-answers-outside-operations/" + std::string(which);
  const json& response = d.Resolved(pointer);
  const json& schema = response.at("content").at(kProblemType).at("schema");
  // The response's own status, as its schema pins it.
  int pinned = 0;
  for (const json& part : schema.value("allOf", json::array()))
    if (part.contains("properties") && part["properties"].contains("status"))
      pinned = part["properties"]["status"].value("const", 0);
  if (answer.status == pinned) return ResponseMismatch(pointer, answer);
  if (answer.status == 404 || answer.status == 405) {
    return "answered " + std::to_string(answer.status) + " where " + pointer + " answers " +
           std::to_string(pinned);
  }
  // A refusal every request may meet (a token, a host, too large): a problem all the same.
  if (MediaType(HeaderOf(answer, "Content-Type").value_or("")) != kProblemType) {
    return "not a problem (Content-Type " + HeaderOf(answer, "Content-Type").value_or("none") + ")";
  }
  json body;
  try {
    body = json::parse(answer.body);
  } catch (const json::exception& e) {
    return "the body is not JSON (" + std::string(e.what()) + ")";
  }
  if (body.is_object() && body.value("status", json()) != json(status))
    return "the problem's status " + body.value("status", json()).dump() + " is not the answer's";
  return d.Validate("/components/schemas/Problem", body);
}

// The methods a 405 names in Allow against those the document gives the path.
std::string AllowMismatch(const json& item, const service::ReceiptService::AnswerSeen& answer) {
  const std::string allow = HeaderOf(answer, "Allow").value_or("");
  std::vector<std::string> named;
  std::stringstream list(allow);
  for (std::string method; std::getline(list, method, ',');) {
    method.erase(std::remove(method.begin(), method.end(), ' '), method.end());
    if (!method.empty()) named.push_back(Lower(method));
  }
  for (const auto& [method, operation] : item.items()) {
    (void)operation;
    if (std::find(named.begin(), named.end(), method) == named.end())
      return "Allow \"" + allow + "\" leaves out " + method;
  }
  for (const std::string& method : named) {
    if (!item.contains(method) && method != "head" && method != "options")
      return "Allow \"" + allow + "\" names " + method + ", which the path does not take";
  }
  return "";
}

}  // namespace

const nlohmann::json& ApiDescription() {
  return TheDescription().doc();
}

std::string AnswerMismatch(const service::ReceiptService::AnswerSeen& answer) {
  for (const char* path : kOutsideTheApi)
    if (answer.path == path) return "";
  Description& d = TheDescription();
  // A pre-flight answered is CORS, not an operation; refused, it is a problem.
  if (answer.method == "OPTIONS" && answer.status == 204) {
    return answer.body.empty() ? "" : "a body in the answer to a pre-flight";
  }
  const std::optional<std::string> path = d.TemplateOf(answer.path);
  if (!path) return OutsideMismatch("path-not-served", answer.status, answer);
  const json& item = d.doc().at("paths").at(*path);
  const std::string method = answer.method == "HEAD" ? "get" : Lower(answer.method);
  if (!item.contains(method)) {
    const std::string m = OutsideMismatch("method-not-taken", answer.status, answer);
    if (!m.empty() || answer.status != 405) return m;
    return AllowMismatch(item, answer);
  }
  const std::string operation = "/paths/" + Token(*path) + "/" + method;
  const json& responses = item.at(method).at("responses");
  const std::string status = std::to_string(answer.status);
  if (!responses.contains(status)) {
    return "status " + status + " is not declared for " + answer.method + " " + *path +
           " (declared: " + Listed(responses) + ")";
  }
  return ResponseMismatch(operation + "/responses/" + status, answer);
}

std::string RequestMismatch(const std::string& method, const std::string& path,
                            const nlohmann::json& body) {
  return TheDescription().Validate("/paths/" + Token(path) + "/" + Lower(method) +
                                       "/requestBody/content/application~1json/schema",
                                   body);
}

std::string SchemaMismatch(const std::string& pointer, const nlohmann::json& value) {
  return TheDescription().Validate(pointer, value);
}

}  // namespace fiscal::testing
