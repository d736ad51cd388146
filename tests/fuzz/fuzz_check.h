#pragma once
// What the fuzz targets share: a check that stops the run, and the input as text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/automation_error.h"

namespace fiscal::fuzz {

// Stops the run when `condition` does not hold: libFuzzer keeps the input as a crash,
// the replay fails.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

// The input's bytes as a text of the control.
inline std::string AsText(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Runs `call`; returns the number of the automation error it raised, 0 when none. Any
// other exception escapes and ends the run.
template <class F>
int32_t ErrorOf(F&& call) {
  try {
    call();
  } catch (const AutomationError& e) {
    return e.number();
  }
  return 0;
}

}  // namespace fiscal::fuzz
