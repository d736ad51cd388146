#pragma once
// One printer's worker: a thread of its own that owns the printer's control and port
// and runs the jobs of that printer one at a time, in the order they came. Jobs of one
// printer never interleave; each printer has its worker, so a long closing on one
// printer holds up nothing on another.
//
// A job runs in this order, every step journaled: the printer's counters are read
// (the status request) and kept as the job's snapshot; the plan's member calls are
// added to the journal; each call then runs from the journal's copy. How it ends:
//   printed    every call answered and taken
//   refused    the printer refused before anything was printed (the snapshot shows a
//              document open, or the first call was refused): 409 or 422
//   voided     refused part-way: the document is cancelled on the printer (409)
//   not_sent   nothing reached the printer (the port could not be opened, or the
//              printer did not answer the status request): 503, the key may come again
//   in_doubt   a call was written and not answered: what the printer did is not known
//              (502); it is never run again by itself
// Part-way, a command the printer refuses because it is out of paper or its cover is
// open (and for nothing else) puts the job in the state waiting_for_printer: the worker
// asks the status every second (answering the status requests that come meanwhile) and
// sends the same command again once the condition cleared; a refused command changed
// nothing, so sending it again prints it once. Past the printer's
// wait_for_printer_seconds the receipt is cancelled on the printer instead, as soon as
// the printer takes the cancel, and the job ends voided with the condition as reason.
// Which of the last two a failed exchange means is the link's to say: an outcome that
// is not Written() (port unavailable, request too long, write failed) sent nothing.
//
// Recovery. A job in doubt is settled from the printer's own counters, never by running
// it again: at the worker's start (jobs the last run left printing are in doubt by then),
// before the printer's next job and whenever its key comes again, the worker reads the status
// through the profile and compares it with the job's snapshot and steps (Settle below). What it
// cannot tell stays in doubt until the printer can tell, or a person says (SettleByOperator). A
// receipt found open under the job's number goes on where the printer's figures (amount to pay,
// paid) tell which of its steps were carried out (service/receipt_progress.h), from the
// journal's rows as an ordinary run does; where they cannot tell, it is cancelled.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/receipt_printer.h"
#include "service/config.h"
#include "service/job_log.h"
#include "service/journal.h"
#include "service/line_watch.h"
#include "service/metrics.h"
#include "service/plan.h"
#include "service/printer_status.h"

namespace fiscal::service {

class PrinterWorker {
 public:
  // `port` is the printer's port (a device path goes to a PosixPort by default); each
  // exchange and answer goes to `metrics` too, and each job's start and end to `log`,
  // when given.
  PrinterWorker(PrinterConfig config, Journal& journal, std::unique_ptr<Port> port,
                Metrics* metrics = nullptr, JobLog* log = nullptr);
  ~PrinterWorker();
  PrinterWorker(const PrinterWorker&) = delete;

  // Asks the worker to stop without waiting for it: a job waiting for the printer stops
  // waiting (it is left in doubt, settled at the next start), the command on the line
  // finishes, and what is still queued is answered not sent. The destructor waits.
  void Stop();
  PrinterWorker& operator=(const PrinterWorker&) = delete;

  // Queues the journaled job `job` (its key, if any, in `key`) to run `plan`.
  std::future<JobOutcome> Run(int64_t job, std::optional<std::string> key, Plan plan);

  // The printer's status. Requests that come while a status request waits in the queue
  // (not yet sent) share its answer, which is taken after each of them came: fifty
  // clients polling the status cost one exchange, not fifty. `journal_job` journals the
  // job when a new one is queued.
  std::shared_future<JobOutcome> Status(const std::function<int64_t()>& journal_job);

  // Settles the job `job` if it is in doubt and the printer can tell what became of it;
  // its outcome then, or the job as it stands.
  std::future<JobOutcome> Recover(int64_t job);

  const PrinterConfig& config() const { return config_; }
  std::size_t waiting() const;

 private:
  // A receipt recovery goes on with: the steps left to send (rows of the journal), what
  // its answer holds so far, and its number.
  struct Resumption {
    std::vector<StepRecord> steps;
    nlohmann::json answer;  // members of the answer from the recovery ("settled", "resumed")
    nlohmann::json result;  // what the answers of the steps carried out said
    std::string number;
  };
  struct Task {
    int64_t job;
    std::optional<std::string> key;
    Plan plan;
    std::promise<JobOutcome> done;
    bool recover = false;              // settle the job in doubt rather than run the plan
    std::optional<Resumption> resume;  // go on with the receipt rather than start it
  };
  // One member call as it went.
  struct Call {
    bool exchanged = false;                  // an answer came and the member returned
    bool returned = false;                   // the member returned (with or without an exchange)
    bool result = false;                     // the member's result
    std::optional<ExchangeOutcome> outcome;  // none when the member sent nothing
    int late_replies = 0;
    std::string reply;   // the reply as cut (the placeholder after a failure)
    ReplyFields fields;  // 1..15
    std::optional<StatusWords> words;
    std::string error;  // what was raised, when the member did not return
  };

  // What a wait for the printer came to.
  enum class Waited { kReady, kTimeUp, kStopping };

  void Loop();
  // Runs one task taken from the queue and answers it; `stopping` answers it not sent.
  void Handle(Task& task, bool stopping);
  JobOutcome Execute(Task& task);
  // Waits until the printer no longer shows paper out, cover open or a mechanical error,
  // polling its status as steps of `job` and answering the status requests queued
  // meanwhile; `shown` is the job's body while it waits. Gives up at `until` when
  // `bounded`, and when the worker stops.
  Waited WaitForPrinter(int64_t job, const JobLog::Job& logged, const nlohmann::json& shown,
                        std::chrono::steady_clock::time_point until, bool bounded);
  JobOutcome Settle(int64_t job);
  // Settles the jobs of doubts_ the printer can tell about now; those it cannot stay.
  // False when the printer did not answer the status request of one of them.
  bool SettleDoubts();
  // Goes on with the job's receipt found open on the printer, read with `probe`; none
  // where the journal and the printer's figures do not tell where (it is cancelled).
  std::optional<JobOutcome> GoOn(const JobRecord& record, const ReplyFields& probe);
  Call Run(int64_t job, const StepRecord& step, Durability durability);

  PrinterConfig config_;
  Journal& journal_;
  Metrics* metrics_;
  JobLog* log_;
  LineWatch watch_;
  std::unique_ptr<ReceiptPrinter> control_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::shared_future<JobOutcome> queued_status_;  // the status job waiting in queue_
  std::optional<nlohmann::json> waiting_;         // the job waiting for the printer, if one
  std::set<int64_t> doubts_;  // this printer's jobs in doubt, settled before the next job
  bool stopping_ = false;     // Stop(): jobs answered not sent, waits cut short
  bool exiting_ = false;      // the destructor: the thread ends once the queue is empty
  std::thread thread_;
};

// True for the plans that print nothing and change nothing (status, clock, closing data).
bool IsRead(const Plan& plan);

// The port of a printer's device path.
std::unique_ptr<Port> DevicePort(const std::string& path);

}  // namespace fiscal::service
