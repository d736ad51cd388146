#include "service/job_run.h"

#include <algorithm>

#include "service/member_answers.h"

namespace fiscal::service {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// How often a job waiting for its printer asks the printer's status.
constexpr auto kPoll = std::chrono::seconds(1);

void Merge(json& into, const json& members) {
  if (!members.is_object()) return;
  for (const auto& [name, value] : members.items()) into[name] = value;
}

}  // namespace

bool IsRead(const Plan& plan) {
  return plan.kind == "status" || plan.kind == "clock_read" || plan.kind == "closing_data";
}

// One run of one job: what it has so far, and each of the ways it goes on or ends.
class JobRun::Pass {
 public:
  Pass(JobRun& run, int64_t job, const std::optional<std::string>& key, const Plan& plan,
       const Resumption* resume, const json* waiting)
      : run_(run),
        job_(job),
        plan_(plan),
        resume_(resume),
        waiting_(waiting),
        is_read_(IsRead(plan)),
        // A read prints nothing: its journal needs no sync of its own.
        durability_(is_read_ ? Durability::kWithNext : Durability::kNow),
        logged_{job, key, run.config_.id, plan.kind} {
    base_ = json{{"job", job}, {"printer", run.config_.id}, {"kind", plan.kind}};
    if (key) base_["key"] = *key;
    if (resume_ != nullptr) {
      Merge(base_, resume_->answer);
      result_ = resume_->result;
      opened_number_ = resume_->number;
    }
  }

  JobOutcome Run();

 private:
  enum class Waited { kReady, kTimeUp, kStopping };

  // Ends the job by `transition`: its answer is the job's members with `extra`.
  JobOutcome End(Transition transition, const json& extra, const std::string& detail = "");
  JobOutcome NotSent(const Call& call, const std::string& what) {
    return End(Transition::kUnreachable, json{{"outcome", call.OutcomeName()}},
               what + (call.error.empty() ? "" : " (" + call.error + ")") +
                   "; the same request may be sent again with the same key");
  }
  JobOutcome InDoubt(const Call& call, const std::string& member) {
    return End(Transition::kLoseAnswer, json{{"outcome", call.OutcomeName()}, {"member", member}},
               member +
                   " was written to the printer and no answer came; the job is kept in doubt "
                   "and is never run again by itself");
  }
  JobOutcome Stopped(const std::string& member) {
    return End(Transition::kStopWaiting, json{{"member", member}},
               "the service stopped while the job waited for the printer; its document is left "
               "open on the printer and is settled from the printer's counters at the next "
               "start");
  }

  // The printer's counters before the job, kept as its snapshot; the job's end when the
  // printer cannot take it.
  std::optional<JobOutcome> TakeSnapshot();
  // What the job's end did to the printer's counters, for the reckoning, published.
  void Reckon(Transition transition);
  void Moved(Transition transition);
  // The plan's steps, added to the journal.
  std::vector<StepRecord> Planned();
  // What becomes of the job after `call` of `member` (the `i`th step) was refused: none
  // when it goes on with the same step again (`again`).
  std::optional<JobOutcome> Refused(const Call& call, const std::string& member, bool inside,
                                    bool& again);
  // Cancels the document left open part-way, `member` refused for `why`.
  JobOutcome Cancel(const std::string& member, const json& reason, const std::string& why,
                    const std::string& voided_detail);
  Waited WaitForPrinter(const json& shown, Clock::time_point until, bool bounded);
  json Waiting(const json& reason) const;
  // What the answer of a step taken says, into the job's answer.
  void Take(const Call& call, const std::string& member);

  JobRun& run_;
  const int64_t job_;
  const Plan& plan_;
  const Resumption* const resume_;  // going on with a receipt found open
  const json* const waiting_;
  const bool is_read_;
  const Durability durability_;
  const JobLog::Job logged_;
  json base_;    // the members of every answer about the job
  json result_;  // what the printer's answers said so far
  std::optional<std::string> opened_number_;
  std::optional<StatusWords> before_;
};

JobOutcome JobRun::Pass::End(Transition transition, const json& extra, const std::string& detail) {
  json members = base_;
  Merge(members, extra);
  JobOutcome outcome = OutcomeOf(transition, std::move(members), detail);
  Reckon(transition);
  if (resume_ != nullptr && outcome.state == JobState::kInDoubt) {
    // In doubt again: not settled, the next recovery goes on from here.
    outcome.body.erase("settled");
    outcome.body.erase("resumed");
  }
  if (!run_.journal_.Apply(job_, transition, outcome.body.dump(), durability_)) {
    const std::optional<JobRecord> now = run_.journal_.FindById(job_);
    if (now) return StoredOutcome(*now);
  }
  return outcome;
}

