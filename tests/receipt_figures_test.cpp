// The service's tally of a receipt (service/receipt_figures.h): what the receipt comes to
// and what was paid after each of its commands, and which commands the printer refuses,
// worked out by hand in a table of receipts and held against the virtual printer, each
// receipt's commands run through the controls' members on it as the service runs them.
#include "service/receipt_figures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/kr40.h"
#include "link/status_bits.h"
#include "service/member_run.h"
#include "sim/fiscal_printer.h"
#include "sim/simulator.h"
#include "slip/vs90.h"
#include "tests/command_rig.h"

namespace fiscal::service {
namespace {

// 2026-12-23 10:00:00 on the printer's clock.
constexpr sim::WallSeconds kMorning = 1798020000;

// The steps of a receipt as the plan writes them (amounts in the members' text: quantity
// with 3 decimals, prices and payments with 2, percentages with 8, negative a surcharge).
Step Open() {
  return {"AbrirCF", {"", "", "", "", "", "", ""}};
}
Step Sale(const char* quantity, const char* price, const char* rate) {
  return {"Item", {"Bread", "0", quantity, price, rate, "0"}};
}
Step TakeBack(const char* quantity, const char* price, const char* rate) {
  return {"Item", {"Bread", "0", quantity, price, rate, "1"}};
}
Step Comment() {
  return {"ExtraItem", {"baked today", "0"}};
}
Step Subtotal() {
  return {"SubTotal", {}};
}
Step Percent(const char* units) {  // KR40 of the newer library
  return {"DescuentopF", {units}};
}
Step SlipPercent(const char* units) {  // VS90
  return {"DescuentoCF", {units}};
}
Step Pay(const char* amount) {
  return {"PagoCF", {amount}};
}
Step Close() {
  return {"CerrarCF", {}};
}
Step CashRest() {  // VS90
  return {"TotalizarCF", {}};
}

using R = StepRefusal;

struct Row {
  Step step;
  StepRefusal refusal;
  ReceiptFigures after;  // open, to pay, paid (cents)
};

struct Case {
  const char* name;
  ControlClass cls;
  std::vector<Row> rows;
  int64_t max_amount = kDefaultMaxAmount;  // another than the virtual printer's: tally only
};

constexpr ReceiptFigures Shown(int64_t to_pay, int64_t paid = 0) {
  return {true, to_pay, paid};
}
constexpr ReceiptFigures kClosed{false, 0, 0};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"each line rounded half away from zero, each tax on its rate's base",
       ControlClass::KR40,
       {
           {Open(), R::kNone, Shown(0)},
           // 0,03 at 16 %: tax 0,48 cents, 0.
           {Sale("1.000", ".03", "16.00"), R::kNone, Shown(3)},
           // The base 0,06: tax 0,96 cents, 1 (line by line 0 + 0; truncated 0).
           {Sale("1.000", ".03", "16.00"), R::kNone, Shown(7)},
           // Exempt: 1.5 x 0,01 = 1,5 cents, 2 (truncated 1).
           {Sale("1.500", ".01", "0.00"), R::kNone, Shown(9)},
           // 0.4 x 0,01 = 0,4 cents, 0.
           {Sale(".400", ".01", "0.00"), R::kNone, Shown(9)},
           // 2.345 x 1,99 = 466,655 cents, 467 (truncated 466); tax 8 % of 467 = 37,36, 37:
           // 9 + 467 + 37 = 513.
           {Sale("2.345", "1.99", "8.00"), R::kNone, Shown(513)},
           // 0.5 x 0,01 = 0,5 cents, 1 (truncated 0): base 468, tax 37,44, 37: 9 + 505.
           // Truncated all along it would be 6 + 0 + 1 + 466 + 37 = 510.
           {Sale(".500", ".01", "8.00"), R::kNone, Shown(514)},
           {Pay("5.14"), R::kNone, Shown(514, 514)},
           {Close(), R::kNone, kClosed},
       }},
      {"corrections take their amount off their rate's base",
       ControlClass::KR40,
       {
           {Open(), R::kNone, Shown(0)},
           // 3 x 1,25 = 3,75 at 16 %: tax 0,60, 4,35.
           {Sale("3.000", "1.25", "16.00"), R::kNone, Shown(435)},
           // 2,50 at 8 %: tax 0,20; 4,35 + 2,70.
           {Sale("1.000", "2.50", "8.00"), R::kNone, Shown(705)},
           // 16 %: base 2,50, tax 0,40: 2,90 + 2,70.
           {TakeBack("1.000", "1.25", "16.00"), R::kNone, Shown(560)},
           {TakeBack("1.000", "2.50", "8.00"), R::kNone, Shown(290)},
           // Nothing left at 8 %: the base would be -2,50.
           {TakeBack("1.000", "2.50", "8.00"), R::kBelowZero, Shown(290)},
           {Comment(), R::kNone, Shown(290)},
           {Subtotal(), R::kNone, Shown(290)},
           {Pay("3.00"), R::kNone, Shown(290, 300)},
           // Paid in full: no further payment.
           {Pay("1.00"), R::kPaidInFull, Shown(290, 300)},
           {Close(), R::kNone, kClosed},
       }},
      {"corrections rounded line by line can take back more than was sold",
       ControlClass::KR40,
       {
           {Open(), R::kNone, Shown(0)},
           // 1.5 x 0,01: 2 cents; tax 0,32 cents, 0.
           {Sale("1.500", ".01", "16.00"), R::kNone, Shown(2)},
           // 0.5 x 0,01 = 0,5 cents, 1 each time: the third would leave -1.
           {TakeBack(".500", ".01", "16.00"), R::kNone, Shown(1)},
           {TakeBack(".500", ".01", "16.00"), R::kNone, Shown(0)},
           {TakeBack(".500", ".01", "16.00"), R::kBelowZero, Shown(0)},
           // A receipt of nothing is paid by any payment and closes.
           {Pay(".01"), R::kNone, Shown(0, 1)},
           {Close(), R::kNone, kClosed},
       }},
      {"discounts and surcharges on each base, each rounded on its own",
       ControlClass::KR40,
       {
           {Open(), R::kNone, Shown(0)},
           // 2 x 4,75 = 9,50 at 16 %: tax 1,52, 11,02.
           {Sale("2.000", "4.75", "16.00"), R::kNone, Shown(1102)},
           // 2,10 at 8 %: tax 0,168, 0,17: 11,02 + 2,27.
           {Sale("1.000", "2.10", "8.00"), R::kNone, Shown(1329)},
           // 3 x 0,35 = 1,05 exempt.
           {Sale("3.000", ".35", "0.00"), R::kNone, Shown(1434)},
           {Subtotal(), R::kNone, Shown(1434)},
           // 5 % off: 9,50 - 0,475 (0,48) = 9,02, 2,10 - 0,105 (0,11) = 1,99, 1,05 - 0,0525
           // (0,05) = 1,00; taxes 1,4432 (1,44) and 0,1592 (0,16):
           // 9,02 + 1,44 + 1,99 + 0,16 + 1,00 = 13,61. Truncated: 9,03, 2,00, 1,00 and
           // 13,63; 5 % of the total 14,34 would give 13,62.
           {Percent("5.00000000"), R::kNone, Shown(1361)},
           // 2.5 % on: 9,02 + 0,2255 (0,23) = 9,25, 1,99 + 0,04975 (0,05) = 2,04, 1,00 +
           // 0,025 (0,03) = 1,03; taxes 1,48 and 0,1632 (0,16):
           // 9,25 + 1,48 + 2,04 + 0,16 + 1,03 = 13,96. Truncated: 9,24, 2,03, 1,02.
           {Percent("-2.50000000"), R::kNone, Shown(1396)},
           {Pay("10.00"), R::kNone, Shown(1396, 1000)},
           {Pay("3.96"), R::kNone, Shown(1396, 1396)},
           {Close(), R::kNone, kClosed},
       }},
      {"no discount or surcharge while every base is zero",
       ControlClass::KR40,
       {
           {Open(), R::kNone, Shown(0)},
           {Sale("1.000", "1.00", "16.00"), R::kNone, Shown(116)},
           {TakeBack("1.000", "1.00", "16.00"), R::kNone, Shown(0)},
           {Percent("10.00000000"), R::kNothingToAdjust, Shown(0)},
           {Percent("-10.00000000"), R::kNothingToAdjust, Shown(0)},
           // A base of one cent takes a discount that takes nothing from it (0,1 cents).
           {Sale("1.000", ".01", "16.00"), R::kNone, Shown(1)},
           {Percent("10.00000000"), R::kNone, Shown(1)},
           {Pay(".01"), R::kNone, Shown(1, 1)},
           {Close(), R::kNone, kClosed},
       }},
      {"each command in its place in the receipt",
       ControlClass::KR40,
       {
           {Open(), R::kNone, Shown(0)},
           {Open(), R::kOutOfOrder, Shown(0)},
           // Nothing sold yet: no payment, discount or closing.
           {Pay("1.00"), R::kOutOfOrder, Shown(0)},
           {Percent("10.00000000"), R::kOutOfOrder, Shown(0)},
           {Close(), R::kOutOfOrder, Shown(0)},
           {Subtotal(), R::kNone, Shown(0)},
           {Sale("1.000", "1.00", "16.00"), R::kNone, Shown(116)},
           {Close(), R::kNotPaid, Shown(116)},
           {Pay(".50"), R::kNone, Shown(116, 50)},
           // Once something is paid: no item, comment or discount; the subtotal still.
           {Sale("1.000", "1.00", "16.00"), R::kOutOfOrder, Shown(116, 50)},
           {Comment(), R::kOutOfOrder, Shown(116, 50)},
           {Percent("10.00000000"), R::kOutOfOrder, Shown(116, 50)},
           {Subtotal(), R::kNone, Shown(116, 50)},
           {Close(), R::kNotPaid, Shown(116, 50)},
           {Pay(".66"), R::kNone, Shown(116, 116)},
           {Close(), R::kNone, kClosed},
           // No receipt open.
           {Pay("1.00"), R::kOutOfOrder, kClosed},
           {Sale("1.000", "1.00", "16.00"), R::kOutOfOrder, kClosed},
           {Subtotal(), R::kOutOfOrder, kClosed},
           {Close(), R::kOutOfOrder, kClosed},
       }},
      {"the printer's largest amount, 10^13 cents",
       ControlClass::KR40,
       {
           {Open(), R::kNone, Shown(0)},
           // 10000 x 10.000.000,00 exempt: 10^11, the largest total there is.
           {Sale("10000.000", "10000000.00", "0.00"), R::kNone, Shown(10'000'000'000'000)},
           {Sale("1.000", ".01", "0.00"), R::kBeyondMaximum, Shown(10'000'000'000'000)},
           // The largest payment the member's field takes, then one cent.
           {Pay("99999999999.99"), R::kNone, Shown(10'000'000'000'000, 9'999'999'999'999)},
           {Pay(".01"), R::kNone, Shown(10'000'000'000'000, 10'000'000'000'000)},
           {Close(), R::kNone, kClosed},
       }},
      {"the largest amount holds the taxes too",
       ControlClass::KR40,
       {
           {Open(), R::kNone, Shown(0)},
           // 9 x 10^12 cents at 16 %: 10,44 x 10^12 with its tax.
           {Sale("10000.000", "9000000.00", "16.00"), R::kBeyondMaximum, Shown(0)},
           // 8 x 10^12 and its tax, 1,28 x 10^12.
           {Sale("10000.000", "8000000.00", "16.00"), R::kNone, Shown(9'280'000'000'000)},
           {Pay("92800000000.00"), R::kNone, Shown(9'280'000'000'000, 9'280'000'000'000)},
           {Close(), R::kNone, kClosed},
       }},
      {"a surcharge past the largest amount",
       ControlClass::KR40,
       {
           {Open(), R::kNone, Shown(0)},
           {Sale("10000.000", "5000000.00", "0.00"), R::kNone, Shown(5'000'000'000'000)},
           // 100 % on: exactly the largest amount.
           {Percent("-100.00000000"), R::kNone, Shown(10'000'000'000'000)},
           // 0.01 % more would add 10^9 cents.
           {Percent("-.01000000"), R::kBeyondMaximum, Shown(10'000'000'000'000)},
           {Percent("50.00000000"), R::kNone, Shown(5'000'000'000'000)},
           {Pay("50000000000.00"), R::kNone, Shown(5'000'000'000'000, 5'000'000'000'000)},
           {Close(), R::kNone, kClosed},
       }},
      {"VS90: the rest paid in cash by TotalizarCF",
       ControlClass::VS90,
       {
           {Open(), R::kNone, Shown(0)},
           {CashRest(), R::kOutOfOrder, Shown(0)},  // nothing sold
           // 10,00 at 16 %: 11,60; 10 % off: 9,00 and 1,44.
           {Sale("1.000", "10.00", "16.00"), R::kNone, Shown(1160)},
           {SlipPercent("10.00000000"), R::kNone, Shown(1044)},
           {Pay("5.00"), R::kNone, Shown(1044, 500)},
           {CashRest(), R::kNone, kClosed},
           // Nothing paid before it: 2 x 0,99 = 1,98 at 8 %, tax 0,1584 (0,16).
           {Open(), R::kNone, Shown(0)},
           {Sale("2.000", ".99", "8.00"), R::kNone, Shown(214)},
           {CashRest(), R::kNone, kClosed},
       }},
      {"payments beyond twice the largest amount (a printer of 10,00)",
       ControlClass::KR40,
       {
           {Open(), R::kNone, Shown(0)},
           {Sale("1.000", "10.00", "0.00"), R::kNone, Shown(1000)},
           {Sale("1.000", ".01", "0.00"), R::kBeyondMaximum, Shown(1000)},
           {Pay("9.99"), R::kNone, Shown(1000, 999)},
           // 9,99 + 10,02 = 20,01: beyond 20,00.
           {Pay("10.02"), R::kPaidBeyondMaximum, Shown(1000, 999)},
           {Pay("10.01"), R::kNone, Shown(1000, 2000)},
           {Close(), R::kNone, kClosed},
       },
       1000},
  };
  return cases;
}

