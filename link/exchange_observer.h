#pragma once
// What one exchange shows to whoever watches the line (the wire trace, the command-line
// tool): the request as written, every block read from the port with its arrival time,
// and how the exchange ended. Watching never changes an exchange: the calls are
// noexcept, and an observer that cannot record something drops it.
//
// Times are the exchange's own monotonic clock (Control::clock().Now()), so that a test
// with a fake clock sees the times it set.
#include <cstdint>

#include "base/text.h"
#include "platform/clock.h"

namespace fiscal {

// How an exchange ended.
enum class ExchangeEnd {
  kComplete,         // a whole reply was taken into Entrada
  kNoAnswer,         // the deadline passed with no block read (nothing, or fewer than 4)
  kIncomplete,       // blocks came, but no whole reply before the deadline
  kBusyTooLong,      // the printer's busy signal outlasted its bound
  kPortUnavailable,  // the port could not be opened (missing, in use, refused)
  kPortFailed,       // the port failed during the exchange
  kTooLong,          // the request or the received text outgrew the 16-bit range
};

const char* ExchangeEndName(ExchangeEnd end);  // "complete", "no-answer", ...

class ExchangeObserver {
 public:
  virtual ~ExchangeObserver() = default;
  // The exchange starts: port number, sequence number, and the framed request with its
  // checksum exactly as it is to be written.
  virtual void OnRequest(Clock::Instant at, int16_t port, int16_t sequence,
                         const Text& request) noexcept = 0;
  // One block read from the port, as read.
  virtual void OnBlock(Clock::Instant at, const Text& block) noexcept = 0;
  // The exchange is over; entrada is Entrada as left (the reply as cut, or the
  // placeholder reply after a failure).
  virtual void OnEnd(Clock::Instant at, ExchangeEnd end, const Text& entrada) noexcept = 0;
};

}  // namespace fiscal
