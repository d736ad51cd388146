#pragma once
// One run of `fiscal`: properties set, one member called or read, and everything that
// went over the line meanwhile.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "commands/receipt_printer.h"
#include "control/control.h"
#include "control/value.h"
#include "link/exchange_observer.h"
#include "packaging/members.h"

namespace fiscal::cli {

// One exchange as the observer saw it; times in milliseconds from the request.
struct ExchangeRecord {
  int16_t port = 0;
  int16_t sequence = 0;
  Text request;  // frame and checksum, as written
  std::vector<std::pair<double, Text>> blocks;
  ExchangeOutcome end = ExchangeOutcome::kAnswered;
  Text reply;  // the reply as cut; "" when none came
  double milliseconds = 0;
  int late_replies = 0;      // answers to earlier requests dropped meanwhile
  int headless_replies = 0;  // of them, tails of answers whose head was lost
};

// Records every exchange of a control and passes each event on to `next` (the wire
// trace), if any.
class ExchangeRecorder final : public ExchangeObserver {
 public:
  explicit ExchangeRecorder(ExchangeObserver* next = nullptr) : next_(next) {}
  void OnRequest(Clock::Instant at, int16_t port, int16_t sequence,
                 const Text& request) noexcept override;
  void OnBlock(Clock::Instant at, const Text& block) noexcept override;
  void OnLateReply(Clock::Instant at, const Text& reply) noexcept override;
  void OnHeadlessReply(Clock::Instant at, const Text& tail) noexcept override;
  void OnEnd(Clock::Instant at, ExchangeOutcome end, const Text& entrada) noexcept override;

  const std::vector<ExchangeRecord>& exchanges() const { return exchanges_; }

 private:
  ExchangeObserver* next_;
  Clock::Instant started_{};
  bool open_ = false;
  std::vector<ExchangeRecord> exchanges_;
};

// An error the member raised, as the host would see it.
struct RaisedError {
  int32_t number = 0;
  std::string source;
  std::string description;
};

struct CallResult {
  const members::Member* member = nullptr;                  // nullptr: only assignments
  std::vector<std::pair<std::string, Value>> assigned;      // property and its value after
  std::vector<std::pair<const char*, Value>> by_reference;  // parameter, value after
  std::optional<Value> value;  // the method's result or the property's value
  std::optional<RaisedError> error;
  std::vector<ExchangeRecord> exchanges;
  double milliseconds = 0;
  std::string cause;  // why the last exchange failed, in plain words ("" when it did not)
};

// Looks up the assignments and the member in `itf` and checks the arguments against the
// member's parameters; throws UsageError for an unknown name, a wrong number of
// arguments or an integer argument that is not one. Nothing is sent before all of that
// has been checked.
CallResult CallMember(Control& control, const members::Interface& itf, const CommandLine& line,
                      ExchangeRecorder& recorder);

// The printer's status: StatusIF with "N" (the status request "8", FS, "N"), which every
// class of both libraries has in C++ even where its interface lacks it; value is its
// result.
CallResult AskStatus(ReceiptPrinter& printer, ExchangeRecorder& recorder);

// Fills result.cause when the last exchange failed. For a port that could not be opened
// it opens the port once more to learn why (no such device, in use). `port` is how the
// cause names the port ("port 3", "/dev/ttyUSB0").
void ExplainFailure(Control& control, const std::string& port, CallResult& result);

// A method's parameters as help shows them: "Des, efecto, [Tipo]".
std::string ParameterList(const members::Member& member);

// The exit code of a run: 0 True (or no result), 1 False, 2 an error.
int ExitCodeOf(const CallResult& result);

}  // namespace fiscal::cli
