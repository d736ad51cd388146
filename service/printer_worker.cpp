#include "service/printer_worker.h"

#include <algorithm>
#include <vector>

#include "service/problem.h"

namespace fiscal::service {

namespace {

using nlohmann::json;

JobOutcome JournalFailed(int64_t job, const std::exception& e) {
  // What was sent is not recorded in full: the job is in doubt.
  return JobOutcome{JobState::kInDoubt, 500,
                    Problem{500, ProblemType::kJournalFailed, e.what(), "",
                            json{{"state", "in_doubt"}, {"job", job}}}
                        .Body(),
                    true};
}

}  // namespace

PrinterWorker::PrinterWorker(PrinterConfig config, Journal& journal, std::unique_ptr<Port> port,
                             Metrics* metrics, JobLog* log)
    : config_(std::move(config)),
      journal_(journal),
      log_(log),
      runner_(config_, journal_, metrics, std::move(port), known_),
      run_(config_, journal_, runner_, log_, *this),
      recovery_(config_, journal_, runner_, run_, log_) {
  // The port is opened and the printer asked first: which printer it is, and its
  // counters, before anything settles from them.
  {
    Task check;
    check.kind = Task::Kind::kStatus;
    check.plan = StatusPlan();
    check.request = "the service's start";
    // Status requests that come meanwhile share it.
    check.done = std::make_shared<std::vector<Done>>();
    shared_.queued_status = check.done;
    shared_.queue.push_back(std::move(check));
  }
  // The jobs left in doubt are settled next, before any new job reaches the printer.
  for (int64_t job : journal_.InDoubt(config_.id)) {
    Task task;
    task.kind = Task::Kind::kRecover;
    task.job = job;
    shared_.queue.push_back(std::move(task));
    recovery_.Remember(job);
  }
  thread_ = std::thread([this] { Loop(); });
}

void PrinterWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    shared_.stopping = true;
  }
  shared_.wake.notify_all();
}

PrinterWorker::~PrinterWorker() {
  {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    shared_.stopping = true;
    shared_.exiting = true;
  }
  shared_.wake.notify_all();
  thread_.join();
}

void PrinterWorker::WaitForStart() const {
  std::unique_lock<std::mutex> lock(shared_.mutex);
  shared_.start_over.wait(lock, [this] { return shared_.started; });
}

std::size_t PrinterWorker::waiting() const {
  std::lock_guard<std::mutex> lock(shared_.mutex);
  return shared_.queue.size();
}

void PrinterWorker::Post(Task task) {
  {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    shared_.queue.push_back(std::move(task));
  }
  shared_.wake.notify_all();
}

void PrinterWorker::Run(int64_t job, std::optional<std::string> key, Plan plan, Done done) {
  Task task;
  task.kind = Task::Kind::kRun;
  task.job = job;
  task.key = std::move(key);
  task.plan = std::move(plan);
  task.done = std::make_shared<std::vector<Done>>(1, std::move(done));
  Post(std::move(task));
}

void PrinterWorker::Read(std::string request, Plan plan, Done done) {
  Task task;
  task.kind = Task::Kind::kRead;
  task.plan = std::move(plan);
  task.request = std::move(request);
  task.done = std::make_shared<std::vector<Done>>(1, std::move(done));
  Post(std::move(task));
}

void PrinterWorker::Recover(int64_t job, Done done) {
  Task task;
  task.kind = Task::Kind::kRecover;
  task.job = job;
  task.done = std::make_shared<std::vector<Done>>(1, std::move(done));
  Post(std::move(task));
}

void PrinterWorker::SettleByPerson(int64_t job, PersonDecision decision, Done done) {
  Task task;
  task.kind = Task::Kind::kSettle;
  task.job = job;
  task.decision = std::move(decision);
  task.done = std::make_shared<std::vector<Done>>(1, std::move(done));
  Post(std::move(task));
}

void PrinterWorker::ConfirmChange(Settlement by, Done done) {
  Task task;
  task.kind = Task::Kind::kConfirm;
  task.plan = StatusPlan();
  task.request = "a person confirmed the printer's change";
  task.by = std::move(by);
  task.done = std::make_shared<std::vector<Done>>(1, std::move(done));
  Post(std::move(task));
}

void PrinterWorker::Status(std::string request, bool fresh, std::chrono::seconds max_age,
                           Done done) {
  if (!fresh) {
    if (std::optional<json> known = known_.StatusAnswer(config_, max_age))
      return done(JobOutcome{JobState::kPrinted, 200, *std::move(known), false});
  }
  {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    if (shared_.queued_status) {
      // Not yet asked: its answer is new to this asker too.
      shared_.queued_status->push_back(std::move(done));
      return;
    }
    Task task;
    task.kind = Task::Kind::kStatus;
    task.plan = StatusPlan();
    task.request = std::move(request);
    task.done = std::make_shared<std::vector<Done>>(1, std::move(done));
    shared_.queued_status = task.done;
    shared_.queue.push_back(std::move(task));
  }
  shared_.wake.notify_all();
}

void PrinterWorker::Loop() {
  while (true) {
    std::unique_lock<std::mutex> lock(shared_.mutex);
    // Once stopping, jobs still come in until the server has stopped: each is answered
    // (not sent), and the thread ends only with the worker.
    shared_.wake.wait(lock, [this] { return shared_.exiting || !shared_.queue.empty(); });
    if (shared_.queue.empty()) return;  // going away, nothing left
    Task task = std::move(shared_.queue.front());
    shared_.queue.pop_front();
    // The status request about to be asked takes no more askers: later ones ask anew.
    if (task.kind == Task::Kind::kStatus) shared_.queued_status.reset();
    const bool stopping = shared_.stopping;
    lock.unlock();
    Handle(task, stopping);
    if (!started_) {
      // The first task is the status read of the start.
      started_ = true;
      {
        std::lock_guard<std::mutex> over(shared_.mutex);
        shared_.started = true;
      }
      shared_.start_over.notify_all();
    }
  }
}

