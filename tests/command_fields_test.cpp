// How the virtual printer reads a command body and the texts of its fields.
#include "sim/command_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fiscal::sim {
namespace {

TEST(CommandFieldsTest, ABodySplitsAtEveryFieldSeparator) {
  const std::optional<CommandBody> b = ReadBody(
      "@\x1c"
      "Ana\x1c\x7f\x1c\x1c"
      "D");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->command, '@');
  EXPECT_EQ(b->fields, (std::vector<std::string>{"Ana", "\x7f", "", "D"}));
  EXPECT_TRUE(b->raw.empty());
  EXPECT_EQ(b->Field(1), "Ana");
  EXPECT_EQ(b->Field(2), "");  // the empty-field mark reads as empty
  EXPECT_EQ(b->Field(4), "D");
  EXPECT_EQ(b->Field(5), "");  // so does a field that is not there
  EXPECT_EQ(b->Field(0), "");
  EXPECT_TRUE(b->EmptyOrAbsent(2) && b->EmptyOrAbsent(3) && b->EmptyOrAbsent(9));
  EXPECT_TRUE(b->FieldCount(4, 4));
  EXPECT_FALSE(b->FieldCount(5, 9));
  EXPECT_FALSE(b->Bare());

  // A separator at the end leaves one empty field after it.
  EXPECT_EQ(ReadBody("9\x1cX\x1c")->fields, (std::vector<std::string>{"X", ""}));
  // Bytes after the command byte without a separator are kept apart from the fields.
  const std::optional<CommandBody> raw = ReadBody("\x05\x07");
  EXPECT_TRUE(raw->fields.empty());
  EXPECT_EQ(raw->raw, "\x07");
  EXPECT_FALSE(raw->Bare());
  EXPECT_TRUE(ReadBody("E")->Bare());
  EXPECT_FALSE(ReadBody(""));
}

TEST(CommandFieldsTest, NumbersAsTheFieldsCarryThem) {
  EXPECT_EQ(Digits("0042", 4, false), 42);
  EXPECT_EQ(Digits("-42", 4, true), -42);
  EXPECT_EQ(Digits("-42", 4, false), std::nullopt);
  EXPECT_EQ(Digits("12345", 4, false), std::nullopt);
  EXPECT_EQ(Digits("", 4, false), std::nullopt);
  EXPECT_EQ(Digits("-", 4, true), std::nullopt);
  EXPECT_EQ(Digits("1 2", 4, false), std::nullopt);

  EXPECT_EQ(DecimalText("10", 2), 1000);
  EXPECT_EQ(DecimalText("0,5", 2), 50);
  EXPECT_EQ(DecimalText("-2.25", 8), -225000000);
  EXPECT_EQ(DecimalText("+.5", 2), 50);
  EXPECT_EQ(DecimalText("1.234", 2), std::nullopt);  // more decimals than the field has
  EXPECT_EQ(DecimalText(",", 2), std::nullopt);
  EXPECT_EQ(DecimalText("1,2,3", 2), std::nullopt);
  EXPECT_EQ(DecimalText("1234567890123", 2), std::nullopt);  // 13 whole digits

  // On a cheque the last separator followed by one or two digits is the decimal one.
  EXPECT_EQ(WrittenAmount("1.234,56"), 123456);
  EXPECT_EQ(WrittenAmount("1,234.5"), 123450);
  EXPECT_EQ(WrittenAmount("1.234"), 123400);
  EXPECT_EQ(WrittenAmount("12"), 1200);
  EXPECT_EQ(WrittenAmount("doce"), std::nullopt);
}

TEST(CommandFieldsTest, DatesAndTimes) {
  const std::optional<WallSeconds> t = ParseDateTime("261223", "100000");
  EXPECT_EQ(t, 1798020000);
  EXPECT_EQ(DateField(*t), "261223");
  EXPECT_EQ(TimeField(*t), "100000");
  EXPECT_EQ(ParseDate("261223"), 1798020000 - 10 * 3600);
  EXPECT_EQ(ParseDateTime("240229", "235959"), ParseDate("240301").value() - 1);  // leap year
  for (const auto& [date, time] :
       std::vector<std::pair<const char*, const char*>>{{"250229", "000000"},  // no 29 February
                                                        {"261301", "000000"},
                                                        {"261200", "000000"},
                                                        {"261223", "240000"},
                                                        {"261223", "106000"},
                                                        {"26122", "100000"},
                                                        {"261223", "10000a"}}) {
    EXPECT_EQ(ParseDateTime(date, time), std::nullopt) << date << " " << time;
  }
}

}  // namespace
}  // namespace fiscal::sim
