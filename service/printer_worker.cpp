#include "service/printer_worker.h"

#include <algorithm>

#include "base/automation_error.h"
#include "commands/kr40.h"
#include "link/reply.h"
#include "platform/posix_port.h"
#include "service/amount.h"
#include "service/member_run.h"
#include "service/problem.h"
#include "service/receipt_progress.h"
#include "slip/vs90.h"

namespace fiscal::service {

namespace {

using nlohmann::json;

std::unique_ptr<ReceiptPrinter> MakeControl(const PrinterConfig& c, std::unique_ptr<Port> port) {
  if (c.cls == ControlClass::KR40) return std::make_unique<KR40>(c.edition, std::move(port));
  return std::make_unique<VS90>(c.edition, std::move(port));
}

const std::string& FieldOf(const ReplyFields& fields, std::size_t n) {
  static const std::string kNone;
  return n < fields.size() ? fields[n] : kNone;
}

// A reply amount field as the API answers it ("" stays out).
void PutAmount(json& out, const char* name, const ReplyFields& fields, std::size_t n, int scale) {
  const auto amount = ReplyAmount(FieldOf(fields, n), scale);
  if (amount) out[name] = *amount;
}

void PutText(json& out, const char* name, const ReplyFields& fields, std::size_t n) {
  const std::string& value = FieldOf(fields, n);
  if (!value.empty()) out[name] = value;
}

// Whether a member prints (or changes the fiscal day), as opposed to reading or setting.
bool Prints(const std::string& member) {
  for (const char* m : {"StatusIF", "LeeFechaHora", "ObtenerZ", "EstableceFechaHora", "Encabezados",
                        "PiePagina", "AbrirGavetaDinero"}) {
    if (member == m) return false;
  }
  return true;
}

// The link's name of how the call's exchange ended ("none" without one).
template <class Call>
const char* OutcomeName(const Call& call) {
  return call.outcome ? ExchangeOutcomeName(*call.outcome) : "none";
}

// True when the call surely sent nothing to the printer.
template <class Call>
bool SentNothing(const Call& call) {
  return !call.outcome || !Written(*call.outcome);
}

JobOutcome ProblemOutcome(JobState state, const Problem& problem) {
  return JobOutcome{state, problem.status, problem.Body(), true};
}

// What the answer of a receipt's step says, into the job's answer; false for a member
// that is not one of those.
bool TakeReceiptAnswer(json& result, const std::string& member, const ReplyFields& f, int scale) {
  if (member == "Item" || member == "DescuentopF" || member == "DescuentoCF") {
    PutAmount(result, "amount_to_pay", f, 3, scale);
  } else if (member == "SubTotal") {
    PutAmount(result, "subtotal", f, 3, scale);
  } else if (member == "PagoCF") {
    PutAmount(result, "still_to_pay", f, 3, scale);
    PutAmount(result, "change", f, 4, scale);
  } else if (member == "CerrarCF" || member == "TotalizarCF") {
    result.erase("still_to_pay");
    result.erase("amount_to_pay");
    PutText(result, "number", f, 3);
    PutAmount(result, "total", f, 4, scale);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool IsRead(const Plan& plan) {
  return plan.kind == "status" || plan.kind == "clock_read" || plan.kind == "closing_data";
}

namespace {

// What the answers of a receipt's steps carried out said, as an ordinary run keeps them.
json AnswersOf(const ReceiptProgress& p, int scale) {
  json result = json::object();
  for (const StepRecord& c : p.carried) {
    if (!c.result || !*c.result) continue;
    const fiscal::ReplyFields split = SplitReply(c.reply);
    ReplyFields fields(split.field.begin(), split.field.end());
    TakeReceiptAnswer(result, c.step.member, fields, scale);
  }
  return result;
}

// A counter of the status reply as a number; none unless it is all digits.
std::optional<long long> CounterOf(const json& counters, const char* name) {
  if (!counters.is_object() || !counters.contains(name) || !counters[name].is_string())
    return std::nullopt;
  const std::string text = counters[name].get<std::string>();
  if (text.empty() || text.size() > 12) return std::nullopt;
  long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The counters recovery compares: without them the printer cannot tell what became of a
// job, and the job stays in doubt.
constexpr const char* kRecoveryCounters[] = {"last_receipt", "receipts_today", "document_open",
                                             "document_number", "last_closing"};

JobOutcome StoredOutcome(const JobRecord& r) {
  JobOutcome o{r.state, r.http_status, json::object(), r.http_status >= 400};
  try {
    o.body = json::parse(r.response);
  } catch (const json::exception&) {
    o.body = json{{"state", JobStateName(r.state)}};
  }
  return o;
}

}  // namespace

std::unique_ptr<Port> DevicePort(const std::string& path) {
  return std::make_unique<PosixPort>([path](int16_t) { return path; });
}

PrinterWorker::PrinterWorker(PrinterConfig config, Journal& journal, std::unique_ptr<Port> port,
                             Metrics* metrics, JobLog* log)
    : config_(std::move(config)),
      journal_(journal),
      metrics_(metrics),
      log_(log),
      control_(MakeControl(config_, GuardedPort(std::move(port), watch_))) {
  control_->SetObserver(&watch_);
  // The printer may still be answering the last request of a process that was stopped
  // (a busy printer answers seconds after a command): the first request of this one
  // carries the sequence byte after the last one journaled, never that one, and where
  // the model echoes the sequence byte such a reply is dropped as a late answer from the
  // first exchange on, instead of being taken for the answer to this process's request.
  if (config_.profile.sequence_echo) control_->KnowPrinterEchoes();
  if (const std::optional<int> last = journal_.LastSequence(config_.id))
    control_->work().Secuencia = static_cast<int16_t>(*last);
  // The jobs left in doubt are settled first, before any new job reaches the printer.
  for (int64_t job : journal_.InDoubt(config_.id)) {
    Task task{job, std::nullopt, Plan{}, {}, true, std::nullopt};
    task.plan.kind = "recovery";
    queue_.push_back(std::move(task));
    doubts_.insert(job);
  }
  thread_ = std::thread([this] { Loop(); });
}

void PrinterWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

PrinterWorker::~PrinterWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    exiting_ = true;
  }
  wake_.notify_all();
  thread_.join();
  control_->SetObserver(nullptr);
}

std::size_t PrinterWorker::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

std::future<JobOutcome> PrinterWorker::Run(int64_t job, std::optional<std::string> key, Plan plan) {
  Task task{job, std::move(key), std::move(plan), {}, false, std::nullopt};
  std::future<JobOutcome> done = task.done.get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return done;
}

std::future<JobOutcome> PrinterWorker::Recover(int64_t job) {
  Task task{job, std::nullopt, Plan{}, {}, true, std::nullopt};
  task.plan.kind = "recovery";
  std::future<JobOutcome> done = task.done.get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return done;
}

std::shared_future<JobOutcome> PrinterWorker::Status(const std::function<int64_t()>& journal_job) {
  std::shared_future<JobOutcome> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queued_status_.valid()) return queued_status_;  // not yet asked: its answer is new
    Task task{journal_job(), std::nullopt, StatusPlan(), {}, false, std::nullopt};
    done = task.done.get_future().share();
    queued_status_ = done;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return done;
}

void PrinterWorker::Loop() {
  while (true) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Once stopping, jobs still come in until the server has stopped: each is answered
    // (not sent), and the thread ends only with the worker.
    wake_.wait(lock, [this] { return exiting_ || !queue_.empty(); });
    if (queue_.empty()) return;  // going away, nothing left
    Task task = std::move(queue_.front());
    queue_.pop_front();
    // The status request about to be asked takes no more askers: later ones ask anew.
    if (task.plan.kind == "status") queued_status_ = {};
    const bool stopping = stopping_;
    lock.unlock();
    Handle(task, stopping);
  }
}

void PrinterWorker::Handle(Task& task, bool stopping) {
  {
    JobLog::Job logged{task.job, task.key, config_.id, task.plan.kind};
    if (task.recover) {
      // A settling is logged as the job it settles: its key and kind.
      if (const std::optional<JobRecord> r = journal_.FindById(task.job))
        logged = {task.job, r->key, config_.id, r->kind};
    }
    const auto started = std::chrono::steady_clock::now();
    if (log_ != nullptr && !stopping && !task.recover) log_->Printing(logged);
    JobOutcome outcome;
    if (task.recover) {
      try {
        outcome = Settle(task.job);
      } catch (const std::exception& e) {
        outcome = ProblemOutcome(JobState::kInDoubt,
                                 Problem{500, ProblemType::kJournalFailed, e.what(), "",
                                         json{{"state", "in_doubt"}, {"job", task.job}}});
      }
    } else if (stopping) {
      outcome = ProblemOutcome(JobState::kNotSent,
                               Problem{503, ProblemType::kNotSent, "the service is stopping", "",
                                       json{{"state", "not_sent"}}});
      try {
        journal_.Finish(task.job, outcome.state, outcome.http_status, outcome.body.dump());
      } catch (const std::exception&) {
      }
    } else {
      // A job left in doubt is settled before the next job reaches the printer: once
      // another receipt has printed, the counters no longer tell what became of it.
      if (task.plan.kind != "status" && !SettleDoubts()) {
        // Nothing of this job is sent while the printer cannot tell what became of one
        // before it: the till sends it again with its key.
        outcome = ProblemOutcome(
            JobState::kNotSent,
            Problem{503, ProblemType::kNotSent,
                    "the printer did not answer the status request that settles a job before "
                    "this one, left in doubt; the same request may be sent again with the "
                    "same key",
                    "", json{{"state", "not_sent"}}});
        try {
          journal_.Finish(task.job, outcome.state, outcome.http_status, outcome.body.dump());
        } catch (const std::exception&) {
        }
      } else {
        try {
          outcome = Execute(task);
        } catch (const std::exception& e) {
          // The journal failed: what was sent is not recorded in full.
          outcome = ProblemOutcome(JobState::kInDoubt,
                                   Problem{500, ProblemType::kJournalFailed, e.what(), "",
                                           json{{"state", "in_doubt"}, {"job", task.job}}});
        }
      }
    }
    if (log_ != nullptr && (!task.recover || outcome.state != JobState::kInDoubt)) {
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
      log_->Ended(logged, outcome.state, outcome.body, took.count());
    }
    if (task.plan.kind != "status") {
      std::lock_guard<std::mutex> lock(mutex_);
      if (outcome.state == JobState::kInDoubt)
        doubts_.insert(task.job);
      else
        doubts_.erase(task.job);
    }
    task.done.set_value(std::move(outcome));
  }
}

bool PrinterWorker::SettleDoubts() {
  bool answered = true;
  std::vector<int64_t> doubts;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    doubts.assign(doubts_.begin(), doubts_.end());
  }
  for (int64_t job : doubts) {
    const auto started = std::chrono::steady_clock::now();
    const std::optional<JobRecord> record = journal_.FindById(job);
    JobOutcome outcome;
    if (record && record->state == JobState::kInDoubt) {
      try {
        outcome = Settle(job);
      } catch (const std::exception&) {
        continue;  // the journal failed: the job stays in doubt, and is tried again
      }
      if (outcome.state == JobState::kInDoubt) {
        // Did the printer answer the recovery's status request? If not, it may come back
        // in the middle of the next job, whose receipt would move the counters past what
        // can tell of this one.
        const std::vector<StepRecord> steps = journal_.Steps(job);
        if (!steps.empty() && steps.back().step.member == "StatusIF" &&
            steps.back().outcome != ExchangeOutcomeName(ExchangeOutcome::kAnswered)) {
          answered = false;
        }
        continue;
      }
      if (log_ != nullptr) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        log_->Ended({job, record->key, config_.id, record->kind}, outcome.state, outcome.body,
                    took.count());
      }
    }
    // Settled now, or before (a person, its key sent again): no longer the worker's.
    std::lock_guard<std::mutex> lock(mutex_);
    doubts_.erase(job);
  }
  return answered;
}