TEST(ReceiptFiguresTest, TheFiguresAfterEachCommandAsWorkedOutByHand) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    ReceiptTally tally(c.max_amount);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const Row& row = c.rows[i];
      SCOPED_TRACE("row " + std::to_string(i) + ": " + row.step.member);
      EXPECT_EQ(tally.Take(row.step), row.refusal);
      const ReceiptFigures f = tally.Figures();
      EXPECT_EQ(f.open, row.after.open);
      EXPECT_EQ(f.to_pay, row.after.to_pay);
      EXPECT_EQ(f.paid, row.after.paid);
    }
  }
}

// FiguresAfter is the tally's figures after the first steps of a plan, none once a step
// among them is one the printer refuses or no command of a receipt.
TEST(ReceiptFiguresTest, FiguresAfterTheFirstStepsOfAPlan) {
  const std::vector<Step> plan = {Open(), Sale("2.000", "1.25", "16.00"), Comment(), Pay("10.00"),
                                  Close()};
  EXPECT_EQ(FiguresAfter(plan, 0), kClosed);
  EXPECT_EQ(FiguresAfter(plan, 1), Shown(0));
  EXPECT_EQ(FiguresAfter(plan, 2), Shown(290));
  EXPECT_EQ(FiguresAfter(plan, 3), Shown(290));
  EXPECT_EQ(FiguresAfter(plan, 4), Shown(290, 1000));
  EXPECT_EQ(FiguresAfter(plan, 5), kClosed);
  EXPECT_EQ(FiguresAfter(plan, 99), kClosed);

  const std::vector<Step> refused = {Open(), Sale("1.000", "1.00", "16.00"),
                                     TakeBack("2.000", "1.00", "16.00")};
  EXPECT_EQ(FiguresAfter(refused, 2), Shown(116));
  EXPECT_EQ(FiguresAfter(refused, 3), std::nullopt);
  EXPECT_EQ(FiguresAfter({Open(), Sale("1.000", "1.00", "16.00")}, 2, 100), std::nullopt);
  for (const Step& unknown : {Step{"CancelaCF", {}}, Step{"Item", {"Bread", "0", "1", "1", "16"}},
                              Step{"Item", {"Bread", "0", "1.000", "1.00", "16.00", "2"}},
                              Step{"PagoCF", {"1,00"}}, Step{"DescuentopF", {"101.00000000"}}}) {
    EXPECT_EQ(FiguresAfter({Open(), Sale("1.000", "1.00", "16.00"), unknown}, 3), std::nullopt)
        << unknown.member;
  }
}

