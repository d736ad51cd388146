#pragma once
// A clock the test moves by hand: the time of day, the monotonic clock and the wall clock
// advance together (the wall clock from `wall_start`, 2027-01-04 12:00 UTC unless set).
#include <chrono>
#include <cmath>

#include "platform/clock.h"

namespace fiscal::testing {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(double time_of_day = 12 * 3600.0) : start_tod_(time_of_day) {}

  double TimeOfDay() override {
    double t =
        std::fmod(start_tod_ + std::chrono::duration<double>(now_ - start_).count(), 86400.0);
    return t < 0 ? t + 86400.0 : t;
  }
  Instant Now() override { return now_; }
  std::chrono::system_clock::time_point Wall() override {
    return wall_start +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_);
  }
  std::chrono::system_clock::time_point wall_start{std::chrono::seconds(1799064000)};

  void Advance(std::chrono::nanoseconds d) { now_ += d; }
  void AdvanceSeconds(double s) {
    Advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s)));
  }
  // Moves the clock so that the time of day becomes `tod` (forward, across midnight if needed).
  void SetTimeOfDay(double tod) {
    double delta = tod - TimeOfDay();
    if (delta < 0) delta += 86400.0;
    AdvanceSeconds(delta);
  }

 private:
  double start_tod_;
  Instant start_{};
  Instant now_{};
};

}  // namespace fiscal::testing
