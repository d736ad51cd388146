/*
 * Works out from a receipt's journal rows how many planned steps were carried out and how the
 * first one that was not stands. ProgressOf() splits the rows into the plan, up to its closing,
 * and what was added later, then walks the plan, using up added copies as further attempts.
 * WentOf() judges each attempt. Rows that this walk cannot account for in full give no progress at
 * all.
 */
#include "service/receipt_progress.h"

#include <string>

#include "link/exchange_outcome.h"

namespace fiscal::service {

namespace {

bool IsClosing(const std::string& member) {
  return member == "CerrarCF" || member == "TotalizarCF";
}

// Row numbers are left out of the comparison, since a step sent again has a row of its own.
bool SameStep(const StepRecord& a, const StepRecord& b) {
  return a.step.member == b.step.member && a.step.params == b.step.params;
}

// An outcome the link names when nothing was written.
bool NothingWritten(const std::optional<std::string>& outcome) {
  // A missing outcome proves nothing about the line, so it does not count as nothing written.
  if (!outcome) return false;
  for (ExchangeOutcome o : {ExchangeOutcome::kPortUnavailable, ExchangeOutcome::kRequestTooLong,
                            ExchangeOutcome::kWriteFailed}) {
    if (*outcome == ExchangeOutcomeName(o)) return true;
  }
  return false;
}

enum class Went { kUnsent, kCarriedOut, kNotCarriedOut, kInDoubt };

// The order is the weight of the evidence: the journal's own result or outcome comes before what a
// recovery read, and a sent attempt with none of these is in doubt.
Went WentOf(const StepRecord& s, const std::map<int, bool>& read) {
  if (!s.sequence) return Went::kUnsent;
  if (s.result) return *s.result ? Went::kCarriedOut : Went::kNotCarriedOut;
  if (NothingWritten(s.outcome)) return Went::kNotCarriedOut;
  const auto r = read.find(s.n);
  if (r != read.end()) return r->second ? Went::kCarriedOut : Went::kNotCarriedOut;
  return Went::kInDoubt;
}

}  // namespace

std::optional<ReceiptProgress> ProgressOf(const std::vector<StepRecord>& steps,
                                          const std::map<int, bool>& read) {
  // The snapshot's status read, where the printer was asked for it (not where the
  // counters were reckoned), then the plan from AbrirCF to its closing.
  const std::size_t first = !steps.empty() && steps[0].step.member == "StatusIF" ? 1 : 0;
  if (steps.size() < first + 2 || steps[first].step.member != "AbrirCF") return std::nullopt;
  ReceiptProgress p;
  std::size_t i = first;
  for (; i < steps.size(); ++i) {
    p.planned.push_back(steps[i]);
    p.plan.push_back(steps[i].step);
    if (IsClosing(steps[i].step.member)) break;
  }
  if (i == steps.size()) return std::nullopt;
  // What was added while it ran, status reads left out.
  std::vector<const StepRecord*> added;
  // The increment steps over the closing, where the loop above stopped.
  for (++i; i < steps.size(); ++i) {
    if (steps[i].step.member != "StatusIF") added.push_back(&steps[i]);
  }
  std::size_t next_added = 0;
  bool ended = false;
  for (std::size_t k = 0; k < p.planned.size() && !ended; ++k) {
    const StepRecord* attempt = &p.planned[k];
    while (true) {
      const Went went = WentOf(*attempt, read);
      if (went == Went::kCarriedOut) {
        p.carried.push_back(*attempt);
        ++p.done;
        break;
      }
      // Only an attempt not carried out may use up the next added row, and only if that row
      // repeats the same step. If Item is refused and its copy is then taken, the copy goes into
      // `carried` and the walk moves on to the next planned step.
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
  // A later planned step that has a sequence was sent although the walk stopped before it, so the
  // rows contradict each other. With every step done the loop has nothing to check.
  for (std::size_t k = p.done + 1; k < p.planned.size(); ++k) {
    if (p.planned[k].sequence) return std::nullopt;
  }
  return p;
}

}  // namespace fiscal::service
