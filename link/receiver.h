#pragma once
// Receiving one reply: the rules of the receive loop as a state machine of its own.
//
// The machine touches no port and reads no clock. Whoever drives it (Exchange) tells it the
// time at each pass and hands it every block read from the port; the machine says what it
// waits for next, how many characters must be waiting before the next read, how long a
// wait for more characters may last, and when the reply is complete or the time is up.
//
// A pass of the driver goes:
//   1. Check(now): the end of the wait is judged (and, while busy, moved on);
//   2. while the state awaits a block: when wanted() or more characters wait, read them
//      all and Take() them;
//   3. while the state awaits the checksum (also right after step 2 took the block with
//      the ETX): when wanted() or more characters wait, read them all and Take() them;
//   4. when nothing was read in step 2 and the reply is not complete, wait for new
//      characters for at most WaitLimit(now).
//
// The rules:
// - First-block phase: a block is read once 4 or more characters wait. Its tail is the
//   number of characters after its first ETX, or its whole length when it holds none.
//   The first block holding an ETX ends the phase.
// - Checksum phase: complete once the characters read after that block make up the
//   four after the ETX (4 minus tail more; at once when the tail is 4 or more).
// - The deadline: ten seconds from the write, set on the time of day and rounded to
//   the whole second (a half to the even neighbour), then held on the monotonic clock.
// - Busy: while the block read last holds DC2 the printer is at work, and the deadline
//   moves on at every pass to ten seconds from then (rounded as above), but never
//   beyond kBusyLimit after that block was read: a printer that falls silent after a
//   busy block fails then. The first block without DC2 read after busy blocks starts
//   the ten seconds afresh from the moment it is read.
// - Everything received is kept, starting from "0" (the text Entrada starts with), and
//   may not outgrow kMaxLinkText.
#include <chrono>
#include <cstddef>

#include "base/text.h"
#include "platform/clock.h"

namespace fiscal {

// What the receiver waits for, or how it ended.
enum class ReceiveState {
  kAwaitingBlock,         // a block: 4 or more characters waiting
  kBusy,                  // a block, while the block read last holds DC2 (no ETX yet)
  kAwaitingChecksum,      // the ETX is in: the rest of the four characters after it
  kBusyAwaitingChecksum,  // the same, when the block with the ETX also held DC2
  kComplete,              // the whole reply is in
  kOutOfTime,             // the ten seconds passed
  kBusyTooLong,           // the busy bound passed with a busy block read last
  kTooLong,               // the received text would outgrow kMaxLinkText
};

const char* ReceiveStateName(ReceiveState state);  // "awaiting-block", ...

inline bool AwaitsBlock(ReceiveState s) {
  return s == ReceiveState::kAwaitingBlock || s == ReceiveState::kBusy;
}
inline bool AwaitsChecksum(ReceiveState s) {
  return s == ReceiveState::kAwaitingChecksum || s == ReceiveState::kBusyAwaitingChecksum;
}
inline bool IsBusy(ReceiveState s) {
  return s == ReceiveState::kBusy || s == ReceiveState::kBusyAwaitingChecksum;
}
inline bool IsFinal(ReceiveState s) {
  return !AwaitsBlock(s) && !AwaitsChecksum(s);
}

class Receiver {
 public:
  // The shortest reply frame, from its STX to its last checksum character.
  static constexpr int kMinReplyFrame = 18;

  // How long a busy block keeps the wait open when nothing more arrives.
  static constexpr std::chrono::seconds kBusyLimit{30};

  // The request has just been written, at `now` (time of day `time_of_day`, seconds since
  // midnight with their fraction).
  Receiver(Clock::Instant now, double time_of_day);

  ReceiveState state() const { return state_; }

  // Characters that must wait before the next read (meaningful while not final): 4 for a
  // block, 4 minus the tail for the checksum (0 once the tail is 4 or more).
  int wanted() const;

  // Characters still to come for certain, as far as what came tells; a wait for new
  // characters may ask for this many (the reading of blocks is as wanted() says). While
  // the checksum is awaited, wanted(). Before that, the rest of a reply frame's fixed
  // parts (kMinReplyFrame from its STX: STX, sequence, command, FS and the printer's
  // status word, FS and the fiscal status word, ETX and four checksum characters), and
  // never fewer than the ETX and the checksum; all of them while no STX is in. Whatever
  // comes that is not such a frame (busy characters, noise, a shorter frame) ends the wait
  // once the line falls quiet, so asking for them costs nothing.
  int coming() const;

  // The start of a pass. While busy, the deadline moves on; once it has passed, the state
  // becomes kOutOfTime (kBusyTooLong while busy). Nothing happens in a final state.
  void Check(Clock::Instant now, double time_of_day);

  // A block read from the port at `now`. Ignored in a final state.
  void Take(const Text& block, Clock::Instant now, double time_of_day);

  // The complete reply answered another request: it is dropped with everything received
  // before it, and receiving starts again, under the same deadline, on what came after
  // its four checksum characters (taken as a block read at `now`). Only when complete.
  void DropReply(Clock::Instant now, double time_of_day);

  // What was received holds its first ETX with no STX before it: the tail of a frame
  // whose head was lost (discarded when the port was opened, before this request was
  // written), which cannot be the answer to this request. Only when complete.
  bool HeadLost() const;
  // Drops that tail: everything up to its ETX and the checksum characters after it (up to
  // four, never an STX), and receiving starts again, under the same deadline, on what came
  // after (taken as a block read at `now`). Returns what was dropped. Only when HeadLost.
  Text DropHeadless(Clock::Instant now, double time_of_day);

  // How long a wait for new characters may last from `now`: up to the deadline, or
  // while busy up to the busy bound (the deadline moves on in that state anyway).
  std::chrono::nanoseconds WaitLimit(Clock::Instant now) const;

  // "0" followed by every block taken, in order.
  const Text& received() const { return received_; }
  // Blocks taken so far.
  std::size_t blocks() const { return blocks_; }
  // When waiting ends, as things stand.
  Clock::Instant deadline() const { return deadline_; }

 private:
  // Receiving starts again on `rest`, what came after a reply dropped.
  void StartAgain(const Text& rest, Clock::Instant now, double time_of_day);
  // Ten seconds from the time of day now, rounded to the whole second.
  static Clock::Instant TenSecondsFrom(Clock::Instant now, double time_of_day);

  ReceiveState state_ = ReceiveState::kAwaitingBlock;
  Text received_ = "0";
  std::size_t blocks_ = 0;
  std::size_t tail_ = 0;  // characters after the ETX (or of the last block, before it)
  Clock::Instant deadline_{};
  Clock::Instant busy_until_{};
};

}  // namespace fiscal