PrinterWorker::Waited PrinterWorker::WaitForPrinter(int64_t job, const JobLog::Job& logged,
                                                    const json& shown,
                                                    std::chrono::steady_clock::time_point until,
                                                    bool bounded) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPoll = std::chrono::seconds(1);
  journal_.Waiting(job, shown.dump());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_ = shown;
  }
  // Logged once the wait shows in the job and in the status.
  const std::string code =
      shown.contains("reason") ? shown["reason"].value("code", std::string()) : std::string();
  if (log_ != nullptr) log_->Waiting(logged, code);
  const auto end = [&](Waited how) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.reset();
    return how;
  };
  const auto is_status = [](const Task& t) { return !t.recover && t.plan.kind == "status"; };
  auto next_poll = Clock::now() + kPoll;
  while (true) {
    std::vector<Task> reads;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto wake_at = bounded ? std::min(next_poll, until) : next_poll;
      wake_.wait_until(lock, wake_at, [&] {
        return stopping_ || std::any_of(queue_.begin(), queue_.end(), is_status);
      });
      if (stopping_) {
        lock.unlock();  // end() takes the lock
        return end(Waited::kStopping);
      }
      for (auto it = queue_.begin(); it != queue_.end();) {
        if (is_status(*it)) {
          reads.push_back(std::move(*it));
          it = queue_.erase(it);
        } else {
          ++it;
        }
      }
      if (!reads.empty()) queued_status_ = {};
    }
    // The status requests that came meanwhile are answered now, the wait shown in them.
    for (Task& read : reads) Handle(read, false);
    if (Clock::now() < next_poll && !(bounded && Clock::now() >= until)) continue;
    next_poll = Clock::now() + kPoll;
    const int n = journal_.AddSteps(job, {StatusPlan().steps});
    StepRecord poll_step;
    for (StepRecord& s : journal_.Steps(job))
      if (s.n == n) poll_step = std::move(s);
    const Call poll = Run(job, poll_step, Durability::kWithNext);
    if (poll.exchanged && poll.words && !PrinterHeld(*poll.words)) return end(Waited::kReady);
    if (bounded && Clock::now() >= until) return end(Waited::kTimeUp);
  }
}