std::optional<JobOutcome> JobRun::Pass::TakeSnapshot() {
  // The counters as the service reckons them, where it may (the port held since the
  // printer's last status answer, every exchange since answered); else the printer's.
  std::optional<ReplyFields> fields = run_.runner_.CountersNow();
  const bool reckoned = fields.has_value();
  if (!reckoned) {
    const Call status = run_.runner_.RunAdded(job_, StatusPlan().steps[0], durability_);
    if (!status.exchanged || !status.words) {
      return NotSent(status, status.exchanged ? "the printer's status could not be read"
                                              : "the printer could not be reached");
    }
    if (const std::optional<json>& changed = run_.runner_.NotThePrinter()) {
      return End(Transition::kUnreachable, json{{"printer_changed", *changed}},
                 changed->value("text", std::string()) +
                     "; nothing is printed on it until a person confirms the change "
                     "(POST /v1/printers/" +
                     run_.config_.id + "/identity/confirm)");
    }
    fields = status.fields;
  }
  before_ = ReadStatusWords(*fields);
  const PrinterProfile& profile = run_.config_.profile;
  json snapshot{{"printer_status", (*fields)[1]},
                {"fiscal_status", (*fields)[2]},
                {"counters", Counters(*fields, profile)}};
  if (reckoned) snapshot["reckoned"] = true;
  run_.journal_.Snapshot(job_, snapshot);
  if (plan_.shape != PlanShape::kSingle && before_ && DocumentOpen(*before_)) {
    const json conditions = Conditions(*before_, *fields, profile);
    const char* text = "a document is already open on the printer";
    return End(Transition::kRefuse,
               json{{"reason", {{"code", "document_open"}, {"text", text}}},
                    {"document", conditions["document"]}},
               text);
  }
  return std::nullopt;
}

void JobRun::Pass::Reckon(Transition transition) {
  if (is_read_) return;  // reads move no counter
  Moved(transition);
  run_.runner_.Publish();
}

void JobRun::Pass::Moved(Transition transition) {
  CounterReckoning& reckoning = run_.runner_.reckoning();
  switch (transition) {
    case Transition::kRefuse:
    case Transition::kRefuseAsAsked:
    case Transition::kUnreachable:
      return;  // nothing of the job was printed
    case Transition::kPrint:
    case Transition::kVoid:
      if (plan_.kind == "receipt" && resume_ == nullptr && opened_number_) {
        reckoning.Receipt(transition == Transition::kPrint, *opened_number_);
        return;
      }
      if (transition == Transition::kPrint &&
          std::none_of(plan_.steps.begin(), plan_.steps.end(), [](const Step& step) {
            return Prints(step.member) || step.member == "EstableceFechaHora";
          }))
        return;  // lines, drawers: no counter moves (the clock set moves the clock)
      break;
    default:
      break;
  }
  reckoning.Forget();
}

std::vector<StepRecord> JobRun::Pass::Planned() {
  std::vector<StepRecord> steps;
  int n = run_.journal_.AddSteps(job_, plan_.steps);
  for (const Step& step : plan_.steps) {
    StepRecord row;
    row.n = n++;
    row.step = step;
    steps.push_back(std::move(row));
  }
  return steps;
}

