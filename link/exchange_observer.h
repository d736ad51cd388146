#pragma once
// What one exchange shows to whoever watches the line (the wire trace, the command-line
// tool): the request as written, every block read from the port with its arrival time,
// every late reply dropped (whole, or the tail of one whose head was lost), and how the
// exchange ended. Watching never changes an
// exchange: the calls are noexcept, and an observer that cannot record something drops it.
//
// Times are the exchange's own monotonic clock (the Clock the exchange runs on), so that
// a test with a fake clock sees the times it set.
#include <cstdint>

#include "base/text.h"
#include "link/exchange_outcome.h"
#include "platform/clock.h"

namespace fiscal {

class ExchangeObserver {
 public:
  virtual ~ExchangeObserver() = default;
  // The exchange starts: port number, sequence number, and the framed request with its
  // checksum exactly as it is to be written.
  virtual void OnRequest(Clock::Instant at, int16_t port, int16_t sequence,
                         const Text& request) noexcept = 0;
  // One block read from the port, as read.
  virtual void OnBlock(Clock::Instant at, const Text& block) noexcept = 0;
  // A whole reply whose head carries the sequence byte of an earlier request: an answer
  // that came too late for its own exchange, dropped; the wait goes on.
  virtual void OnLateReply(Clock::Instant /*at*/, const Text& /*reply*/) noexcept {}
  // The tail of a reply whose head (its STX, its sequence byte) was lost before this
  // request was written: up to its ETX and checksum, it cannot be this request's answer,
  // and was dropped; the wait goes on.
  virtual void OnHeadlessReply(Clock::Instant /*at*/, const Text& /*tail*/) noexcept {}
  // The exchange is over; entrada is the reply as cut, or the placeholder reply after a
  // failure.
  virtual void OnEnd(Clock::Instant at, ExchangeOutcome outcome, const Text& entrada) noexcept = 0;
};

}  // namespace fiscal