PrinterWorker::Call PrinterWorker::Run(int64_t job, const StepRecord& step, Durability durability) {
  Call call;
  bool ended = false;
  const int n = step.n;
  auto announced = std::chrono::steady_clock::now();
  watch_.Arm(
      [&](int sequence, const std::string& body) {
        announced = std::chrono::steady_clock::now();
        journal_.StepWritten(job, n, sequence, body, durability);
        return true;
      },
      [&](ExchangeOutcome outcome, const std::string& reply, int late_replies) {
        if (metrics_ != nullptr) {
          const std::chrono::duration<double> took = std::chrono::steady_clock::now() - announced;
          metrics_->Exchange(config_.id, outcome, took.count());
        }
        call.outcome = outcome;
        call.reply = reply;
        call.late_replies = late_replies;
        ended = true;
      });
  try {
    call.result = RunMember(*control_, step.step);
    call.returned = true;
  } catch (const AutomationError& e) {
    call.error = e.source() + ": " + e.description();
  }
  watch_.Disarm();
  // A member that returned without an exchange refused its arguments itself.
  call.exchanged = call.returned && ended;
  if (call.exchanged) {
    call.fields.resize(16);
    for (int i = 1; i <= 15; ++i) call.fields[static_cast<std::size_t>(i)] = control_->Resp_(i);
    call.words = ReadStatusWords(call.fields);
    if (metrics_ != nullptr && call.words)
      metrics_->Answer(config_.id, *call.words, config_.profile);
  }
  journal_.StepEnded(job, n, call.outcome, call.reply, call.late_replies,
                     call.exchanged ? std::optional<bool>(call.result) : std::nullopt);
  return call;
}

