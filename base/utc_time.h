#pragma once
// The UTC times the journal and the feed of events write ("2027-01-04T10:15:00.123Z",
// ISO 8601 with milliseconds), read back as seconds since 1970. POSIX only (timegm): for
// the service and the collector, never built into the Windows libraries.
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

namespace fiscal {

// None for a text that is not such a time.
inline std::optional<double> EpochOfUtc(const std::string& utc) {
  std::tm tm{};
  int ms = 0;
  if (std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<double>(timegm(&tm)) + ms / 1000.0;
}

}  // namespace fiscal
