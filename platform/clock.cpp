#include <chrono>
#include <ctime>

#include "platform/clock.h"

namespace fiscal {

namespace {

class SystemClockImpl final : public Clock {
 public:
  double TimeOfDay() override {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    const auto whole = std::chrono::system_clock::from_time_t(t);
    const double fraction = std::chrono::duration<double>(now - whole).count();
    double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction;
    if (seconds >= 86400.0) seconds -= 86400.0;
    if (seconds < 0.0) seconds = 0.0;
    return seconds;
  }
  Instant Now() override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point Wall() override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace

Clock& SystemClock() {
  // Constructed on the first call, once even with concurrent callers.
  static SystemClockImpl clock;
  return clock;
}

}  // namespace fiscal
