#pragma once
// One printer's worker: a thread of its own that owns the printer's control and port and
// runs the tasks of that printer one at a time, in the order they came: jobs
// (service/job_run.h), settlements of jobs in doubt (service/recovery.h) and status reads.
// Jobs of one printer never interleave; each printer has its worker, so a long closing on
// one printer holds up nothing on another.
//
// Who owns what. Other threads (the HTTP front's) post tasks and are told their outcome;
// the queue and the stop flags are all they share with the worker thread, under the
// worker's one mutex. Everything else (the control and its port, the run of a job, the
// jobs in doubt to settle, what a waiting job shows) is the worker thread's own and is
// touched by no other thread once the thread runs.
//
// What the printer last said is published for the other threads in LastKnown, under its
// own mutex (service/last_known.h): a status request is answered from it at once.
//
// Lock order. Every lock of the service is a leaf: none is held while another is taken,
// and none across an exchange with a printer. The worker's mutex is released before a
// task runs and before the journal is written; the journal's own lock
// (service/journal.h) is held only inside its calls, the fsync of a durable write
// included; the key book's (service/idempotency.h), the log's and the metrics' only for
// their own lookups and writes.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/config.h"
#include "service/job_log.h"
#include "service/job_run.h"
#include "service/job_states.h"
#include "service/journal.h"
#include "service/journaled_step.h"
#include "service/metrics.h"
#include "service/plan.h"
#include "service/recovery.h"

namespace fiscal::service {

class PrinterWorker final : private WaitHost {
 public:
  // `port` is the printer's port (a device path goes to a PosixPort by default); each
  // exchange and answer goes to `metrics` too, and each job's start and end to `log`,
  // when given. The jobs the journal holds in doubt for the printer are settled first,
  // before any new job reaches it.
  PrinterWorker(PrinterConfig config, Journal& journal, std::unique_ptr<Port> port,
                Metrics* metrics = nullptr, JobLog* log = nullptr);
  ~PrinterWorker() override;
  PrinterWorker(const PrinterWorker&) = delete;
  PrinterWorker& operator=(const PrinterWorker&) = delete;

  // Asks the worker to stop without waiting for it: a job waiting for the printer stops
  // waiting (it is left in doubt, settled at the next start), the command on the line
  // finishes, and what is still queued is answered not sent. The destructor waits.
  void Stop();

  // How a task ended, told once, on the worker's thread.
  using Done = std::function<void(JobOutcome outcome)>;

  // Queues the journaled job `job` (its key, if any, in `key`) to run `plan`.
  void Run(int64_t job, std::optional<std::string> key, Plan plan, Done done);
  // A read of the printer that prints nothing (the clock, a closing's data): journaled as
  // a job without a key (`request` as received) when the worker takes it.
  void Read(std::string request, Plan plan, Done done);
  // The printer's status: at once from what the printer last said (service/last_known.h)
  // while that is known and no older than `max_age`, unless `fresh`; else asked of the
  // printer. Requests that come while a status request waits in the queue (not yet sent)
  // share its answer, which is taken after each of them came: fifty clients polling the
  // status cost one exchange, not fifty.
  void Status(std::string request, bool fresh, std::chrono::seconds max_age, Done done);
  // A person's word that the printer behind the port is another one (`by`: who, when,
  // from where): asked of the printer and kept in the journal as its identity from now on
  // (Journal::PrinterChanged). Refused (409) while the printer answering is the one the
  // journal knows.
  void ConfirmChange(Settlement by, Done done);
  // Why the printer is not the one the journal knows, if it is not (any thread).
  std::optional<nlohmann::json> NotThePrinter() const { return known_.NotThePrinter(); }
  // Settles the job `job` if it is in doubt and the printer can tell what became of it;
  // its outcome then, or the job's answer as it stands.
  void Recover(int64_t job, Done done);
  // A person's decision on the job in doubt `job` (Recovery::SettleByPerson).
  void SettleByPerson(int64_t job, PersonDecision decision, Done done);

  const PrinterConfig& config() const { return config_; }
  // Waits until the printer was asked its status at the worker's start (answered or not).
  void WaitForStart() const;
  // Tasks queued, not yet taken.
  std::size_t waiting() const;
  // Why the printer's port could not be opened at its last exchange, if it could not.
  std::optional<std::string> PortFault() const { return runner_.PortFault(); }

 private:
  struct Task {
    enum class Kind { kRun, kRead, kStatus, kRecover, kSettle, kConfirm };
    Kind kind = Kind::kRun;
    int64_t job = 0;  // none yet for a read or status, journaled when taken
    std::optional<std::string> key;
    Plan plan;
    std::string request;  // a read's, as received
    PersonDecision decision;
    Settlement by;  // a change confirmed: who
    // Whom to tell: one, or for a status read everyone who asked while it was queued.
    std::shared_ptr<std::vector<Done>> done;
  };

  void Post(Task task);
  void Loop();
  // Runs one task taken from the queue and answers it; `stopping` answers a job not sent.
  void Handle(Task& task, bool stopping);
  JobOutcome Outcome(Task& task, bool stopping);
  JobOutcome Confirm(Task& task);
  bool ServeUntil(std::chrono::steady_clock::time_point until,
                  const nlohmann::json& waiting) override;

  const PrinterConfig config_;
  Journal& journal_;
  JobLog* const log_;

  // Shared with the threads that post tasks: guarded by shared_.mutex.
  struct Shared {
    mutable std::mutex mutex;      // guards every member of Shared
    std::condition_variable wake;  // a task came, or the worker is to stop
    std::deque<Task> queue;
    std::shared_ptr<std::vector<Done>> queued_status;  // who waits for the queued status read
    bool stopping = false;  // Stop(): jobs answered not sent, waits cut short
    bool exiting = false;   // the destructor: the thread ends once the queue is empty
    bool started = false;   // the status read of the worker's start is over
    mutable std::condition_variable start_over;
  } shared_;

  LastKnown known_;  // what the printer last said: written by the worker, read by any thread

  // The worker thread's own.
  StepRunner runner_;
  JobRun run_;
  Recovery recovery_;
  const nlohmann::json* waiting_ = nullptr;  // the job waiting for the printer, while it waits
  bool started_ = false;                     // the first task (the start's status read) ran

  std::thread thread_;  // last: it starts once everything above is made
};

}  // namespace fiscal::service
