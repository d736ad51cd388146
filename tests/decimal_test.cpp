// The exact decimal type: reading in a number format, plain text, sums and the
// half-to-even conversion to a 32-bit integer.
#include "platform/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/automation_error.h"
#include "tests/support/error_of.h"

namespace fiscal {
namespace {

constexpr NumberFormat kPoint{'.', ','};
constexpr NumberFormat kComma{',', '.'};

using testing::ErrorOf;

struct ReadCase {
  const char* text;
  NumberFormat format;
  const char* plain;  // ToText in the same format
};

TEST(DecimalTest, ReadsAndWritesPlainText) {
  const ReadCase cases[] = {
      {"0", kPoint, "0"},
      {"010", kPoint, "10"},
      {"050000000", kPoint, "50000000"},
      {"-150", kPoint, "-150"},
      {"+7", kPoint, "7"},
      {"- 7", kPoint, "-7"},
      {"7-", kPoint, "-7"},
      {",5", kPoint, "5"},
      {"-0", kPoint, "0"},
      {"  12.50  ", kPoint, "12.5"},
      {"\t3\r\n", kPoint, "3"},
      {".5", kPoint, "0.5"},
      {"7.", kPoint, "7"},
      {"0.005", kPoint, "0.005"},
      {"1,234.5", kPoint, "1234.5"},
      {"1,2,3", kPoint, "123"},  // group separators are skipped wherever they stand
      {"1.234,5", kComma, "1234,5"},
      {"12,5", kPoint, "125"},  // the comma groups in this format
      {"12.5", kComma, "125"},  // and the point in this one
      {"1E3", kPoint, "1000"},
      {"2.5e-2", kPoint, "0.025"},
      {"1.5E+1", kPoint, "15"},
      {"1000000000", kPoint, "1000000000"},
      {"79228162514264337593543950335", kPoint, "79228162514264337593543950335"},
      {"-79228162514264337593543950335", kPoint, "-79228162514264337593543950335"},
      {"0.0000000000000000000000000001", kPoint, "0.0000000000000000000000000001"},
      {"1.0000000000000000000000000001", kPoint, "1.0000000000000000000000000001"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Decimal::Parse(c.text, c.format).ToText(c.format), c.plain);
  }
}

TEST(DecimalTest, RoundsDigitsThatDoNotFitHalfToEven) {
  const ReadCase cases[] = {
      // scale limit of 28: the 29th decimal is rounded away
      {"0.00000000000000000000000000005", kPoint, "0"},
      {"0.00000000000000000000000000015", kPoint, "0.0000000000000000000000000002"},
      {"0.000000000000000000000000000051", kPoint, "0.0000000000000000000000000001"},
      {"1E-40", kPoint, "0"},
      // the mantissa limit: 2^96 - 1 has 29 digits
      {"7.9228162514264337593543950335", kPoint, "7.9228162514264337593543950335"},
      // rounding to scale 28 would reach 2^96, so one digit more goes
      {"7.92281625142643375935439503355", kPoint, "7.922816251426433759354395034"},
      {"1.23456789012345678901234567895", kPoint, "1.234567890123456789012345679"},
      {"79228162514264337593543950334.5", kPoint, "79228162514264337593543950334"},
      // many more digits than fit: the ones beyond still decide the rounding
      {"2.50000000000000000000000000000000000000000000000000001", kPoint, "2.5"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Decimal::Parse(c.text, c.format).ToText(c.format), c.plain);
  }
}

TEST(DecimalTest, RefusesTextsThatAreNotNumbers) {
  for (const char* text :
       {"",    " ",   "-",  "+",    ".", "abc", "1a",  "1 2",  "1.2.3", "--1", "(5)",
        "-5-", "5--", "$5", "&H10", ",", "1E",  "1E+", "1.5.", "1.5,",  "\x7f"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ErrorOf([&] { Decimal::Parse(text, kPoint); }), kErrTypeMismatch);
  }
  // a second decimal separator in the comma format
  EXPECT_EQ(ErrorOf([] { Decimal::Parse("1,5,5", kComma); }), kErrTypeMismatch);
}

TEST(DecimalTest, OverflowsWhenTheIntegerPartDoesNotFit) {
  for (const char* text :
       {"79228162514264337593543950336", "-79228162514264337593543950336",
        "100000000000000000000000000000", "1E29", "1E100000000",
        "79228162514264337593543950335.5000000001", "79228162514264337593543950335.5"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ErrorOf([&] { Decimal::Parse(text, kPoint); }), kErrOverflow);
  }
  EXPECT_TRUE(Decimal::Parse("0E100000000", kPoint).IsZero());
}

// An exponent larger than any scale still counts in full against a long fraction (and a
// long run of digits beyond the ones held): only the value that results is judged.
TEST(DecimalTest, CombinesALargeExponentWithTheDigitsBeforeJudgingTheRange) {
  const std::string zeros(100010, '0');
  const std::string fraction = "0." + zeros + "1";  // 10^-100011
  EXPECT_EQ(Decimal::Parse(fraction + "e100020", kPoint).ToText(kPoint), "1000000000");
  EXPECT_EQ(Decimal::Parse(fraction + "E+100039", kPoint).ToText(kPoint),
            "1" + std::string(28, '0'));
  EXPECT_EQ(ErrorOf([&] { Decimal::Parse(fraction + "e100040", kPoint); }), kErrOverflow);
  EXPECT_EQ(ErrorOf([&] { Decimal::Parse("-" + fraction + "e100040", kPoint); }), kErrOverflow);
  // Digits beyond the 40 held, brought back by a negative exponent.
  const std::string many = "1" + zeros;  // 10^100010
  EXPECT_EQ(Decimal::Parse(many + "e-100008", kPoint).ToText(kPoint), "100");
  EXPECT_EQ(Decimal::Parse(many + "e-100038", kPoint).ToText(kPoint),
            "0." + std::string(27, '0') + "1");
  EXPECT_TRUE(Decimal::Parse(many + "e-100039", kPoint).IsZero());
  // An exponent of any length: 0 or an overflow, never a wrapped count.
  EXPECT_EQ(ErrorOf([] { Decimal::Parse("1e" + std::string(40, '9'), kPoint); }), kErrOverflow);
  EXPECT_TRUE(Decimal::Parse("1e-" + std::string(40, '9'), kPoint).IsZero());
}

TEST(DecimalTest, AddsExactly) {
  const auto sum = [](std::initializer_list<const char*> texts) {
    Decimal total;
    for (const char* t : texts) total += Decimal::Parse(t, kPoint);
    return total.ToText(kPoint);
  };
  EXPECT_EQ(sum({"100", "200", "0", "50"}), "350");
  EXPECT_EQ(sum({"0.1", "0.2"}), "0.3");
  EXPECT_EQ(sum({"1.25", "-1.25"}), "0");
  EXPECT_EQ(sum({"-5", "2.5"}), "-2.5");
  EXPECT_EQ(sum({"2.5", "-5"}), "-2.5");
  EXPECT_EQ(sum({"0.0000000000000000000001", "1000000"}), "1000000.0000000000000000000001");
  EXPECT_EQ(sum({"0.0000000000000000000000000001", "1000000"}), "1000000");
  // beyond 96 bits the fraction gives way
  EXPECT_EQ(sum({"79228162514264337593543950334", "0.5"}), "79228162514264337593543950334");
  EXPECT_EQ(sum({"79228162514264337593543950333", "1.5"}), "79228162514264337593543950334");
  EXPECT_EQ(ErrorOf([&] { sum({"79228162514264337593543950335", "1"}); }), kErrOverflow);
  EXPECT_EQ(ErrorOf([&] { sum({"-79228162514264337593543950335", "-0.5"}); }), kErrOverflow);
  EXPECT_EQ(Decimal::Parse("1.50", kPoint), Decimal::Parse("1.5", kPoint));
  EXPECT_EQ(Decimal::Parse("-0", kPoint), Decimal());
}

TEST(DecimalTest, ConvertsToInt32HalfToEven) {
  const struct {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"2.5", 2},
      {"3.5", 4},
      {"-2.5", -2},
      {"-3.5", -4},
      {"2.4999999", 2},
      {"2.5000001", 3},
      {"0.5", 0},
      {"1.5", 2},
      {"-0.5", 0},
      {"7", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483647.4", 2147483647},
      {"-2147483648.5", -2147483647 - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Decimal::Parse(c.text, kPoint).ToInt32(), c.expected);
  }
  for (const char* text : {"2147483648", "2147483647.5", "-2147483649", "-2147483648.6",
                           "79228162514264337593543950335"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ErrorOf([&] { Decimal::Parse(text, kPoint).ToInt32(); }), kErrOverflow);
  }
}

TEST(DecimalTest, BuildsFromWholeNumbersAndParts) {
  EXPECT_EQ(Decimal(-42).ToText(kPoint), "-42");
  EXPECT_EQ(Decimal(INT64_MIN).ToText(kPoint), "-9223372036854775808");
  EXPECT_EQ(Decimal::FromParts({15, 0, 0}, 1, true).ToText(kComma), "-1,5");
  EXPECT_THROW(Decimal::FromParts({1, 0, 0}, 29, false), std::invalid_argument);
}

}  // namespace
}  // namespace fiscal

namespace fiscal {
namespace {

// Arbitrary texts over the characters a number is made of: the reader either gives a
// value that reads back the same from its own plain text, or raises 13 or 6; the sum of
// two values does not depend on their order.
TEST(DecimalTest, ArbitraryTextsReadOrFailCleanly) {
  std::mt19937 random(20240611);
  const std::string alphabet = "0123456789012345678901234567890123456789.,-+eE x";
  std::vector<Decimal> values;
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 40, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    const NumberFormat& format = round % 2 == 0 ? kPoint : kComma;
    try {
      const Decimal d = Decimal::Parse(text, format);
      ASSERT_EQ(Decimal::Parse(d.ToText(format), format), d) << text;
      values.push_back(d);
    } catch (const AutomationError& e) {
      ASSERT_TRUE(e.number() == kErrTypeMismatch || e.number() == kErrOverflow) << text;
    }
  }
  ASSERT_GT(values.size(), 100u);
  for (size_t i = 1; i < values.size(); ++i) {
    const Decimal& a = values[i - 1];
    const Decimal& b = values[i];
    try {
      EXPECT_EQ(a + b, b + a);
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), kErrOverflow);
    }
  }
}

}  // namespace
}  // namespace fiscal
