// Receipts the printer would refuse part-way are refused whole, end to end: the service
// answers 422 naming the field, and the virtual printer receives nothing at all, so that no
// receipt is opened, refused in its middle and cancelled (using up a receipt number). A
// receipt right at each limit still prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/receipt_bodies.h"
#include "support/service_rig.h"

namespace fiscal::testing {
namespace {

using nlohmann::json;

// What the tests keep of an HTTP answer. Both returns of Post set status, so the default 0 never
// reaches a caller.
struct Reply {
  int status = 0;
  json body;
};

// Sends `body` under the caller's idempotency key. The callers number their keys, so within one
// rig no case can be taken for a repeat of an earlier one.
Reply Post(const ServiceRig& rig, const std::string& path, const std::string& key,
           const json& body) {
  const auto r =
      rig.Client().Post(path.c_str(), {{"Idempotency-Key", key}}, body.dump(), "application/json");
  // With no HTTP answer at all the status becomes -1, which can equal neither the 422 nor the 200
  // the tests expect.
  if (!r) return Reply{-1, json()};
  // The false turns parse exceptions off: a body that is not JSON becomes a discarded value here
  // instead of throwing.
  return Reply{r->status, json::parse(r->body, nullptr, false)};
}

// 2 x 1,25 and 0,99 at 16 %: 2,50 + 0,40 + 0,99 + 0,16 = 4,05.
const json kItems = {Item("Bread", "2", "1.25", "16.00"), Item("Milk", "1", "0.99", "16.00")};

TEST(ServiceRefusalsTest, WhatThePrinterWouldRefusePartWayIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    // Picks the rig the case runs on; a class that the loop below does not list would leave its
    // case unrun.
    const char* cls;
    const char* route;
    json body;
    // A JSON pointer into `body`, with indexes from 0: "/payments/1" is the second payment.
    const char* field;
  };
  // Each body breaks one rule, and the pointer shows where. Gold at 10000 x 9000000.00 is
  // 90000000000.00, and 16 % brings it to 104400000000.00, above the 100000000000.00 that the next
  // test prints. In the surcharge case 50000000000.00 doubles to exactly that limit, so only the
  // second surcharge, index 1, goes over. Payments of 2.00 and 2.00 leave 0.05 of 4.05 unpaid,
  // while 4.05 or 5.00 already covers it and makes the next payment the offender.
  const std::vector<Case> cases = {
      {"payments short of the total",
       "KR40",
       "receipts",
       {{"items", kItems}, {"payments", Payments({"2.00", "2.00"})}},
       "/payments"},
      {"a credit note's payments short of its total",
       "KR40",
       "credit-notes",
       {{"credited", {{"number", "1"}}}, {"items", kItems}, {"payments", Payments({"4.04"})}},
       "/payments"},
      {"a total beyond the printer's largest amount",
       "KR40",
       "receipts",
       {{"items", {Item("Gold", "10000", "9000000.00", "16.00")}},
        {"payments", Payments({"99999999999.99"})}},
       "/items/0"},
      {"a surcharge beyond the printer's largest amount",
       "KR40",
       "receipts",
       {{"items", {Item("Gold", "10000", "5000000.00", "0.00")}},
        {"adjustments",
         {{{"kind", "surcharge"}, {"percent", "100"}}, {{"kind", "surcharge"}, {"percent", "1"}}}},
        {"payments", Payments({"99999999999.99"})}},
       "/adjustments/1/percent"},
      {"a correction of an item never sold",
       "KR40",
       "receipts",
       {{"items", {kItems[0], Item("Cheese", "1", "3.40", "12.00", true)}},
        {"payments", Payments({"10.00"})}},
       "/items/1/correction"},
      {"a correction of more than was sold",
       "KR40",
       "receipts",
       {{"items", {kItems[0], Item("Bread", "5", "1.25", "16.00", true)}},
        {"payments", Payments({"10.00"})}},
       "/items/1/correction"},
      {"a discount once everything was taken back",
       "KR40",
       "receipts",
       {{"items", {kItems[0], Item("Bread", "2", "1.25", "16.00", true)}},
        {"adjustments", {{{"kind", "discount"}, {"percent", "10"}}}},
        {"payments", Payments({"1.00"})}},
       "/adjustments/0"},
      {"a payment after the total was reached",
       "KR40",
       "receipts",
       {{"items", kItems}, {"payments", Payments({"4.05", "1.00"})}},
       "/payments/1"},
      {"VS90 cash_rest: a payment after the total was reached",
       "VS90",
       "receipts",
       {{"items", kItems}, {"payments", Payments({"5.00", "1.00"})}, {"close", "cash_rest"}},
       "/payments/1"},
  };
  // One rig per class serves all its cases, so the request log checked at the end covers them
  // together.
  for (const char* cls : {"KR40", "VS90"}) {
    ServiceRigOptions options;
    options.cls = cls;
    ServiceRig rig(options);
    int n = 0;
    for (const Case& c : cases) {
      // Compared as std::string because two const char* would compare by address.
      if (std::string(c.cls) != cls) continue;
      const Reply r = Post(rig, std::string("/v1/printers/till/") + c.route,
                           "refused-" + std::to_string(++n), c.body);
      EXPECT_EQ(r.status, 422) << c.what << ": " << r.body.dump();
      EXPECT_EQ(r.body.value("type", ""), "https://fiscald.invalid/problems/invalid-field")
          << c.what;
      EXPECT_EQ(r.body.value("field", ""), c.field) << c.what << ": " << r.body.dump();
      EXPECT_FALSE(r.body.value("detail", "").empty()) << c.what;
    }
    // Checked once after the loop: a single request from any case of this class fails it, and the
    // message gives the class, not the case.
    EXPECT_TRUE(rig.Requests().empty())
        << cls << ": the printer received " << rig.Requests().size() << " requests";
  }
}

// All cases share one rig, since the receipt numbers are expected to run on from one case to the
// next.
TEST(ServiceRefusalsTest, AReceiptRightAtEachLimitPrints) {
  ServiceRig rig;
  struct Case {
    const char* what;
    json body;
    // Compared as text, so the two decimals must match exactly.
    const char* total;
    const char* change;
  };
  // The last case sells 2 and 1 Bread and takes back 3, more than either sale alone; the total is
  // 0.00 and the 0.01 paid comes back as change. In the third, 2.00 and 2.04 make 4.04, so the
  // final cent is still needed.
  const std::vector<Case> cases = {
      {"the largest total, paid by the largest payment and one cent",
       {{"items", {Item("Gold", "10000", "10000000.00", "0.00")}},
        {"payments", Payments({"99999999999.99", "0.01"})}},
       "100000000000.00",
       "0.00"},
      {"a surcharge up to the largest total",
       {{"items", {Item("Gold", "10000", "5000000.00", "0.00")}},
        {"adjustments", {{{"kind", "surcharge"}, {"percent", "100"}}}},
        {"payments", Payments({"99999999999.99", "0.01"})}},
       "100000000000.00",
       "0.00"},
      {"payments reaching the total with their last",
       {{"items", kItems}, {"payments", Payments({"2.00", "2.04", "0.01"})}},
       "4.05",
       "0.00"},
      {"everything sold taken back, the last taking back two sales",
       {{"items",
         {kItems[0], Item("Bread", "1", "1.25", "16.00"),
          Item("Bread", "3", "1.25", "16.00", true)}},
        {"payments", Payments({"0.01"})}},
       "0.00",
       "0.01"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const Reply r = Post(rig, "/v1/printers/till/receipts", "limit-" + std::to_string(++n), c.body);
    EXPECT_EQ(r.status, 200) << c.what << ": " << r.body.dump();
    EXPECT_EQ(r.body.value("state", ""), "printed") << c.what;
    // Numbers start at 1 and each case must use exactly one; a case that does not print also puts
    // the later numbers out of step.
    EXPECT_EQ(r.body.value("number", ""), std::to_string(n)) << c.what;
    EXPECT_EQ(r.body.value("total", ""), c.total) << c.what;
    EXPECT_EQ(r.body.value("change", ""), c.change) << c.what;
  }
}

}  // namespace
}  // namespace fiscal::testing