JobOutcome PrinterWorker::Execute(Task& task) {
  const int64_t job = task.job;
  const Plan& plan = task.plan;
  const PrinterProfile& profile = config_.profile;
  // Going on with a receipt found open: its state is printing already, and its snapshot
  // and plan are in the journal.
  const Resumption* const resume = task.resume ? &*task.resume : nullptr;
  if (resume == nullptr) journal_.SetState(job, JobState::kPrinting);
  // A read prints nothing: its journal needs no sync of its own.
  const bool is_read = IsRead(plan);
  const Durability durability = is_read ? Durability::kWithNext : Durability::kNow;

  json base{{"job", job}, {"printer", config_.id}, {"kind", plan.kind}};
  if (task.key) base["key"] = *task.key;
  if (resume != nullptr)
    for (auto& [k, v] : resume->answer.items()) base[k] = v;

  const auto finish = [&](JobState state, int status, json body, bool problem) {
    JobOutcome o{state, status, std::move(body), problem};
    if (resume != nullptr && state == JobState::kInDoubt) {
      // In doubt again: not settled, the next recovery goes on from here.
      o.body.erase("settled");
      o.body.erase("resumed");
    }
    journal_.Finish(job, state, status, o.body.dump(), durability);
    return o;
  };
  const auto done = [&](json extra) {
    json body = base;
    body["state"] = "printed";
    for (auto& [k, v] : extra.items()) body[k] = v;
    return finish(JobState::kPrinted, 200, body, false);
  };
  const auto problem = [&](JobState state, int status, ProblemType type, const std::string& detail,
                           json extra) {
    json members = base;
    members["state"] = JobStateName(state);
    for (auto& [k, v] : extra.items()) members[k] = v;
    return finish(state, status, Problem{status, type, detail, "", members}.Body(), true);
  };
  const auto not_sent = [&](const Call& call, const std::string& what) {
    return problem(JobState::kNotSent, 503, ProblemType::kNotSent,
                   what + (call.error.empty() ? "" : " (" + call.error + ")") +
                       "; the same request may be sent again with the same key",
                   json{{"outcome", OutcomeName(call)}});
  };
  const auto in_doubt = [&](const Call& call, const std::string& member) {
    return problem(JobState::kInDoubt, 502, ProblemType::kInDoubt,
                   member +
                       " was written to the printer and no answer came; the job is kept "
                       "in doubt and is never run again by itself",
                   json{{"outcome", OutcomeName(call)}, {"member", member}});
  };

  std::optional<StatusWords> before;
  if (!is_read && resume == nullptr) {
    // The printer's counters before the job.
    const int n = journal_.AddSteps(job, {StatusPlan().steps});
    const std::vector<StepRecord> steps = journal_.Steps(job);
    const Call status = Run(job, steps.at(static_cast<std::size_t>(n - 1)), durability);
    if (!status.exchanged || !status.words) {
      return not_sent(status, status.exchanged ? "the printer's status could not be read"
                                               : "the printer could not be reached");
    }
    before = status.words;
    json snapshot{{"printer_status", FieldOf(status.fields, 1)},
                  {"fiscal_status", FieldOf(status.fields, 2)},
                  {"counters", Counters(status.fields, profile)}};
    journal_.Snapshot(job, snapshot);
    if (plan.shape != PlanShape::kSingle && DocumentOpen(*status.words)) {
      const json conditions = Conditions(*status.words, status.fields, profile);
      return problem(
          JobState::kRefused, 409, ProblemType::kRefused,
          "a document is already open on the printer",
          json{{"reason",
                {{"code", "document_open"}, {"text", "a document is already open on the printer"}}},
               {"document", conditions["document"]}});
    }
  }

  std::vector<StepRecord> steps;
  if (resume != nullptr) {
    steps = resume->steps;
  } else {
    const int first = journal_.AddSteps(job, plan.steps);
    for (StepRecord& s : journal_.Steps(job))
      if (s.n >= first) steps.push_back(std::move(s));
  }

  json result = resume != nullptr ? resume->result : json();
  std::optional<std::string> opened_number;
  if (resume != nullptr) opened_number = resume->number;
  const JobLog::Job logged{job, task.key, config_.id, plan.kind};
  const auto stopped = [&](const std::string& member) {
    return problem(JobState::kInDoubt, 502, ProblemType::kInDoubt,
                   "the service stopped while the job waited for the printer; its document is "
                   "left open on the printer and is settled from the printer's counters at the "
                   "next start",
                   json{{"member", member}});
  };
  const auto step_of = [&](const Step& step) {
    const int n = journal_.AddSteps(job, {step});
    StepRecord record;
    for (StepRecord& s : journal_.Steps(job))
      if (s.n == n) record = std::move(s);
    return record;
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string member = steps[i].step.member;
    const Call call = Run(job, steps[i], durability);
    const bool inside = plan.shape != PlanShape::kSingle && (i > 0 || resume != nullptr);
    if (call.returned && !call.exchanged) {
      // The plan holds every text to its member's limit: a member that still refuses its
      // arguments is a fault of the plan, reported as what was asked.
      if (!inside) {
        return problem(JobState::kRefused, 422, ProblemType::kRefused,
                       member + " refused its arguments; nothing was sent",
                       json{{"reason", {{"code", "bad_field"}, {"member", member}}}});
      }
    }
    if (!call.exchanged) {
      if (is_read) return not_sent(call, "the printer did not answer");
      if (!SentNothing(call)) return in_doubt(call, member);
      if (!inside) return not_sent(call, "the printer's port could not be opened");
      // Part-way and nothing written: cancel what is open, if the port lets us now.
    }
    // A refused command carries fiscal bit 15. While the printer is in error, commands
    // that print nothing are still carried out, though their result is False.
    const bool refused = !call.exchanged || !call.words ||
                         (call.words->fiscal & fiscal_bit::kRefused) != 0 ||
                         (!call.result && Prints(member));
    if (member == "ObtenerZ") {
      if (!call.words || call.words->refused()) {
        return problem(JobState::kRefused, 404, ProblemType::kNotFound,
                       "the fiscal memory holds no closing " + steps[i].step.params[0],
                       json::object());
      }
    } else if (refused) {
      const Refusal why = call.words ? RefusalOf(*call.words, false, member)
                          : call.returned
                              ? Refusal{"bad_field", member + " refused its arguments", 422}
                              : Refusal{"not_written", "the port failed part-way", 503};
      json reason{{"code", why.code}, {"text", why.text}, {"member", member}};
      if (call.words) {
        reason["printer_status"] = FieldOf(call.fields, 1);
        reason["fiscal_status"] = FieldOf(call.fields, 2);
      }
      if (!inside) {
        const bool open_doc = before && DocumentOpen(*before);
        const Refusal first_why = call.words ? RefusalOf(*call.words, open_doc, member) : why;
        reason["code"] = first_why.code;
        reason["text"] = first_why.text;
        return problem(JobState::kRefused, first_why.http_status, ProblemType::kRefused,
                       first_why.text, json{{"reason", reason}});
      }
      std::string voided_detail =
          member + " was refused (" + why.text + "); the document was cancelled on the printer";
      if (call.words && RefusedOnlyForPaperOrCover(*call.words)) {
        // Out of paper or the cover open part-way: wait for the printer, then the same
        // command again (refused, it changed nothing).
        const int allowed = config_.wait_for_printer_seconds;
        json shown = base;
        shown["state"] = JobStateName(JobState::kWaitingForPrinter);
        shown["reason"] = reason;
        shown["since"] = UtcNow();
        shown["wait_for_printer_seconds"] = allowed;
        const Waited waited =
            allowed > 0
                ? WaitForPrinter(job, logged, shown,
                                 std::chrono::steady_clock::now() + std::chrono::seconds(allowed),
                                 true)
                : Waited::kTimeUp;
        if (waited == Waited::kStopping) return stopped(member);
        if (waited == Waited::kReady) {
          journal_.SetState(job, JobState::kPrinting);
          if (log_ != nullptr) log_->Printing(logged);
          steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(i) + 1, step_of(steps[i].step));
          continue;
        }
        reason["text"] = why.text + " for longer than " + std::to_string(allowed) + " s";
        voided_detail = "the printer could not go on with " + member + " within " +
                        std::to_string(allowed) + " s (" + why.text +
                        "); the document was cancelled on the printer";
      }
      // Refused part-way: cancel the document on the printer (once it takes the cancel,
      // when it is out of paper or its cover is open).
      const bool fiscal = plan.shape == PlanShape::kFiscal;
      StepRecord cancel_step = step_of(Step{fiscal ? "CancelaCF" : "CerrarDNF", {}});
      Call cancel = Run(job, cancel_step, durability);
      while (cancel.exchanged && !cancel.result && cancel.words &&
             RefusedOnlyForPaperOrCover(*cancel.words)) {
        const Refusal held = RefusalOf(*cancel.words, true, cancel_step.step.member);
        json shown = base;
        shown["state"] = JobStateName(JobState::kWaitingForPrinter);
        shown["reason"] = {{"code", held.code},
                           {"text", held.text + "; the document is cancelled as soon as the "
                                                "printer takes it"},
                           {"member", cancel_step.step.member}};
        shown["since"] = UtcNow();
        if (WaitForPrinter(job, logged, shown, {}, false) == Waited::kStopping)
          return stopped(cancel_step.step.member);
        journal_.SetState(job, JobState::kPrinting);
        cancel_step = step_of(cancel_step.step);
        cancel = Run(job, cancel_step, durability);
      }
      if (!cancel.exchanged || !cancel.result) {
        if (cancel.exchanged || SentNothing(cancel)) {
          return problem(JobState::kInDoubt, 502, ProblemType::kInDoubt,
                         member + " was refused (" + why.text +
                             ") and the document left open could not be cancelled",
                         json{{"reason", reason}, {"document", opened_number.value_or("")}});
        }
        return in_doubt(cancel, cancel_step.step.member);
      }
      json extra{{"reason", reason}};
      const std::string& cancelled = FieldOf(cancel.fields, 3);
      extra["cancelled_document"] = !cancelled.empty() ? cancelled : opened_number.value_or("");
      return problem(JobState::kVoided, 409, ProblemType::kVoided, voided_detail, extra);
    }

    // Taken: what the answer says.
    const ReplyFields& f = call.fields;
    const int scale = profile.amount_decimals;
    if (member == "AbrirCF" || member == "AbrirDNF") {
      opened_number = FieldOf(f, 3);
    } else if (TakeReceiptAnswer(result, member, f, scale)) {
    } else if (member == "CerrarDNF") {
      PutText(result, "number", f, 3);
    } else if (member == "CierreDiario") {
      PutText(result, plan.kind == "z_closing" ? "closing" : "next_closing", f, 3);
      PutText(result, "receipts", f, 4);
      PutText(result, "last_receipt", f, 5);
      PutAmount(result, "total", f, 6, scale);
    } else if (member == "ReporteMemoriaFecha" || member == "ReporteMemoriaZ") {
      PutText(result, "closings_found", f, 3);
    } else if (member == "ObtenerZ") {
      PutText(result, "closing", f, 3);
      PutText(result, "date", f, 4);
      PutText(result, "time", f, 5);
      PutText(result, "receipts", f, 6);
      PutText(result, "last_receipt", f, 7);
      PutAmount(result, "exempt", f, 8, scale);
      const char* names[] = {"base_a", "tax_a", "base_b", "tax_b", "base_c", "tax_c"};
      for (std::size_t k = 0; k < 6; ++k) PutAmount(result, names[k], f, 9 + k, scale);
      PutAmount(result, "total", f, 15, scale);
    } else if (member == "EstableceFechaHora" || member == "LeeFechaHora") {
      PutText(result, "date", f, 3);
      PutText(result, "time", f, 4);
    } else if (member == "StatusIF" && call.words) {
      result["conditions"] = Conditions(*call.words, f, profile);
      result["counters"] = Counters(f, profile);
      result["printer_status"] = FieldOf(f, 1);
      result["fiscal_status"] = FieldOf(f, 2);
      std::lock_guard<std::mutex> lock(mutex_);
      if (plan.kind == "status" && waiting_) result["waiting"] = *waiting_;
    }
  }
  if (plan.kind == "z_closing") journal_.ClosingDone(config_.id);
  if (result.is_null()) result = json::object();
  return done(result);
}

