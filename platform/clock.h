#pragma once
// The clocks the exchange needs: the time of day (sequence-number reseeding and the
// rounding of the deadline), a monotonic clock that measures the wait itself, so that
// midnight or a change of the system time does not shorten or stretch it, and the wall
// clock, for the times that other programs read (when a request still owed an answer was
// written).
#include <chrono>

namespace fiscal {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  // Local time of day in seconds since midnight, with its fraction (0 <= t < 86400).
  virtual double TimeOfDay() = 0;
  // Monotonic time.
  virtual Instant Now() = 0;
  // The wall clock (UTC).
  virtual std::chrono::system_clock::time_point Wall() = 0;
};

// The system's clocks.
Clock& SystemClock();

}  // namespace fiscal
