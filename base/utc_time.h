#pragma once
// The UTC times the journal and the feed of events write ("2027-01-04T10:15:00.123Z",
// ISO 8601 with milliseconds), read back as seconds since 1970.
#include <cstdio>
#include <optional>
#include <string>

#include "base/civil_time.h"

namespace fiscal {

// None for a text that is not such a time.
inline std::optional<double> EpochOfUtc(const std::string& utc) {
  CivilTime t;
  int ms = 0;
  if (std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &ms) != 7) {
    return std::nullopt;
  }
  return static_cast<double>(SecondsOfCivil(t)) + ms / 1000.0;
}

}  // namespace fiscal
