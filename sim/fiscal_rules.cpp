/*
 * Answers questions about a FiscalState and makes its changes, holding nothing itself, so callers
 * ask first and change afterwards. StartReceipt wipes the receipt and opens the day if needed, Pay
 * moves the stage on, and FinishReceipt or CancelReceipt returns to no document. CloseDay then
 * files the day's tallies. The changing functions check no preconditions: NumbersLeft, for one,
 * must be asked before StartReceipt.
 */
#include "sim/fiscal_rules.h"

#include "base/scaled_amount.h"

namespace fiscal::sim {

int64_t Totals::bases() const {
  int64_t sum = exempt;
  for (int64_t b : base) sum += b;
  return sum;
}

int64_t Totals::taxes() const {
  int64_t sum = 0;
  for (int64_t t : tax) sum += t;
  return sum;
}

Totals& Totals::operator+=(const Totals& other) {
  exempt += other.exempt;
  for (int g = 0; g < kRateGroups; ++g) {
    base[g] += other.base[g];
    tax[g] += other.tax[g];
  }
  return *this;
}

bool InFiscal(const FiscalState& s) {
  return s.document == Document::kReceipt || s.document == Document::kCreditNote;
}

bool Selling(const FiscalState& s) {
  // The first payment ends selling, even a partial one, because kPayment is not among these
  // stages.
  return InFiscal(s) && (s.receipt.stage == Stage::kOpen || s.receipt.stage == Stage::kItems ||
                         s.receipt.stage == Stage::kSubtotal);
}

bool Discountable(const FiscalState& s) {
  return InFiscal(s) && s.receipt.items > 0 &&
         (s.receipt.stage == Stage::kItems || s.receipt.stage == Stage::kSubtotal);
}

bool ClosingDue(const FiscalState& s, WallSeconds now) {
  return s.day.opened != 0 && now - s.day.opened >= kDaySeconds;
}

int MemoryLeft(const FiscalState& s) {
  return s.memory_size - static_cast<int>(s.closings.size());
}

bool DrawerOpen(WallSeconds opened, WallSeconds now) {
  // A negative time, the printer's initial -1, means the drawer was never opened.
  return opened >= 0 && now - opened < kDrawerSeconds;
}

uint16_t CannotPrint(const Conditions& c, Station station) {
  if (c.mechanical_error || c.cover_open) return fiscal_bit::kWrongState;
  if (station == Station::kRoll && c.paper_out) return fiscal_bit::kWrongState;
  return 0;
}

int GroupOf(const FiscalState& s, int64_t rate) {
  // Tested before the loop, so a group programmed with rate 0 is never returned.
  if (rate == 0) return kExemptGroup;
  for (int g = 0; g < kRateGroups; ++g) {
    if (s.rates[g] == rate) return g;
  }
  return kNoGroup;
}

Totals ReceiptTotals(const FiscalState& s) {
  Totals totals = s.receipt.totals;
  for (int g = 0; g < kRateGroups; ++g) {
    // Rounds once per group, not per item: two 3-cent items at 1600 give 6 * 1600 / 10000 = 0.96,
    // so 1 cent, where separate rounding would give 0.
    totals.tax[g] = ScaledHalfAwayFromZero(totals.base[g], s.rates[g], 10000);
  }
  return totals;
}

void CountUp(int& count) {
  if (count < kMaxCount) ++count;
}

bool NumbersLeft(const FiscalState& s, bool credit) {
  return (credit ? s.last_credit_note : s.last_receipt) < kMaxCount;
}

int StartReceipt(FiscalState& s, bool credit, WallSeconds now) {
  const int number = credit ? ++s.last_credit_note : ++s.last_receipt;
  s.document = credit ? Document::kCreditNote : Document::kReceipt;
  s.receipt = OpenReceipt{};
  s.receipt.number = number;
  if (s.day.opened == 0) s.day.opened = now;
  if (!credit) {
    if (s.day.first_receipt == 0) s.day.first_receipt = number;
    s.day.last_receipt = number;
  }
  return number;
}

void Pay(FiscalState& s, int64_t amount) {
  s.receipt.paid += amount;
  // With a total of 1160, paying 1000 gives kPayment; 200 more makes 1200 and kPaid, the excess
  // staying in paid.
  s.receipt.stage = s.receipt.paid >= ReceiptTotals(s).total() ? Stage::kPaid : Stage::kPayment;
}

void FinishReceipt(FiscalState& s, const Totals& totals) {
  if (s.document == Document::kCreditNote) {
    CountUp(s.day.credit_notes);
    s.day.credits += totals;
  } else {
    CountUp(s.day.receipts);
    s.day.sales += totals;
  }
  s.document = Document::kNone;
  s.receipt = OpenReceipt{};
}

// The number stays used and the day stays open; no amounts reach the day's totals.
void CancelReceipt(FiscalState& s) {
  CountUp(s.day.cancelled);
  s.document = Document::kNone;
  s.receipt = OpenReceipt{};
}

void CloseDay(FiscalState& s, WallSeconds now) {
  const int number = static_cast<int>(s.closings.size()) + 1;
  // Rates are stored with the day, so later reprogramming leaves this record unchanged.
  s.closings.push_back({number, now, s.rates, s.day});
  s.day = DayTotals{};
}

}  // namespace fiscal::sim
