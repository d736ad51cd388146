#pragma once
// How one exchange with the printer ended, in the terms the service journals and
// answers by, and the watch that records each exchange before and after the port.
//
// The link's own observer (link/exchange_observer.h) tells how an exchange ended; this
// is the one place that reads it, so that the rest of the service speaks only of
// these outcomes:
//   answered      a whole reply came
//   not_written   the request never reached the line (the port could not be opened, or
//                 the request could not be framed): nothing happened, safe to repeat
//   no_answer     written, and no whole reply in time: the printer may have done it
//   busy_too_long written, and the printer's busy signal outlasted its bound
//   port_failed   the port failed during the exchange: it may have been written
//   late_dropped  a late answer to an earlier request was dropped (reserved: the link
//                 discards what waits before each request)
#include <cstdint>
#include <functional>
#include <memory>

#include "link/exchange_observer.h"
#include "platform/port.h"

namespace fiscal::service {

enum class LineOutcome {
  kAnswered,
  kNotWritten,
  kNoAnswer,
  kBusyTooLong,
  kPortFailed,
  kLateDropped,
};

const char* LineOutcomeName(LineOutcome outcome);
LineOutcome OutcomeOf(ExchangeEnd end);
// True when the request surely did not reach the printer.
inline bool NothingWritten(LineOutcome outcome) {
  return outcome == LineOutcome::kNotWritten;
}

// Watches the exchanges of one control. `before` gets the sequence byte and the exact
// body of each request before the port opens; when it returns false (the journal could
// not keep it) the port refuses to open, so that nothing unjournaled reaches the line.
// `after` gets the outcome and the reply (the placeholder after a failure).
class LineWatch final : public ExchangeObserver {
 public:
  using Before = std::function<bool(int sequence, const std::string& body)>;
  using After = std::function<void(LineOutcome outcome, const std::string& reply)>;

  void Arm(Before before, After after);
  void Disarm();
  // Whether the port may open for the request just announced.
  bool Allowed() const { return allowed_; }

  void OnRequest(Clock::Instant at, int16_t port, int16_t sequence,
                 const Text& request) noexcept override;
  void OnBlock(Clock::Instant at, const Text& block) noexcept override;
  void OnEnd(Clock::Instant at, ExchangeEnd end, const Text& entrada) noexcept override;

 private:
  Before before_;
  After after_;
  bool allowed_ = true;
};

// The printer's port, which refuses to open while the watch does not allow it.
std::unique_ptr<Port> GuardedPort(std::unique_ptr<Port> port, const LineWatch& watch);

}  // namespace fiscal::service
