/*
 * Checks how a Value converts to bool, 16-bit and 32-bit integers, double and text, comparing
 * results directly and failures by the error code ErrorOf returns. The cases separate text that
 * cannot be read as a number, a type mismatch, from numbers outside the target's range, an
 * overflow. Number texts are read under the current number format, so the tests before the last
 * one need a point for decimals and a comma for grouping.
 */
#include "control/value.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/automation_error.h"
#include "platform/number_format.h"
#include "tests/support/error_of.h"

namespace fiscal {
namespace {

using testing::ErrorOf;

TEST(ToBool, AnyNonZeroNumberIsTrue) {
  // The tiny -1e-300 shows that zero is tested without rounding first: as an integer it would be
  // 0, hence false.
  const Value truthy[] = {true,    int16_t{-1}, int16_t{1}, int16_t{2},    int32_t{-70000}, 0.5,
                          -1e-300, Text("-1"),  Text("1"),  Text(" 2.5 "), Text("1e3")};
  for (const Value& v : truthy) EXPECT_TRUE(ToBool(v)) << ToText(v);
  const Value falsy[] = {Value{}, false,     int16_t{0},     int32_t{0}, 0.0,
                         -0.0,    Text("0"), Text("-0.000"), Text(" 0 ")};
  for (const Value& v : falsy) EXPECT_FALSE(ToBool(v)) << ToText(v);
}

TEST(ToBool, ReadsTruthWordsInAnyCase) {
  for (const char* t : {"True", "TRUE", "true", "tRuE", "#TRUE#", "#true#"})
    EXPECT_TRUE(ToBool(Text(t))) << t;
  for (const char* t : {"False", "FALSE", "false", "#FALSE#", "#False#"})
    EXPECT_FALSE(ToBool(Text(t))) << t;
}

TEST(ToBool, TextThatIsNeitherFailsWithTypeMismatch) {
  // Empty text is an error, although an empty Value converts to false; a truth word must match
  // whole, with both # marks or neither.
  for (const char* t : {"", "yes", "Truex", "Tru", "#TRUE", "abc", "1,2.3.4", "-"})
    EXPECT_EQ(ErrorOf([&] { ToBool(Text(t)); }), kErrTypeMismatch) << '"' << t << '"';
  // Well formed as a number but beyond the range of a double, so it is an overflow and not a
  // mismatch.
  EXPECT_EQ(ErrorOf([] { ToBool(Text("1e999")); }), kErrOverflow);
}

TEST(ToInt16, RoundsHalfToEvenAndChecksTheRange) {
  struct Case {
    Value in;
    int16_t out;
  };
  // Ties go to the even neighbour: 2.5 gives 2, -3.5 gives -4. The range applies to the rounded
  // result, so -32768.5 still fits as -32768.
  const Case cases[] = {
      {Value{}, 0},
      {true, -1},
      {false, 0},
      {int16_t{-32768}, -32768},
      {int32_t{32767}, 32767},
      {int32_t{-32768}, -32768},
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {-2.5, -2},
      {-3.5, -4},
      {2.4999, 2},
      {2.5001, 3},
      {32767.4, 32767},
      {-32768.5, -32768},
      {Text("3"), 3},
      {Text(" -12 "), -12},
      {Text("2.5"), 2},
      {Text("3.5"), 4},
      {Text("1e3"), 1000},
      {Text("1,000"), 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(ToInt16(c.in), c.out) << ToText(c.in);

  // 32767.5 ties to the even 32768, one past the maximum, and -32768.51 rounds to -32769.
  const Value overflows[] = {int32_t{32768}, int32_t{-32769},
                             32767.5,        -32768.51,
                             1e10,           std::numeric_limits<double>::quiet_NaN(),
                             Text("32768"),  Text("-40000"),
                             Text("1e999")};
  for (const Value& v : overflows) EXPECT_EQ(ErrorOf([&] { ToInt16(v); }), kErrOverflow);

  // "True" is refused here even though ToBool reads it and a bool true converts to -1.
  for (const char* t : {"", "abc", "True", "3 4"})
    EXPECT_EQ(ErrorOf([&] { ToInt16(Text(t)); }), kErrTypeMismatch) << '"' << t << '"';
}

TEST(ToInt32, RoundsHalfToEvenAndChecksTheRange) {
  EXPECT_EQ(ToInt32(Value{}), 0);
  EXPECT_EQ(ToInt32(true), -1);
  EXPECT_EQ(ToInt32(int16_t{-5}), -5);
  EXPECT_EQ(ToInt32(int32_t{2147483647}), 2147483647);
  EXPECT_EQ(ToInt32(2147483646.5), 2147483646);
  EXPECT_EQ(ToInt32(-2147483648.5), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(ToInt32(Text("350")), 350);
  EXPECT_EQ(ToInt32(Text("-1")), -1);
  EXPECT_EQ(ToInt32(Text("0.5")), 0);
  EXPECT_EQ(ToInt32(Text("1.5")), 2);

  // The first value ties to 2147483648, just out of range.
  for (const Value& v : {Value{2147483647.5}, Value{-2147483649.0}, Value{Text("2147483648")},
                         Value{std::numeric_limits<double>::infinity()}})
    EXPECT_EQ(ErrorOf([&] { ToInt32(v); }), kErrOverflow);
  EXPECT_EQ(ErrorOf([] { ToInt32(Text("x")); }), kErrTypeMismatch);
}

TEST(ToDouble, ConvertsEveryKind) {
  EXPECT_EQ(ToDouble(Value{}), 0.0);
  EXPECT_EQ(ToDouble(true), -1.0);
  EXPECT_EQ(ToDouble(false), 0.0);
  EXPECT_EQ(ToDouble(int16_t{7}), 7.0);
  EXPECT_EQ(ToDouble(int32_t{-70000}), -70000.0);
  EXPECT_EQ(ToDouble(2.25), 2.25);
  EXPECT_EQ(ToDouble(Text("12.5")), 12.5);
  EXPECT_EQ(ErrorOf([] { ToDouble(Text("")); }), kErrTypeMismatch);
  EXPECT_EQ(ErrorOf([] { ToDouble(Text("1e400")); }), kErrOverflow);
}

TEST(ToText, WritesEveryKind) {
  EXPECT_EQ(ToText(Value{}), "");
  EXPECT_EQ(ToText(true), "True");
  EXPECT_EQ(ToText(false), "False");
  EXPECT_EQ(ToText(int16_t{-32768}), "-32768");
  EXPECT_EQ(ToText(int32_t{2147483647}), "2147483647");
  EXPECT_EQ(ToText(12.5), "12.5");
  EXPECT_EQ(ToText(1e20), "1E+20");
  // The explicit length keeps the embedded zero byte, where a plain literal would end at "a".
  EXPECT_EQ(ToText(Text(std::string("a\0b", 3))), std::string("a\0b", 3));
}

TEST(Value, TextFollowsTheCurrentNumberFormat) {
  // The format outlives this test, so it is put back at the end; an ASSERT failing in between
  // would return early and skip that.
  const NumberFormat saved = CurrentNumberFormat();
  SetNumberFormat(NumberFormat{',', '.'});
  EXPECT_EQ(ToText(12.5), "12,5");
  EXPECT_EQ(ToDouble(Text("12,5")), 12.5);
  // The point now groups digits; as a decimal point it would give 1.
  EXPECT_EQ(ToInt16(Text("1.000")), 1000);
  EXPECT_TRUE(ToBool(Text("0,5")));
  SetNumberFormat(saved);
}

}  // namespace
}  // namespace fiscal
