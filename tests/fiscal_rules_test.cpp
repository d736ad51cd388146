// The rules of the virtual printer's fiscal state, without commands: tax groups, the
// rounding of amounts, what a receipt comes to, the numbering of documents and what
// closing a receipt and closing the day count where.
#include "sim/fiscal_rules.h"
#include "base/scaled_amount.h"

#include <gtest/gtest.h>

namespace fiscal::sim {
namespace {

constexpr WallSeconds kNow = 1798020000;

TEST(FiscalRulesTest, AmountsRoundHalfAwayFromZero) {
  EXPECT_EQ(ScaledHalfAwayFromZero(2000, 475, 1000), 950);
  EXPECT_EQ(ScaledHalfAwayFromZero(1, 1, 2), 1);
  EXPECT_EQ(ScaledHalfAwayFromZero(-1, 1, 2), -1);
  EXPECT_EQ(ScaledHalfAwayFromZero(1, 1, 3), 0);
  EXPECT_EQ(ScaledHalfAwayFromZero(-5, 1, 3), -2);
  // The product does not overflow on the way.
  EXPECT_EQ(ScaledHalfAwayFromZero(kMaxAmount, 10'000'000'000, 10'000'000'000), kMaxAmount);
}

TEST(FiscalRulesTest, TaxGroupsAndWhatAReceiptComesTo) {
  FiscalState s;  // rates 16 %, 8 %, 12 %
  EXPECT_EQ(GroupOf(s, 0), kExemptGroup);
  EXPECT_EQ(GroupOf(s, 1600), 0);
  EXPECT_EQ(GroupOf(s, 1200), 2);
  EXPECT_EQ(GroupOf(s, 1700), kNoGroup);

  s.receipt.totals.exempt = 100;
  s.receipt.totals.base = {950, 210, 0};
  const Totals t = ReceiptTotals(s);
  EXPECT_EQ(t.tax[0], 152);
  EXPECT_EQ(t.tax[1], 17);  // 16,8 cents
  EXPECT_EQ(t.tax[2], 0);
  EXPECT_EQ(t.bases(), 1260);
  EXPECT_EQ(t.total(), 1429);
}

TEST(FiscalRulesTest, WhereAReceiptStands) {
  FiscalState s;
  EXPECT_FALSE(InFiscal(s) || Selling(s) || Discountable(s));
  StartReceipt(s, false, kNow);
  EXPECT_TRUE(InFiscal(s) && Selling(s));
  EXPECT_FALSE(Discountable(s));  // nothing sold yet
  s.receipt.items = 1;
  s.receipt.stage = Stage::kItems;
  EXPECT_TRUE(Discountable(s));
  s.receipt.totals.base[0] = 1000;
  Pay(s, 500);
  EXPECT_EQ(s.receipt.stage, Stage::kPayment);
  EXPECT_FALSE(Selling(s) || Discountable(s));
  Pay(s, 660);  // 11,60 in all
  EXPECT_EQ(s.receipt.stage, Stage::kPaid);
}

TEST(FiscalRulesTest, ReceiptsAndCreditNotesCountApart) {
  FiscalState s;
  EXPECT_EQ(StartReceipt(s, false, kNow), 1);
  s.receipt.totals.base[0] = 1000;
  FinishReceipt(s, ReceiptTotals(s));
  EXPECT_EQ(StartReceipt(s, true, kNow + 10), 1);  // credit notes have numbers of their own
  EXPECT_EQ(s.document, Document::kCreditNote);
  s.receipt.totals.exempt = 300;
  FinishReceipt(s, ReceiptTotals(s));
  EXPECT_EQ(StartReceipt(s, false, kNow + 20), 2);
  CancelReceipt(s);
  EXPECT_EQ(s.document, Document::kNone);

  EXPECT_EQ(s.day.opened, kNow);  // the day's first document
  EXPECT_EQ(s.day.receipts, 1);
  EXPECT_EQ(s.day.credit_notes, 1);
  EXPECT_EQ(s.day.cancelled, 1);
  EXPECT_EQ(s.day.first_receipt, 1);
  EXPECT_EQ(s.day.last_receipt, 2);
  EXPECT_EQ(s.day.sales.total(), 1160);
  EXPECT_EQ(s.day.credits.total(), 300);

  EXPECT_FALSE(ClosingDue(s, kNow + kDaySeconds - 1));
  EXPECT_TRUE(ClosingDue(s, kNow + kDaySeconds));
  const int left = MemoryLeft(s);
  CloseDay(s, kNow + kDaySeconds);
  EXPECT_EQ(MemoryLeft(s), left - 1);
  ASSERT_EQ(s.closings.size(), 1u);
  EXPECT_EQ(s.closings[0].number, 1);
  EXPECT_EQ(s.closings[0].day.receipts, 1);
  EXPECT_EQ(s.closings[0].rates, s.rates);
  EXPECT_EQ(s.day.receipts, 0);
  EXPECT_FALSE(ClosingDue(s, kNow + 5 * kDaySeconds));  // a new day opens with its document
}

TEST(FiscalRulesTest, WhatTheMechanismCanPrint) {
  EXPECT_EQ(CannotPrint({}), 0);
  EXPECT_EQ(CannotPrint({/*paper_low=*/true, false, false, false}), 0);
  const Conditions out{false, /*paper_out=*/true, false, false};
  EXPECT_EQ(CannotPrint(out), fiscal_bit::kWrongState);
  EXPECT_EQ(CannotPrint(out, Station::kSlip), 0);  // the slip is a form, not the roll
  EXPECT_EQ(CannotPrint({false, false, /*cover_open=*/true, false}, Station::kSlip),
            fiscal_bit::kWrongState);
  EXPECT_TRUE(DrawerOpen(kNow, kNow + kDrawerSeconds - 1));
  EXPECT_FALSE(DrawerOpen(kNow, kNow + kDrawerSeconds));
  EXPECT_FALSE(DrawerOpen(-1, kNow));
}

}  // namespace
}  // namespace fiscal::sim
