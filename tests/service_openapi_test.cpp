// docs/openapi.json against the service itself: the routes it describes are the routes
// served, each operation's example request fits its schema and gets the answer its first
// response describes, the problem types are the service's own with their titles, and
// the check that holds every answer of the tests to the document (support/contract.h)
// refuses what breaks it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "service/problem.h"
#include "support/contract.h"
#include "support/service_rig.h"

namespace fiscal::testing {
namespace {

using Json = nlohmann::json;
using Seen = service::ReceiptService::AnswerSeen;

constexpr const char* kMethods[] = {"get", "put", "post", "delete", "options", "head", "patch"};

bool IsMethod(const std::string& name) {
  for (const char* m : kMethods)
    if (name == m) return true;
  return false;
}

// The object a "$ref" leads to ("#/components/parameters/printer"), or the object itself.
const Json& Resolved(const Json& node) {
  if (!node.is_object() || !node.contains("$ref")) return node;
  const std::string ref = node.at("$ref");
  return Resolved(ApiDescription().at(Json::json_pointer(ref.substr(1))));
}

struct Example {
  std::string method;
  std::string path;  // with the parameters' examples in place
  httplib::Headers headers;
  Json body;  // null without a request body
  bool prints = false;
};

Example ExampleOf(const std::string& method, const std::string& path,
                  const nlohmann::ordered_json& ordered) {
  const Json operation = Json::parse(ordered.dump());
  Example e{method, path, {}, nullptr, false};
  for (const Json& p : operation.value("parameters", Json::array())) {
    const Json& parameter = Resolved(p);
    const std::string name = parameter.at("name");
    const std::string example = parameter.at("example");
    if (parameter.at("in") == "path") {
      const std::string slot = "{" + name + "}";
      e.path.replace(e.path.find(slot), slot.size(), example);
    } else if (parameter.at("in") == "header") {
      e.headers.emplace(name, example);
      e.prints = e.prints || name == "Idempotency-Key";
    }
  }
  if (operation.contains("requestBody")) {
    e.body = operation.at("requestBody").at("content").at("application/json").at("example");
  }
  return e;
}

// The answer as the service's watcher sees it.
Seen SeenOf(const Example& e, const httplib::Response& r) {
  Seen seen{e.method, e.path.substr(0, e.path.find('?')), r.status, {}, r.body};
  for (const auto& [name, value] : r.headers) seen.headers.emplace(name, value);
  return seen;
}

httplib::Result Send(const ServiceRig& rig, const Example& e, bool with_key = true) {
  httplib::Headers headers = e.headers;
  if (!with_key) headers.erase("Idempotency-Key");
  const std::string body = e.body.is_null() ? "" : e.body.dump();
  httplib::Client client = rig.Client();
  if (e.method == "GET") return client.Get(e.path.c_str(), headers);
  if (e.method == "PUT") return client.Put(e.path.c_str(), headers, body, "application/json");
  return client.Post(e.path.c_str(), headers, body, "application/json");
}

// The document's method names are brought to the upper case of the service's routes, so that the
// two can be compared. The cast to unsigned char is needed because toupper is undefined for
// negative values.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(ServiceOpenApiTest, TheRoutesDescribedAreTheRoutesServed) {
  std::set<std::pair<std::string, std::string>> described;
  for (const auto& [path, item] : ApiDescription().at("paths").items()) {
    for (const auto& [method, operation] : item.items()) {
      (void)operation;
      if (IsMethod(method)) described.emplace(Upper(method), path);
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

// In the document's order, on one service: the examples build on each other (the
// receipt printed is the one the credit note credits and the settlement names).
TEST(ServiceOpenApiTest, EveryExampleGetsTheAnswerDescribed) {
  const auto in_order = nlohmann::ordered_json::parse(ReadFile(FISCAL_OPENAPI_PATH));
  // A store of a chain: its examples show the head office's feed too.
  ServiceRigOptions options;
  options.store = "store-1";
  ServiceRig rig(options);
  for (const auto& [path, item] : in_order.at("paths").items()) {
    for (const auto& [method, operation] : item.items()) {
      if (!IsMethod(method)) continue;
      const Example e = ExampleOf(Upper(method), path, operation);
      const std::string what = e.method + " " + e.path;
      if (!e.body.is_null()) {
        EXPECT_EQ(RequestMismatch(e.method, path, e.body), "") << what;
      }
      const auto r = Send(rig, e);
      ASSERT_TRUE(r) << what;
      EXPECT_EQ(std::to_string(r->status), operation.at("responses").begin().key())
          << what << ": " << r->body;
      EXPECT_EQ(AnswerMismatch(SeenOf(e, *r)), "") << what << ": " << r->body;

      if (e.prints) {
        const auto keyless = Send(rig, e, false);
        ASSERT_TRUE(keyless) << what;
        EXPECT_EQ(keyless->status, 400) << what;
        EXPECT_EQ(AnswerMismatch(SeenOf(e, *keyless)), "") << what << ": " << keyless->body;
      }
    }
  }
}

TEST(ServiceOpenApiTest, TheProblemTypesAreTheServicesOwnWithTheirTitles) {
  // The service's table, every type once (past the last, the lookup answers "internal").
  std::set<std::pair<std::string, std::string>> service_types;
  std::set<std::string> slugs;
  for (int i = 0;; ++i) {
    const auto type = static_cast<service::ProblemType>(i);
    if (!slugs.insert(service::ProblemSlug(type)).second) break;
    service_types.emplace(std::string(service::kProblemBase) + service::ProblemSlug(type),
                          service::ProblemTitle(type));
  }
  const Json& problem = ApiDescription().at("components").at("schemas").at("Problem");
  std::set<std::pair<std::string, std::string>> described;
  for (const Json& rule : problem.at("allOf")) {
    described.emplace(rule.at("if").at("properties").at("type").at("const"),
                      rule.at("then").at("properties").at("title").at("const"));
  }
  EXPECT_EQ(described, service_types);
  std::set<std::string> listed;
  for (const Json& type : problem.at("properties").at("type").at("enum")) listed.insert(type);
  std::set<std::string> service_uris;
  for (const auto& [type, title] : service_types) service_uris.insert(type);
  EXPECT_EQ(listed, service_uris);
}

// The answers are checked by a draft 7 reader (valijson) and a 2020-12 one (jsonschema):
// the document keeps to what both read alike, so that neither passes what the other
// refuses.
TEST(ServiceOpenApiTest, TheSchemasUseWhatBothValidatorsReadAlike) {
  const std::set<std::string> newer = {"$defs",       "$dynamicRef",      "$anchor",
                                       "prefixItems", "unevaluatedItems", "dependentRequired",
                                       "minContains", "dependentSchemas", "unevaluatedProperties",
                                       "maxContains", "$dynamicAnchor"};
  const std::set<std::string> beside_ref = {"$ref", "description", "summary", "examples"};
  std::vector<std::string> found;
  const auto walk = [&](const auto& self, const Json& node, const std::string& at) -> void {
    if (node.is_array()) {
      for (std::size_t i = 0; i < node.size(); ++i)
        self(self, node[i], at + "/" + std::to_string(i));
      return;
    }
    if (!node.is_object()) return;
    for (const auto& [name, value] : node.items()) {
      if (newer.count(name)) found.push_back(at + "/" + name + " (not read by draft 7)");
      if (node.contains("$ref") && !beside_ref.count(name))
        found.push_back(at + "/" + name + " (beside $ref, which draft 7 skips)");
      self(self, value, at + "/" + name);
    }
  };
  walk(walk, ApiDescription().at("components").at("schemas"), "/components/schemas");
  for (const auto& [path, item] : ApiDescription().at("paths").items()) walk(walk, item, path);
  EXPECT_EQ(found, std::vector<std::string>{});
}

// What the check of every answer takes and refuses, on answers made up to show it
// (support/contract_cases.json, which service_client_test.py runs through the Python
// check too).
TEST(ServiceOpenApiTest, TheCheckOfEveryAnswerRefusesWhatBreaksTheDescription) {
  const Json cases = Json::parse(ReadFile(FISCAL_CONTRACT_CASES_PATH)).at("cases");
  ASSERT_FALSE(cases.empty());
  for (const Json& c : cases) {
    Seen answer{c.at("method"), c.at("path"), c.at("status"), {}, ""};
    for (const auto& [name, value] : c.at("headers").items()) answer.headers.emplace(name, value);
    const Json& body = c.at("body");
    answer.body = body.is_string() ? body.get<std::string>() : body.dump();
    const std::string mismatch = AnswerMismatch(answer);
    EXPECT_EQ(mismatch.empty(), c.at("keeps").get<bool>())
        << c.at("what").get<std::string>() << ": " << mismatch;
  }
}

}  // namespace
}  // namespace fiscal::testing
