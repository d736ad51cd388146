#include "link/exchange.h"

#include <optional>

#include "link/frame.h"
#include "link/receiver.h"

namespace fiscal {

namespace {

// Thrown inside Exchange for the failures that are not errors of the port.
struct LinkFailure {
  ExchangeOutcome outcome;
};

// How a receive that is over but not complete ended.
ExchangeOutcome OutcomeOf(const Receiver& receiver, int late_replies) {
  switch (receiver.state()) {
    case ReceiveState::kBusyTooLong:
      return ExchangeOutcome::kBusyTooLong;
    case ReceiveState::kTooLong:
      return ExchangeOutcome::kReplyTooLong;
    default:
      if (receiver.blocks() == 0) return ExchangeOutcome::kNoAnswer;
      if (late_replies > 0 && receiver.received() == "0")
        return ExchangeOutcome::kLateAnswerDropped;
      return ExchangeOutcome::kIncomplete;
  }
}

}  // namespace

const Text& PlaceholderReply() {
  static const Text placeholder{kSTX, kFS, kFS, kETX};
  return placeholder;
}

ExchangeResult Exchange(Port& port, Clock& clock, ExchangeObserver* observer, const Text& body,
                        int16_t sequence, LineKnowledge& line) {
  ExchangeResult x;
  x.sequence = sequence;
  std::optional<OwedAnswers> owed;  // from the moment the port is open
  const auto finish = [&](ExchangeOutcome outcome) {
    x.outcome = outcome;
    if (owed) owed->End(x.sequence, x.outcome, x.answered() && HeadCarries(x.reply, x.sequence));
    if (!x.answered()) {
      x.reply = PlaceholderReply();
      x.fields = ReplyFields();
    }
    try {
      port.SetPortOpen(false);
    } catch (...) {
      // Closing does not fail; should it, the outcome stands as it is.
    }
    if (observer != nullptr) observer->OnEnd(clock.Now(), x.outcome, x.reply);
  };
  ExchangeOutcome failure = ExchangeOutcome::kWriteFailed;  // what an error thrown now means
  try {
    // Sequence number and frame.
    x.sequence = NextSequence(sequence, [&clock] { return SecondsOfMinute(clock.TimeOfDay()); });
    x.frame = RequestFrame(body, x.sequence);
    x.framed = true;
    const Text request = x.frame + Checksum(x.frame);
    if (observer != nullptr) observer->OnRequest(clock.Now(), port.CommPort(), x.sequence, request);
    if (x.frame.size() > kMaxLinkText) throw LinkFailure{ExchangeOutcome::kRequestTooLong};

    // Out it goes. Opening the port discarded what waited from before (a late answer to
    // an earlier request included), so no flush of its own is needed here.
    failure = ExchangeOutcome::kPortUnavailable;
    port.SetPortOpen(true);
    failure = ExchangeOutcome::kWriteFailed;
    port.Output(request);
    failure = ExchangeOutcome::kPortFailed;
    // Owed an answer from now on, for every program on the line: written down while the
    // request is on its way, before the wait for its answer begins.
    owed.emplace(port, line, clock.Wall(), sequence);
    owed->Owe(x.sequence, clock.Wall());
    x.last_block = "0";

    // The reply.
    Receiver receiver(clock.Now(), clock.TimeOfDay());
    // A complete reply to an earlier request, or the tail of one whose head was lost, is
    // dropped, and receiving goes on.
    const auto drop_late_replies = [&](Clock::Instant at) {
      while (receiver.state() == ReceiveState::kComplete) {
        if (receiver.HeadLost()) {
          const Text tail = receiver.DropHeadless(at, clock.TimeOfDay());
          ++x.late_replies;
          if (observer != nullptr) observer->OnHeadlessReply(at, tail);
          continue;
        }
        const Text reply = CutReply(receiver.received());
        if (!owed->Late(reply, x.sequence)) return;
        ++x.late_replies;
        owed->Settle(HeadSequence(reply));
        if (observer != nullptr) observer->OnLateReply(at, reply);
        receiver.DropReply(at, clock.TimeOfDay());
      }
    };
    const auto take = [&] {
      x.last_block = port.Input();
      const Clock::Instant at = clock.Now();
      if (observer != nullptr && !x.last_block.empty()) observer->OnBlock(at, x.last_block);
      receiver.Take(x.last_block, at, clock.TimeOfDay());
      drop_late_replies(at);
    };
    // Right after the write nothing has come that the first wait would not take at once:
    // the first pass waits without counting.
    bool just_written = true;
    while (true) {
      receiver.Check(clock.Now(), clock.TimeOfDay());
      if (IsFinal(receiver.state())) break;
      bool read = false;
      bool checksum_short = false;
      if (!just_written) {
        if (AwaitsBlock(receiver.state()) && port.InBufferCount() >= receiver.wanted()) {
          take();
          read = true;
        }
        if (AwaitsChecksum(receiver.state())) {
          if (port.InBufferCount() >= receiver.wanted()) {
            take();
            // Complete, unless a reply dropped left the start of another: the next pass
            // looks at that before any wait.
            read = true;
          } else {
            checksum_short = true;
          }
        }
        if (IsFinal(receiver.state())) break;
      }
      just_written = false;
      // Nothing read, or the checksum still short of the block with the ETX: wait, for as
      // many characters as are sure to come.
      if (!read || checksum_short)
        port.WaitForBytes(static_cast<int16_t>(receiver.coming()), receiver.WaitLimit(clock.Now()));
    }
    if (receiver.state() != ReceiveState::kComplete)
      throw LinkFailure{OutcomeOf(receiver, x.late_replies)};

    x.reply = CutReply(receiver.received());
    x.fields = SplitReply(x.reply);
    owed->End(x.sequence, ExchangeOutcome::kAnswered, HeadCarries(x.reply, x.sequence));
    owed.reset();             // written down before the line is let go
    port.SetPortOpen(false);  // a port that fails to close fails the exchange
    finish(ExchangeOutcome::kAnswered);
  } catch (const LinkFailure& link) {
    finish(link.outcome);
  } catch (...) {
    finish(failure);
  }
  return x;
}

}  // namespace fiscal
