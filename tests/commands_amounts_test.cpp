// AjustarDecimales: the amount scaler on its worked examples, in both number formats,
// with its failures; and the scaler as the commands use it.
#include "commands/amounts.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "base/automation_error.h"
#include "tests/command_rig.h"

namespace fiscal::testing {
namespace {

constexpr NumberFormat kPoint{'.', ','};
constexpr NumberFormat kComma{',', '.'};

struct ScaleCase {
  std::string before;
  int n;
  std::optional<std::string> after;  // nullopt: error 100
  NumberFormat format = kPoint;
};

TEST(AjustarDecimalesTest, WorkedExamples) {
  const ScaleCase cases[] = {
      {"12.5", 2, "1250"},
      {"3", 3, "3000"},
      {"1,005", 2, "100"},
      {"12.345", 2, "1234"},
      {"2.5", 3, "2500"},
      {"0,5", 2, "050"},
      {".5", 2, "50"},
      {"7.", 2, "700"},
      {"1,234.56", 2, "123"},  // the comma wins over the point
      {"-1.5", 2, "-150"},
      {"10", 8, "1000000000"},
      {"10.5", 8, "1050000000"},
      {"", 2, std::nullopt},
      {"abc", 2, std::nullopt},
      // Splicing: decimals beyond n are dropped, not rounded; nothing is checked.
      {"1.2349", 3, "1234"},
      {"0.999", 2, "099"},
      {"x.5", 2, "x50"},
      {"1.2.3", 2, "12."},
      {"00,1", 3, "00100"},
      {",", 2, std::nullopt},  // the separator is last: read as a number, and it is none
      // Reading as a number: sign, blanks, exponent, a trailing separator.
      {"-3", 2, "-300"},
      {"+3", 2, "300"},
      {" 3 ", 2, "300"},
      {"1e3", 2, "100000"},
      {"12,", 2, "1200"},
      {"0", 8, "0"},
      {"9999999", 8, "999999900000000"},
      {"10000000", 8, "1E+15"},    // from 10^15 on, the double is written in exponent form
      {"1e400", 2, std::nullopt},  // not a double
      {"1e306", 8, std::nullopt},  // the product overflows
      {"1-2", 2, std::nullopt},
      // The reading follows the number format; the splice always takes "," or ".".
      {"7,", 2, "700", kComma},
      {"1.000", 2, "100", kComma},
      {"1000", 2, "100000", kComma},
      {"0,5", 2, "050", kComma},
      {"1e-1", 2, "10", kComma},
      {"1e-3", 2, "0,1", kComma},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE("\"" + c.before + "\" with " + std::to_string(c.n));
    Text cifra = c.before;
    if (c.after) {
      ScaleAmount(cifra, c.n, c.format);
      EXPECT_EQ(cifra, *c.after);
    } else {
      try {
        ScaleAmount(cifra, c.n, c.format);
        ADD_FAILURE() << "scaled to " << cifra;
      } catch (const AutomationError& e) {
        EXPECT_EQ(e.number(), kErrDataFrame);
        EXPECT_EQ(e.source(), "Error en trama de datos");
      }
      EXPECT_EQ(cifra, c.before);  // unscaled
    }
  }
}

TEST(AjustarDecimalesTest, TextsBeyondSixteenBitLengthsFail) {
  Text longest = "1." + std::string(32765, '0');  // 32767 characters: still spliced
  ScaleAmount(longest, 2, kPoint);
  EXPECT_EQ(longest, "100");

  const Text too_long = "1." + std::string(32766, '0');
  Text cifra = too_long;
  EXPECT_THROW(ScaleAmount(cifra, 2, kPoint), AutomationError);
  EXPECT_EQ(cifra, too_long);
}

// The commands scale through the control's own number format.
class ScaledCommandsTest : public ::testing::Test {
 protected:
  void TearDown() override { SetNumberFormat(NumberFormat{}); }
};

TEST_F(ScaledCommandsTest, PaymentFollowsTheNumberFormat) {
  struct {
    NumberFormat format;
    const char* monto;
    const char* sent;
  } cases[] = {
      {kPoint, "15", "1500"}, {kPoint, "1,500", "150"},  // spliced at the comma in every format
      {kComma, "15", "1500"}, {kComma, "12,", "1200"},  {kPoint, "1e2", "10000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.monto);
    SetNumberFormat(c.format);
    Rig<KR40> rig;
    Text monto = c.monto;
    EXPECT_TRUE(rig->PagoCF(monto));
    EXPECT_EQ(monto, c.sent);
    EXPECT_EQ(rig.Bodies().at(0), FromPrintable(std::string("D<1C><7F><1C>") + c.sent + "<1C>T"));
  }
}

TEST_F(ScaledCommandsTest, ItemCalledTwiceWithTheSameVariablesScalesTwice) {
  Rig<KR40> rig;
  Text des = "Pan", cant = "2", monto = "1.5", tasa = "12";
  int16_t efecto = 1;
  ASSERT_TRUE(rig->Item(des, efecto, cant, monto, tasa));
  ASSERT_TRUE(rig->Item(des, efecto, cant, monto, tasa));
  EXPECT_EQ(cant, "2000000");
  EXPECT_EQ(monto, "15000");
  EXPECT_EQ(tasa, "120000");
  EXPECT_EQ(des, "\xF1\xF1Pan");
  EXPECT_EQ(rig.Bodies().at(1),
            FromPrintable("B<1C><F1><F1>Pan<1C>2000000<1C>15000<1C>120000<1C>M"));
}

}  // namespace
}  // namespace fiscal::testing

namespace fiscal::testing {
namespace {

// Arbitrary amount texts: the scaler either gives a text or raises error 100 and leaves
// the text as it was.
TEST(AjustarDecimalesTest, ArbitraryTextsScaleOrFailCleanly) {
  std::mt19937 random(7);
  const std::string alphabet = "0123456789.,-+eE x";
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 24, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    const int n = round % 3 == 0 ? 8 : 2 + round % 2;
    Text cifra = text;
    try {
      ScaleAmount(cifra, n, round % 2 == 0 ? kPoint : kComma);
    } catch (const AutomationError& e) {
      ASSERT_EQ(e.number(), kErrDataFrame) << text;
      ASSERT_EQ(cifra, text);
    }
  }
}

}  // namespace
}  // namespace fiscal::testing
