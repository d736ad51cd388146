// The virtual printer's documents on the paper, part by part.
#include "sim/documents.h"

#include <gtest/gtest.h>

#include "sim/paper.h"

namespace fiscal::sim {
namespace {

// Counted from 1970 with no time zone shift: 20810 days of 86400 seconds leave 36000 seconds,
// which is 10:00.
constexpr WallSeconds kMorning = 1798020000;  // 23-12-2026 10:00:00

// Amounts are in hundredths and rates in hundredths of a percent. Index 2 is group C, so its rate
// is 1200, printed as 12,00%, and the total is 199 + 1000 + 120 = 1319, or 13,19. Groups A and B
// have no base and get no line; with nothing sold only the total remains.
TEST(DocumentsTest, TaxLinesOnlyForTheGroupsSold) {
  Totals t;
  t.exempt = 199;
  t.base[2] = 1000;
  t.tax[2] = 120;
  EXPECT_EQ(
      TotalsLines(t, {1600, 800, 1200}, "TOTAL"),
      (Lines{"EXENTO (E)                          1,99", "BI C 12,00%                        10,00",
             "IVA C 12,00%                        1,20",
             "TOTAL                              13,19"}));
  EXPECT_EQ(TotalsLines(Totals{}, {1600, 800, 1200}, "TOTAL VENTAS"),
            (Lines{"TOTAL VENTAS                        0,00"}));
}

// Quantities are in thousandths: 1000 is one unit and prints no quantity line, while 2500 prints
// 2,500 x 1,00. Group 0 is tagged A and -1 is tagged E. The "\xF1" literal stands apart because
// the A of "Agua" is a hex digit and would be read as part of the escape.
TEST(DocumentsTest, AnItemTakenBack) {
  EXPECT_EQ(ItemLines("Pan", 1000, 150, 150, 0, true),
            (Lines{"ANULACION", "Pan (A)                            -1,50"}));
  // The group tag goes after the description's last line; the amount below it when
  // both do not fit.
  EXPECT_EQ(ItemLines("\xF1"
                      "Agua mineral sin gas",
                      2500, 100, 250, -1, false),
            (Lines{"2,500 x 1,00", "A g u a   m i n e r a l   s i n   g a s (E)",
                   "                                    2,50"}));
}

TEST(DocumentsTest, ReceiptPartsAndReports) {
  EXPECT_EQ(DateTimeLine(kMorning), "FECHA: 23-12-2026         HORA: 10:00:00");
  EXPECT_TRUE(ChangeLines(0).empty());
  // An empty description falls back to EFECTIVO.
  EXPECT_EQ(PaymentLines("", 1500), (Lines{"EFECTIVO                           15,00"}));
  // A negative discount is a surcharge: the label changes and the amount prints without its sign.
  EXPECT_EQ(DiscountLines("", 1000, true, -50),
            (Lines{"RECARGO 10,00%                      0,50"}));

  FiscalState s;
  // Given out of order on purpose: the printed header must follow the line numbers.
  s.header = {{2, "dos"}, {1, "uno"}};
  ReceiptHead head;
  head.number = 7;
  head.credit = true;
  head.ncd = "00000003";
  const Lines lines = ReceiptHeadLines(s, head, kMorning);
  EXPECT_EQ(lines.front(), "uno");
  EXPECT_EQ(lines[1], "dos");
  EXPECT_EQ(lines[4], "NOTA DE CREDITO              N. 00000007");
  EXPECT_EQ(lines[6], "FACTURA AFECTADA: 00000003");

  // The global report sums the closings found.
  Closing a, b;
  a.number = 1;
  a.day.receipts = 2;
  b.number = 2;
  b.day.receipts = 3;
  b.day.cancelled = 1;
  // Two closings with 2 + 3 = 5 receipts. An empty range gives a centred message in place of zero
  // counts.
  const Lines global = RangeLines(s, {&a, &b}, true);
  EXPECT_EQ(global[0], "CIERRES                                2");
  EXPECT_EQ(global[1], "FACTURAS                               5");
  EXPECT_EQ(RangeLines(s, {}, false).front(), Centred("SIN CIERRES EN EL RANGO"));
}

TEST(DocumentsTest, TheSlipForms) {
  const Lines cheque = ChequeLines(123450, "Pedro", "261223");
  EXPECT_EQ(cheque.front(), "CHEQUE                       Bs 1.234,50");
  EXPECT_EQ(cheque[1], "PAGUESE A LA ORDEN DE: Pedro");
  EXPECT_EQ(cheque.back(), CutMark());
  const Lines endorsement = EndorsementLines(FiscalState{}, "Ana", "V1", "0414", kMorning);
  EXPECT_EQ(endorsement[4], "23-12-2026                    VFP0000001");
}

}  // namespace
}  // namespace fiscal::sim
