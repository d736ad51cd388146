/*
 * Gives each way an exchange can end its fixed lowercase name, as a string literal the caller need
 * not free.
 */
#include "link/exchange_observer.h"

namespace fiscal {

const char* ExchangeEndName(ExchangeEnd end) {
  switch (end) {
    case ExchangeEnd::kComplete:
      return "complete";
    case ExchangeEnd::kNoAnswer:
      return "no-answer";
    case ExchangeEnd::kIncomplete:
      return "incomplete";
    case ExchangeEnd::kBusyTooLong:
      return "busy-too-long";
    case ExchangeEnd::kPortUnavailable:
      return "port-unavailable";
    case ExchangeEnd::kPortFailed:
      return "port-failed";
    case ExchangeEnd::kTooLong:
      return "too-long";
  }
  // Reached only by a value outside the cases above.
  return "unknown";
}

}  // namespace fiscal
