/*
 * Replays a receipt's commands in integer cents and tells, for each, whether it is taken or why it
 * is refused. Take() checks a step against the receipt's stage, then changes the bases, the
 * payments and the stage; Total() and Tax() are worked afresh from the bases at each call, so no
 * running total has to be kept in step. FiguresAfter() feeds a list of steps through a new tally
 * and stops at the first refusal.
 */
#include "service/receipt_figures.h"

#include <string>

#include "base/scaled_amount.h"

namespace fiscal::service {

namespace {

// 100 % in the units of a percentage member's text: 10^-8 percent.
constexpr int64_t kWholePercent = 10'000'000'000;

// The units of a member's amount text as the plan writes it (MemberAmount: "2.000",
// ".50", "-5.00000000"): exactly `scale` decimals.
std::optional<int64_t> MemberUnits(const std::string& text, int scale) {
  // Drops the point and reads the digits as one whole number: "2.000" at scale 3 gives 2000, ".50"
  // at scale 2 gives 50. A wrong number of decimals is refused, not rounded.
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++at;
  const std::size_t point = text.find('.', at);
  if (point == std::string::npos || text.size() - point - 1 != static_cast<std::size_t>(scale) ||
      point - at > 13) {
    return std::nullopt;
  }
  int64_t units = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    // Only the first point is skipped; a second one, a plus sign or a space fails the digit check
    // below.
    if (i == point) continue;
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    units = units * 10 + (text[i] - '0');
  }
  return negative ? -units : units;
}

}  // namespace

bool ReceiptTally::Selling() const {
  return stage_ == Stage::kOpen || stage_ == Stage::kItems || stage_ == Stage::kSubtotal;
}

int64_t ReceiptTally::Total() const {
  int64_t total = 0;
  for (const auto& [rate, base] : bases_) total += base + Tax(rate);
  return total;
}

// The rate is in hundredths of a percent, hence the divisor: a base of 1000 cents at rate 1600
// (16.00 %) gives 1000 * 1600 / 10000 = 160 cents.
int64_t ReceiptTally::Tax(int64_t rate) const {
  return ScaledHalfAwayFromZero(Base(rate), rate, 10000);
}

// Uses find, not operator[], so that asking for a rate never sold at adds no entry to the map.
int64_t ReceiptTally::Base(int64_t rate) const {
  const auto it = bases_.find(rate);
  return it == bases_.end() ? 0 : it->second;
}

ReceiptFigures ReceiptTally::Figures() const {
  ReceiptFigures f;
  f.open = open();
  if (f.open) {
    f.to_pay = Total();
    f.paid = paid_;
  }
  return f;
}

