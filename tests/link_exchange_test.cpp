// Enviar against an in-memory port and a fake clock: every timing below is exact.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/automation_error.h"
#include "control/control.h"
#include "link/exchange_observer.h"
#include "link/frame.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_port.h"
#include "tests/support/notice_recorder.h"

namespace fiscal {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::MemoryPort;
using testing::NoticeRecorder;
using testing::ReplyFrame;

const Text kPlaceholder{kSTX, kFS, kFS, kETX};

// Writes down what it is told, as "request", "block" and "end: <name>" events.
class RecordingObserver final : public ExchangeObserver {
 public:
  struct Event {
    std::string what;
    Clock::Instant at;
    Text text;
  };
  void OnRequest(Clock::Instant at, int16_t port_number, int16_t sequence_number,
                 const Text& request) noexcept override {
    events.push_back({"request", at, request});
    port = port_number;
    sequence = sequence_number;
  }
  void OnBlock(Clock::Instant at, const Text& block) noexcept override {
    events.push_back({"block", at, block});
  }
  void OnEnd(Clock::Instant at, ExchangeOutcome end, const Text& entrada) noexcept override {
    events.push_back({std::string("end: ") + ExchangeOutcomeName(end), at, entrada});
  }
  std::vector<Event> events;
  int16_t port = 0;
  int16_t sequence = 0;
};

// Forwards to a MemoryPort, counts the calls the exchange makes, and can make one member
// fail on its n-th call.
class ProbePort final : public Port {
 public:
  explicit ProbePort(FakeClock& clock) : inner(clock) {}

  MemoryPort inner;
  int counts = 0;
  int inputs = 0;
  int waits = 0;
  std::string fail_member;  // "Output", "SetInBufferCount", "InBufferCount", "Input", "Wait"
  int fail_on_call = 1;
  bool fail_with_bad_alloc = false;

  int16_t CommPort() const override { return inner.CommPort(); }
  void SetCommPort(int16_t port) override { inner.SetCommPort(port); }
  Text Settings() const override { return inner.Settings(); }
  void SetSettings(const Text& settings) override { inner.SetSettings(settings); }
  bool PortOpen() const override { return inner.PortOpen(); }
  void SetPortOpen(bool open) override { inner.SetPortOpen(open); }
  void Output(const Text& data) override {
    MaybeFail("Output", 1);
    inner.Output(data);
  }
  int16_t InBufferCount() override {
    MaybeFail("InBufferCount", ++counts);
    return inner.InBufferCount();
  }
  void SetInBufferCount(int16_t count) override {
    MaybeFail("SetInBufferCount", 1);
    inner.SetInBufferCount(count);
  }
  Text Input() override {
    MaybeFail("Input", ++inputs);
    return inner.Input();
  }
  void WaitForInput(std::chrono::nanoseconds timeout) override {
    MaybeFail("Wait", ++waits);
    EXPECT_GT(timeout.count(), 0) << "waited with no time left";
    inner.WaitForInput(timeout);
  }
  void WaitForBytes(int16_t count, std::chrono::nanoseconds timeout) override {
    MaybeFail("Wait", ++waits);
    EXPECT_GT(timeout.count(), 0) << "waited with no time left";
    inner.WaitForBytes(count, timeout);
  }
  std::optional<OwedRecord> ReadOwedRecord() override { return inner.ReadOwedRecord(); }
  void WriteOwedRecord(const OwedRecord& record) override { inner.WriteOwedRecord(record); }

 private:
  void MaybeFail(const char* member, int call) {
    if (fail_member != member || call != fail_on_call) return;
    if (fail_with_bad_alloc) throw std::bad_alloc();
    throw AutomationError(kErrPortNotAvailable, "", std::string(member) + " failed");
  }
};

class ExchangeTest : public ::testing::Test {
 protected:
  // Second 7 of the minute, a quarter past: the deadline comes 9.75 s after sending.
  static constexpr double kStart = 12 * 3600.0 + 7.25;

  ExchangeTest() : clock(kStart) {
    auto p = std::make_unique<ProbePort>(clock);
    port = p.get();
    control = std::make_unique<Control>(ControlClass::KR40, Edition::Newer, std::move(p), clock);
    control->AttachContainer(&container);
    port->inner.printer = [this](MemoryPort& line, const Text&) {
      sent_at = clock.Now();
      for (const auto& [after, bytes] : script) line.Schedule(after, bytes);
    };
  }

