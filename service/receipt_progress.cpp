/*
 * Works out from a job's journaled steps how far its receipt got, and what amounts belong to that
 * point. ProgressOf follows the planned calls through the repeats added while the job ran, giving
 * the plan, the number of steps carried out and the state of the next one. FiguresAfter replays
 * the first steps of a plan into open, to pay and paid. Both work on their arguments alone, and
 * return nothing when the rows or amounts do not fit.
 */
#include "service/receipt_progress.h"

#include <string>

#include "base/scaled_amount.h"
#include "link/exchange_outcome.h"

namespace fiscal::service {

namespace {

// The units of a member's amount text as the plan writes it (MemberAmount: "2.000",
// ".50", "-5.00000000"): exactly `scale` decimals.
std::optional<int64_t> MemberUnits(const std::string& text, int scale) {
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++at;
  const std::size_t point = text.find('.', at);
  if (point == std::string::npos || text.size() - point - 1 != static_cast<std::size_t>(scale) ||
      point - at > 13) {
    return std::nullopt;
  }
  // The point is skipped and the digits run together: "2.000" at scale 3 gives 2000, ".50" at
  // scale 2 gives 50.
  int64_t units = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (i == point) continue;
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    units = units * 10 + (text[i] - '0');
  }
  return negative ? -units : units;
}

bool IsClosing(const std::string& member) {
  return member == "CerrarCF" || member == "TotalizarCF";
}

bool SameStep(const StepRecord& a, const StepRecord& b) {
  return a.step.member == b.step.member && a.step.params == b.step.params;
}

// An outcome the link names when nothing was written.
bool NothingWritten(const std::optional<std::string>& outcome) {
  if (!outcome) return false;
  for (ExchangeOutcome o : {ExchangeOutcome::kPortUnavailable, ExchangeOutcome::kRequestTooLong,
                            ExchangeOutcome::kWriteFailed}) {
    if (*outcome == ExchangeOutcomeName(o)) return true;
  }
  return false;
}

enum class Went { kUnsent, kCarriedOut, kNotCarriedOut, kInDoubt };

// The order decides: a journaled result outranks the outcome, and `read`, keyed by step number, is
// asked only about a step that has a sequence but neither a result nor an outcome showing nothing
// was written.
Went WentOf(const StepRecord& s, const std::map<int, bool>& read) {
  if (!s.sequence) return Went::kUnsent;
  if (s.result) return *s.result ? Went::kCarriedOut : Went::kNotCarriedOut;
  if (NothingWritten(s.outcome)) return Went::kNotCarriedOut;
  const auto r = read.find(s.n);
  if (r != read.end()) return r->second ? Went::kCarriedOut : Went::kNotCarriedOut;
  return Went::kInDoubt;
}

}  // namespace