JobOutcome JobRun::Pass::Run() {
  if (!is_read_ && resume_ == nullptr) {
    if (std::optional<JobOutcome> refused = TakeSnapshot()) return *std::move(refused);
  }
  std::vector<StepRecord> steps = resume_ != nullptr ? resume_->steps : Planned();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string member = steps[i].step.member;
    const Call call = run_.runner_.Run(job_, steps[i], durability_);
    // Inside a document: something of it may be on the paper already.
    const bool inside = plan_.shape != PlanShape::kSingle && (i > 0 || resume_ != nullptr);
    if (call.returned && !call.exchanged && !inside) {
      // The plan holds every text to its member's limit: a member that still refuses its
      // arguments is a fault of the plan, reported as what was asked.
      const std::string text = member + " refused its arguments; nothing was sent";
      return End(Transition::kRefuseAsAsked,
                 json{{"reason", {{"code", "bad_field"}, {"text", text}, {"member", member}}}},
                 text);
    }
    if (!call.exchanged) {
      if (is_read_) return NotSent(call, "the printer did not answer");
      if (!call.SentNothing()) return InDoubt(call, member);
      if (!inside) return NotSent(call, "the printer's port could not be opened");
      // Part-way and nothing written: the document is cancelled, if the port lets us now.
    }
    if (member == "ObtenerZ") {
      if (!call.words || call.words->refused()) {
        return End(Transition::kFindNothing, json::object(),
                   "the fiscal memory holds no closing " + steps[i].step.params[0]);
      }
    } else if (!call.Taken(member)) {
      bool again = false;
      if (std::optional<JobOutcome> ended = Refused(call, member, inside, again))
        return *std::move(ended);
      if (again) {
        // Refused, it changed nothing: the same command again, as a row of its own.
        StepRecord row;
        row.n = run_.journal_.AddSteps(job_, {steps[i].step});
        row.step = steps[i].step;
        steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(row));
        continue;
      }
    }
    Take(call, member);
  }
  if (plan_.kind == "z_closing") run_.journal_.ClosingDone(run_.config_.id);
  return End(Transition::kPrint, result_.is_null() ? json::object() : result_);
}

std::optional<JobOutcome> JobRun::Pass::Refused(const Call& call, const std::string& member,
                                                bool inside, bool& again) {
  const Refusal why = call.words      ? RefusalOf(*call.words, false, member)
                      : call.returned ? Refusal{"bad_field", member + " refused its arguments", 422}
                                      : Refusal{"not_written", "the port failed part-way", 503};
  json reason{{"code", why.code}, {"text", why.text}, {"member", member}};
  if (call.words) {
    reason["printer_status"] = call.Field(1);
    reason["fiscal_status"] = call.Field(2);
  }
  if (!inside) {
    // Nothing of the job was printed: refused, for the printer's state or for what was
    // asked, a document open before the job telling the first from the other refusals
    // of its state.
    const bool open_before = before_ && DocumentOpen(*before_);
    const Refusal first = call.words ? RefusalOf(*call.words, open_before, member) : why;
    reason["code"] = first.code;
    reason["text"] = first.text;
    return End(first.http_status == 422 ? Transition::kRefuseAsAsked : Transition::kRefuse,
               json{{"reason", reason}}, first.text);
  }
  std::string voided_detail =
      member + " was refused (" + why.text + "); the document was cancelled on the printer";
  if (call.words && RefusedOnlyForPaperOrCover(*call.words)) {
    // Out of paper or the cover open part-way: wait for the printer, then the same
    // command again (refused, it changed nothing).
    const int allowed = run_.config_.wait_for_printer_seconds;
    json shown = Waiting(reason);
    shown["wait_for_printer_seconds"] = allowed;
    const Waited waited =
        allowed > 0 ? WaitForPrinter(shown, Clock::now() + std::chrono::seconds(allowed), true)
                    : Waited::kTimeUp;
    if (waited == Waited::kStopping) return Stopped(member);
    if (waited == Waited::kReady) {
      if (run_.log_ != nullptr) run_.log_->Printing(logged_);
      again = true;
      return std::nullopt;
    }
    reason["text"] = why.text + " for longer than " + std::to_string(allowed) + " s";
    voided_detail = "the printer could not go on with " + member + " within " +
                    std::to_string(allowed) + " s (" + why.text +
                    "); the document was cancelled on the printer";
  }
  return Cancel(member, reason, why.text, voided_detail);
}

