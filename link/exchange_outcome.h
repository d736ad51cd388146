#pragma once
// How one exchange ended, in words a caller can act on.
//
// Every outcome but kAnswered reaches the host as the same communication error; the
// outcome tells the rest apart. What matters most after a failure is whether the request
// went out: a request that was never written cannot have been carried out, and the
// command is safe to repeat; a request that was written and not answered may have been
// carried out by the printer, and only the printer's state can tell.
namespace fiscal {

enum class ExchangeOutcome {
  kAnswered,  // a whole reply to this request came

  // Nothing was written.
  kPortUnavailable,  // the port could not be opened (missing, in use, refused)
  kRequestTooLong,   // the framed request outgrew the 16-bit range
  kWriteFailed,      // the port failed before the request was out

  // The request was written; no reply of its own came.
  kNoAnswer,           // no block at all before the deadline (nothing, or fewer than 4)
  kIncomplete,         // blocks came, but no whole reply before the deadline
  kBusyTooLong,        // the printer's busy signal outlasted its bound
  kReplyTooLong,       // the received text outgrew the 16-bit range
  kPortFailed,         // the port failed while the reply was awaited
  kLateAnswerDropped,  // only answers to earlier requests came, each dropped
};

// "answered", "port-unavailable", ..., as the trace and the command-line tool write it.
const char* ExchangeOutcomeName(ExchangeOutcome outcome);

// Whether the request may have reached the printer: false only when nothing was written.
bool Written(ExchangeOutcome outcome);

}  // namespace fiscal
