// The rules of what a line owes (link/owed_answers.h), one exchange at a time, over an
// in-memory port whose record stands for the lock folder's: which reply is late, how long
// a request stays owed, what an exchange's end settles, and how the echo is learnt and
// forgotten.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "link/owed_answers.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_port.h"

namespace fiscal {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::MemoryPort;
using testing::OwedStore;

// A reply whose head carries the byte `head`.
Text ReplyHeaded(int head) {
  return testing::ReplyFrame({"0080", "0600"}, Text(1, static_cast<char>(head)) + "8");
}

int64_t Ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

struct Line {
  FakeClock clock;
  MemoryPort port{clock};
  OwedStore store;
  LineKnowledge knowledge;
  Line() {
    port.owed_store = &store;
    port.SetPortOpen(true);
  }
};

TEST(OwedAnswersTest, OnlyAReplyCarryingTheByteOfARequestStillOwedIsLate) {
  const auto now = FakeClock().wall_start;
  struct Case {
    const char* what;
    bool echoes;
    std::chrono::milliseconds written;  // of the owed request with byte 40, from now
    int head;                           // of the reply
    bool late;
  };
  const Case cases[] = {
      {"known to echo, the byte of a request owed", true, -2s, 40, true},
      {"not known to echo", false, -2s, 40, false},
      {"a byte no request is owed for", true, -2s, 41, false},
      {"this request's own byte", true, -2s, 45, false},
      {"no sequence byte at all", true, -2s, 'z', false},
      {"owed for just under five minutes", true, -(kOwedFor - 1s), 40, true},
      {"written more than five minutes ago", true, -(kOwedFor + 1s), 40, false},
      {"written a little ahead of the clock", true, kClockSlack - 1s, 40, true},
      {"written far ahead of the clock (set back)", true, kClockSlack + 1s, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Line line;
    OwedRecord r;
    r.echoes = c.echoes;
    r.owed = {{40, Ms(now + c.written), 99}};
    line.store.record = r;
    OwedAnswers owed(line.port, line.knowledge, now);
    owed.Owe(45, now);
    EXPECT_EQ(owed.Late(ReplyHeaded(c.head), 45), c.late);
  }
}

TEST(OwedAnswersTest, WhatEachEndSettles) {
  const auto now = FakeClock().wall_start;
  const ExchangeOutcome answered = ExchangeOutcome::kAnswered;
  struct Case {
    const char* what;
    ExchangeOutcome outcome;
    bool echoed;
    bool own_was_owed;            // a request with this request's byte was owed before
    std::vector<int> owed_after;  // bytes still owed
  };
  const Case cases[] = {
      {"answered by its own reply: everything before it too", answered, true, false, {}},
      {"answered by a reply with another head: its own request only", answered, false, false, {40}},
      {"written and not answered: still owed", ExchangeOutcome::kNoAnswer, false, false, {40, 45}},
      {"nothing written", ExchangeOutcome::kWriteFailed, false, false, {40}},
      {"answered, an earlier request had its byte: one answer still owed",
       answered,
       true,
       true,
       {45}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Line line;
    OwedRecord r;
    r.owed = {{40, Ms(now), 99}};
    if (c.own_was_owed) r.owed.push_back({45, Ms(now), 98});
    line.store.record = r;
    OwedAnswers owed(line.port, line.knowledge, now);
    owed.Owe(45, now + 1s);
    owed.End(45, c.outcome, c.echoed);
    std::vector<int> left;
    for (const OwedRequest& o : line.store.record->owed) left.push_back(o.sequence);
    EXPECT_EQ(left, c.owed_after);
    EXPECT_EQ(line.knowledge.record, *line.store.record) << "the control keeps what it wrote";
  }
}

TEST(OwedAnswersTest, ARequestIsWrittenDownBeforeItGoesOutAndTheOldestGoFirst) {
  Line line;
  const auto now = line.clock.Wall();
  for (int s = 32; s < 32 + static_cast<int>(kMaxOwed) + 2; ++s) {
    OwedAnswers owed(line.port, line.knowledge, now);
    const int writes = line.store.writes;
    owed.Owe(s, now);
    ASSERT_EQ(line.store.writes, writes + 1) << "written down at once";
    const OwedRequest last = line.store.record->owed.back();
    EXPECT_EQ(last.sequence, s);
    EXPECT_EQ(last.written_ms, Ms(now));
    EXPECT_EQ(last.process, ThisProcess());
    owed.End(s, ExchangeOutcome::kNoAnswer, false);
  }
  const std::vector<OwedRequest>& kept = line.store.record->owed;
  ASSERT_EQ(kept.size(), kMaxOwed);
  EXPECT_EQ(kept.front().sequence, 34);
}

TEST(OwedAnswersTest, TheEchoIsLearntFromTwoInARowOfTwoBytesAndForgottenAfterThreeThatDidNot) {
  // Answered exchanges, each echoing or not, and whether the printer is known to echo
  // after each: by any program on the line, as the record keeps it.
  const std::vector<std::pair<bool, bool>> steps = {
      {true, false}, {false, false}, {true, false}, {true, true},  {false, true},
      {false, true}, {true, true},   {false, true}, {false, true}, {false, false},
  };
  Line line;
  const auto now = line.clock.Wall();
  int n = 0;
  for (const auto& [echoed, known] : steps) {
    SCOPED_TRACE("exchange " + std::to_string(++n));
    LineKnowledge program;  // each exchange another program's
    OwedAnswers owed(line.port, program, now);
    owed.Owe(40 + n, now);
    owed.End(40 + n, ExchangeOutcome::kAnswered, echoed);
    EXPECT_EQ(line.store.record->echoes, known);
  }
  // Two programs started in the same second begin with the same byte: a printer whose fixed
  // head is that byte seems to echo twice, and is not taken for one that does.
  Line same;
  for (int s : {36, 36, 36}) {
    LineKnowledge program;
    OwedAnswers owed(same.port, program, now);
    owed.Owe(s, now);
    owed.End(s, ExchangeOutcome::kAnswered, true);
  }
  EXPECT_FALSE(same.store.record->echoes);
  // An unanswered exchange breaks a run: two echoes around it teach nothing.
  Line other;
  for (const ExchangeOutcome o :
       {ExchangeOutcome::kAnswered, ExchangeOutcome::kNoAnswer, ExchangeOutcome::kAnswered}) {
    OwedAnswers owed(other.port, other.knowledge, now);
    owed.Owe(50, now);
    owed.End(50, o, o == ExchangeOutcome::kAnswered);
  }
  EXPECT_FALSE(other.store.record->echoes);
  // A model known to echo is known to from the first exchange, whatever the record says.
  Line model;
  model.knowledge.model_echoes = true;
  OwedRecord r;
  r.owed = {{40, Ms(now), 1}};
  model.store.record = r;
  OwedAnswers owed(model.port, model.knowledge, now);
  EXPECT_TRUE(owed.Late(ReplyHeaded(40), 45));
}

TEST(OwedAnswersTest, WhereThePortKeepsNoRecordTheControlsOwnStandsIn) {
  Line line;
  line.port.owed_store = nullptr;
  const auto now = line.clock.Wall();
  for (int s : {40, 41}) {
    OwedAnswers owed(line.port, line.knowledge, now);
    owed.Owe(s, now);
    owed.End(s, ExchangeOutcome::kAnswered, true);
  }
  {
    OwedAnswers owed(line.port, line.knowledge, now);
    owed.Owe(42, now);
    owed.End(42, ExchangeOutcome::kNoAnswer, false);
  }
  OwedAnswers next(line.port, line.knowledge, now);
  EXPECT_TRUE(next.Late(ReplyHeaded(42), 43));
  // What the control knew is of its port's line only.
  line.port.SetPortOpen(false);
  line.port.SetCommPort(2);
  line.port.SetPortOpen(true);
  OwedAnswers elsewhere(line.port, line.knowledge, now);
  EXPECT_FALSE(elsewhere.Late(ReplyHeaded(42), 43));
  EXPECT_FALSE(line.knowledge.echoes());
}

}  // namespace
}  // namespace fiscal
