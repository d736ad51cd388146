#include "service/recovery.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "service/amount.h"
#include "service/member_answers.h"
#include "service/printer_status.h"
#include "service/receipt_progress.h"

namespace fiscal::service {

namespace {

using nlohmann::json;

// The counters recovery compares: without them the printer cannot tell what became of a
// job, and the job stays in doubt.
constexpr const char* kRecoveryCounters[] = {"last_receipt", "receipts_today", "document_open",
                                             "document_number", "last_closing"};

const std::string& FieldOf(const ReplyFields& fields, std::size_t n) {
  static const std::string kNone;
  return n < fields.size() ? fields[n] : kNone;
}

std::optional<json> Parsed(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

JobOutcome ProblemOutcome(JobState state, const Problem& problem) {
  return JobOutcome{state, problem.status, problem.Body(), true};
}

}  // namespace

json SettledJob(const json& answer) {
  json job = json::object();
  if (!answer.is_object()) return job;
  for (const char* name :
       {"job", "key", "printer", "kind", "state", "number", "total", "settlement"}) {
    if (answer.contains(name)) job[name] = answer[name];
  }
  return job;
}

Recovery::Recovery(const PrinterConfig& config, Journal& journal, StepRunner& runner, JobRun& run,
                   JobLog* log)
    : config_(config), journal_(journal), runner_(runner), run_(run), log_(log) {}

void Recovery::Ended(int64_t job, JobState state) {
  if (state == JobState::kInDoubt) {
    doubts_.insert(job);
  } else {
    doubts_.erase(job);
  }
}

JobOutcome Recovery::Settle(int64_t job) {
  bool answered = true;
  return Settle(job, answered);
}

JobOutcome Recovery::Settle(int64_t job, bool& answered) {
  answered = true;
  const std::optional<JobRecord> record = journal_.FindById(job);
  if (!record) {
    return ProblemOutcome(JobState::kNotSent, Problem{404, ProblemType::kNotFound,
                                                      "the job was forgotten", "", nullptr});
  }
  if (record->state != JobState::kInDoubt) return StoredOutcome(*record);
  const JobOutcome unsettled = StoredOutcome(*record);
  const bool receipt = record->kind == "receipt";
  const bool closing = record->kind == "z_closing";
  if (!receipt && !closing) return unsettled;

  json base = JobMembers(*record);
  base["settled"] = "from the printer's counters";
  const auto settle = [&](Transition transition, const json& extra, const std::string& detail) {
    json members = base;
    for (const auto& [k, v] : extra.items()) members[k] = v;
    JobOutcome outcome = OutcomeOf(transition, std::move(members), detail);
    if (!journal_.Apply(job, transition, outcome.body.dump())) {
      const std::optional<JobRecord> now = journal_.FindById(job);
      return now ? StoredOutcome(*now) : unsettled;
    }
    return outcome;
  };
  const auto not_sent = [&](const std::string& detail) {
    return settle(Transition::kSettleNotSent, json::object(),
                  detail + "; the same request may be sent again with the same key");
  };

  const std::vector<StepRecord> steps = journal_.Steps(job);
  const bool written = std::any_of(steps.begin(), steps.end(), [](const StepRecord& s) {
    return s.sequence && s.step.member != "StatusIF";
  });
  if (!written) return not_sent("no command of the job reached the printer");

  const std::optional<json> snapshot = journal_.SnapshotOf(job);
  if (!snapshot || !snapshot->contains("counters")) return unsettled;
  const PrinterProfile& profile = config_.profile;
  for (const char* name : kRecoveryCounters)
    if (profile.Field(name) == 0) return unsettled;

  // A snapshot taken on the printer before a confirmed change compares with nothing the
  // printer behind the port says now: a person settles the job.
  if (journal_.ChangedSince(config_.id, job)) return unsettled;
  const Call probe = runner_.RunAdded(job, StatusPlan().steps[0], Durability::kNow);
  if (!probe.exchanged || !probe.words) {
    answered = false;
    return unsettled;
  }
  // Another printer's counters tell nothing of the job.
  if (runner_.NotThePrinter()) return unsettled;
  const json& was = (*snapshot)["counters"];
  const json now = Counters(probe.fields, profile);
  const auto closing_was = CounterNumber(was, "last_closing");
  const auto closing_now = CounterNumber(now, "last_closing");
  const auto open_now = CounterNumber(now, "document_open");
  if (!closing_was || !closing_now || !open_now) return unsettled;

  if (closing) {
    if (*open_now != 0) return unsettled;
    if (*closing_now == *closing_was + 1) {
      // What the closing's answer would have said, from its data in the fiscal memory.
      const Call data = runner_.RunAdded(
          job, ClosingDataPlan(now["last_closing"].get<std::string>()).steps[0], Durability::kNow);
      if (!data.exchanged || !data.words || data.words->refused()) return unsettled;
      json body{{"closing", now["last_closing"]}};
      for (const auto& [name, n] :
           {std::pair<const char*, std::size_t>{"receipts", 6}, {"last_receipt", 7}}) {
        if (!FieldOf(data.fields, n).empty()) body[name] = FieldOf(data.fields, n);
      }
      if (const auto total = ReplyAmount(FieldOf(data.fields, 15), profile.amount_decimals))
        body["total"] = *total;
      journal_.ClosingDone(config_.id);
      return settle(Transition::kSettlePrinted, body, "");
    }
    if (*closing_now == *closing_was) return not_sent("the printer holds no new closing");
    return unsettled;
  }

  // A closing between: what the counters of the day say no longer compares.
  if (*closing_now != *closing_was) return unsettled;
  const auto last_was = CounterNumber(was, "last_receipt");
  const auto last_now = CounterNumber(now, "last_receipt");
  const auto closed_was = CounterNumber(was, "receipts_today");
  const auto closed_now = CounterNumber(now, "receipts_today");
  if (!last_was || !last_now || !closed_was || !closed_now) return unsettled;
  const uint64_t ours = *last_was + 1;

  if (*open_now != 0) {
    const auto number = CounterNumber(now, "document_number");
    if (*open_now != 1 || !number || *number != ours || *last_now != ours) return unsettled;
    // The job's receipt is open: it goes on where the printer's figures tell which of its
    // steps were carried out; where they cannot, it is cancelled.
    if (std::optional<JobOutcome> went = GoOn(*record, probe.fields)) return *std::move(went);
    const Call cancel = runner_.RunAdded(job, Step{"CancelaCF", {}}, Durability::kNow);
    if (!cancel.exchanged || !cancel.result) return unsettled;
    return settle(Transition::kSettleVoided, json{{"cancelled_document", now["document_number"]}},
                  "the receipt was found open on the printer after a fault and was cancelled");
  }
  if (*last_now == *last_was && *closed_now == *closed_was)
    return not_sent("the printer never opened the job's receipt");
  if (*last_now == ours && *closed_now == *closed_was + 1) {
    // What its answer would have said: from the answers that came, and where only the
    // closing went unanswered, its total and change from the figures of the steps before.
    json body = json::object();
    if (const auto p = ProgressOf(steps, journal_.ReadsInDoubt(job))) {
      body = AnswerOfSteps(p->carried, profile);
      const auto figures = FiguresAfter(p->plan, p->done);
      if (p->done + 1 == p->plan.size() && p->next == ReceiptProgress::Next::kInDoubt && figures &&
          profile.amount_decimals == 2) {
        body.erase("still_to_pay");
        body.erase("amount_to_pay");
        body["total"] = AmountText(figures->to_pay, 2);
        const bool paid = std::any_of(p->plan.begin(), p->plan.end(),
                                      [](const Step& st) { return st.member == "PagoCF"; });
        if (paid)
          body["change"] = AmountText(std::max<int64_t>(figures->paid - figures->to_pay, 0), 2);
      }
      if (p->done != p->plan.size() && !body.contains("total")) body = json::object();
    }
    if (!body.contains("total")) {
      if (const auto total = TotalAsPlanned(*record, steps, config_)) body["total"] = *total;
    }
    // A receipt printed answers its total: where neither its answers nor its figures tell
    // it, the paper does, and a person reads it there.
    if (!body.contains("total")) return unsettled;
    body["number"] = now["last_receipt"];
    return settle(Transition::kSettlePrinted, body, "");
  }
  if (*last_now == ours && *closed_now == *closed_was) {
    return settle(Transition::kSettleVoided, json{{"cancelled_document", now["last_receipt"]}},
                  "the printer cancelled the job's receipt");
  }
  return unsettled;
}

bool Recovery::SettleBeforeNext() {
  bool answered = true;
  const std::vector<int64_t> doubts(doubts_.begin(), doubts_.end());
  for (int64_t job : doubts) {
    const auto started = std::chrono::steady_clock::now();
    const std::optional<JobRecord> record = journal_.FindById(job);
    if (record && record->state == JobState::kInDoubt) {
      JobOutcome outcome;
      bool probed = true;
      try {
        outcome = Settle(job, probed);
      } catch (const std::exception&) {
        continue;  // the journal failed: the job stays in doubt, and is tried again
      }
      if (outcome.state == JobState::kInDoubt) {
        answered = answered && probed;
        continue;
      }
      if (log_ != nullptr) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        log_->Ended({job, record->key, config_.id, record->kind}, outcome.state, outcome.body,
                    took.count());
      }
    }
    // Settled now, or before (a person, its key sent again): no longer the worker's.
    doubts_.erase(job);
  }
  return answered;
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
std::optional<JobOutcome> Recovery::GoOn(const JobRecord& record, const ReplyFields& probe) {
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

  if (!journal_.Apply(job, Transition::kResume, {}, Durability::kWithNext)) {
    const std::optional<JobRecord> now = journal_.FindById(job);
    if (!now) return std::nullopt;
    return StoredOutcome(*now);
  }
  if (carried_out) journal_.ReadInDoubt(job, p.attempt, *carried_out);

  Resumption r;
  std::size_t rest = from;
  if (again) {
    StepRecord row;
    row.n = journal_.AddSteps(job, {p.plan[from]});
    row.step = p.plan[from];
    r.steps.push_back(std::move(row));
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
  r.result = AnswerOfSteps(p.carried, profile);
  if (carried_out && *carried_out && p.plan[p.done].member == "PagoCF") {
    // Its answer did not come: what it would have said, from the figures.
    r.result["still_to_pay"] = AmountText(std::max<int64_t>(figures.to_pay - figures.paid, 0), 2);
    r.result["change"] = AmountText(std::max<int64_t>(figures.paid - figures.to_pay, 0), 2);
  }
  return run_.GoOn(job, record.key, record.kind, std::move(r));
}

JobOutcome Recovery::SettleByPerson(int64_t job, const PersonDecision& decision) {
  const char* const decided = decision.printed ? "printed" : "not_printed";
  const std::optional<JobRecord> record = journal_.FindById(job);
  if (!record) {
    return ProblemOutcome(JobState::kNotSent, Problem{404, ProblemType::kNotFound,
                                                      "this printer has no such job", "", nullptr});
  }
  const json before = Parsed(record->response).value_or(json::object());
  if (record->state != JobState::kInDoubt) {
    // Settled before by the same decision: the same answer again.
    if (before.is_object() && before.contains("settlement") && before["settlement"].is_object() &&
        before["settlement"].value("decision", "") == decided) {
      return JobOutcome{record->state, 200, SettledJob(before), false};
    }
    return ProblemOutcome(record->state,
                          Problem{409, ProblemType::kNotInDoubt,
                                  std::string("the job is ") + JobStateName(record->state) +
                                      "; only a job in doubt is settled",
                                  "", json{{"job", job}, {"state", JobStateName(record->state)}}});
  }
  const bool fiscal = record->kind == "receipt" || record->kind == "credit_note";
  const std::vector<StepRecord> steps = journal_.Steps(job);
  json members = JobMembers(*record);
  if (decision.printed) {
    // What the printer shows now: a document of the job still open was not printed whole.
    const Call probe = runner_.RunAdded(job, StatusPlan().steps[0], Durability::kNow);
    if (probe.exchanged && probe.words) {
      const bool open = fiscal ? (probe.words->fiscal & fiscal_bit::kReceiptOpen) != 0
                               : (probe.words->fiscal & fiscal_bit::kNonFiscalOpen) != 0;
      const json counters = Counters(probe.fields, config_.profile);
      const std::optional<json> snapshot = journal_.SnapshotOf(job);
      const json was =
          snapshot && snapshot->contains("counters") ? (*snapshot)["counters"] : json();
      const char* last = record->kind == "credit_note" ? "last_credit_note" : "last_receipt";
      const auto number = CounterNumber(counters, "document_number");
      const auto last_was = CounterNumber(was, last);
      // Another program's document open is not this job's: the paper tells of this one.
      const bool ours = !number || !last_was || *number == *last_was + 1;
      if (open && ours && (fiscal || record->kind == "document")) {
        const json doc = Conditions(*probe.words, probe.fields, config_.profile)["document"];
        std::string shown = doc.value("number", std::string());
        std::string figures;
        if (doc.contains("amount_to_pay"))
          figures = " (to pay " + doc.value("amount_to_pay", std::string()) + ", paid " +
                    doc.value("paid", std::string("0")) + ")";
        return ProblemOutcome(
            JobState::kInDoubt,
            Problem{409, ProblemType::kStillOpen,
                    "the printer shows the job's document " + shown + " still open" + figures +
                        ": it was not printed whole; finish or cancel it on the printer, or "
                        "settle the job as not printed",
                    "", json{{"job", job}, {"state", "in_doubt"}, {"document", doc}}});
      }
    }
    if (fiscal) {
      const std::optional<std::string> total =
          decision.total ? decision.total : TotalAsPlanned(*record, steps, config_);
      if (!total) {
        return ProblemOutcome(
            JobState::kInDoubt,
            Problem{422, ProblemType::kInvalidField,
                    "the receipt's total as printed on the paper: this printer's amounts are not "
                    "worked out by the service",
                    "/total", nullptr});
      }
      members["number"] = decision.number.value_or("");
      members["total"] = *total;
    }
  }
  const Settlement settlement{UtcNow(), decision.by, decision.peer};
  members["settlement"] = {
      {"decision", decided}, {"at", settlement.at}, {"by", decision.by}, {"was", before}};
  const Transition transition =
      decision.printed ? Transition::kPersonPrinted : Transition::kPersonNotPrinted;
  const JobOutcome outcome =
      OutcomeOf(transition, std::move(members),
                decision.printed ? ""
                                 : "settled as not printed by a person who looked at the paper: "
                                   "the same request may be sent again with the same key");
  if (!journal_.ApplySettlement(job, transition, settlement, outcome.body.dump())) {
    // Ended otherwise since it was read (a refused transition, logged and counted): its
    // state answers.
    const std::optional<JobRecord> now = journal_.FindById(job);
    if (now && now->state != JobState::kInDoubt) return SettleByPerson(job, decision);
    return ProblemOutcome(JobState::kInDoubt, Problem{500, ProblemType::kJournalFailed,
                                                      "the journal did not take the settlement", "",
                                                      json{{"job", job}, {"state", "in_doubt"}}});
  }
  if (decision.printed && record->kind == "z_closing") journal_.ClosingDone(config_.id);
  if (log_ != nullptr) {
    log_->Settled({job, record->key, config_.id, record->kind}, outcome.state, decided,
                  decision.by);
  }
  doubts_.erase(job);
  return JobOutcome{outcome.state, 200, SettledJob(outcome.body), false};
}

}  // namespace fiscal::service
