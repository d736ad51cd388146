#include "link/receiver.h"

#include <algorithm>

#include "base/rounding.h"
#include "link/frame.h"

namespace fiscal {

const char* ReceiveStateName(ReceiveState state) {
  switch (state) {
    case ReceiveState::kAwaitingBlock:
      return "awaiting-block";
    case ReceiveState::kBusy:
      return "busy";
    case ReceiveState::kAwaitingChecksum:
      return "awaiting-checksum";
    case ReceiveState::kBusyAwaitingChecksum:
      return "busy-awaiting-checksum";
    case ReceiveState::kComplete:
      return "complete";
    case ReceiveState::kOutOfTime:
      return "out-of-time";
    case ReceiveState::kBusyTooLong:
      return "busy-too-long";
    case ReceiveState::kTooLong:
      return "too-long";
  }
  return "unknown";
}

Receiver::Receiver(Clock::Instant now, double time_of_day)
    : deadline_(TenSecondsFrom(now, time_of_day)) {}

Clock::Instant Receiver::TenSecondsFrom(Clock::Instant now, double time_of_day) {
  // The rounding falls on the time of day, so the wait itself varies from 9.5 to 10.5 seconds:
  // 100.3 gives 110 - 100.3 = 9.7, and 100.7 gives 10.3.
  const double wait = RoundHalfEven(time_of_day + 10.0) - time_of_day;
  return now +
         std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(wait));
}

int Receiver::wanted() const {
  if (AwaitsChecksum(state_)) return tail_ >= 4 ? 0 : 4 - static_cast<int>(tail_);
  return 4;
}

int Receiver::coming() const {
  if (AwaitsChecksum(state_)) return wanted();
  const std::size_t stx = received_.rfind(kSTX);
  if (stx == Text::npos) return kMinReplyFrame;
  const auto in = static_cast<int>(std::min<std::size_t>(received_.size() - stx, kMinReplyFrame));
  // With 7 characters in from the last STX, 11 are still to come; with 15 in, the remaining 3 are
  // raised to 5.
  return std::max(kMinReplyFrame - in, 5);
}

void Receiver::Check(Clock::Instant now, double time_of_day) {
  if (IsFinal(state_)) return;
  // The recomputed deadline lies at least 9.5 seconds ahead of now, so while busy it is
  // busy_until_ that can expire.
  if (IsBusy(state_)) deadline_ = std::min(TenSecondsFrom(now, time_of_day), busy_until_);
  if (now < deadline_) return;
  state_ = IsBusy(state_) ? ReceiveState::kBusyTooLong : ReceiveState::kOutOfTime;
}

void Receiver::Take(const Text& block, Clock::Instant now, double time_of_day) {
  if (IsFinal(state_)) return;
  // received_ stays within kMaxLinkText, so this subtraction cannot wrap below zero.
  if (block.size() > kMaxLinkText - received_.size()) {
    state_ = ReceiveState::kTooLong;
    return;
  }
  received_ += block;
  ++blocks_;

  if (AwaitsChecksum(state_)) {
    // Whatever the port returned once enough was waiting: the whole of it is the rest.
    tail_ += block.size();
    if (tail_ >= 4) state_ = ReceiveState::kComplete;
    return;
  }

  const bool was_busy = IsBusy(state_);
  const bool busy = Holds(block, kDC2);
  tail_ = BlockTail(block);
  if (busy) {
    busy_until_ = now + kBusyLimit;
    deadline_ = std::min(TenSecondsFrom(now, time_of_day), busy_until_);
  } else if (was_busy) {
    deadline_ = TenSecondsFrom(now, time_of_day);
  }
  // Even when this block already holds four characters after the ETX, completion waits for one
  // more Take; an empty block is enough, as wanted() is then 0.
  if (Holds(block, kETX)) {
    state_ = busy ? ReceiveState::kBusyAwaitingChecksum : ReceiveState::kAwaitingChecksum;
  } else {
    state_ = busy ? ReceiveState::kBusy : ReceiveState::kAwaitingBlock;
  }
}

void Receiver::DropReply(Clock::Instant now, double time_of_day) {
  if (state_ != ReceiveState::kComplete) return;
  const std::size_t etx = received_.find(kETX);
  StartAgain(etx == Text::npos || etx + 5 >= received_.size() ? Text() : received_.substr(etx + 5),
             now, time_of_day);
}

void Receiver::StartAgain(const Text& rest, Clock::Instant now, double time_of_day) {
  received_ = "0";
  tail_ = 0;
  state_ = ReceiveState::kAwaitingBlock;
  if (!rest.empty()) {
    Take(rest, now, time_of_day);
    --blocks_;  // not a read of its own
  }
}

bool Receiver::HeadLost() const {
  if (state_ != ReceiveState::kComplete) return false;
  const std::size_t etx = received_.find(kETX);
  return etx != Text::npos && received_.find(kSTX) > etx;
}

Text Receiver::DropHeadless(Clock::Instant now, double time_of_day) {
  if (!HeadLost()) return Text();
  std::size_t end = received_.find(kETX) + 1;
  for (int i = 0; i < 4 && end < received_.size() && received_[end] != kSTX; ++i) ++end;
  const Text dropped = received_.substr(1, end - 1);  // after the "0" the text starts with
  StartAgain(received_.substr(end), now, time_of_day);
  return dropped;
}

std::chrono::nanoseconds Receiver::WaitLimit(Clock::Instant now) const {
  return (IsBusy(state_) ? busy_until_ : deadline_) - now;
}

}  // namespace fiscal