  // Sends `body` and returns the error number (0 when it went through).
  int Send(const Text& body = "E") {
    control->Salida = body;
    try {
      control->Enviar();
      return 0;
    } catch (const AutomationError& e) {
      if (e.number() == kErrCommunication) {
        EXPECT_EQ(e.source(), "Time Out");
        EXPECT_EQ(e.description(), "Error de Comunicaion");
      }
      return e.number();
    }
  }
  // Seconds from the request being written to now.
  double Elapsed() { return std::chrono::duration<double>(clock.Now() - sent_at).count(); }
  MemoryPort& mem() { return port->inner; }

  FakeClock clock;
  NoticeRecorder container;
  ProbePort* port = nullptr;
  std::unique_ptr<Control> control;
  // What the printer sends after each request: (delay after the request, bytes).
  std::vector<std::pair<std::chrono::nanoseconds, Text>> script;
  Clock::Instant sent_at{};
};

const Text kReply = ReplyFrame({"0080", "0600"});

TEST_F(ExchangeTest, ReplyInOneBlockCompletesOnTheSamePass) {
  script = {{30ms, kReply}};
  ASSERT_EQ(Send("E"), 0);
  const Text frame = Text{kSTX, '+', 'E', kETX};  // second 7: sequence 43
  EXPECT_EQ(control->work().Secuencia, 43);
  EXPECT_EQ(control->Salida, frame);
  ASSERT_EQ(mem().outputs.size(), 1u);
  EXPECT_EQ(mem().outputs[0], frame + Checksum(frame));
  EXPECT_EQ(control->Entrada, kReply);
  EXPECT_EQ(port->inputs, 2);  // the block, then one more read that finds nothing
  EXPECT_EQ(control->work().Bloque, "");
  EXPECT_DOUBLE_EQ(Elapsed(), 0.030);
  EXPECT_FALSE(mem().PortOpen());
  EXPECT_EQ(mem().opens, 1);
  EXPECT_EQ(mem().closes, 1);
  EXPECT_TRUE(container.notices.empty()) << "Enviar touches no property";
}

TEST_F(ExchangeTest, MissingChecksumCharactersAreAwaited) {
  // The block with the ETX holds one checksum character; the other three come later,
  // one at a time: the reply is complete only when all of them wait.
  const Text head = kReply.substr(0, kReply.size() - 3);
  script = {{10ms, head},
            {2s, kReply.substr(kReply.size() - 3, 1)},
            {3s, kReply.substr(kReply.size() - 2, 1)},
            {4s, kReply.substr(kReply.size() - 1)}};
  ASSERT_EQ(Send(), 0);
  EXPECT_EQ(control->Entrada, kReply);
  EXPECT_DOUBLE_EQ(Elapsed(), 4.0);
  EXPECT_EQ(control->work().Bloque, kReply.substr(kReply.size() - 3));
}

TEST_F(ExchangeTest, ReplyCut) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::chrono::nanoseconds, Text>> script;
    Text entrada;
  };
  const Text dc2s(4, kDC2);
  const std::vector<Case> cases = {
      {"busy bytes and garbage before the STX", {{5ms, dc2s}, {1s, "xx" + kReply}}, kReply},
      {"characters after the checksum", {{5ms, kReply + "more"}}, kReply},
      {"a reply split over blocks", {{5ms, kReply.substr(0, 5)}, {1s, kReply.substr(5)}}, kReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = c.script;
    ASSERT_EQ(Send(), 0);
    EXPECT_EQ(control->Entrada, c.entrada);
  }
}

