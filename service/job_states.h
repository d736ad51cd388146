#pragma once
// A job's life: its states, and every change of state as one row of one table
// (job_states.cpp), with the answer the change gives.
//
//   receive ──► queued ──── not_started, abandon_queued ─────────────────────► not_sent
//                ▲  │                                                           │
//                │  │ start                                                     │
//        requeue │  ▼                                                           │
//                │ printing ──── print ─────────────────────────────────────► printed
//                │  │  ▲   ├──── refuse, refuse_as_asked, find_nothing ─────► refused
//                │  │  │   ├──── void ──────────────────────────────────────► voided
//                │  │  │   ├──── unreachable ───────────────────────────────► not_sent
//                │  │  │   └──── lose_answer, abandon_printing ─────────────► in_doubt
//   wait_for_printer │  │ end_wait                                                │
//                │  ▼  │                                                          │
//                │ waiting_for_printer ── stop_waiting, abandon_waiting ───► in_doubt
//                │                                                              │
//                └──────────────────────────────────── not_sent                 │
//                                                                               ▼
//   in_doubt ──── settle_printed, person_printed ─────────────────────────► printed
//            ├─── settle_voided ──────────────────────────────────────────► voided
//            ├─── settle_not_sent, person_not_printed ────────────────────► not_sent
//            └─── resume (its receipt open on the printer goes on) ───────► printing
//
// A job is written into the journal by `receive` and changes state only by a row of
// the table, and only from that row's state (the journal's one writer of the state,
// Journal::Apply, updates WHERE state = from): a change asked of a job in another state
// is refused, logged and counted, never written over it. What ends a job also gives its
// answer: the HTTP status, and for a refusal the problem type (service/problem.h), with
// the type's one title:
//
//   print, settle_printed, person_printed     200
//   refuse                                    409 refused       The printer refused the job
//   refuse_as_asked                           422 refused       The printer refused the job
//   find_nothing                              404 not-found     Not found
//   void, settle_voided                       409 voided        The document was cancelled
//   unreachable, not_started, abandon_queued,
//   settle_not_sent, person_not_printed       503 not-sent      Nothing was printed
//   lose_answer, stop_waiting, abandon_printing,
//   abandon_waiting                           502 in-doubt      What the printer did is not known
//
// The final states are printed, refused, voided and not_sent; in_doubt is final until the
// printer's counters or a person settle it; not_sent goes again when its key comes again.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "service/problem.h"

namespace fiscal::service {

enum class JobState {
  kQueued,             // received, waiting for its printer
  kPrinting,           // its printer is on it
  kWaitingForPrinter,  // part-way, the printer out of paper or its cover open: it goes on
                       // when the condition clears, or is cancelled past the wait allowed
  kPrinted,            // done as asked
  kRefused,            // the printer refused before anything of it was printed
  kVoided,             // refused part-way: cancelled on the printer
  kNotSent,            // nothing was printed; the same key may be sent again
  kInDoubt,            // written without an answer: what the printer did is not known
};

// Every state, in the order above.
inline constexpr JobState kJobStates[] = {
    JobState::kQueued,  JobState::kPrinting, JobState::kWaitingForPrinter, JobState::kPrinted,
    JobState::kRefused, JobState::kVoided,   JobState::kNotSent,           JobState::kInDoubt,
};

// "queued", "printing", "waiting_for_printer", ...: as the journal and the API write it.
const char* JobStateName(JobState state);
std::optional<JobState> JobStateNamed(const std::string& name);
// True once the job has its answer (in doubt included): no worker is on it.
bool IsFinished(JobState state);

enum class Transition {
  kReceive,           // (new) → queued: the request is journaled
  kStart,             // queued → printing: its printer's worker takes it
  kWaitForPrinter,    // printing → waiting_for_printer: out of paper or the cover open
  kEndWait,           // waiting_for_printer → printing: the condition cleared, or the
                      //   wait ran out and the document is to be cancelled
  kPrint,             // printing → printed
  kRefuse,            // printing → refused: for the printer's state (409)
  kRefuseAsAsked,     // printing → refused: for what was asked (422)
  kFindNothing,       // printing → refused: a read of what the printer does not hold (404)
  kVoid,              // printing → voided: refused part-way, the document cancelled
  kUnreachable,       // printing → not_sent: nothing reached the printer
  kLoseAnswer,        // printing → in_doubt: written, and no answer came
  kStopWaiting,       // waiting_for_printer → in_doubt: the service stopped meanwhile
  kNotStarted,        // queued → not_sent: the service stopping, or a job in doubt before
                      //   it that the printer could not settle
  kAbandonQueued,     // queued → not_sent: found so at the start
  kAbandonPrinting,   // printing → in_doubt: found so at the start
  kAbandonWaiting,    // waiting_for_printer → in_doubt: found so at the start
  kSettlePrinted,     // in_doubt → printed: the printer's counters tell
  kSettleVoided,      // in_doubt → voided: the printer's counters tell
  kSettleNotSent,     // in_doubt → not_sent: the printer's counters tell
  kResume,            // in_doubt → printing: its receipt, found open, goes on
  kPersonPrinted,     // in_doubt → printed: a person who saw the paper
  kPersonNotPrinted,  // in_doubt → not_sent: a person who saw the paper
  kRequeue,           // not_sent → queued: its key came again
};

struct TransitionRow {
  Transition transition;
  std::optional<JobState> from;  // none: the job is new
  JobState to;
  const char* name;
  int status;                          // the answer's HTTP status; 0 while the job goes on
  std::optional<ProblemType> problem;  // the answer's problem type; none but for refusals
};

const TransitionRow& RowOf(Transition transition);
// Every row, in the order above.
const TransitionRow* TransitionsBegin();
const TransitionRow* TransitionsEnd();

// How a job ended, as the API answers it.
struct JobOutcome {
  JobState state = JobState::kNotSent;
  int http_status = 503;
  nlohmann::json body;  // a job object, or a problem body
  bool problem = false;
};

// The answer of a job changed by `transition`: the job's `members` (job, key, printer,
// kind and what the printer answered) with its new state, and, for a refusal, the
// problem's type, title and status with `detail`.
JobOutcome OutcomeOf(Transition transition, nlohmann::json members, const std::string& detail = "");

}  // namespace fiscal::service
