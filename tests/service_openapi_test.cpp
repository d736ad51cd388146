// docs/openapi.json against the service itself: the routes it describes are the routes
// served, each operation's example request gets the answer it describes in the shape
// it describes, and every example body fits its own schema.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <utility>

#include "support/service_rig.h"

namespace fiscal::testing {
namespace {

using Json = nlohmann::ordered_json;

// The ordered JSON type keeps members in the order the document lists them.
// EveryExampleGetsTheAnswerDescribed depends on that when it takes the first key under "responses"
// as the answer to the example request. Text that is not JSON makes parse throw, which fails the
// calling test.
Json Document() {
  return Json::parse(ReadFile(FISCAL_OPENAPI_PATH));
}

// The object a "$ref" leads to ("#/components/schemas/Job"), or the object itself.
const Json& Resolved(const Json& doc, const Json& node) {
  if (!node.is_object() || !node.contains("$ref")) return node;
  // Dropping the "#" leaves a JSON pointer: "#/components/schemas/Job" becomes
  // "/components/schemas/Job". The recursion follows a reference that leads to another one, so a
  // chain must end in a plain object. Members beside a "$ref" are not looked at here, and a
  // reference that leads nowhere makes at() throw.
  const std::string ref = node.at("$ref");
  return Resolved(doc, doc.at(Json::json_pointer(ref.substr(1))));
}

// Where `value` departs from `schema` (the part of JSON Schema the document uses); ""
// when it fits.
std::string Mismatch(const Json& doc, const Json& node, const Json& value, const std::string& at) {
  const Json& schema = Resolved(doc, node);
  // The value has to fit each part, and the first departure is reported. There is no early return
  // on success, because keywords beside "allOf" still have to be checked below.
  if (schema.contains("allOf")) {
    for (const Json& part : schema.at("allOf")) {
      const std::string m = Mismatch(doc, part, value, at);
      if (!m.empty()) return m;
    }
  }
  // Exactly one alternative may fit, so a value that fits two is as wrong as one that fits none.
  // The parts' own messages are dropped: the result gives just the number, as in "response: fits 2
  // of its oneOf".
  if (schema.contains("oneOf")) {
    int fits = 0;
    for (const Json& part : schema.at("oneOf")) fits += Mismatch(doc, part, value, at).empty();
    if (fits != 1) return at + ": fits " + std::to_string(fits) + " of its oneOf";
  }
  // A type name outside these five, such as "number", leaves ok false and is reported as a
  // mismatch, so a document that starts to use one needs a new line here. An integer must have
  // been parsed as one: 3 fits, 3.0 does not.
  if (schema.contains("type")) {
    const std::string type = schema.at("type");
    const bool ok = (type == "object" && value.is_object()) ||
                    (type == "array" && value.is_array()) ||
                    (type == "string" && value.is_string()) ||
                    (type == "integer" && value.is_number_integer()) ||
                    (type == "boolean" && value.is_boolean());
    if (!ok) return at + ": not of type " + type + ": " + value.dump();
  }
  if (schema.contains("enum")) {
    bool found = false;
    for (const Json& e : schema.at("enum")) found = found || e == value;
    if (!found) return at + ": " + value.dump() + " is none of its enum";
  }
  // The search finds the pattern anywhere in the string, as JSON Schema has it, so a pattern meant
  // for the whole text must carry its own ^ and $.
  if (value.is_string() && schema.contains("pattern") &&
      !std::regex_search(value.get<std::string>(),
                         std::regex(schema.at("pattern").get<std::string>()))) {
    return at + ": " + value.dump() + " does not match " + schema.at("pattern").dump();
  }
  if (value.is_object()) {
    for (const Json& name : schema.value("required", Json::array())) {
      if (!value.contains(name.get<std::string>())) return at + ": no member " + name.dump();
    }
    // A named copy, because value() returns a temporary and the schemas handed to the recursive
    // calls below are references into it. A member found here is judged by its own schema;
    // "additionalProperties" is consulted for the other names alone. When that keyword is absent
    // or true, an undescribed member passes.
    const Json properties = schema.value("properties", Json::object());
    for (const auto& [name, member] : value.items()) {
      if (properties.contains(name)) {
        const std::string m = Mismatch(doc, properties.at(name), member, at + "/" + name);
        if (!m.empty()) return m;
      } else if (schema.contains("additionalProperties") &&
                 schema.at("additionalProperties").is_boolean() &&
                 !schema.at("additionalProperties").get<bool>()) {
        return at + ": member " + name + " is not described";
      } else if (schema.contains("additionalProperties") &&
                 schema.at("additionalProperties").is_object()) {
        const std::string m =
            Mismatch(doc, schema.at("additionalProperties"), member, at + "/" + name);
        if (!m.empty()) return m;
      }
    }
  }
  if (value.is_array() && schema.contains("items")) {
    // The index joins the path, so a departure deep in a list can be found from the message: the
    // second element's "state" under "jobs" reads "response/jobs/1/state".
    for (std::size_t i = 0; i < value.size(); ++i) {
      const std::string m =
          Mismatch(doc, schema.at("items"), value[i], at + "/" + std::to_string(i));
      if (!m.empty()) return m;
    }
  }
  return "";
}

// One request ready to send, built by ExampleOf. `prints` is set for an operation that takes an
// Idempotency-Key, and it makes the test repeat the request without that header.
struct Example {
  std::string method;
  std::string path;  // with the parameters' examples in place
  httplib::Headers headers;
  std::string body;
  bool prints = false;
};

// Fills each "{name}" slot of the path with the parameter's example: "/a/{id}" with the example
// "7" becomes "/a/7". A path parameter without its slot makes replace throw, and so does an
// example that is not a JSON string when it is converted. Parameters that are in neither the path
// nor a header are left out of the request.
Example ExampleOf(const Json& doc, const std::string& method, const std::string& path,
                  const Json& operation) {
  Example e{method, path, {}, "", false};
  for (const Json& p : operation.value("parameters", Json::array())) {
    const Json& parameter = Resolved(doc, p);
    const std::string name = parameter.at("name");
    // An example beside a "$ref" is this operation's own.
    const std::string example = p.contains("example") ? p.at("example") : parameter.at("example");
    if (parameter.at("in") == "path") {
      const std::string slot = "{" + name + "}";
      e.path.replace(e.path.find(slot), slot.size(), example);
    } else if (parameter.at("in") == "header") {
      e.headers.emplace(name, example);
      e.prints = e.prints || name == "Idempotency-Key";
    }
  }
  if (operation.contains("requestBody")) {
    e.body = operation.at("requestBody").at("content").at("application/json").at("example").dump();
  }
  return e;
}

// Anything but GET and PUT goes out as a POST, so an operation with another method needs a branch
// of its own here.
httplib::Result Send(const ServiceRig& rig, const Example& e, bool with_key = true) {
  httplib::Headers headers = e.headers;
  if (!with_key) headers.erase("Idempotency-Key");
  httplib::Client client = rig.Client();
  if (e.method == "GET") return client.Get(e.path.c_str(), headers);
  if (e.method == "PUT") return client.Put(e.path.c_str(), headers, e.body, "application/json");
  return client.Post(e.path.c_str(), headers, e.body, "application/json");
}

// The document's method names are brought to the upper case of the service's routes, so that the
// two can be compared. The cast to unsigned char is needed because toupper is undefined for
// negative values.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The two sets are compared in both directions, so the message says which side lacks the route. A
// set swallows duplicates, hence the separate comparison of its size with that of the list.
TEST(ServiceOpenApiTest, TheRoutesDescribedAreTheRoutesServed) {
  const Json doc = Document();
  std::set<std::pair<std::string, std::string>> described;
  for (const auto& [path, item] : doc.at("paths").items()) {
    for (const auto& [method, operation] : item.items()) {
      (void)operation;
      described.emplace(Upper(method), path);
    }
  }
  ServiceRig rig;
  const auto routes = rig.service().routes();
  const std::set<std::pair<std::string, std::string>> served(routes.begin(), routes.end());
  EXPECT_EQ(served.size(), routes.size()) << "a route served twice";
  for (const auto& r : served) {
    EXPECT_TRUE(described.count(r)) << r.first << " " << r.second << " is not described";
  }
  for (const auto& r : described) {
    EXPECT_TRUE(served.count(r)) << r.first << " " << r.second << " is described, not served";
  }
}

// All the operations share one rig and run in the document's order, so a request meets whatever
// the earlier ones left behind.
TEST(ServiceOpenApiTest, EveryExampleGetsTheAnswerDescribed) {
  const Json doc = Document();
  ServiceRig rig;
  int operations = 0;
  for (const auto& [path, item] : doc.at("paths").items()) {
    for (const auto& [method, operation] : item.items()) {
      ++operations;
      const Example e = ExampleOf(doc, Upper(method), path, operation);
      const std::string what = e.method + " " + e.path;
      if (operation.contains("requestBody")) {
        const Json& content = operation.at("requestBody").at("content").at("application/json");
        EXPECT_EQ(Mismatch(doc, content.at("schema"), content.at("example"), "request"), "")
            << what;
      }
      const auto r = Send(rig, e);
      ASSERT_TRUE(r) << what;
      const Json& responses = operation.at("responses");
      const std::string status = std::to_string(r->status);
      // Two steps: the status must be described at all, which the lines below need to find its
      // schema, and it must be the first one listed. Moving an error above the success answer in
      // the document would therefore fail the test.
      ASSERT_TRUE(responses.contains(status)) << what << " answered " << status << " " << r->body;
      EXPECT_EQ(status, responses.begin().key()) << what << ": " << r->body;
      const Json& response = Resolved(doc, responses.at(status));
      const std::string type = r->get_header_value("Content-Type");
      // The content type is looked up as the whole header value, so a charset parameter has to
      // appear in the document's key too.
      ASSERT_TRUE(response.at("content").contains(type)) << what << " answered " << type;
      EXPECT_EQ(Mismatch(doc, response.at("content").at(type).at("schema"), Json::parse(r->body),
                         "response"),
                "")
          << what << ": " << r->body;

      // The same request without its key has to be refused with a 400 that the operation
      // describes, and the body must have the shape of the shared Problem schema.
      if (e.prints) {
        const auto keyless = Send(rig, e, false);
        ASSERT_TRUE(keyless);
        ASSERT_TRUE(responses.contains(std::to_string(keyless->status))) << what;
        EXPECT_EQ(keyless->status, 400) << what;
        EXPECT_EQ(Mismatch(doc, Json{{"$ref", "#/components/schemas/Problem"}},
                           Json::parse(keyless->body), "problem"),
                  "")
            << what;
      }
    }
  }
  // Guards against a run that passes because the document lists too few operations, or none.
  EXPECT_EQ(operations, static_cast<int>(rig.service().routes().size()));
}

}  // namespace
}  // namespace fiscal::testing