// Each command's refusals in the order the printer looks for them: its fields, then
// whether the receipt's stage allows it, then its amounts.
StepRefusal ReceiptTally::Take(const Step& s) {
  const std::string& m = s.member;
  const std::vector<std::string>& p = s.params;
  if (m == "AbrirCF") {
    if (p.size() != 7) return StepRefusal::kUnknownStep;
    if (open()) return StepRefusal::kOutOfOrder;
    *this = ReceiptTally(max_amount_);
    // Must follow the assignment above, which wipes bases, payments and item count and sets the
    // stage back to kClosed.
    stage_ = Stage::kOpen;
    return StepRefusal::kNone;
  }
  if (m == "Item") {
    if (p.size() != 6) return StepRefusal::kUnknownStep;
    const auto quantity = MemberUnits(p[2], 3);
    const auto price = MemberUnits(p[3], 2);
    const auto rate = MemberUnits(p[4], 2);
    if (!quantity || !price || !rate || *quantity <= 0 || *price < 0 || *rate < 0 ||
        (p[5] != "0" && p[5] != "1")) {
      return StepRefusal::kUnknownStep;
    }
    if (!Selling()) return StepRefusal::kOutOfOrder;
    // Thousandths times cents, so divided by 1000: 1.500 at 3.33 is 1500 * 333 / 1000 = 499.5,
    // rounded to 500 cents.
    const int64_t amount = ScaledHalfAwayFromZero(*quantity, *price, 1000);
    const int64_t before = Base(*rate);
    const int64_t after = p[5] == "1" ? before - amount : before + amount;
    if (after < 0) return StepRefusal::kBelowZero;
    // Written before the check because Total() reads bases_; when the total passes the maximum,
    // the old base is put back.
    bases_[*rate] = after;
    if (Total() > max_amount_) {
      bases_[*rate] = before;
      return StepRefusal::kBeyondMaximum;
    }
    ++items_;
    stage_ = Stage::kItems;
    return StepRefusal::kNone;
  }
  if (m == "ExtraItem") {
    if (p.size() != 2) return StepRefusal::kUnknownStep;
    return Selling() ? StepRefusal::kNone : StepRefusal::kOutOfOrder;
  }
  if (m == "SubTotal") {
    if (!p.empty()) return StepRefusal::kUnknownStep;
    if (!open()) return StepRefusal::kOutOfOrder;
    // Once a payment is made the stage stays as it is, so a subtotal between payments does not
    // open the receipt to items again.
    if (stage_ == Stage::kOpen || stage_ == Stage::kItems) stage_ = Stage::kSubtotal;
    return StepRefusal::kNone;
  }
  if (m == "DescuentopF" || m == "DescuentoCF") {
    if (p.size() != 1) return StepRefusal::kUnknownStep;
    const auto units = MemberUnits(p[0], 8);  // negative: a surcharge
    if (!units || *units == 0 || *units > kWholePercent || *units < -kWholePercent)
      return StepRefusal::kUnknownStep;
    // The item count is checked as well as the stage, since a subtotal right after AbrirCF reaches
    // kSubtotal with nothing sold.
    if (items_ == 0 || (stage_ != Stage::kItems && stage_ != Stage::kSubtotal))
      return StepRefusal::kOutOfOrder;
    // Every base may change before the total can be checked, so the whole map is kept for putting
    // back. For 5 %, units are 500000000 and a base of 1000 loses 50; for -5 % it gains 50.
    const std::map<int64_t, int64_t> before = bases_;
    bool any = false;
    for (auto& [rate, base] : bases_) {
      any = any || base != 0;
      base -= ScaledHalfAwayFromZero(base, *units, kWholePercent);
    }
    // With every base zero the loop subtracted only zeros, so there is nothing to restore here.
    if (!any) return StepRefusal::kNothingToAdjust;
    if (Total() > max_amount_) {
      bases_ = before;
      return StepRefusal::kBeyondMaximum;
    }
    return StepRefusal::kNone;
  }
  if (m == "PagoCF") {
    if (p.size() != 1) return StepRefusal::kUnknownStep;
    const auto amount = MemberUnits(p[0], 2);
    if (!amount || *amount <= 0) return StepRefusal::kUnknownStep;
    // Checked ahead of the general stage test, so that a payment too many gets its own reason.
    if (stage_ == Stage::kPaid) return StepRefusal::kPaidInFull;
    if (!open() || items_ == 0) return StepRefusal::kOutOfOrder;
    if (paid_ + *amount > 2 * max_amount_) return StepRefusal::kPaidBeyondMaximum;
    paid_ += *amount;
    // The last payment may exceed the total: 500 paid on 480 still gives kPaid.
    stage_ = paid_ >= Total() ? Stage::kPaid : Stage::kPayment;
    return StepRefusal::kNone;
  }
  if (m == "CerrarCF" || m == "TotalizarCF") {
    if (!p.empty()) return StepRefusal::kUnknownStep;
    if (!open() || items_ == 0) return StepRefusal::kOutOfOrder;
    // TotalizarCF pays what is left in cash; CerrarCF needs it paid.
    if (m == "CerrarCF" && stage_ != Stage::kPaid) return StepRefusal::kNotPaid;
    *this = ReceiptTally(max_amount_);
    return StepRefusal::kNone;
  }
  return StepRefusal::kUnknownStep;
}

std::optional<ReceiptFigures> FiguresAfter(const std::vector<Step>& steps, std::size_t count,
                                           int64_t max_amount) {
  ReceiptTally tally(max_amount);
  // A count beyond the list is cut to its size; a count of 0 gives the figures of a closed
  // receipt.
  for (std::size_t i = 0; i < count && i < steps.size(); ++i) {
    if (tally.Take(steps[i]) != StepRefusal::kNone) return std::nullopt;
  }
  return tally.Figures();
}

std::optional<ReceiptFigures> FiguresAfter(const std::vector<Step>& steps, std::size_t count) {
  return FiguresAfter(steps, count, kDefaultMaxAmount);
}

}  // namespace fiscal::service
