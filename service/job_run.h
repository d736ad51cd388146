#pragma once
// Running one job on its printer, on the printer's worker thread. In this order, every
// step journaled: the job starts (queued → printing); the printer's counters are read
// (the status request) and kept as the job's snapshot; the plan's member calls are added
// to the journal; each call then runs from the journal's copy (service/journaled_step.h).
// How it ends, each a transition of service/job_states.h:
//   print            every call answered and taken
//   refuse           the printer refused before anything was printed, for its state
//                    (the snapshot shows a document open, or the first call was refused:
//                    paper, cover, a closing due, ...)
//   refuse_as_asked  the same, for what was asked
//   find_nothing     a read of what the printer does not hold (a closing's data)
//   void             refused part-way: the document is cancelled on the printer
//   unreachable      nothing reached the printer (the port could not be opened, or the
//                    printer did not answer the status request)
//   lose_answer      a call was written and not answered: what the printer did is not
//                    known; it is never run again by itself
//   stop_waiting     the service stopped while the job waited for its printer
// Which of the last ones a failed exchange means is the link's to say: an outcome that is
// not Written() (port unavailable, request too long, write failed) sent nothing.
//
// Part-way, a command the printer refuses only because it is out of paper or its cover is
// open (and for nothing else) makes the job wait for its printer (wait_for_printer): the
// worker asks the status every second, answering the status requests that come meanwhile,
// and once the condition cleared (end_wait) sends the same command again; a refused
// command changed nothing, so sending it again prints it once. Past the printer's
// wait_for_printer_seconds (end_wait) the document is cancelled on the printer instead,
// as soon as the printer takes the cancel (waiting for it as long as it refuses it for
// paper or its cover), and the job ends voided with the condition as its reason.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/config.h"
#include "service/job_log.h"
#include "service/job_states.h"
#include "service/journal.h"
#include "service/journaled_step.h"
#include "service/plan.h"

namespace fiscal::service {

// What a job waiting for its printer asks of the worker it runs on.
class WaitHost {
 public:
  virtual ~WaitHost() = default;
  // Until `until`, answers the status requests that come meanwhile, `waiting` shown in
  // their answers; false as soon as the worker is to stop.
  virtual bool ServeUntil(std::chrono::steady_clock::time_point until,
                          const nlohmann::json& waiting) = 0;
};

// A receipt recovery goes on with (service/recovery.h): the journal's rows left to send,
// the members its answer has from the recovery ("settled", "resumed"), what the answers of
// its steps carried out said, and its number.
struct Resumption {
  std::vector<StepRecord> steps;
  nlohmann::json answer;
  nlohmann::json result;
  std::string number;
};

class JobRun {
 public:
  JobRun(const PrinterConfig& config, Journal& journal, StepRunner& runner, JobLog* log,
         WaitHost& host);

  // Runs the queued job `job` (its key in `key`, none for a read) by `plan`; a status
  // read shows `waiting`, the job waiting for the printer meanwhile, where there is one.
  JobOutcome Start(int64_t job, const std::optional<std::string>& key, const Plan& plan,
                   const nlohmann::json* waiting = nullptr);
  // Goes on with the receipt of the job `job`, found open on the printer and resumed
  // (in_doubt → printing), from `resumption`.
  JobOutcome GoOn(int64_t job, const std::optional<std::string>& key, const std::string& kind,
                  Resumption resumption);

 private:
  class Pass;

  const PrinterConfig& config_;
  Journal& journal_;
  StepRunner& runner_;
  JobLog* log_;
  WaitHost& host_;
};

// True for the plans that print nothing and change nothing (status, clock, closing data).
bool IsRead(const Plan& plan);

}  // namespace fiscal::service
