/*
 * Turns a transition into its target state, HTTP status and API body by looking up one constant
 * table. RowOf finds the row and OutcomeOf builds the answer from it, while the journal uses the
 * same rows to tell which state a job must be in before it changes. State names go both ways
 * through JobStateName, which JobStateNamed searches instead of keeping a second list.
 */
#include "service/job_states.h"

#include <iterator>

namespace fiscal::service {

namespace {

using S = JobState;
using T = Transition;
using P = ProblemType;

// Every change of a job's state: from, to, its name, and the answer it gives.
constexpr TransitionRow kTransitions[] = {
    {T::kReceive, std::nullopt, S::kQueued, "receive", 0, std::nullopt},
    {T::kStart, S::kQueued, S::kPrinting, "start", 0, std::nullopt},
    {T::kWaitForPrinter, S::kPrinting, S::kWaitingForPrinter, "wait_for_printer", 0, std::nullopt},
    {T::kEndWait, S::kWaitingForPrinter, S::kPrinting, "end_wait", 0, std::nullopt},
    {T::kPrint, S::kPrinting, S::kPrinted, "print", 200, std::nullopt},
    {T::kRefuse, S::kPrinting, S::kRefused, "refuse", 409, P::kRefused},
    {T::kRefuseAsAsked, S::kPrinting, S::kRefused, "refuse_as_asked", 422, P::kRefused},
    {T::kFindNothing, S::kPrinting, S::kRefused, "find_nothing", 404, P::kNotFound},
    {T::kVoid, S::kPrinting, S::kVoided, "void", 409, P::kVoided},
    {T::kUnreachable, S::kPrinting, S::kNotSent, "unreachable", 503, P::kNotSent},
    {T::kLoseAnswer, S::kPrinting, S::kInDoubt, "lose_answer", 502, P::kInDoubt},
    {T::kStopWaiting, S::kWaitingForPrinter, S::kInDoubt, "stop_waiting", 502, P::kInDoubt},
    {T::kNotStarted, S::kQueued, S::kNotSent, "not_started", 503, P::kNotSent},
    {T::kAbandonQueued, S::kQueued, S::kNotSent, "abandon_queued", 503, P::kNotSent},
    {T::kAbandonPrinting, S::kPrinting, S::kInDoubt, "abandon_printing", 502, P::kInDoubt},
    {T::kAbandonWaiting, S::kWaitingForPrinter, S::kInDoubt, "abandon_waiting", 502, P::kInDoubt},
    {T::kSettlePrinted, S::kInDoubt, S::kPrinted, "settle_printed", 200, std::nullopt},
    {T::kSettleVoided, S::kInDoubt, S::kVoided, "settle_voided", 409, P::kVoided},
    {T::kSettleNotSent, S::kInDoubt, S::kNotSent, "settle_not_sent", 503, P::kNotSent},
    {T::kResume, S::kInDoubt, S::kPrinting, "resume", 0, std::nullopt},
    {T::kPersonPrinted, S::kInDoubt, S::kPrinted, "person_printed", 200, std::nullopt},
    {T::kPersonNotPrinted, S::kInDoubt, S::kNotSent, "person_not_printed", 503, P::kNotSent},
    {T::kRequeue, S::kNotSent, S::kQueued, "requeue", 0, std::nullopt},
};

}  // namespace

// The journal stores these strings and compares them in SQL, so changing one leaves older rows
// with a name that JobStateNamed no longer knows.
const char* JobStateName(JobState state) {
  switch (state) {
    case JobState::kQueued:
      return "queued";
    case JobState::kPrinting:
      return "printing";
    case JobState::kWaitingForPrinter:
      return "waiting_for_printer";
    case JobState::kPrinted:
      return "printed";
    case JobState::kRefused:
      return "refused";
    case JobState::kVoided:
      return "voided";
    case JobState::kNotSent:
      return "not_sent";
    case JobState::kInDoubt:
      return "in_doubt";
  }
  // Reached only by a value outside the enum; no state is called "?", so JobStateNamed gives
  // nothing for it.
  return "?";
}

std::optional<JobState> JobStateNamed(const std::string& name) {
  for (JobState s : kJobStates)
    if (name == JobStateName(s)) return s;
  return std::nullopt;
}

// Lists the three unfinished states, so a state added to the enum counts as finished until it is
// named here.
bool IsFinished(JobState state) {
  return state != JobState::kQueued && state != JobState::kPrinting &&
         state != JobState::kWaitingForPrinter;
}

const TransitionRow& RowOf(Transition transition) {
  for (const TransitionRow& row : kTransitions)
    if (row.transition == transition) return row;
  return kTransitions[0];  // every transition has its row (job_states_test)
}

const TransitionRow* TransitionsBegin() {
  return std::begin(kTransitions);
}

const TransitionRow* TransitionsEnd() {
  return std::end(kTransitions);
}

// For example, kRefuse with members {"job": 7} gives state refused, status 409 and a problem body;
// kPrint gives status 200 and {"job": 7, "state": "printed"}, with "detail" added only when one is
// passed.
JobOutcome OutcomeOf(Transition transition, nlohmann::json members, const std::string& detail) {
  const TransitionRow& row = RowOf(transition);
  // An array or a plain value would make the string index below throw, so anything but an object
  // is dropped for an empty one.
  if (!members.is_object()) members = nlohmann::json::object();
  // Overwrites a "state" the caller passed, so the body agrees with the row.
  members["state"] = JobStateName(row.to);
  JobOutcome outcome{row.to, row.status, std::move(members), row.problem.has_value()};
  if (row.problem) {
    outcome.body = Problem{row.status, *row.problem, detail, "", std::move(outcome.body)}.Body();
  } else if (!detail.empty()) {
    outcome.body["detail"] = detail;
  }
  return outcome;
}

}  // namespace fiscal::service
