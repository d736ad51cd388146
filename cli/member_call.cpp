/*
 * Runs one command-line request against a control and gathers what came of it in a CallResult.
 * CallMember resolves names and converts arguments first, then hands the work to Watched, as
 * AskStatus does. Watched makes an ExchangeRecorder the control's observer for the length of the
 * call and turns exceptions into an error in the result. The recorder keeps one record for an
 * exchange and passes the events on to the next observer, if there is one. ExplainFailure then
 * reads the last record to name a cause, and ExitCodeOf reduces the result to an exit code.
 */
#include "cli/member_call.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "base/automation_error.h"
#include "link/frame.h"
#include "platform/port.h"

namespace fiscal::cli {

namespace {

double MillisecondsBetween(Clock::Instant from, Clock::Instant to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

const char* TypeWord(members::Type type) {
  return type == members::Type::Short ? "a whole number" : "a value";
}

// An integer argument, strictly: digits with an optional sign, within 16 bits.
int16_t WholeNumber(const Text& text, const members::Param& param) {
  // strtol sets errno on overflow but does not clear it on success, so a value left from an
  // earlier call would make a good number look bad.
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  // The end pointer must reach the last byte: "12x" stops at 2 of 3 characters and is refused.
  // errno catches numbers too big for a long, the limits those that fit a long but not 16 bits,
  // such as 40000.
  if (text.empty() || end != text.c_str() + text.size() || errno != 0 ||
      n < std::numeric_limits<int16_t>::min() || n > std::numeric_limits<int16_t>::max()) {
    throw UsageError(std::string(param.name) + " takes " + TypeWord(param.type) +
                     " from -32768 to 32767, not \"" + Printable(text) + "\"");
  }
  return static_cast<int16_t>(n);
}

// The reference is valid whenever this returns, since an unknown name throws UsageError instead.
const members::Member& Find(const members::Interface& itf, const std::string& name) {
  const members::Member* m = itf.FindByName(name.c_str());
  if (m == nullptr) {
    throw UsageError("\"" + name + "\" is not a member of " + itf.name +
                     " (fiscal help lists them)");
  }
  return *m;
}

RaisedError Raised(const AutomationError& e) {
  return RaisedError{e.number(), e.source(), e.description()};
}

// Runs `call` with the recorder watching the control's exchanges, and keeps in `result`
// the error it raised, the time it took and every exchange.
template <class Call>
void Watched(Control& control, ExchangeRecorder& recorder, CallResult& result, Call call) {
  // Kept so that the control gets its own observer back afterwards, whether the call succeeded or
  // raised one of the errors caught below.
  ExchangeObserver* const previous = control.observer();
  control.SetObserver(&recorder);
  const Clock::Instant started = std::chrono::steady_clock::now();
  try {
    call();
  } catch (const AutomationError& e) {
    result.error = Raised(e);
  } catch (const std::exception& e) {
    // A UsageError is a std::exception too: thrown inside the call it would end here as error -1
    // and not reach the caller, which is why arguments are checked before Watched starts.
    result.error = RaisedError{-1, "fiscal", e.what()};
  }
  result.milliseconds = MillisecondsBetween(started, std::chrono::steady_clock::now());
  control.SetObserver(previous);
  // Copied after a failure as well, because ExplainFailure needs the record of the exchange that
  // failed.
  result.exchanges = recorder.exchanges();
}

// Why the port could not be opened: it is opened once more to learn it.
std::string ExplainUnavailablePort(Control& control, const std::string& port) {
  // The second attempt is only a probe: if it succeeds the port is closed again at once, and the
  // text says that the obstacle has gone.
  try {
    control.Puerto().SetPortOpen(true);
    control.Puerto().SetPortOpen(false);
    return port + " could not be opened (it can be now)";
  } catch (const AutomationError& e) {
    control.Puerto().SetPortOpen(false);
    if (e.number() == kErrPortAlreadyOpen) {
      return port + " is in use by another program: " + e.description();
    }
    return port + " is missing or cannot be opened: " + e.description();
  }
}

}  // namespace

// The callbacks are noexcept, so an exception leaving one would end the program; those that
// allocate catch their own. Forwarding stands outside the try, so the next observer hears the
// event even if recording it failed.
void ExchangeRecorder::OnRequest(Clock::Instant at, int16_t port, int16_t sequence,
                                 const Text& request) noexcept {
  try {
    ExchangeRecord record;
    record.port = port;
    record.sequence = sequence;
    record.request = request;
    // The record is stored before open_ becomes true, so that open_ means back() is the exchange
    // in progress.
    exchanges_.push_back(std::move(record));
    started_ = at;
    open_ = true;
  } catch (...) {
    open_ = false;  // out of memory: this exchange goes unrecorded
  }
  if (next_) next_->OnRequest(at, port, sequence, request);
}

void ExchangeRecorder::OnBlock(Clock::Instant at, const Text& block) noexcept {
  try {
    // Times count from the request: a block arriving 20 ms after it is stored with 20.0. If memory
    // runs out the block is lost but the exchange stays open.
    if (open_) exchanges_.back().blocks.emplace_back(MillisecondsBetween(started_, at), block);
  } catch (...) {
  }
  if (next_) next_->OnBlock(at, block);
}

void ExchangeRecorder::OnLateReply(Clock::Instant at, const Text& reply) noexcept {
  if (open_) ++exchanges_.back().late_replies;
  if (next_) next_->OnLateReply(at, reply);
}

void ExchangeRecorder::OnHeadlessReply(Clock::Instant at, const Text& tail) noexcept {
  if (open_) {
    // A headless reply counts in both totals, so late_replies includes headless_replies.
    ++exchanges_.back().late_replies;
    ++exchanges_.back().headless_replies;
  }
  if (next_) next_->OnHeadlessReply(at, tail);
}

void ExchangeRecorder::OnEnd(Clock::Instant at, ExchangeOutcome end, const Text& entrada) noexcept {
  try {
    if (!open_) {  // ended before its request was framed
      exchanges_.emplace_back();
      // Start and end are then the same instant, which gives this record a duration of 0.
      started_ = at;
    }
    ExchangeRecord& record = exchanges_.back();
    record.end = end;
    // With other outcomes the record's reply keeps its initial value; the text in entrada still
    // goes to the next observer.
    if (end == ExchangeOutcome::kAnswered) record.reply = entrada;
    record.milliseconds = MillisecondsBetween(started_, at);
  } catch (...) {
  }
  // Cleared even if recording failed, so that a later event is not booked on a finished exchange.
  open_ = false;
  if (next_) next_->OnEnd(at, end, entrada);
}

// Optional parameters stand in brackets: a required A and an optional B give "A, [B]".
std::string ParameterList(const members::Member& m) {
  std::string s;
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    if (i) s += ", ";
    s += m.params[i].optional ? std::string("[") + m.params[i].name + "]" : m.params[i].name;
  }
  return s;
}

CallResult CallMember(Control& control, const members::Interface& itf, const CommandLine& line,
                      ExchangeRecorder& recorder) {
  // Everything is checked before anything runs.
  std::vector<const members::Member*> targets;
  // targets gets one entry for each assignment in the same order, so one index serves both lists
  // when they run.
  for (const auto& [name, value] : line.assignments) {
    const members::Member& m = Find(itf, name);
    if (m.kind != members::Kind::Property) {
      throw UsageError(std::string(m.name) + " is a method: it cannot be set");
    }
    targets.push_back(&m);
  }
  CallResult result;
  std::vector<Value> args;
  std::vector<bool> present;
  // Without a member only the assignments run.
  if (!line.member.empty()) {
    const members::Member& m = Find(itf, line.member);
    result.member = &m;
    if (m.kind == members::Kind::Property) {
      if (!line.args.empty()) {
        throw UsageError(std::string(m.name) + " is a property: it takes no arguments (set it as " +
                         m.name + "=VALUE)");
      }
    } else {
      std::size_t required = 0;
      // With three parameters, one of them optional, required is 2: two or three arguments pass,
      // and the message for other counts says "2 to 3".
      for (const members::Param& p : m.params) required += p.optional ? 0 : 1;
      if (line.args.size() < required || line.args.size() > m.params.size()) {
        const std::string wanted =
            required == m.params.size()
                ? std::to_string(required)
                : std::to_string(required) + " to " + std::to_string(m.params.size());
        throw UsageError(std::string(m.name) + " takes " + wanted + " argument" +
                         (m.params.size() == 1 && required == 1 ? "" : "s") + ", not " +
                         std::to_string(line.args.size()) + ": " + m.name + std::string("(") +
                         ParameterList(m) + ")");
      }
      // args and present get one entry for each parameter. Arguments fill from the left, so those
      // omitted are the last ones; they hold 0 or empty text, and present tells them from a 0 or
      // empty text that was given.
      for (std::size_t i = 0; i < m.params.size(); ++i) {
        const bool given = i < line.args.size();
        present.push_back(given);
        if (m.params[i].type == members::Type::Short) {
          args.emplace_back(std::in_place_type<int16_t>,
                            given ? WholeNumber(line.args[i], m.params[i]) : int16_t{0});
        } else {
          args.emplace_back(std::in_place_type<Text>, given ? line.args[i] : Text());
        }
      }
    }
  }

  Watched(control, recorder, result, [&] {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const members::Member& m = *targets[i];
      // The value goes in as text whatever the property's type; reading it back reports what the
      // control now holds. An exception here skips the remaining assignments and the member.
      m.put(control, Value(std::in_place_type<Text>, line.assignments[i].second));
      result.assigned.emplace_back(m.name, m.get(control));
    }
    if (result.member != nullptr) {
      const members::Member& m = *result.member;
      if (m.kind == members::Kind::Property) {
        result.value = m.get(control);
      } else {
        Value v = m.invoke(control, args, present);
        // A method without a result leaves value empty, which ExitCodeOf counts as success.
        if (m.type != members::Type::None) result.value = std::move(v);
      }
    }
  });
  // args is read after the call, also when it failed, so the list shows what invoke left there.
  // Omitted parameters are not listed.
  if (result.member != nullptr && result.member->kind == members::Kind::Method) {
    for (std::size_t i = 0; i < result.member->params.size(); ++i) {
      if (present[i]) result.by_reference.emplace_back(result.member->params[i].name, args[i]);
    }
  }
  return result;
}

