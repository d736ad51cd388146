// The layout of the virtual printer's paper: amounts, columns, attributes, and the
// amounts in words of a cheque.
#include "sim/paper.h"

#include <gtest/gtest.h>

namespace fiscal::sim {
namespace {

// Amounts are integer cents and percentages integer hundredths, while quantities carry
// thousandths: 2500 prints as 2,500 but 1600 as 16,00. The sign goes before a padded zero, so -5
// is -0,05.
TEST(PaperTest, AmountsAsACustomerReadsThem) {
  EXPECT_EQ(Money(0), "0,00");
  EXPECT_EQ(Money(-5), "-0,05");
  EXPECT_EQ(Money(123456789), "1.234.567,89");
  EXPECT_EQ(Quantity(2500), "2,500");
  EXPECT_EQ(Percent(1600), "16,00");
}

TEST(PaperTest, ColumnsAndAttributes) {
  // A line is 40 columns wide: 5 letters, 30 spaces and 5 digits fill it exactly.
  EXPECT_EQ(Columns("TOTAL", "13,29"),
            std::vector<std::string>{"TOTAL                              13,29"});
  // 36 + 5 is 41, one column too many, so the amount moves to a line of its own, still flush
  // right.
  const std::string long_left(36, 'x');
  EXPECT_EQ(Columns(long_left, "13,29"),
            (std::vector<std::string>{long_left, "                                   13,29"}));
  EXPECT_EQ(Render(ReadAttributes("\xF1Pan")), std::vector<std::string>{"P a n"});
  // Nine letters centred in 40 columns leave 31, and the odd space goes to the right: 15 lead.
  EXPECT_EQ(Render(ReadAttributes("\xF2MI TIENDA")),
            std::vector<std::string>{"               MI TIENDA"});
  EXPECT_EQ(Render(ReadAttributes("\xF8uno dos")), std::vector<std::string>{"uno dos"});
  // Broken at a space; a double-width line holds 20 characters.
  EXPECT_EQ(Render(ReadAttributes("\xF9"
                                  "abcdefghijklmno pqrstuvwxyz")),
            (std::vector<std::string>{"a b c d e f g h i j k l m n o", "p q r s t u v w x y z"}));
  // Empty text still takes up one blank line.
  EXPECT_EQ(Render(ReadAttributes("")), std::vector<std::string>{""});
}

TEST(PaperTest, AmountsInWords) {
  // UNO shortens to UN before MIL and MILLON. The largest case, 120000000000 cents, needs the
  // 64-bit type.
  const struct {
    int64_t cents;
    const char* words;
  } cases[] = {
      {5, "CERO CON 05/100"},
      {100, "UNO CON 00/100"},
      {2150, "VEINTIUNO CON 50/100"},
      {10000, "CIEN CON 00/100"},
      {10100, "CIENTO UNO CON 00/100"},
      {123450, "MIL DOSCIENTOS TREINTA Y CUATRO CON 50/100"},
      {2100000, "VEINTIUN MIL CON 00/100"},
      {100000000, "UN MILLON CON 00/100"},
      {250000099, "DOS MILLONES QUINIENTOS MIL CON 99/100"},
      {120000000000, "MIL DOSCIENTOS MILLONES CON 00/100"},
  };
  for (const auto& c : cases) EXPECT_EQ(AmountInWords(c.cents), c.words) << c.cents;
}

}  // namespace
}  // namespace fiscal::sim
