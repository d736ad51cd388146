#pragma once
// What became of a job in doubt, on the printer's worker thread.
//
// A job in doubt is settled from the printer's own counters, never by running it again
// and never by a guess: at the worker's start (jobs the last run left printing are in
// doubt by then), before the printer's next job (once another receipt has printed, the
// counters no longer tell what became of an earlier one) and whenever its key comes
// again, the worker reads the status request through the printer's profile and compares
// it with the job's snapshot and steps (Settle). A receipt found open under the job's
// number goes on where the printer's figures (amount to pay, paid) tell which of its
// steps were carried out (service/receipt_progress.h), from the journal's rows as an
// ordinary run does (JobRun::GoOn); where they cannot tell, it is cancelled. What the
// counters cannot tell stays in doubt until they can, or until a person who looked at
// the paper says (SettleByPerson).
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "service/config.h"
#include "service/job_log.h"
#include "service/job_run.h"
#include "service/job_states.h"
#include "service/journal.h"
#include "service/journaled_step.h"

namespace fiscal::service {

// A person's decision on a job in doubt, once they looked at the paper.
struct PersonDecision {
  bool printed = false;
  std::string by;    // their name
  std::string peer;  // the address the decision came from
  // The number and total printed on the receipt (a receipt or credit note decided
  // printed; the total only where the service cannot work it out).
  std::optional<std::string> number;
  std::optional<std::string> total;
};

class Recovery {
 public:
  Recovery(const PrinterConfig& config, Journal& journal, StepRunner& runner, JobRun& run,
           JobLog* log);

  // The printer's jobs in doubt, settled before its next job: one more, or the way `job`
  // ended (a job no longer in doubt leaves the list).
  void Remember(int64_t job) { doubts_.insert(job); }
  void Ended(int64_t job, JobState state);

  // Settles the job `job` if it is in doubt and the printer can tell what became of it:
  // its outcome then, or the job's answer as it stands.
  //   nothing of the plan was written              not sent (the key may come again)
  //   receipt: a receipt numbered last+1 is open    it goes on where the printer's figures
  //                                                 tell (GoOn); otherwise cancelled: voided
  //            none open, last+1 given out and the closed count up by one: printed
  //            none open, last+1 given out, the closed count as it was: voided
  //            none open, nothing given out         not sent
  //   closing: the last closing's number up by one  printed; as it was: not sent
  // Anything else (a closing between, another document, a counter the profile does not
  // map, no answer) leaves the job in doubt: never a guess.
  JobOutcome Settle(int64_t job);
  // Settles the printer's jobs in doubt the printer can tell about now; those it cannot
  // stay. False when the printer did not answer the status request of one of them: the
  // next job is then not sent, so that the printer coming back in its middle cannot move
  // the counters past what tells of the one in doubt.
  bool SettleBeforeNext();
  // A person's decision on the job in doubt `job`: the job ends printed (200 from then on)
  // or not sent (its key runs again). Refused (409) for a job no longer in doubt, unless
  // it was settled so before by the same decision (its answer again), and, for "printed",
  // while the printer shows the job's document still open. The answer is the job with its
  // settlement.
  JobOutcome SettleByPerson(int64_t job, const PersonDecision& decision);

 private:
  // Goes on with the job's receipt found open on the printer, read with `probe`; none
  // where the journal and the printer's figures do not tell where (it is cancelled).
  std::optional<JobOutcome> GoOn(const JobRecord& record, const ReplyFields& probe);
  // Settle, telling in `answered` whether the printer answered the status request.
  JobOutcome Settle(int64_t job, bool& answered);

  const PrinterConfig& config_;
  Journal& journal_;
  StepRunner& runner_;
  JobRun& run_;
  JobLog* log_;
  std::set<int64_t> doubts_;
};

// The answer of the settle route for a job settled by a person: the job with its
// settlement, from the job's answer.
nlohmann::json SettledJob(const nlohmann::json& answer);

}  // namespace fiscal::service
