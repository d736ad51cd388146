// Amounts and texts on their way from the service's API to the members: decimal strings
// read by the service itself into units, handed on in a form the members' scaler
// splices without any conversion, and what the members then send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/kr40.h"
#include "link/frame.h"
#include "service/amount.h"
#include "service/line_text.h"
#include "service/member_run.h"
#include "service/plan.h"
#include "service/problem.h"
#include "tests/command_rig.h"

namespace fiscal::service {
namespace {

using nlohmann::json;

TEST(ServiceAmountsTest, DecimalStringsUnderTheirRule) {
  const AmountRule price{2, 2, 8, false};
  const AmountRule quantity{3, 3, 5, false};
  const AmountRule signed_percent{2, 8, 3, true};
  struct Case {
    const char* text;
    const AmountRule* rule;
    std::optional<int64_t> units;
  };
  const std::vector<Case> cases = {
      {"12.50", &price, 1250},
      {"12.5", &price, 1250},
      {"12", &price, 1200},
      {"0.01", &price, 1},
      {"00012.00", &price, 1200},
      {"99999999.99", &price, 9999999999},
      {"123456789", &price, std::nullopt},  // more whole digits than the field carries
      {"12.345", &price, std::nullopt},     // more decimals than the printer's
      {"12.", &price, std::nullopt},
      {".5", &price, std::nullopt},
      {"", &price, std::nullopt},
      {"-1.00", &price, std::nullopt},
      {"1,50", &price, std::nullopt},  // never the user's number format
      {"1.2.3", &price, std::nullopt},
      {"1e3", &price, std::nullopt},
      {" 1.00", &price, std::nullopt},
      {"+1.00", &price, std::nullopt},
      {"2", &quantity, 2000},
      {"0.005", &quantity, 5},
      {"1.0005", &quantity, std::nullopt},
      {"-5", &signed_percent, -500000000},
      {"2.5", &signed_percent, 250000000},
      {"-", &signed_percent, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseAmount(c.text, *c.rule), c.units) << '"' << c.text << '"';
  }
}

// What the members send for the service's texts: the amount the API was given, whatever
// the scaler makes of separators.
TEST(ServiceAmountsTest, TheMembersTextSplicesToTheUnits) {
  struct Case {
    int64_t units;
    int scale;
    const char* member_text;
    const char* answer_text;
  };
  const std::vector<Case> cases = {
      {2000, 3, "2.000", "2.000"}, {50, 2, ".50", "0.50"},
      {1250, 2, "12.50", "12.50"}, {0, 2, ".00", "0.00"},
      {-150, 2, "-1.50", "-1.50"}, {1000000000, 8, "10.00000000", "10.00000000"},
      {5, 3, ".005", "0.005"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MemberAmount(c.units, c.scale), c.member_text) << c.units;
    EXPECT_EQ(AmountText(c.units, c.scale), c.answer_text) << c.units;
  }
  EXPECT_EQ(ReplyAmount("000290", 2), "2.90");
  EXPECT_EQ(ReplyAmount("-5", 2), "-0.05");
  EXPECT_FALSE(ReplyAmount("", 2));
  EXPECT_FALSE(ReplyAmount("12a", 2));
}

TEST(ServiceAmountsTest, APlanSendsTheAmountsItWasGiven) {
  PrinterConfig printer;
  const json body{{"items",
                   {{{"text", "Pan"}, {"quantity", "2"}, {"unit_price", "1.5"}, {"rate", "12"}},
                    {{"text", "Sal"}, {"unit_price", "0.99"}, {"rate", "16"}},
                    {{"text", "Sal"},
                     {"quantity", "0.250"},
                     {"unit_price", "0.99"},
                     {"rate", "16.00"},
                     {"attribute", "bold"},
                     {"correction", true}}}},
                  {"adjustments", {{{"kind", "surcharge"}, {"percent", "2.5"}}}},
                  {"payments", {{{"amount", "12.50"}}}}};
  const Plan plan = ReceiptPlan(body, printer, false);
  std::vector<std::string> members;
  for (const Step& s : plan.steps) members.push_back(s.member);
  EXPECT_EQ(members, (std::vector<std::string>{"AbrirCF", "Item", "Item", "Item", "DescuentopF",
                                               "PagoCF", "CerrarCF"}));
  EXPECT_EQ(plan.steps[1].params,
            (std::vector<std::string>{"Pan", "0", "2.000", "1.50", "12.00", "0"}));
  EXPECT_EQ(plan.steps[3].params[1], "2");  // bold
  EXPECT_EQ(plan.steps[3].params[5], "1");  // the correction mark
  EXPECT_EQ(plan.steps[4].params[0], "-2.50000000");
  EXPECT_EQ(plan.steps[5].params[0], "12.50");

  // Through the members, each step twice: the bodies carry exactly these amounts, and
  // nothing a member wrote back reaches the second call.
  testing::Rig<KR40> rig;
  for (const Step& step : plan.steps) {
    RunMember(*rig, step);
    RunMember(*rig, step);
  }
  const std::vector<Text> bodies = rig.Bodies();
  ASSERT_EQ(bodies.size(), 14u);
  const std::string fs(1, kFS);
  EXPECT_EQ(bodies[2], "B" + fs + "Pan" + fs + "2000" + fs + "150" + fs + "1200" + fs + "M");
  EXPECT_EQ(bodies[3], bodies[2]);
  EXPECT_EQ(bodies[6], "B" + fs + "\xf8Sal" + fs + "250" + fs + "99" + fs + "1600" + fs + "m");
  EXPECT_EQ(bodies[8], "D" + fs + "\x7f" + fs + "-250000000" + fs + "D");
  EXPECT_EQ(bodies[10], "D" + fs + "\x7f" + fs + "1250" + fs + "T");
  EXPECT_EQ(bodies[11], bodies[10]);
}

// A comment line is held to what the class and library take, so that no member refuses
// it after the receipt is open.
TEST(ServiceAmountsTest, ACommentIsHeldToItsMembersLimit) {
  struct Case {
    ControlClass cls;
    Edition edition;
    const char* attribute;
    std::size_t longest;
  };
  const std::vector<Case> cases = {
      {ControlClass::KR40, Edition::Newer, "none", 50},
      {ControlClass::KR40, Edition::Newer, "double_width", 20},
      {ControlClass::KR40, Edition::Newer, "bold", 50},
      {ControlClass::KR40, Edition::Older, "none", 40},
      {ControlClass::KR40, Edition::Older, "double_width_bold", 20},
      {ControlClass::VS90, Edition::Newer, "double_width", 50},
      {ControlClass::VS90, Edition::Older, "none", 50},
  };
  for (const Case& c : cases) {
    PrinterConfig printer;
    printer.cls = c.cls;
    printer.edition = c.edition;
    const auto body = [&](std::size_t n) {
      return json{{"items",
                   {{{"text", "Pan"}, {"unit_price", "1.00"}, {"rate", "16.00"}},
                    {{"comment", std::string(n, 'c')}, {"attribute", c.attribute}}}},
                  {"payments", {{{"amount", "1.16"}}}}};
    };
    EXPECT_NO_THROW(ReceiptPlan(body(c.longest), printer, false)) << c.longest;
    try {
      ReceiptPlan(body(c.longest + 1), printer, false);
      ADD_FAILURE() << c.attribute << ": " << c.longest + 1 << " characters taken";
    } catch (const ProblemError& e) {
      EXPECT_EQ(e.problem().field, "/items/1/comment");
    }
  }
}

TEST(ServiceAmountsTest, TextsOnTheirWayToTheLine) {
  std::string bytes;
  EXPECT_TRUE(ToLineBytes("Jam\u00f3n", bytes));
  EXPECT_EQ(bytes, "Jam\xf3n");
  EXPECT_EQ(FromLineBytes(bytes), "Jam\u00f3n");
  EXPECT_FALSE(ToLineBytes("\u20ac", bytes));    // no byte in the code page
  EXPECT_FALSE(ToLineBytes("a\tb", bytes));      // control character
  EXPECT_FALSE(ToLineBytes("a\x7f", bytes));     // DEL, the empty-field mark
  EXPECT_FALSE(ToLineBytes("a\u0085", bytes));   // C1
  EXPECT_FALSE(ToLineBytes("\xc3", bytes));      // cut UTF-8
  EXPECT_FALSE(ToLineBytes("\xc3\x28", bytes));  // malformed UTF-8
  EXPECT_EQ(LineText(json(std::string(40, 'x')), "/t", 40), std::string(40, 'x'));
  try {
    LineText(json(std::string(41, 'x')), "/t", 40);
    FAIL() << "41 characters taken";
  } catch (const ProblemError& e) {
    EXPECT_EQ(e.problem().field, "/t");
    EXPECT_EQ(e.problem().status, 422);
  }
}

}  // namespace
}  // namespace fiscal::service