// What became of a job in doubt, from the printer's counters against the job's snapshot:
//   nothing of the plan was written              not sent (the key may come again)
//   receipt: a receipt numbered last+1 is open    it goes on where the printer's figures
//                                                 tell (GoOn); otherwise cancelled: voided
//            none open, last+1 given out and the closed count up by one: printed
//            none open, last+1 given out, the closed count as it was: voided
//            none open, nothing given out         not sent
//   closing: the last closing's number up by one  printed; as it was: not sent
// Anything else (a closing between, another document, a counter the profile does not
// map, no answer) leaves the job in doubt: never a guess.
JobOutcome PrinterWorker::Settle(int64_t job) {
  const std::optional<JobRecord> record = journal_.FindById(job);
  if (!record) return JobOutcome{JobState::kInDoubt, 404, json{{"job", job}}, true};
  if (record->state != JobState::kInDoubt) return StoredOutcome(*record);
  const JobOutcome unsettled = StoredOutcome(*record);
  const bool receipt = record->kind == "receipt";
  const bool closing = record->kind == "z_closing";
  if (!receipt && !closing) return unsettled;

  json base{{"job", job}, {"printer", config_.id}, {"kind", record->kind}};
  if (record->key) base["key"] = *record->key;
  base["settled"] = "from the printer's counters";
  const auto settle = [&](JobState state, int status, json body, bool problem) {
    JobOutcome o{state, status, std::move(body), problem};
    if (!journal_.SettleInDoubt(job, state, status, o.body.dump())) {
      const std::optional<JobRecord> now = journal_.FindById(job);
      return now ? StoredOutcome(*now) : unsettled;
    }
    return o;
  };
  const auto problem = [&](JobState state, int status, ProblemType type, const std::string& detail,
                           json extra) {
    json members = base;
    members["state"] = JobStateName(state);
    for (auto& [k, v] : extra.items()) members[k] = v;
    return settle(state, status, Problem{status, type, detail, "", members}.Body(), true);
  };
  const auto not_sent = [&](const std::string& detail) {
    return problem(JobState::kNotSent, 503, ProblemType::kNotSent,
                   detail + "; the same request may be sent again with the same key",
                   json::object());
  };

  bool written = false;
  for (const StepRecord& s : journal_.Steps(job))
    if (s.sequence && s.step.member != "StatusIF") written = true;
  if (!written) return not_sent("no command of the job reached the printer");

  const std::optional<json> snapshot = journal_.SnapshotOf(job);
  if (!snapshot || !snapshot->contains("counters")) return unsettled;
  const PrinterProfile& profile = config_.profile;
  for (const char* name : kRecoveryCounters)
    if (profile.Field(name) == 0) return unsettled;

  const int n = journal_.AddSteps(job, {StatusPlan().steps});
  StepRecord probe_step;
  for (StepRecord& s : journal_.Steps(job))
    if (s.n == n) probe_step = std::move(s);
  const Call probe = Run(job, probe_step, Durability::kNow);
  if (!probe.exchanged || !probe.words) return unsettled;
  const json& was = (*snapshot)["counters"];
  const json now = Counters(probe.fields, profile);
  const auto closing_was = CounterOf(was, "last_closing");
  const auto closing_now = CounterOf(now, "last_closing");
  const auto open_now = CounterOf(now, "document_open");
  if (!closing_was || !closing_now || !open_now) return unsettled;

  if (closing) {
    if (*open_now != 0) return unsettled;
    if (*closing_now == *closing_was + 1) {
      json body = base;
      body["state"] = "printed";
      body["closing"] = now["last_closing"];
      // What the closing's answer would have said, from its data in the fiscal memory.
      const int z = journal_.AddSteps(job, ClosingDataPlan(now["last_closing"]).steps);
      StepRecord data_step;
      for (StepRecord& s : journal_.Steps(job))
        if (s.n == z) data_step = std::move(s);
      const Call data = Run(job, data_step, Durability::kNow);
      if (!data.exchanged || !data.words || data.words->refused()) return unsettled;
      PutText(body, "receipts", data.fields, 6);
      PutText(body, "last_receipt", data.fields, 7);
      PutAmount(body, "total", data.fields, 15, profile.amount_decimals);
      journal_.ClosingDone(config_.id);
      return settle(JobState::kPrinted, 200, body, false);
    }
    if (*closing_now == *closing_was) return not_sent("the printer holds no new closing");
    return unsettled;
  }

  // A closing between: what the counters of the day say no longer compares.
  if (*closing_now != *closing_was) return unsettled;
  const auto last_was = CounterOf(was, "last_receipt");
  const auto last_now = CounterOf(now, "last_receipt");
  const auto closed_was = CounterOf(was, "receipts_today");
  const auto closed_now = CounterOf(now, "receipts_today");
  if (!last_was || !last_now || !closed_was || !closed_now) return unsettled;
  const long long ours = *last_was + 1;

  if (*open_now != 0) {
    const auto number = CounterOf(now, "document_number");
    if (*open_now != 1 || !number || *number != ours || *last_now != ours) return unsettled;
    // The job's receipt is open: it goes on where the printer's figures tell which of its
    // steps were carried out; where they cannot, it is cancelled.
    if (std::optional<JobOutcome> went = GoOn(*record, probe.fields)) return *std::move(went);
    const int c = journal_.AddSteps(job, {Step{"CancelaCF", {}}});
    StepRecord cancel_step;
    for (StepRecord& s : journal_.Steps(job))
      if (s.n == c) cancel_step = std::move(s);
    const Call cancel = Run(job, cancel_step, Durability::kNow);
    if (!cancel.exchanged || !cancel.result) return unsettled;
    return problem(JobState::kVoided, 409, ProblemType::kVoided,
                   "the receipt was found open on the printer after a fault and was cancelled",
                   json{{"cancelled_document", now["document_number"]}});
  }
  if (*last_now == *last_was && *closed_now == *closed_was)
    return not_sent("the printer never opened the job's receipt");
  if (*last_now == ours && *closed_now == *closed_was + 1) {
    json body = base;
    // What its answer would have said: from the answers that came, and where only the
    // closing went unanswered, its total and change from the figures of the steps before.
    if (const auto p = ProgressOf(journal_.Steps(job), journal_.ReadsInDoubt(job))) {
      json result = AnswersOf(*p, profile.amount_decimals);
      const auto figures = FiguresAfter(p->plan, p->done);
      if (p->done + 1 == p->plan.size() && p->next == ReceiptProgress::Next::kInDoubt && figures &&
          profile.amount_decimals == 2) {
        result.erase("still_to_pay");
        result.erase("amount_to_pay");
        result["total"] = AmountText(figures->to_pay, 2);
        const bool paid = std::any_of(p->plan.begin(), p->plan.end(),
                                      [](const Step& st) { return st.member == "PagoCF"; });
        if (paid)
          result["change"] = AmountText(std::max<int64_t>(figures->paid - figures->to_pay, 0), 2);
      }
      if (p->done == p->plan.size() || result.contains("total"))
        for (auto& [k, v] : result.items()) body[k] = v;
    }
    body["state"] = "printed";
    body["number"] = now["last_receipt"];
    return settle(JobState::kPrinted, 200, body, false);
  }
  if (*last_now == ours && *closed_now == *closed_was) {
    return problem(JobState::kVoided, 409, ProblemType::kVoided,
                   "the printer cancelled the job's receipt",
                   json{{"cancelled_document", now["last_receipt"]}});
  }
  return unsettled;
}

