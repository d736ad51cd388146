#pragma once
// The automation error a call raises, for tests.
#include <cstdint>
#include <functional>
#include <string>

#include "base/automation_error.h"

namespace fiscal::testing {

// Runs `call` and returns the number of the automation error it raised, or 0 when it
// raised none; `source`, when given, receives the error's source.
inline int32_t ErrorOf(const std::function<void()>& call, std::string* source = nullptr) {
  try {
    call();
  } catch (const AutomationError& e) {
    if (source != nullptr) *source = e.source();
    return e.number();
  }
  return 0;
}

}  // namespace fiscal::testing
