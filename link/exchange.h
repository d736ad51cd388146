#pragma once
// One exchange: a command body to the printer and its reply back.
//
// The sequence number is advanced (reseeded from the seconds of the time of day when it
// leaves 32..70), the body is framed as STX, sequence byte, body, ETX, the checksum is
// computed over it, the port is opened, whatever it has received so far is discarded
// (stale bytes, a late answer to an earlier request), frame and checksum are written in
// one piece, and the reply is collected until it is complete or the deadline has passed.
// The reply is cut from its STX to the fourth character after its ETX and the port is
// closed, whatever the outcome.
//
// The receive buffer is cleared before the request goes out, never after: a printer may
// answer the moment the request is complete, and a host may stall for a while between
// two calls, so anything cleared after the write may be the reply itself.
//
// Receiving follows the rules of the Receiver (link/receiver.h): blocks of 4 or more
// characters until one holds an ETX, then the rest of the four characters after it; ten
// seconds from the write, moved on while the printer signals busy (DC2), within the
// busy bound. Each pass reads what the receiver wants once enough waits, and a pass that
// can make no progress does not spin but blocks in the port (WaitForBytes) until as
// many characters wait as the receiver wants or the wait is over, which ends the wait at
// the same moments as polling without pause would. The deadline is set on the time of day but
// measured on the monotonic clock: an exchange across midnight, or across a change of the system
// time, waits just as long as any other.
//
// Late answers. A printer that answers after the deadline leaves its reply to be read by
// the next exchange on the line, after that exchange has cleared the receive buffer. Once
// complete, a reply whose head carries the sequence byte of an earlier request of the
// line still owed an answer is dropped (the observer hears of it) and the wait goes on
// for the reply of this request, under the same deadline; which replies those are, and
// how the line's record is kept for every program, is link/owed_answers.h. Every other
// whole reply is taken as ever, whatever its head: a printer that never echoes the
// sequence byte has its first whole reply taken.
//
// A late answer whose head was discarded when the port was opened (its STX and sequence
// byte came before, the rest after) is no reply at all: what came up to its ETX and
// checksum, with no STX before that ETX, cannot be the answer to this request, written
// after it began. It is dropped too (the observer hears of it as a headless reply) and
// the wait goes on, under the same deadline.
//
// Lengths and positions are 16-bit: a framed request of more than 32767 characters, or
// received text outgrowing that, fails the exchange.
//
// An exchange never throws: every failure (time-out, a port that cannot be opened or
// fails, a length beyond the 16-bit range, anything else thrown meanwhile) ends it with
// its outcome, the placeholder reply STX FS FS ETX and the port closed.
//
// An attached ExchangeObserver is told of the request (before the port opens, also when
// it is too long to be sent), of every block read (a read that finds nothing is no
// block), of every late reply and headless reply dropped and of how the exchange ended;
// it changes nothing of the exchange.
#include <cstdint>

#include "base/text.h"
#include "link/exchange_observer.h"
#include "link/exchange_outcome.h"
#include "link/owed_answers.h"
#include "link/reply.h"
#include "platform/clock.h"
#include "platform/port.h"

namespace fiscal {

struct ExchangeResult {
  ExchangeOutcome outcome = ExchangeOutcome::kPortFailed;
  int16_t sequence = 0;  // the sequence number of the request
  bool framed = false;   // the request was framed (frame holds it)
  Text frame;            // STX, sequence byte, body, ETX (without the checksum)
  Text last_block;       // the block read last: "0" once written, before any read
  Text reply;            // the reply as cut; the placeholder reply after a failure
  ReplyFields fields;    // the reply split into its fields (empty after a failure)
  int late_replies = 0;  // answers to earlier requests dropped on the way (headless ones too)

  bool answered() const { return outcome == ExchangeOutcome::kAnswered; }
  bool written() const { return Written(outcome); }
};

// The reply left after a failure: STX, FS, FS, ETX.
const Text& PlaceholderReply();

// Exchanges `body` with the printer on `port`. `sequence` is the number the previous
// request carried (0 before the first); the result carries the new one. `line` is what
// the control knows of its port's line, used where the port keeps no record of its own.
ExchangeResult Exchange(Port& port, Clock& clock, ExchangeObserver* observer, const Text& body,
                        int16_t sequence, LineKnowledge& line);

}  // namespace fiscal
