#pragma once
// The watch on one printer's exchanges: what the journal records before a request goes
// to the port and after its exchange ended.
//
// The link tells how each exchange ended as a named ExchangeOutcome
// (link/exchange_outcome.h): answered, or how it failed and whether anything was written.
// The service journals and answers by these outcomes; Written() tells a request that
// cannot have reached the printer (safe to send again) from one that may have been
// carried out.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/exchange_observer.h"
#include "link/exchange_outcome.h"
#include "platform/port.h"

namespace fiscal::service {

// Watches the exchanges of one control. `before` gets the sequence byte and the exact
// body of each request before the port opens; when it returns false (the journal could
// not keep it) the port refuses to open, so that nothing unjournaled reaches the line.
// `after` gets the outcome, the reply (the placeholder after a failure) and how many
// late answers to earlier requests the exchange dropped.
class LineWatch final : public ExchangeObserver {
 public:
  using Before = std::function<bool(int sequence, const std::string& body)>;
  using After =
      std::function<void(ExchangeOutcome outcome, const std::string& reply, int late_replies)>;

  void Arm(Before before, After after);
  void Disarm();
  // Whether the port may open for the request just announced.
  bool Allowed() const { return allowed_; }

  void OnRequest(Clock::Instant at, int16_t port, int16_t sequence,
                 const Text& request) noexcept override;
  void OnBlock(Clock::Instant at, const Text& block) noexcept override;
  void OnLateReply(Clock::Instant at, const Text& reply) noexcept override;
  void OnEnd(Clock::Instant at, ExchangeOutcome outcome, const Text& entrada) noexcept override;

 private:
  Before before_;
  After after_;
  bool allowed_ = true;
  int late_replies_ = 0;
};

// The printer's port, which refuses to open while the watch does not allow it.
std::unique_ptr<Port> GuardedPort(std::unique_ptr<Port> port, const LineWatch& watch);

}  // namespace fiscal::service