std::optional<ReceiptFigures> FiguresAfter(const std::vector<Step>& steps, std::size_t count) {
  bool open = false;
  std::map<int64_t, int64_t> bases;  // by rate in hundredths of a percent; 0 the exempt
  int64_t paid = 0;
  for (std::size_t i = 0; i < count && i < steps.size(); ++i) {
    const Step& s = steps[i];
    const std::string& m = s.member;
    if (m == "AbrirCF") {
      open = true;
    } else if (m == "ExtraItem" || m == "SubTotal") {
    } else if (m == "Item" && s.params.size() == 6) {
      const auto quantity = MemberUnits(s.params[2], 3);
      const auto price = MemberUnits(s.params[3], 2);
      const auto rate = MemberUnits(s.params[4], 2);
      if (!quantity || !price || !rate || *quantity <= 0 || *price < 0 || *rate < 0)
        return std::nullopt;
      // Thousandths times hundredths, divided by 1000, leaves hundredths: 2.000 at 1.50 is 2000 *
      // 150 / 1000 = 300.
      const int64_t amount = ScaledHalfAwayFromZero(*quantity, *price, 1000);
      int64_t& base = bases[*rate];
      base += s.params[5] == "1" ? -amount : amount;
      if (base < 0) return std::nullopt;  // refused by the printer
    } else if ((m == "DescuentopF" || m == "DescuentoCF") && s.params.size() == 1) {
      constexpr int64_t kWhole = 10'000'000'000;  // 100 % in units of 10^-8 percent
      const auto units = MemberUnits(s.params[0], 8);
      if (!units || *units == 0 || *units > kWhole || *units < -kWhole) return std::nullopt;
      // Rounded separately for each rate; a negative percentage raises the base. At 10 %,
      // 1'000'000'000 units, a base of 1000 loses 100.
      for (auto& [rate, base] : bases) base -= ScaledHalfAwayFromZero(base, *units, kWhole);
    } else if (m == "PagoCF" && s.params.size() == 1) {
      const auto amount = MemberUnits(s.params[0], 2);
      if (!amount || *amount <= 0) return std::nullopt;
      paid += *amount;
    } else if (IsClosing(m)) {
      open = false;
    } else {
      // An unknown member might change the amounts, so no figures are given.
      return std::nullopt;
    }
  }
  ReceiptFigures f;
  f.open = open;
  f.paid = open ? paid : 0;
  if (open) {
    // Tax is added once per rate, on the base left after discounts: 1000 at rate 2100 gives 1000 +
    // 210 = 1210.
    for (const auto& [rate, base] : bases)
      f.to_pay += base + ScaledHalfAwayFromZero(base, rate, 10000);
  }
  return f;
}

std::optional<ReceiptProgress> ProgressOf(const std::vector<StepRecord>& steps,
                                          const std::map<int, bool>& read) {
  // The snapshot's status read, then the plan from AbrirCF to its closing.
  if (steps.size() < 3 || steps[0].step.member != "StatusIF" || steps[1].step.member != "AbrirCF")
    return std::nullopt;
  ReceiptProgress p;
  std::size_t i = 1;
  for (; i < steps.size(); ++i) {
    p.planned.push_back(steps[i]);
    p.plan.push_back(steps[i].step);
    if (IsClosing(steps[i].step.member)) break;
  }
  // Without a closing, the plan's end cannot be told from the rows added after it.
  if (i == steps.size()) return std::nullopt;
  // What was added while it ran, status reads left out.
  std::vector<const StepRecord*> added;
  for (++i; i < steps.size(); ++i) {
    if (steps[i].step.member != "StatusIF") added.push_back(&steps[i]);
  }
  std::size_t next_added = 0;
  bool ended = false;
  // Stops at the first step not carried out. If AbrirCF succeeded and Item was refused, then
  // repeated with success, `done` is 2 and the repeat's row is the one kept in `carried`.
  for (std::size_t k = 0; k < p.planned.size() && !ended; ++k) {
    const StepRecord* attempt = &p.planned[k];
    while (true) {
      const Went went = WentOf(*attempt, read);
      if (went == Went::kCarriedOut) {
        p.carried.push_back(*attempt);
        ++p.done;
        break;
      }
      // A repeat counts only after a failed attempt and with the same member and parameters; any
      // other added row stays unused and makes the check below give up.
      if (went == Went::kNotCarriedOut && next_added < added.size() &&
          SameStep(*added[next_added], *attempt)) {
        attempt = added[next_added++];
        continue;
      }
      p.next = went == Went::kUnsent          ? ReceiptProgress::Next::kNotSent
               : went == Went::kNotCarriedOut ? ReceiptProgress::Next::kNotCarriedOut
                                              : ReceiptProgress::Next::kInDoubt;
      p.attempt = attempt->n;
      ended = true;
      break;
    }
  }
  // Nothing may have been sent after the step where it stopped.
  if (next_added != added.size()) return std::nullopt;
  // Steps run in order, so a later planned row with a sequence contradicts the stopping point.
  for (std::size_t k = p.done + 1; k < p.planned.size(); ++k) {
    if (p.planned[k].sequence) return std::nullopt;
  }
  return p;
}

}  // namespace fiscal::service