// The bit of the fiscal status word by which the printer says why it refused.
uint16_t BitOf(StepRefusal r) {
  switch (r) {
    case StepRefusal::kBelowZero:
    case StepRefusal::kBeyondMaximum:
    case StepRefusal::kPaidBeyondMaximum:
      return fiscal_bit::kOutOfRange;
    case StepRefusal::kNotPaid:
      return fiscal_bit::kNotPaid;
    default:
      return fiscal_bit::kWrongState;
  }
}

// A control of class C on an in-memory port whose printer is the virtual one.
template <class C>
struct OnTheVirtualPrinter : testing::Rig<C> {
  OnTheVirtualPrinter() {
    this->port().printer = [this](testing::MemoryPort& p, const Text& written) {
      const std::string body = written.substr(2, written.size() - 7);
      last = printer.Execute(body, kMorning);
      p.Schedule(std::chrono::milliseconds(5),
                 sim::Simulator::Frame(body, static_cast<unsigned char>(written[1]), last.fields));
    };
  }
  sim::FiscalPrinter printer;
  sim::Outcome last;
};

template <class C>
void RunOnTheVirtualPrinter(const Case& c) {
  OnTheVirtualPrinter<C> rig;
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const Row& row = c.rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " + row.step.member);
    RunMember(*rig, row.step);
    const bool refused = row.refusal != StepRefusal::kNone;
    EXPECT_EQ(rig.last.carried_out, !refused);
    if (refused) {
      const uint16_t word = static_cast<uint16_t>(std::stoul(rig.last.fields.at(1), nullptr, 16));
      EXPECT_EQ(word & 0x01FF, BitOf(row.refusal)) << rig.last.fields.at(1);
    }
    const sim::FiscalState& s = rig.printer.state();
    const bool open = s.document == sim::Document::kReceipt;
    EXPECT_EQ(open, row.after.open);
    EXPECT_EQ(open ? rig.printer.ReceiptTotals().total() : 0, row.after.to_pay);
    EXPECT_EQ(open ? s.receipt.paid : 0, row.after.paid);
  }
}

// Each receipt of the table through the members on the virtual printer: it refuses the
// commands the tally says it refuses, for the reason the tally gives, and shows the
// figures the tally shows after each command.
TEST(ReceiptFiguresTest, TheVirtualPrinterAgreesCommandByCommand) {
  for (const Case& c : Cases()) {
    if (c.max_amount != kDefaultMaxAmount) continue;
    SCOPED_TRACE(c.name);
    if (c.cls == ControlClass::KR40) {
      RunOnTheVirtualPrinter<KR40>(c);
    } else {
      RunOnTheVirtualPrinter<VS90>(c);
    }
  }
}

}  // namespace
}  // namespace fiscal::service