// The bool is stored as a value with no member set, so ExitCodeOf turns true into 0 and false into
// 1.
CallResult AskStatus(ReceiptPrinter& printer, ExchangeRecorder& recorder) {
  CallResult result;
  Watched(printer, recorder, result, [&] {
    Text tipo = "N";
    result.value = Value(std::in_place_type<bool>, printer.StatusIF(tipo));
  });
  return result;
}

void ExplainFailure(Control& control, const std::string& port, CallResult& result) {
  // With no exchange recorded, the error arose before any traffic and cause stays as it was.
  if (result.exchanges.empty()) return;
  const ExchangeOutcome outcome = result.exchanges.back().end;
  const char* const after = Written(outcome)
                                ? "; the request was written: the printer may have carried it out"
                                : "; nothing was written: safe to repeat";
  switch (outcome) {
    case ExchangeOutcome::kAnswered:
      // The last exchange went through, so an error must come from elsewhere and gets no cause
      // from the line.
      return;
    case ExchangeOutcome::kNoAnswer:
      result.cause = "no answer: the printer sent nothing back in the time allowed";
      break;
    case ExchangeOutcome::kIncomplete:
      result.cause = "answer incomplete: the printer's reply did not arrive whole in time";
      break;
    case ExchangeOutcome::kBusyTooLong:
      result.cause = "busy too long: the printer signalled busy and then fell silent";
      break;
    case ExchangeOutcome::kPortFailed:
      result.cause = "the port failed during the exchange (device unplugged or closed?)";
      break;
    case ExchangeOutcome::kWriteFailed:
      result.cause = "the port failed before the request was out (device unplugged or closed?)";
      break;
    case ExchangeOutcome::kRequestTooLong:
      result.cause = "the request is longer than 32767 characters";
      break;
    case ExchangeOutcome::kReplyTooLong:
      result.cause = "the answer is longer than 32767 characters";
      break;
    case ExchangeOutcome::kLateAnswerDropped:
      result.cause =
          "late answers only: the printer answered earlier requests (dropped), not this one, "
          "in the time allowed";
      break;
    case ExchangeOutcome::kPortUnavailable:
      // This opens the port again, so the text describes its state now, not at the moment of the
      // failure.
      result.cause = ExplainUnavailablePort(control, port);
      break;
  }
  // Each case that breaks gets this ending, which tells the user whether repeating the command
  // could make the printer do the work twice.
  result.cause += after;
}

// An error outranks any value. A property that reads false still gives 0, since the reading
// succeeded; only a bool without a property behind it can give 1.
int ExitCodeOf(const CallResult& result) {
  if (result.error) return 2;
  if (result.member != nullptr && result.member->kind == members::Kind::Property) return 0;
  if (result.value && std::holds_alternative<bool>(*result.value)) {
    return std::get<bool>(*result.value) ? 0 : 1;
  }
  return 0;
}

}  // namespace fiscal::cli