TEST_F(ExchangeTest, TheTailOfAnAnswerWhoseHeadWasLostIsNeverTheReply) {
  // What comes up to an ETX with no STX before it is the rest of an earlier answer whose
  // STX and sequence byte were discarded when the port was opened: dropped with its
  // checksum characters, under the same deadline.
  const Text tail = Text("E") + kFS + "0080" + kFS + "0600" + kETX + "1A2B";
  struct Case {
    const char* name;
    std::vector<std::pair<std::chrono::nanoseconds, Text>> script;
    int error;
    Text entrada;
  };
  const std::vector<Case> cases = {
      {"the tail and the reply in one block", {{5ms, tail + kReply}}, 0, kReply},
      {"the tail short of two checksum characters, the reply a second later",
       {{5ms, tail.substr(0, tail.size() - 2)}, {1s, kReply}},
       0,
       kReply},
      {"only the tail", {{5ms, tail}}, kErrCommunication, PlaceholderReply()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = c.script;
    EXPECT_EQ(Send(), c.error);
    EXPECT_EQ(control->Entrada, c.entrada);
    EXPECT_EQ(control->last_late_replies(), 1);
    if (c.error != 0) {
      EXPECT_EQ(control->last_outcome(), ExchangeOutcome::kLateAnswerDropped);
      EXPECT_GE(Elapsed(), 9.5);
    }
  }
}

TEST_F(ExchangeTest, WhatWaitsBeforeTheRequestIsDiscardedWhatFollowsItIsKept) {
  // A late answer to an earlier request waits on the line: discarded.
  mem().Arrive(ReplyFrame({"FFFF", "FFFF"}));
  script = {{20ms, kReply}};
  ASSERT_EQ(Send(), 0);
  EXPECT_EQ(control->Entrada, kReply);

  // A printer that answers the moment the request is written (or a host that stalls
  // after writing): the answer is there before the exchange looks, and it is the reply.
  mem().printer = [](MemoryPort& p, const Text&) { p.Arrive(kReply); };
  const Clock::Instant before = clock.Now();
  ASSERT_EQ(Send(), 0);
  EXPECT_EQ(control->Entrada, kReply);
  EXPECT_EQ(clock.Now(), before) << "taken without waiting";
}

TEST_F(ExchangeTest, SilenceFailsAtTheRoundedDeadlineWithoutSpinning) {
  ASSERT_EQ(Send("E"), kErrCommunication);
  EXPECT_DOUBLE_EQ(Elapsed(), 9.75);
  EXPECT_EQ(control->Entrada, kPlaceholder);
  EXPECT_EQ(control->Salida, (Text{kSTX, '+', 'E', kETX}));
  EXPECT_FALSE(mem().PortOpen());
  EXPECT_EQ(mem().closes, 1);
  EXPECT_LE(port->waits, 2);
  EXPECT_LE(port->counts, 3);
  EXPECT_EQ(port->inputs, 0);
}

TEST_F(ExchangeTest, DeadlineIsTheTimeOfDayPlusTenRoundedHalfToEven) {
  // 43217.5 rounds to 43218 (even), 43218.5 to 43218 as well.
  const std::vector<std::pair<double, double>> cases = {
      {43207.25, 9.75}, {43207.5, 10.5}, {43208.5, 9.5}, {43207.75, 10.25}, {43207.0, 10.0}};
  for (const auto& [tod, wait] : cases) {
    SCOPED_TRACE(tod);
    clock.SetTimeOfDay(tod);
    ASSERT_EQ(Send(), kErrCommunication);
    EXPECT_NEAR(Elapsed(), wait, 1e-6);
  }
}

TEST_F(ExchangeTest, MidnightChangesNothing) {
  // The time of day wraps to 0 during the wait; the wait is still 10.3 s.
  clock.SetTimeOfDay(86399.7);
  ASSERT_EQ(Send(), kErrCommunication);
  EXPECT_NEAR(Elapsed(), 10.3, 1e-6);
  EXPECT_LT(clock.TimeOfDay(), 11.0);
  // And a reply arriving after midnight is taken.
  clock.SetTimeOfDay(86399.7);
  script = {{5s, kReply}};
  ASSERT_EQ(Send(), 0);
  EXPECT_EQ(control->Entrada, kReply);
}

TEST_F(ExchangeTest, FewerThanFourCharactersAreNeverRead) {
  script = {{10ms, Text{kSTX, kETX}}, {20ms, "1"}};
  ASSERT_EQ(Send(), kErrCommunication);
  EXPECT_DOUBLE_EQ(Elapsed(), 9.75);
  EXPECT_EQ(port->inputs, 0);
  EXPECT_EQ(control->Entrada, kPlaceholder);
}

TEST_F(ExchangeTest, BusyBlocksKeepTheExchangeWaiting) {
  // A block of four DC2 every 8 s, then the reply at 33 s: each block restarts the wait.
  const Text dc2s(4, kDC2);
  script = {{8s, dc2s}, {16s, dc2s}, {24s, dc2s}, {33s, kReply}};
  ASSERT_EQ(Send(), 0);
  EXPECT_DOUBLE_EQ(Elapsed(), 33.0);
  EXPECT_EQ(control->Entrada, kReply);
}

TEST_F(ExchangeTest, ABusyBlockHoldsTheWaitOpenForThirtySecondsOfSilence) {
  // The block holding DC2 is read 1 s after the request; nothing follows. The deadline
  // moves on with every pass while that block is the one read last, up to 30 s after it.
  script = {{1s, Text(4, kDC2)}};
  ASSERT_EQ(Send(), kErrCommunication);
  EXPECT_DOUBLE_EQ(Elapsed(), 31.0);
  EXPECT_LE(port->waits, 2);
  EXPECT_EQ(control->Entrada, kPlaceholder);

  // The same with the ETX block holding the DC2 but its checksum never coming.
  clock.SetTimeOfDay(kStart + 60);
  script = {{1s, Text{kDC2, kDC2, kSTX, kETX}}};
  ASSERT_EQ(Send(), kErrCommunication);
  EXPECT_NEAR(Elapsed(), 31.0, 1e-6);
}

TEST_F(ExchangeTest, ABusyPrinterMayStaySilentLongerThanTenSeconds) {
  // One busy block, then 20 s of work before the reply: the wait is still open.
  script = {{1s, Text(4, kDC2)}, {21s, kReply}};
  ASSERT_EQ(Send(), 0);
  EXPECT_DOUBLE_EQ(Elapsed(), 21.0);
  EXPECT_EQ(control->Entrada, kReply);
}

TEST_F(ExchangeTest, AfterTheBusySignalTheTenSecondsRunFromTheNextBlock) {
  // A busy block, then at 5 s a block without DC2 and no ETX: ten seconds (rounded
  // on the time of day) from that block, then the failure.
  script = {{1s, Text(4, kDC2)}, {5s, "xxxx"}};
  ASSERT_EQ(Send(), kErrCommunication);
  EXPECT_NEAR(Elapsed(), 14.75, 1e-6);
}

TEST_F(ExchangeTest, TheBusyBoundNeverCutsTheTenSecondsAfterTheBusyTime) {
  // A busy block at 1 s; the reply starts at 25 s, after the printer's work, with no
  // DC2. From that block on the ten seconds run (rounded on the time of day: 34.75 s),
  // however close the bound of the busy block (31 s) is.
  const Text head = kReply.substr(0, 6);
  script = {{1s, Text(4, kDC2)}, {25s, head}, {33s, kReply.substr(6)}};
  ASSERT_EQ(Send(), 0);
  EXPECT_DOUBLE_EQ(Elapsed(), 33.0);
  EXPECT_EQ(control->Entrada, kReply);

  // The same printer falling silent after the start of its reply fails at 34.75 s.
  clock.SetTimeOfDay(kStart + 60);
  script = {{1s, Text(4, kDC2)}, {25s, head}};
  ASSERT_EQ(Send(), kErrCommunication);
  EXPECT_NEAR(Elapsed(), 34.75, 1e-6);
  EXPECT_EQ(control->Entrada, kPlaceholder);
}

TEST_F(ExchangeTest, BusyBytesThatAreNeverReadDoNotExtend) {
  script = {{1s, Text(3, kDC2)}};
  ASSERT_EQ(Send(), kErrCommunication);
  EXPECT_DOUBLE_EQ(Elapsed(), 9.75);
}

TEST_F(ExchangeTest, EveryFailureTakesTheSamePath) {
  struct Case {
    const char* member;
    int call;
    bool bad_alloc;
    bool written;
  };
  const std::vector<Case> cases = {
      {"Output", 1, false, false},       {"InBufferCount", 1, false, true},
      {"InBufferCount", 2, false, true}, {"Input", 1, false, true},
      {"Input", 2, false, true},         {"Wait", 1, false, true},
      {"Input", 1, true, true},
  };
  script = {{10ms, kReply.substr(0, 6)}, {1s, kReply.substr(6)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " call " + std::to_string(c.call));
    port->fail_member = c.member;
    port->fail_on_call = c.call;
    port->fail_with_bad_alloc = c.bad_alloc;
    port->counts = port->inputs = port->waits = 0;
    control->SetResp_(1, "kept");
    const auto closes = mem().closes;
    const auto before = clock.Now();
    EXPECT_EQ(Send(), kErrCommunication);
    EXPECT_EQ(control->Entrada, kPlaceholder);
    EXPECT_FALSE(mem().PortOpen());
    EXPECT_EQ(mem().closes, closes + 1);
    EXPECT_EQ(control->Resp_(1), "kept");
    EXPECT_LT(clock.Now() - before, 2s) << "failed at once, not at the deadline";
  }
  // And the next call works (once the rest of the earlier replies has come and gone).
  port->fail_member.clear();
  clock.AdvanceSeconds(5);
  ASSERT_EQ(Send(), 0);
  EXPECT_EQ(control->Entrada, kReply);
}

TEST_F(ExchangeTest, PortThatCannotOpenFailsAtOnceAndWritesNothing) {
  mem().fail_open = true;
  ASSERT_EQ(Send("E"), kErrCommunication);
  EXPECT_TRUE(mem().outputs.empty());
  EXPECT_EQ(mem().opens, 0);
  EXPECT_FALSE(mem().PortOpen());
  EXPECT_EQ(control->Entrada, kPlaceholder);
  EXPECT_EQ(control->Salida, (Text{kSTX, '+', 'E', kETX}));
  EXPECT_EQ(control->work().Secuencia, 43);  // advanced all the same
  EXPECT_EQ(clock.Now(), Clock::Instant{});

  // The next call starts afresh with the next sequence number.
  mem().fail_open = false;
  script = {{10ms, kReply}};
  ASSERT_EQ(Send("E"), 0);
  EXPECT_EQ(control->work().Secuencia, 44);
  EXPECT_EQ(control->Salida, (Text{kSTX, ',', 'E', kETX}));
}

TEST_F(ExchangeTest, RequestFrameLongerThan32767FailsBeforeOpening) {
  // A body of 32764 characters makes a frame of 32767 (STX, sequence, body, ETX): fine.
  script = {{10ms, kReply}};
  ASSERT_EQ(Send(Text(32764, 'x')), 0);
  EXPECT_EQ(mem().outputs.back().size(), 32767u + 4u);
  // One more and the frame is too long: nothing is opened or written.
  const int opens = mem().opens;
  ASSERT_EQ(Send(Text(32765, 'x')), kErrCommunication);
  EXPECT_EQ(mem().opens, opens);
  EXPECT_EQ(control->Salida.size(), 32768u);
  EXPECT_EQ(control->Entrada, kPlaceholder);
  EXPECT_EQ(control->work().Secuencia, 44);
}

TEST_F(ExchangeTest, ReceivedTextIsLimitedTo32767Characters) {
  // Entrada starts as "0"; with 32766 characters received it holds 32767: fine.
  const Text junk(32766 - kReply.size(), 'j');
  script = {{10ms, junk + kReply}};
  ASSERT_EQ(Send(), 0);
  EXPECT_EQ(control->Entrada, kReply);
  // One character more outgrows the range.
  script = {{10ms, "j" + junk + kReply}};
  ASSERT_EQ(Send(), kErrCommunication);
  EXPECT_EQ(control->Entrada, kPlaceholder);
  EXPECT_FALSE(mem().PortOpen());
  // Also when it grows over several blocks.
  script = {{10ms, Text(20000, 'j')}, {20ms, Text(20000, 'j')}};
  ASSERT_EQ(Send(), kErrCommunication);
}

TEST_F(ExchangeTest, ReplyPropertiesAreLeftAlone) {
  control->SetResp("before");
  control->SetResp_(3, "three");
  control->SetEstadoFiscal(2, true);
  container.notices.clear();
  script = {{10ms, ReplyFrame({"FFFF", "FFFF", "x"})}};
  ASSERT_EQ(Send(), 0);
  ASSERT_EQ(Send("garbage the printer ignores"), 0);
  script.clear();
  ASSERT_EQ(Send(), kErrCommunication);
  EXPECT_EQ(control->Resp(), "before");
  EXPECT_EQ(control->Resp_(3), "three");
  EXPECT_TRUE(control->EstadoFiscal(2));
  EXPECT_FALSE(control->EstadoImpresora(15));
  EXPECT_TRUE(container.notices.empty());
}

TEST_F(ExchangeTest, SequenceCountsUpAndIsReseededAfterSeventy) {
  script = {{10ms, kReply}};
  for (int expected = 43; expected <= 70; ++expected) {
    ASSERT_EQ(Send(), 0);
    ASSERT_EQ(control->work().Secuencia, expected);
    ASSERT_EQ(static_cast<unsigned char>(control->Salida[1]), expected);
  }
  // Reseeded from the seconds of the time of day: at second 3, (71 + 3) / 2 = 37.
  clock.SetTimeOfDay(12 * 3600.0 + 63.0);
  ASSERT_EQ(Send(), 0);
  EXPECT_EQ(control->work().Secuencia, 37);
}

TEST_F(ExchangeTest, TheObserverIsToldEverythingAndChangesNothing) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::chrono::nanoseconds, Text>> script;
    Text body;
    std::string fail_member;  // of the port
    bool fail_open;
    std::vector<Text> blocks;  // as read, at the times of the script
    const char* end;
  };
  const Text head = kReply.substr(0, 6);
  const Text rest = kReply.substr(6);
  const std::vector<Case> cases = {
      {"complete", {{10ms, head}, {1s, rest}}, "E", "", false, {head, rest}, "answered"},
      {"no answer", {{10ms, "ab"}}, "E", "", false, {}, "no-answer"},
      {"incomplete", {{10ms, "xxxx"}}, "E", "", false, {"xxxx"}, "incomplete"},
      {"busy too long", {{1s, Text(4, kDC2)}}, "E", "", false, {Text(4, kDC2)}, "busy-too-long"},
      {"port unavailable", {}, "E", "", true, {}, "port-unavailable"},
      {"port failed", {{10ms, kReply}}, "E", "Input", false, {}, "port-failed"},
      {"write failed", {{10ms, kReply}}, "E", "Output", false, {}, "write-failed"},
      {"request too long", {}, Text(32765, 'x'), "", false, {}, "request-too-long"},
      {"received too long",
       {{10ms, Text(32767, 'j')}},
       "E",
       "",
       false,
       {Text(32767, 'j')},
       "reply-too-long"},
  };
  RecordingObserver observer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = c.script;
    mem().fail_open = c.fail_open;
    port->fail_member = c.fail_member;
    port->fail_on_call = 1;

    // Once unwatched, then watched from the same time of the minute on: the same outcome.
    struct Outcome {
      int error;
      Text entrada;
      std::chrono::nanoseconds took;
    } outcomes[2];
    for (int watched = 0; watched < 2; ++watched) {
      clock.SetTimeOfDay(kStart);
      port->inputs = 0;
      observer.events.clear();
      control->SetObserver(watched == 1 ? &observer : nullptr);
      const Clock::Instant start = clock.Now();
      outcomes[watched].error = Send(c.body);
      outcomes[watched].entrada = control->Entrada;
      outcomes[watched].took = clock.Now() - start;
    }
    control->SetObserver(nullptr);
    EXPECT_EQ(outcomes[1].error, outcomes[0].error);
    EXPECT_EQ(outcomes[1].entrada, outcomes[0].entrada);
    EXPECT_EQ(outcomes[1].took, outcomes[0].took);

    const auto& events = observer.events;
    ASSERT_EQ(events.size(), c.blocks.size() + 2);
    EXPECT_EQ(events.front().what, "request");
    EXPECT_EQ(events.front().text, control->Salida + Checksum(control->Salida));
    EXPECT_EQ(observer.port, 1);
    EXPECT_EQ(observer.sequence, control->work().Secuencia);
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      EXPECT_EQ(events[i + 1].what, "block");
      EXPECT_EQ(events[i + 1].text, c.blocks[i]) << "block " << i;
      // A block is read when its last piece arrives.
      const auto arrived = c.script[std::min(i, c.script.size() - 1)].first;
      EXPECT_EQ(events[i + 1].at - events.front().at, arrived) << "block " << i;
    }
    EXPECT_EQ(events.back().what, std::string("end: ") + c.end);
    EXPECT_STREQ(ExchangeOutcomeName(control->last_outcome()), c.end);
    EXPECT_EQ(events.back().text, control->Entrada);
    EXPECT_EQ(events.back().at, clock.Now());
  }
}

}  // namespace
}  // namespace fiscal
