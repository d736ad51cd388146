/*
 * Checks the conversion of text to double and back under given decimal and group separators. Most
 * tests run a table of rows through ParseDouble or FormatDouble with the format passed in, so they
 * do not depend on any shared setting; two chain both functions, as a scaled amount does. The last
 * one changes the format that the whole process shares, reads it from another thread and puts the
 * old value back.
 */
#include "platform/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace fiscal {
namespace {

// The decimal separator comes first, the group separator second; the two formats are mirror
// images, so the same text can mean different numbers.
constexpr NumberFormat kPoint{'.', ','};
constexpr NumberFormat kComma{',', '.'};

struct ParseCase {
  const char* text;
  double expected;
};

// Blanks around the number and a sign on either side are accepted, and group separators are
// skipped without checking group sizes, so "1,2,3" is 123. A value too small for a double becomes
// 0 and is not an overflow.
TEST(ParseDouble, ReadsNumbersAsTheAutomationConversion) {
  const ParseCase cases[] = {
      {"0", 0.0},
      {"12.5", 12.5},
      {"-1.5", -1.5},
      {"+7", 7.0},
      {"3", 3.0},
      {".5", 0.5},
      {"7.", 7.0},
      {"  42  ", 42.0},
      {"\t-3\r\n", -3.0},
      {"- 5", -5.0},
      {"5-", -5.0},
      {"5+", 5.0},
      {"1,234.56", 1234.56},
      {"1,2,3", 123.0},
      {"1,,000", 1000.0},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"2.5e-2", 0.025},
      {"-1.5E2", -150.0},
      {"000123", 123.0},
      {"0.000", 0.0},
      {"-0", 0.0},
      {"0e999999999999", 0.0},
      {"1e-400", 0.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& c : cases) {
    // Starts as true so that the check below proves ParseDouble clears it on success.
    bool overflow = true;
    const auto value = ParseDouble(c.text, kPoint, &overflow);
    ASSERT_TRUE(value.has_value()) << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(*value, c.expected) << '"' << c.text << '"';
    EXPECT_FALSE(overflow) << '"' << c.text << '"';
  }
}

// -0.0 compares equal to 0.0, so the table above could not notice a negative zero; the sign bit
// has to be read.
TEST(ParseDouble, ZeroIsNeverNegative) {
  EXPECT_FALSE(std::signbit(*ParseDouble("-0.0", kPoint)));
  EXPECT_FALSE(std::signbit(*ParseDouble("-1e-999", kPoint)));
}

// Covers a second sign, a second decimal separator, a group separator after the decimal one, and
// an exponent without digits. The flag must end up false, since it is what tells bad text from a
// number that is too large.
TEST(ParseDouble, RefusesWhatIsNotANumber) {
  const char* cases[] = {
      "",     " ",    "abc",   "-",    "+",    ".",   ",",        "1.2.3", "1..2", "12a",
      "a12",  "1e",   "1e+",   "e5",   "1 2",  "+-1", "-1-",      "1.2,3", "$5",   "(5)",
      "&H10", "0x10", "1e5.5", "1 e5", "1,5e", "--1", "Infinity", "NaN",   "True",
  };
  for (const char* text : cases) {
    bool overflow = true;
    EXPECT_FALSE(ParseDouble(text, kPoint, &overflow).has_value()) << '"' << text << '"';
    EXPECT_FALSE(overflow) << '"' << text << '"';
  }
}

TEST(ParseDouble, FlagsOverflow) {
  // The last text has an exponent too long for the usual integer types, so the exponent must not
  // wrap while it is read.
  for (const char* text : {"1e309", "-1e400", "1.8e308", "99999e99999999999999999999"}) {
    bool overflow = false;
    EXPECT_FALSE(ParseDouble(text, kPoint, &overflow).has_value()) << text;
    EXPECT_TRUE(overflow) << text;
  }
  // 400 digits without an exponent also exceed the largest double, about 1.8e308.
  std::string huge(400, '9');
  bool overflow = false;
  EXPECT_FALSE(ParseDouble(huge, kPoint, &overflow).has_value());
  EXPECT_TRUE(overflow);
  // The flag is optional.
  EXPECT_FALSE(ParseDouble("1e999", kPoint).has_value());
}

TEST(ParseDouble, FollowsTheFormatsSeparators) {
  EXPECT_DOUBLE_EQ(*ParseDouble("12,5", kComma), 12.5);
  EXPECT_DOUBLE_EQ(*ParseDouble("1.234,56", kComma), 1234.56);
  EXPECT_DOUBLE_EQ(*ParseDouble("12.5", kComma), 125.0);  // "." groups here
  // The comma is the decimal separator here, and a number can have just one.
  EXPECT_FALSE(ParseDouble("1,2,3", kComma).has_value());
  // With a blank as group separator, blanks between digits are allowed; under kPoint "1 2" is
  // refused.
  const NumberFormat blank_group{',', ' '};
  EXPECT_DOUBLE_EQ(*ParseDouble("1 234,5", blank_group), 1234.5);
}

struct FormatCase {
  double value;
  const char* expected;
};

// Results carry at most 15 significant digits without trailing zeros. Plain notation ends below
// 1E+15 and starts at 0.0001; outside that an exponent of at least two digits is written. Rounding
// comes first: sixteen nines round up to 1E+16.
TEST(FormatDouble, WritesNumbersAsTheAutomationConversion) {
  const FormatCase cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.0, "-1"},
      {1250.0, "1250"},
      {-150.0, "-150"},
      {1000000000.0, "1000000000"},
      {12.5, "12.5"},
      {0.5, "0.5"},
      {-0.25, "-0.25"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {123.45678901234568, "123.456789012346"},
      {999999999999999.0, "999999999999999"},
      {-999999999999999.0, "-999999999999999"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E+15"},
      {1e20, "1E+20"},
      {1.5e20, "1.5E+20"},
      {-1.2345678901234568e20, "-1.23456789012346E+20"},
      {9999999999999999.0, "1E+16"},
      {1e100, "1E+100"},
      {1.7976931348623157e308, "1.79769313486232E+308"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00001, "1E-05"},
      {1.5e-7, "1.5E-07"},
      {-2e-50, "-2E-50"},
      {5e-324, "4.94065645841247E-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDouble(c.value, kPoint), c.expected) << c.value;
  }
}

TEST(FormatDouble, UsesTheFormatsDecimalSeparatorAndNoGroups) {
  EXPECT_EQ(FormatDouble(12.5, kComma), "12,5");
  EXPECT_EQ(FormatDouble(1234567.25, kComma), "1234567,25");
  EXPECT_EQ(FormatDouble(1.5e20, kComma), "1,5E+20");
  EXPECT_EQ(FormatDouble(1234567.0, kPoint), "1234567");
}

// The amount scaling of the command set: text to double, times 10^n, back to text.
TEST(NumberFormat, ScalesAmountsThroughBothConversions) {
  // Rounding to 15 digits hides the error of binary fractions: 1.005 * 100 is slightly below 100.5
  // as a double, yet the text is "100.5".
  struct Case {
    const char* text;
    double factor;
    const char* expected;
  };
  const Case cases[] = {
      {"12.5", 100.0, "1250"},
      {"-1.5", 100.0, "-150"},
      {"10", 1e8, "1000000000"},
      {"3", 1000.0, "3000"},
      {"7.", 100.0, "700"},
      {".5", 100.0, "50"},
      {"1.005", 100.0, "100.5"},
      {"0.1", 1000.0, "100"},
      {"19.99", 100.0, "1999"},
      {"1e13", 100.0, "1E+15"},
      {"9999999999999", 100.0, "999999999999900"},
  };
  for (const auto& c : cases) {
    const auto value = ParseDouble(c.text, kPoint);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(FormatDouble(*value * c.factor, kPoint), c.expected) << c.text;
  }
}

TEST(FormatDouble, RoundTripsThroughParseDouble) {
  const double values[] = {1.0, -2.5, 0.1, 1234.5678, 1e-7, 3.14159265358979, 1e300, -6.02e23};
  for (NumberFormat f : {kPoint, kComma}) {
    for (double v : values) {
      const auto back = ParseDouble(FormatDouble(v, f), f);
      ASSERT_TRUE(back.has_value()) << v;
      // Text with 15 digits cannot restore every bit, so the tolerance is relative to the value.
      EXPECT_NEAR(*back, v, std::fabs(v) * 1e-14) << v;
    }
  }
}

TEST(NumberFormat, IsOneProcessWideSetting) {
  // Expects the default format, so a test that changes the setting has to restore it.
  const NumberFormat saved = CurrentNumberFormat();
  EXPECT_EQ(saved.decimal, '.');
  EXPECT_EQ(saved.group, ',');

  SetNumberFormat(kComma);
  NumberFormat seen{};
  // join before the checks means seen is completely written when it is read.
  std::thread([&] { seen = CurrentNumberFormat(); }).join();
  EXPECT_EQ(seen.decimal, ',');
  EXPECT_EQ(seen.group, '.');

  SetNumberFormat(NumberFormat{'\xA0', '\xFF'});  // bytes above 127 survive
  EXPECT_EQ(CurrentNumberFormat().decimal, '\xA0');
  EXPECT_EQ(CurrentNumberFormat().group, '\xFF');

  // The checks above are EXPECT, which do not return early, so this line is reached even after a
  // failure and later tests get the format they expect.
  SetNumberFormat(saved);
}

}  // namespace
}  // namespace fiscal