// Where the receipt found open goes on, from the journal (which planned steps were
// carried out, which one at most was written without an answer) and the printer's
// figures now (amount to pay, paid):
//   none in doubt       the figures are those of the steps carried out: the next goes
//   one in doubt, U     A, the figures without U, and B, with it, differ:
//                         the printer shows B: U was carried out, the step after it goes
//                         the printer shows A: U was not, it goes again
//   anything else       (A and B alike, as for a comment line; figures that cannot be
//                        worked out; the printer showing neither) none: it is cancelled
// What recovery read of U is journaled before anything goes, and the steps go from the
// journal's rows as an ordinary run sends them, so that a stop part-way reads the same.
std::optional<JobOutcome> PrinterWorker::GoOn(const JobRecord& record, const ReplyFields& probe) {
  using Next = ReceiptProgress::Next;
  const int64_t job = record.id;
  const PrinterProfile& profile = config_.profile;
  // The figures are worked out in the members' units: cents.
  if (record.kind != "receipt" || profile.amount_decimals != 2) return std::nullopt;
  const auto amount = [&](const char* name) -> std::optional<int64_t> {
    const int n = profile.Field(name);
    if (n == 0) return std::nullopt;
    const std::string& text = FieldOf(probe, static_cast<std::size_t>(n));
    if (text.empty() || text.size() > 17 ||
        text.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return std::stoll(text);
  };
  const auto to_pay = amount("amount_to_pay");
  const auto paid = amount("paid");
  const int number_field = profile.Field("document_number");
  if (!to_pay || !paid || number_field == 0) return std::nullopt;
  const ReceiptFigures shown{true, *to_pay, *paid};

  const std::optional<ReceiptProgress> progress =
      ProgressOf(journal_.Steps(job), journal_.ReadsInDoubt(job));
  if (!progress) return std::nullopt;
  const ReceiptProgress& p = *progress;
  const std::optional<ReceiptFigures> without = FiguresAfter(p.plan, p.done);
  if (!without) return std::nullopt;
  std::size_t from = p.done;              // the first planned step to send
  bool again = p.next != Next::kNotSent;  // it goes as an attempt of its own
  std::optional<bool> carried_out;        // what the figures say of the step in doubt
  ReceiptFigures figures = *without;      // those of the steps carried out
  if (p.next == Next::kInDoubt) {
    const std::optional<ReceiptFigures> with = FiguresAfter(p.plan, p.done + 1);
    if (!with || *with == *without) return std::nullopt;
    if (shown == *with) {
      carried_out = true;
      figures = *with;
      ++from;
      again = false;
    } else if (shown == *without) {
      carried_out = false;
    } else {
      return std::nullopt;
    }
  } else if (shown != *without) {
    return std::nullopt;
  }
  // A closing carried out would have closed the receipt.
  if (from >= p.plan.size() || (from > p.done && p.planned[from].sequence)) return std::nullopt;

  if (!journal_.Resume(job)) {
    const std::optional<JobRecord> now = journal_.FindById(job);
    if (!now) return JobOutcome{JobState::kInDoubt, 404, json{{"job", job}}, true};
    return StoredOutcome(*now);
  }
  if (carried_out) journal_.ReadInDoubt(job, p.attempt, *carried_out);

  Resumption r;
  std::size_t rest = from;
  if (again) {
    const int n = journal_.AddSteps(job, {p.plan[from]});
    for (StepRecord& s : journal_.Steps(job))
      if (s.n == n) r.steps.push_back(std::move(s));
    ++rest;
  }
  for (std::size_t k = rest; k < p.planned.size(); ++k) r.steps.push_back(p.planned[k]);
  json resumed{{"from", p.plan[from].member}};
  if (carried_out) {
    resumed["in_doubt"] = p.plan[p.done].member;
    resumed["carried_out"] = *carried_out;
  }
  r.answer = json{{"settled", "from the printer's counters"}, {"resumed", resumed}};
  r.number = FieldOf(probe, static_cast<std::size_t>(number_field));
  r.result = AnswersOf(p, profile.amount_decimals);
  if (carried_out && *carried_out && p.plan[p.done].member == "PagoCF") {
    // Its answer did not come: what it would have said, from the figures.
    r.result["still_to_pay"] = AmountText(std::max<int64_t>(figures.to_pay - figures.paid, 0), 2);
    r.result["change"] = AmountText(std::max<int64_t>(figures.paid - figures.to_pay, 0), 2);
  }
  Task task{job, record.key, Plan{}, {}, false, std::move(r)};
  task.plan.kind = record.kind;
  task.plan.shape = PlanShape::kFiscal;
  if (log_ != nullptr) log_->Printing({job, record.key, config_.id, record.kind});
  return Execute(task);
}

}  // namespace fiscal::service
