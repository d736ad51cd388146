// VS90.SubTotal and its totals: the decimal sums of the reply's base and tax fields,
// brought to 32-bit integers half to even, with the partial effects of its failures.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/automation_error.h"
#include "platform/number_format.h"
#include "tests/command_rig.h"

namespace fiscal::testing {
namespace {

// Reply fields 1 to `count`: status words "0000", the given fields, "0" elsewhere.
std::vector<Text> SubtotalReply(const std::map<int, Text>& given, int count = 14) {
  // Field n lands at index n - 1. Entries of `given` numbered above `count` are dropped, which is
  // how a short reply is made. The default of 14 reaches the last field the totals read.
  std::vector<Text> fields;
  for (int n = 1; n <= count; ++n) {
    const auto it = given.find(n);
    // A given field wins over the default, status words included: {1, "8000"} replaces the first
    // "0000".
    fields.push_back(it != given.end() ? it->second : n <= 2 ? "0000" : "0");
  }
  return fields;
}

// One reply and what SubTotal must leave behind. In the failing rows the two totals matter as much
// as the error, since they show how far the call got before it raised.
struct TotalsCase {
  const char* what;
  std::map<int, Text> fields;  // reply fields by number
  int count;                   // fields in the reply
  int error;                   // 0: none
  int32_t bases, impuestos;    // afterwards
};

class SubTotalTest : public ::testing::Test {
 protected:
  // The number format outlives a test, so it is put back here. Otherwise a later test would read
  // "1.5" with the separators the previous one had set.
  void TearDown() override { SetNumberFormat(NumberFormat{}); }
};

// The bases are fields 5, 6, 9 and 12, the taxes fields 8, 11 and 14. In the first row 100 + 200 +
// 0 + 50 gives 350 and 16 + 0 + 8 gives 24. Rounding comes once, after the sum: four times 0.3 is
// 1.2 and gives 1, where rounding each field first would give 0. The range check comes after the
// rounding: 2147483647.5 goes to the even 2147483648, which no longer fits.
TEST_F(SubTotalTest, TotalsFromTheReply) {
  const TotalsCase cases[] = {
      {"worked example",
       {{5, "100"}, {6, "200"}, {9, "0"}, {12, "50"}, {8, "16"}, {11, "0"}, {14, "8"}},
       14,
       0,
       350,
       24},
      {"fractions added before rounding: 2.5 goes to 2",
       {{5, "1"}, {6, "1.5"}, {9, "0"}, {12, "0"}, {8, "0.25"}, {11, "0.25"}, {14, "0.25"}},
       14,
       0,
       2,
       1},
      {"3.5 goes to 4", {{5, "1.25"}, {6, "1.25"}, {9, "0.5"}, {12, "0.5"}}, 14, 0, 4, 0},
      {"four fields of 0.3 give 1", {{5, "0.3"}, {6, "0.3"}, {9, "0.3"}, {12, "0.3"}}, 14, 0, 1, 0},
      {"negative halves go to the even neighbour", {{5, "-2.5"}, {8, "-3.5"}}, 14, 0, -2, -4},
      {"leading zeros and blanks", {{5, "000123"}, {6, " 7 "}, {14, "+1"}}, 14, 0, 130, 1},
      {"fields beyond 14 are not read", {{15, "abc"}}, 15, 0, 0, 0},
      {"largest total",
       {{5, "2147483647"}, {8, "-2147483648"}},
       14,
       0,
       2147483647,
       -2147483647 - 1},
      // Failures: TotalBases is stored only after all four of its fields converted.
      {"a bad base field", {{6, "abc"}, {8, "16"}}, 14, kErrTypeMismatch, 0, 0},
      {"an empty base field", {{12, ""}}, 14, kErrTypeMismatch, 0, 0},
      {"a reply of 12 fields: field 14 is empty",
       {{5, "100"}, {8, "16"}},
       12,
       kErrTypeMismatch,
       100,
       0},
      {"a bad tax field", {{5, "100"}, {11, "1.2.3"}}, 14, kErrTypeMismatch, 100, 0},
      {"bases beyond 32 bits", {{5, "2147483647"}, {6, "1"}}, 14, kErrOverflow, 0, 0},
      {"bases beyond 32 bits after rounding",
       {{5, "2147483647"}, {6, "0.5"}},
       14,
       kErrOverflow,
       0,
       0},
      {"taxes beyond 32 bits", {{5, "7"}, {8, "-2147483648"}, {11, "-1"}}, 14, kErrOverflow, 7, 0},
      {"a field beyond the decimal type", {{9, "1E30"}}, 14, kErrOverflow, 0, 0},
  };
  for (const TotalsCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig for each case, so no total carries over. Its totals start at -1, as the design
    // mode test shows, so a 0 in a failing row was written by the call itself.
    Rig<VS90> rig;
    rig.fields = SubtotalReply(c.fields, c.count);
    int error = 0;
    bool result = false;
    try {
      result = rig->SubTotal();
    } catch (const AutomationError& e) {
      error = e.number();
    }
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
      EXPECT_TRUE(result);
    }
    EXPECT_EQ(rig->TotalBases(), c.bases);
    EXPECT_EQ(rig->TotalImpuestos(), c.impuestos);
    // The command has gone out once even where the conversion fails: the error comes after the
    // exchange, not instead of it.
    EXPECT_EQ(rig.Bodies(), std::vector<Text>{"C"});
    EXPECT_EQ(rig->Resp(), rig->Entrada);  // the reply is in place in every case
  }
}

TEST_F(SubTotalTest, FieldsAreReadInTheNumberFormat) {
  // The decimal separator comes first, then the grouping one. "1,5" and "1" add up to 2.5, and
  // "1.000" is a thousand.
  SetNumberFormat(NumberFormat{',', '.'});
  Rig<VS90> rig;
  rig.fields = SubtotalReply({{5, "1,5"}, {6, "1"}, {8, "1.000"}});
  EXPECT_TRUE(rig->SubTotal());
  EXPECT_EQ(rig->TotalBases(), 2);  // 2,5 to the even neighbour
  EXPECT_EQ(rig->TotalImpuestos(), 1000);

  // The same reply under the opposite format, without a new rig, shows that the format is looked
  // up at each call: "1,5" is now 15, so the bases are 16, and "1.000" is 1.
  SetNumberFormat(NumberFormat{'.', ','});
  EXPECT_TRUE(rig->SubTotal());
  EXPECT_EQ(rig->TotalBases(), 16);  // the comma groups here
  EXPECT_EQ(rig->TotalImpuestos(), 1);
}

TEST_F(SubTotalTest, AFalseResultLeavesBothTotalsAtZero) {
  Rig<VS90> rig;
  // Values other than zero, so that the zeros below can come from nothing but the call's own
  // clearing. The text in field 5 would raise a type mismatch if it were converted, so a plain
  // false also shows that the sums were not begun.
  rig->SetTotalBases(77);
  rig->SetTotalImpuestos(88);
  rig.fields = SubtotalReply({{1, "8000"}, {5, "not read"}});
  EXPECT_FALSE(rig->SubTotal());
  EXPECT_EQ(rig->TotalBases(), 0);
  EXPECT_EQ(rig->TotalImpuestos(), 0);
}

TEST_F(SubTotalTest, TellsTheContainerOfEachWrite) {
  Rig<VS90> rig;
  RecordingContainer container;
  rig->AttachContainer(&container);
  rig.fields = SubtotalReply({{5, "1"}});
  ASSERT_TRUE(rig->SubTotal());
  // Both totals are cleared before either sum is stored, so the first two notifications are one
  // for each total, in this order. Clearing each just before its own sum would change the second.
  EXPECT_EQ(container.Count("TotalBases"), 2);  // cleared, then the sum
  EXPECT_EQ(container.Count("TotalImpuestos"), 2);
  EXPECT_EQ(container.changes.front(), "TotalBases");
  EXPECT_EQ(container.changes.at(1), "TotalImpuestos");
}

TEST_F(SubTotalTest, RefusedInDesignModeBeforeAnythingIsSent) {
  Rig<VS90> rig;
  RecordingContainer container;
  container.user_mode = false;
  rig->AttachContainer(&container);
  int error = 0;
  try {
    rig->SubTotal();
  } catch (const AutomationError& e) {
    error = e.number();
  }
  // The refusal has to come before the clearing as well as before the sending: the totals keep
  // their initial -1 and the container hears of no change.
  EXPECT_EQ(error, kErrDesignMode);
  EXPECT_TRUE(rig.port().outputs.empty());
  EXPECT_EQ(rig->TotalBases(), -1);
  EXPECT_EQ(rig->TotalImpuestos(), -1);
  EXPECT_TRUE(container.changes.empty());
}

TEST_F(SubTotalTest, OnlySubTotalWritesTheTotals) {
  Rig<VS90> rig;
  rig.fields = SubtotalReply({{5, "10"}, {8, "2"}});
  ASSERT_TRUE(rig->SubTotal());
  ASSERT_TRUE(rig->TotalizarCF());
  ASSERT_TRUE(rig->CerrarCF());
  // With the printer silent the cancellation raises an error, and a failed command must leave the
  // totals alone just as the successful ones did.
  rig.silent = true;
  EXPECT_THROW(rig->CancelaCF(), AutomationError);
  EXPECT_EQ(rig->TotalBases(), 10);
  EXPECT_EQ(rig->TotalImpuestos(), 2);
  // KR40's SubTotal only asks for the subtotal.
  Rig<KR40> kr;
  // The same field would stop VS90 with a type mismatch, so success here means that it was not
  // converted.
  kr.fields = SubtotalReply({{5, "abc"}});
  EXPECT_TRUE(kr->SubTotal());
}

}  // namespace
}  // namespace fiscal::testing
