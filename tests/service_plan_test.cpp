// The plan of a receipt checked whole against what the printer would do with it, before
// its first command: payments that do not cover what the closing needs, totals beyond the
// printer's largest amount, corrections of items the receipt does not hold, discounts the
// printer takes on no base. Each refusal names its field and says why; bodies right at
// each limit are taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/config.h"
#include "service/plan.h"
#include "service/problem.h"
#include "support/receipt_bodies.h"

namespace fiscal::service {
namespace {

using fiscal::testing::Item;
using fiscal::testing::Payments;
using nlohmann::json;

json Adjustment(const char* kind, const char* percent) {
  return {{"kind", kind}, {"percent", percent}};
}

// 2 x 1,25 at 16 %: 2,90.
const json kBread = Item("Bread", "2", "1.25", "16.00");

PrinterConfig Printer(ControlClass cls = ControlClass::KR40, int64_t max_amount = 0) {
  PrinterConfig p;
  p.cls = cls;
  if (max_amount != 0) p.profile.max_amount = max_amount;
  return p;
}

TEST(ServicePlanTest, WhatThePrinterWouldRefuseIsRefusedWhole) {
  struct Case {
    const char* what;
    json body;
    PrinterConfig printer;
    const char* field;
    const char* words;  // in the detail
    bool credit_note = false;
  };
  const PrinterConfig kr40 = Printer();
  const PrinterConfig vs90 = Printer(ControlClass::VS90);
  // A printer whose largest amount is 10,00: its payments may come to 20,00.
  const PrinterConfig small = Printer(ControlClass::KR40, 1000);
  const json big = Item("Gold", "10000", "10000000.00", "0.00");  // 10^11 exempt
  const std::vector<Case> cases = {
      {"one payment short of the total",
       {{"items", {kBread}}, {"payments", Payments({"2.00"})}},
       kr40,
       "/payments",
       "come to 2.00, short of the receipt's total 2.90"},
      {"two payments short of the total",
       {{"items", {kBread}}, {"payments", Payments({"1.00", "1.89"})}},
       kr40,
       "/payments",
       "short of the receipt's total 2.90"},
      {"a credit note's payments short of its total",
       {{"credited", {{"number", "1"}}}, {"items", {kBread}}, {"payments", Payments({"1.00"})}},
       kr40,
       "/payments",
       "short of",
       true},
      {"VS90: short of the total, closing exactly",
       {{"items", {kBread}}, {"payments", Payments({"1.00"})}},
       vs90,
       "/payments",
       "cash_rest pays the rest in cash"},
      {"a payment after the total was reached",
       {{"items", {kBread}}, {"payments", Payments({"2.90", "1.00"})}},
       kr40,
       "/payments/1",
       "reached the receipt's total, 2.90"},
      {"a payment after the total was passed",
       {{"items", {kBread}}, {"payments", Payments({"1.00", "5.00", "1.00"})}},
       kr40,
       "/payments/2",
       "paid in full"},
      {"VS90 cash_rest: a payment after the total was reached",
       {{"items", {kBread}}, {"payments", Payments({"5.00", "1.00"})}, {"close", "cash_rest"}},
       vs90,
       "/payments/1",
       "paid in full"},
      {"a sale past the largest total",
       {{"items", {big, Item("Pin", "1", "0.01", "0.00")}},
        {"payments", Payments({"99999999999.99", "0.02"})}},
       kr40,
       "/items/1",
       "beyond 100000000000.00"},
      {"a sale whose tax takes the total past the largest",
       {{"items", {Item("Gold", "10000", "9000000.00", "16.00")}},
        {"payments", Payments({"99999999999.99"})}},
       kr40,
       "/items/0",
       "the largest amount the printer takes"},
      {"a surcharge past the largest total",
       {{"items", {Item("Gold", "10000", "5000000.00", "0.00")}},
        {"adjustments", {Adjustment("surcharge", "100"), Adjustment("surcharge", "0.01")}},
        {"payments", Payments({"99999999999.99"})}},
       kr40,
       "/adjustments/1/percent",
       "beyond 100000000000.00"},
      {"a sale past a profile's largest total",
       {{"items", {Item("Bread", "1", "10.01", "0.00")}}, {"payments", Payments({"10.01"})}},
       small,
       "/items/0",
       "beyond 10.00"},
      {"payments past twice a profile's largest total",
       {{"items", {Item("Bread", "1", "10.00", "0.00")}},
        {"payments", Payments({"9.99", "10.02"})}},
       small,
       "/payments/1/amount",
       "beyond 20.00"},
      {"a correction of an item never sold",
       {{"items", {kBread, Item("Milk", "1", "0.99", "8.00", true)}},
        {"payments", Payments({"5.00"})}},
       kr40,
       "/items/1/correction",
       "does not hold"},
      {"a correction at another unit price",
       {{"items", {kBread, Item("Bread", "1", "1.20", "16.00", true)}},
        {"payments", Payments({"5.00"})}},
       kr40,
       "/items/1/correction",
       "does not hold"},
      {"a correction at another rate",
       {{"items", {kBread, Item("Bread", "1", "1.25", "8.00", true)}},
        {"payments", Payments({"5.00"})}},
       kr40,
       "/items/1/correction",
       "does not hold"},
      {"a correction before its sale",
       {{"items", {Item("Bread", "1", "1.25", "16.00", true), kBread}},
        {"payments", Payments({"5.00"})}},
       kr40,
       "/items/0/correction",
       "does not hold"},
      {"a correction of more than was sold",
       {{"items", {kBread, Item("Bread", "3", "1.25", "16.00", true)}},
        {"payments", Payments({"5.00"})}},
       kr40,
       "/items/1/correction",
       "takes back 3.000, more than the 2.000"},
      {"a correction of what was taken back already",
       {{"items",
         {kBread, Item("Bread", "2", "1.25", "16.00", true), Item("Milk", "1", "0.99", "8.00"),
          Item("Bread", "1", "1.25", "16.00", true)}},
        {"payments", Payments({"5.00"})}},
       kr40,
       "/items/3/correction",
       "more than the 0.000"},
      {"corrections rounded line by line taking the base below zero",
       // 1.5 x 0,01 is 2 cents; each 0.5 x 0,01 taken back is 1.
       {{"items",
         {Item("Pin", "1.5", "0.01", "16.00"), Item("Pin", "0.5", "0.01", "16.00", true),
          Item("Pin", "0.5", "0.01", "16.00", true), Item("Pin", "0.5", "0.01", "16.00", true)}},
        {"payments", Payments({"0.01"})}},
       kr40,
       "/items/3/correction",
       "below zero"},
      {"a discount when every base is zero",
       {{"items", {kBread, Item("Bread", "2", "1.25", "16.00", true)}},
        {"adjustments", {Adjustment("discount", "10")}},
        {"payments", Payments({"0.01"})}},
       kr40,
       "/adjustments/0",
       "every base of the receipt is zero"},
      {"a surcharge when everything was sold at 0",
       {{"items", {Item("Bag", "1", "0.00", "16.00")}},
        {"adjustments", {Adjustment("surcharge", "5")}},
        {"payments", Payments({"0.01"})}},
       kr40,
       "/adjustments/0",
       "takes no surcharge"},
      {"closing exactly without payments",
       {{"items", {kBread}}},
       kr40,
       "/payments",
       "is needed to close exactly"},
  };
  for (const Case& c : cases) {
    try {
      ReceiptPlan(c.body, c.printer, c.credit_note);
      ADD_FAILURE() << c.what << ": taken";
    } catch (const ProblemError& e) {
      EXPECT_EQ(e.problem().status, 422) << c.what;
      EXPECT_EQ(e.problem().field, c.field) << c.what << ": " << e.problem().detail;
      EXPECT_NE(e.problem().detail.find(c.words), std::string::npos)
          << c.what << ": " << e.problem().detail;
    }
  }
}

TEST(ServicePlanTest, BodiesRightAtEachLimitAreTaken) {
  struct Case {
    const char* what;
    json body;
    PrinterConfig printer;
  };
  const PrinterConfig kr40 = Printer();
  const PrinterConfig vs90 = Printer(ControlClass::VS90);
  const std::vector<Case> cases = {
      {"payments reaching the total exactly, the last one reaching it",
       {{"items", {kBread}}, {"payments", Payments({"1.00", "1.89", "0.01"})}},
       kr40},
      {"the last payment past the total (change)",
       {{"items", {kBread}}, {"payments", Payments({"2.89", "100.00"})}},
       kr40},
      {"a total of exactly the largest amount",
       {{"items", {Item("Gold", "10000", "10000000.00", "0.00")}},
        {"payments", Payments({"99999999999.99", "0.01"})}},
       kr40},
      {"a surcharge to exactly the largest amount",
       {{"items", {Item("Gold", "10000", "5000000.00", "0.00")}},
        {"adjustments", {Adjustment("surcharge", "100")}},
        {"payments", Payments({"99999999999.99", "0.01"})}},
       kr40},
      {"payments of exactly twice a profile's largest total",
       {{"items", {Item("Bread", "1", "10.00", "0.00")}},
        {"payments", Payments({"9.99", "10.01"})}},
       Printer(ControlClass::KR40, 1000)},
      {"a correction of all that two sales sold, whatever their attributes",
       {{"items",
         {kBread,
          {{"text", "Bread"}, {"unit_price", "1.25"}, {"rate", "16.00"}, {"attribute", "bold"}},
          Item("Bread", "3", "1.25", "16.00", true)}},
        {"payments", Payments({"0.01"})}},
       kr40},
      {"a discount that takes nothing from a base of one cent",
       {{"items", {Item("Pin", "1", "0.01", "16.00")}},
        {"adjustments", {Adjustment("discount", "10")}},
        {"payments", Payments({"0.01"})}},
       kr40},
      {"a discount after some items were taken back",
       {{"items",
         {kBread, Item("Milk", "1", "0.99", "8.00"), Item("Bread", "2", "1.25", "16.00", true)}},
        {"adjustments", {Adjustment("discount", "100")}},
        {"payments", Payments({"0.01"})}},
       kr40},
      {"VS90 cash_rest with payments short of the total",
       {{"items", {kBread}}, {"payments", Payments({"1.00"})}, {"close", "cash_rest"}},
       vs90},
      {"VS90 cash_rest without payments", {{"items", {kBread}}, {"close", "cash_rest"}}, vs90},
      {"VS90 cash_rest after the payments reached the total",
       {{"items", {kBread}}, {"payments", Payments({"2.90"})}, {"close", "cash_rest"}},
       vs90},
  };
  for (const Case& c : cases) {
    try {
      const Plan plan = ReceiptPlan(c.body, c.printer, false);
      EXPECT_FALSE(plan.steps.empty()) << c.what;
    } catch (const ProblemError& e) {
      ADD_FAILURE() << c.what << ": " << e.problem().field << " " << e.problem().detail;
    }
  }
}

TEST(ServicePlanTest, TheLargestAmountIsAMemberOfTheProfile) {
  EXPECT_EQ(PrinterProfile{}.max_amount, 10'000'000'000'000);
  EXPECT_EQ(ParseProfile(json::object()).max_amount, 10'000'000'000'000);
  EXPECT_EQ(ParseProfile(json{{"max_amount", 99999999}}).max_amount, 99999999);
  for (const json& bad : {json(0), json(-5), json("1000"), json(kLargestMaxAmount + 1)}) {
    EXPECT_THROW(ParseProfile(json{{"max_amount", bad}}), ConfigError) << bad.dump();
  }
}

}  // namespace
}  // namespace fiscal::service