JobOutcome JobRun::Pass::Cancel(const std::string& member, const json& reason,
                                const std::string& why, const std::string& voided_detail) {
  // Refused part-way: the document is cancelled on the printer (once it takes the cancel,
  // when it is out of paper or its cover is open).
  const Step cancel_step{plan_.shape == PlanShape::kFiscal ? "CancelaCF" : "CerrarDNF", {}};
  Call cancel = run_.runner_.RunAdded(job_, cancel_step, durability_);
  while (cancel.exchanged && !cancel.result && cancel.words &&
         RefusedOnlyForPaperOrCover(*cancel.words)) {
    const Refusal held = RefusalOf(*cancel.words, true, cancel_step.member);
    const json shown = Waiting(
        json{{"code", held.code},
             {"text", held.text + "; the document is cancelled as soon as the printer takes it"},
             {"member", cancel_step.member}});
    if (WaitForPrinter(shown, {}, false) == Waited::kStopping) return Stopped(cancel_step.member);
    cancel = run_.runner_.RunAdded(job_, cancel_step, durability_);
  }
  if (!cancel.exchanged || !cancel.result) {
    if (!cancel.exchanged && !cancel.SentNothing()) return InDoubt(cancel, cancel_step.member);
    return End(
        Transition::kLoseAnswer,
        json{{"reason", reason},
             {"document", {{"open", true}, {"number", opened_number_.value_or("")}}}},
        member + " was refused (" + why + ") and the document left open could not be cancelled");
  }
  const std::string& cancelled = cancel.Field(3);
  return End(
      Transition::kVoid,
      json{{"reason", reason},
           {"cancelled_document", !cancelled.empty() ? cancelled : opened_number_.value_or("")}},
      voided_detail);
}

json JobRun::Pass::Waiting(const json& reason) const {
  json shown = base_;
  shown["state"] = JobStateName(JobState::kWaitingForPrinter);
  shown["reason"] = reason;
  shown["since"] = UtcNow();
  return shown;
}

JobRun::Pass::Waited JobRun::Pass::WaitForPrinter(const json& shown, Clock::time_point until,
                                                  bool bounded) {
  // Shown in the printer's status before the job reads so in the journal.
  run_.runner_.ShowWaiting(shown);
  run_.journal_.Apply(job_, Transition::kWaitForPrinter, shown.dump(), Durability::kWithNext);
  // Logged once the wait shows in the job and in the status.
  if (run_.log_ != nullptr)
    run_.log_->Waiting(logged_, shown["reason"].value("code", std::string()));
  auto next_poll = Clock::now() + kPoll;
  while (true) {
    if (!run_.host_.ServeUntil(bounded ? std::min(next_poll, until) : next_poll, shown))
      return Waited::kStopping;  // left waiting: the next start settles it
    next_poll = Clock::now() + kPoll;
    const Call poll = run_.runner_.RunAdded(job_, StatusPlan().steps[0], Durability::kWithNext);
    const bool ready = poll.exchanged && poll.words && !PrinterHeld(*poll.words);
    if (ready || (bounded && Clock::now() >= until)) {
      run_.journal_.Apply(job_, Transition::kEndWait, {}, Durability::kWithNext);
      run_.runner_.ShowWaiting(nullptr);
      return ready ? Waited::kReady : Waited::kTimeUp;
    }
  }
}

void JobRun::Pass::Take(const Call& call, const std::string& member) {
  if (member == "AbrirCF" || member == "AbrirDNF") {
    opened_number_ = call.Field(3);
  } else if (member == "StatusIF" && call.words) {
    Merge(result_, StatusAnswer(*call.words, call.fields, run_.config_.profile));
    if (plan_.kind == "status" && waiting_ != nullptr) result_["waiting"] = *waiting_;
    if (plan_.kind == "status") {
      // Asked now: what it says is as of now.
      result_["as_of"] = UtcNow();
      result_["age_seconds"] = 0;
      if (const std::optional<json>& changed = run_.runner_.NotThePrinter())
        result_["printer_changed"] = *changed;
    }
  } else {
    TakeReplyFields(result_, member, plan_.kind, call.fields, run_.config_.profile);
  }
}

JobRun::JobRun(const PrinterConfig& config, Journal& journal, StepRunner& runner, JobLog* log,
               WaitHost& host)
    : config_(config), journal_(journal), runner_(runner), log_(log), host_(host) {}

JobOutcome JobRun::Start(int64_t job, const std::optional<std::string>& key, const Plan& plan,
                         const json* waiting) {
  if (!journal_.Apply(job, Transition::kStart, {}, Durability::kWithNext)) {
    const std::optional<JobRecord> now = journal_.FindById(job);
    if (now) return StoredOutcome(*now);
  }
  return Pass(*this, job, key, plan, nullptr, waiting).Run();
}

JobOutcome JobRun::GoOn(int64_t job, const std::optional<std::string>& key, const std::string& kind,
                        Resumption resumption) {
  Plan plan;
  plan.kind = kind;
  plan.shape = PlanShape::kFiscal;
  if (log_ != nullptr) log_->Printing({job, key, config_.id, kind});
  return Pass(*this, job, key, plan, &resumption, nullptr).Run();
}

}  // namespace fiscal::service