bool PrinterWorker::ServeUntil(std::chrono::steady_clock::time_point until, const json& waiting) {
  const auto is_status = [](const Task& t) { return t.kind == Task::Kind::kStatus; };
  while (true) {
    std::vector<Task> reads;
    {
      std::unique_lock<std::mutex> lock(shared_.mutex);
      const bool woken = shared_.wake.wait_until(lock, until, [&] {
        return shared_.stopping ||
               std::any_of(shared_.queue.begin(), shared_.queue.end(), is_status);
      });
      if (shared_.stopping) return false;
      if (!woken) return true;  // the time has come
      for (auto it = shared_.queue.begin(); it != shared_.queue.end();) {
        if (is_status(*it)) {
          reads.push_back(std::move(*it));
          it = shared_.queue.erase(it);
        } else {
          ++it;
        }
      }
      shared_.queued_status.reset();
    }
    // The status requests that came meanwhile are answered now, the wait shown in them.
    waiting_ = &waiting;
    for (Task& read : reads) Handle(read, false);
    waiting_ = nullptr;
  }
}

JobOutcome PrinterWorker::Outcome(Task& task, bool stopping) {
  using Kind = Task::Kind;
  if (task.kind == Kind::kRecover) return recovery_.Settle(task.job);
  if (task.kind == Kind::kConfirm) return Confirm(task);
  if (task.kind == Kind::kSettle) return recovery_.SettleByPerson(task.job, task.decision);
  if (task.kind != Kind::kRun) {
    task.job = journal_.AddJob(std::nullopt, config_.id, task.plan.kind, task.request,
                               Durability::kWithNext);
  }
  const auto not_started = [&](const std::string& detail) {
    json members{{"job", task.job}, {"printer", config_.id}, {"kind", task.plan.kind}};
    if (task.key) members["key"] = *task.key;
    const JobOutcome outcome = OutcomeOf(Transition::kNotStarted, std::move(members), detail);
    journal_.Apply(task.job, Transition::kNotStarted, outcome.body.dump(),
                   task.kind == Kind::kRun ? Durability::kNow : Durability::kWithNext);
    return outcome;
  };
  if (stopping) return not_started("the service is stopping");
  // A job left in doubt is settled before the next job reaches the printer: once another
  // receipt has printed, the counters no longer tell what became of it. Nothing of this
  // job is sent while the printer cannot tell what became of one before it: the till sends
  // it again with its key.
  if (task.kind == Kind::kRun && !recovery_.SettleBeforeNext()) {
    return not_started(
        "the printer did not answer the status request that settles a job before this one, "
        "left in doubt; the same request may be sent again with the same key");
  }
  if (log_ != nullptr && task.kind == Kind::kRun)
    log_->Printing({task.job, task.key, config_.id, task.plan.kind});
  return run_.Start(task.job, task.key, task.plan, task.kind == Kind::kStatus ? waiting_ : nullptr);
}

JobOutcome PrinterWorker::Confirm(Task& task) {
  task.job = journal_.AddJob(std::nullopt, config_.id, task.plan.kind, task.request,
                             Durability::kWithNext);
  const JobOutcome read = run_.Start(task.job, std::nullopt, task.plan);
  if (read.state != JobState::kPrinted) return read;  // the printer must answer
  const std::optional<json> changed = runner_.NotThePrinter();
  if (!changed) {
    return JobOutcome{
        JobState::kRefused, 409,
        Problem{409, ProblemType::kPrinterNotChanged,
                "the printer answering is the one the journal knows: there is no change to "
                "confirm",
                "", json{{"printer", config_.id}}}
            .Body(),
        true};
  }
  const json was = changed->value("known", json::object());
  const json now = changed->value("answers", json::object());
  journal_.PrinterChanged(config_.id, task.by, was, now);
  runner_.ChangeConfirmed();
  json answer{{"printer", config_.id},
              {"changed", {{"was", was}, {"now", now}, {"by", task.by.by}, {"at", task.by.at}}}};
  return JobOutcome{JobState::kPrinted, 200, std::move(answer), false};
}

void PrinterWorker::Handle(Task& task, bool stopping) {
  const auto started = std::chrono::steady_clock::now();
  JobLog::Job logged{task.job, task.key, config_.id, task.plan.kind};
  if (task.kind == Task::Kind::kRecover || task.kind == Task::Kind::kSettle) {
    // A settling is logged as the job it settles: its key and kind.
    if (const std::optional<JobRecord> r = journal_.FindById(task.job))
      logged = {task.job, r->key, config_.id, r->kind};
  }
  JobOutcome outcome;
  try {
    outcome = Outcome(task, stopping);
  } catch (const std::exception& e) {
    outcome = JournalFailed(task.job, e);
  }
  logged.id = task.job;
  // A person's settlement logs itself; a recovery that settled nothing is no news.
  const bool logs = task.kind != Task::Kind::kSettle &&
                    (task.kind != Task::Kind::kRecover || outcome.state != JobState::kInDoubt);
  if (log_ != nullptr && logs) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    log_->Ended(logged, outcome.state, outcome.body, took.count());
  }
  if (task.kind == Task::Kind::kRun || task.kind == Task::Kind::kRecover) {
    recovery_.Ended(task.job, outcome.state);
    known_.Waiting(nullptr);
  }
  // Taken from the queue, the task takes no more askers: its list is the worker's alone.
  if (task.done) {
    for (const Done& tell : *task.done) {
      if (tell) tell(outcome);
    }
  }
}

}  // namespace fiscal::service
