/*
 * Names the outcomes and sorts them by whether the request may have gone out, which decides if
 * repeating a command is harmless.
 */
#include "link/exchange_outcome.h"

namespace fiscal {

const char* ExchangeOutcomeName(ExchangeOutcome outcome) {
  switch (outcome) {
    case ExchangeOutcome::kAnswered:
      return "answered";
    case ExchangeOutcome::kPortUnavailable:
      return "port-unavailable";
    case ExchangeOutcome::kRequestTooLong:
      return "request-too-long";
    case ExchangeOutcome::kWriteFailed:
      return "write-failed";
    case ExchangeOutcome::kNoAnswer:
      return "no-answer";
    case ExchangeOutcome::kIncomplete:
      return "incomplete";
    case ExchangeOutcome::kBusyTooLong:
      return "busy-too-long";
    case ExchangeOutcome::kReplyTooLong:
      return "reply-too-long";
    case ExchangeOutcome::kPortFailed:
      return "port-failed";
    case ExchangeOutcome::kLateAnswerDropped:
      return "late-answer-dropped";
  }
  // The switch has no default, so compiler warnings can point out an outcome left unnamed.
  return "unknown";
}

bool Written(ExchangeOutcome outcome) {
  switch (outcome) {
    case ExchangeOutcome::kPortUnavailable:
    case ExchangeOutcome::kRequestTooLong:
    case ExchangeOutcome::kWriteFailed:
      return false;
    // An outcome not listed above counts as written, the cautious answer: kNoAnswer gives true,
    // since the printer may have acted without replying.
    default:
      return true;
  }
}

}  // namespace fiscal
