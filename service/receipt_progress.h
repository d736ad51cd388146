#pragma once
// How far a fiscal receipt came, from the journal: what recovery needs, beside the figures
// the receipt shows on the printer after each of its steps (service/receipt_figures.h), to
// go on with a receipt found open rather than cancel it.
//
// The journal holds the receipt's steps as planned (after the status read of its snapshot:
// AbrirCF to the closing) and, after them, what was added while it ran: status reads, each
// command sent again (after a refusal for paper or the cover, or by a recovery that found
// it not carried out) and cancels. Each planned step's attempts are its planned row and
// then the copies of it added in turn; one attempt is carried out (answered and taken),
// not carried out (refused, or nothing written, or read so by a recovery from the
// printer's figures), written without an answer (in doubt), or never sent. The worker is
// sequential: at most one attempt is in doubt and nothing follows it.
#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "service/journal.h"
#include "service/receipt_figures.h"

namespace fiscal::service {

struct ReceiptProgress {
  enum class Next {
    kNotSent,        // the step `done` was never sent
    kNotCarriedOut,  // its last attempt was not carried out: it goes again
    kInDoubt,        // its last attempt was written without an answer
  };
  std::vector<Step> plan;           // the receipt's steps as planned
  std::vector<StepRecord> planned;  // their rows in the journal
  std::size_t done = 0;             // planned steps carried out, from the first
  Next next = Next::kNotSent;       // of the step `done`, when there is one
  int attempt = 0;                  // the row of the step `done`'s last attempt
  // Of each step carried out, the row of the attempt that was (its reply, if answered).
  std::vector<StepRecord> carried;
};

// How far the receipt whose journal rows are `steps` came, `read` holding what recoveries
// read of attempts in doubt (row: carried out); none where the rows do not read as a
// receipt run by this worker (a cancel among them, an attempt after one in doubt, ...).
// Every step carried out, the closing too, is `done` equal to the plan's size.
std::optional<ReceiptProgress> ProgressOf(const std::vector<StepRecord>& steps,
                                          const std::map<int, bool>& read);

}  // namespace fiscal::service
