// The receive rules on their own: states, the characters wanted, and the deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "base/text.h"
#include "link/frame.h"
#include "link/receiver.h"

namespace fiscal {
namespace {

using namespace std::chrono_literals;
using State = ReceiveState;

// The request was written at second 7.25 of the minute: ten seconds end at 9.75 s.
constexpr double kWrittenAt = 43207.25;

// One moment in a receiver's life. An empty block and no block differ: Text("") is still handed to
// Take, while nullopt only lets time pass through Check.
struct Step {
  double at;                  // seconds after the write
  std::optional<Text> block;  // taken at that time; without one, a Check
  State state;                // afterwards
  int wanted;                 // afterwards, while not final
};

// Plays the steps in order on a single receiver, so each expected state builds on all the blocks
// before it. The receiver is told the time twice, as an instant and as seconds of the day, and
// both must advance by the same s.at.
void RunSteps(const std::vector<Step>& steps) {
  const Clock::Instant written{};
  Receiver receiver(written, kWrittenAt);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i << " at " << s.at << " s");
    const auto now = written + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::duration<double>(s.at));
    if (s.block) {
      receiver.Take(*s.block, now, kWrittenAt + s.at);
    } else {
      receiver.Check(now, kWrittenAt + s.at);
    }
    // Comparing the names rather than the enum values makes a failure print readable states.
    EXPECT_STREQ(ReceiveStateName(receiver.state()), ReceiveStateName(s.state));
    if (!IsFinal(s.state)) {
      EXPECT_EQ(receiver.wanted(), s.wanted);
    }
  }
}

TEST(ReceiverTest, StatesOfAReply) {
  const Text dc2s(4, kDC2);
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Waiting limits are probed on both sides: 9.74 s still waits and 9.75 s is out of time, since
  // 7.25 + 9.75 reaches second 17 exactly. A block without DC2 at 25.0 s moves that limit to 25 +
  // 9.75 = 34.75 s. DC2 at 1.0 s allows 30 s of silence, up to 31.0 s. Checksum characters in the
  // same block as the ETX leave nothing wanted, yet the state turns complete only at the next
  // Take, even an empty one.
  const std::vector<Case> cases = {
      {"in one block",
       {{0.01,
         Text("\x02$E\x1c"
              "0000\x03"
              "0123"),
         State::kAwaitingChecksum, 0},
        {0.01, Text(""), State::kComplete, 0}}},
      {"checksum characters one by one",
       {{0.01, Text("\x02$E\x03"), State::kAwaitingChecksum, 4},
        {1.0, std::nullopt, State::kAwaitingChecksum, 4},
        {2.0, Text("01"), State::kAwaitingChecksum, 2},
        {3.0, Text("2"), State::kAwaitingChecksum, 1},
        {4.0, Text("3"), State::kComplete, 0}}},
      {"silence",
       {{9.74, std::nullopt, State::kAwaitingBlock, 4},
        {9.75, std::nullopt, State::kOutOfTime, 0}}},
      {"busy, silent afterwards",
       {{1.0, dc2s, State::kBusy, 4},
        {20.0, std::nullopt, State::kBusy, 4},
        {30.99, std::nullopt, State::kBusy, 4},
        {31.0, std::nullopt, State::kBusyTooLong, 0}}},
      {"busy, then a block without DC2: ten seconds from it",
       {{1.0, dc2s, State::kBusy, 4},
        {25.0, Text("\x02$E\x1c"), State::kAwaitingBlock, 4},
        {34.74, std::nullopt, State::kAwaitingBlock, 4},
        {34.75, std::nullopt, State::kOutOfTime, 0}}},
      {"the block with the ETX holds DC2",
       {{1.0, Text("\x12\x12\x02\x03"), State::kBusyAwaitingChecksum, 4},
        {30.0, std::nullopt, State::kBusyAwaitingChecksum, 4},
        {31.0, std::nullopt, State::kBusyTooLong, 0}}},
      {"a final state stays",
       {{9.75, std::nullopt, State::kOutOfTime, 0},
        {9.8,
         Text("\x02$E\x03"
              "0123"),
         State::kOutOfTime, 0}}},
      {"too much", {{0.01, Text(32767, 'j'), State::kTooLong, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSteps(c.steps);
  }
}

// One second in, 9.75 - 1 = 8.75 s remain. The DC2 block at 2 s moves the limit to 32 s, so 29 s
// remain at 3 s. The received text starts with a "0" that no block brought, which is why 32767
// characters in one block are already too long above.
TEST(ReceiverTest, WaitsUpToTheDeadlineOrWhileBusyUpToTheBound) {
  const Clock::Instant written{};
  Receiver receiver(written, kWrittenAt);
  EXPECT_EQ(receiver.WaitLimit(written + 1s), 8750ms);
  receiver.Take(Text(4, kDC2), written + 2s, kWrittenAt + 2);
  EXPECT_EQ(receiver.WaitLimit(written + 3s), 29s);
  EXPECT_EQ(receiver.received(), "0" + Text(4, kDC2));
  EXPECT_EQ(receiver.blocks(), 1u);
}

}  // namespace
}  // namespace fiscal
