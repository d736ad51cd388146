// The service's log as a person reads it: a line a state change of each job, with its
// key, printer, number and time; a repeat, a refusal and a failed read; never the token
// nor the customer's tax number.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "support/service_rig.h"

namespace fiscal::testing {
namespace {

using nlohmann::json;

class Lines {
 public:
  explicit Lines(service::ReceiptService& service) {
    service.SetLog([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(lines_);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

const char kToken[] = "tok-9f3a77c1e2d04b58";
const char kTaxNumber[] = "J-40917733";

json Receipt() {
  return json{{"customer", {{"name", "Ana Rivas"}, {"tax_number", kTaxNumber}}},
              {"items",
               {{{"text", "Bread"}, {"quantity", "2"}, {"unit_price", "1.25"}, {"rate", "16.00"}}}},
              {"payments", {{{"amount", "10.00"}}}}};
}

int Post(ServiceRig& rig, const std::string& key) {
  const httplib::Headers headers{{"Authorization", std::string("Bearer ") + kToken},
                                 {"Idempotency-Key", key}};
  auto r = rig.Client().Post("/v1/printers/till/receipts", headers, Receipt().dump(),
                             "application/json");
  return r ? r->status : -1;
}

void ExpectLines(const std::vector<std::string>& lines, const std::vector<std::string>& patterns) {
  ASSERT_EQ(lines.size(), patterns.size()) << ::testing::PrintToString(lines);
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(stamp + patterns[i])))
        << lines[i] << "\n  is not\n"
        << patterns[i];
  }
}

TEST(ServiceLogTest, ALineAStateChangeWithTheNumberAndTheTimeTaken) {
  ServiceRigOptions options;
  options.token = kToken;
  options.unreachable = {"gone"};
  ServiceRig rig(options);
  Lines log(rig.service());

  ASSERT_EQ(Post(rig, "till1-0001"), 200);
  ASSERT_EQ(Post(rig, "till1-0001"), 200);  // sent again: answered from the journal
  rig.Conditions("paper-out");
  ASSERT_EQ(Post(rig, "till1-0002"), 409);
  const httplib::Headers token{{"Authorization", std::string("Bearer ") + kToken}};
  ASSERT_EQ(rig.Client().Get("/v1/printers/till/status", token)->status, 200);  // not logged
  ASSERT_EQ(rig.Client().Get("/v1/printers/gone/status", token)->status, 503);

  const std::vector<std::string> lines = log.Take();
  const std::string took = R"( took=\d+\.\d{3}s)";
  ExpectLines(lines,
              {
                  "job 1 receipt printer=till key=till1-0001 queued",
                  "job 1 receipt printer=till key=till1-0001 printing",
                  "job 1 receipt printer=till key=till1-0001 printed number=\\d+" + took,
                  "job 1 receipt printer=till key=till1-0001 replayed printed",
                  "job 2 receipt printer=till key=till1-0002 queued",
                  "job 2 receipt printer=till key=till1-0002 printing",
                  "job 2 receipt printer=till key=till1-0002 refused reason=paper_out" + took,
                  "job 4 status printer=gone not_sent outcome=port-unavailable" + took,
              });
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    EXPECT_EQ(line.find("40917733"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace fiscal::testing
