// Late answers: a reply that comes after its exchange gave up is never taken for the next
// command's own where the line tells it apart (its head carries the byte of a request
// still owed an answer, and the printer is known to echo), whichever program makes the
// next call; a printer that does not echo it is read as it always was. Over an in-memory
// port and a fake clock, first with scripted replies, then with the virtual fiscal printer
// answering every command byte it knows late.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/automation_error.h"
#include "control/control.h"
#include "link/exchange.h"
#include "link/frame.h"
#include "sim/fiscal_host.h"
#include "sim/simulator.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_port.h"

namespace fiscal {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::MemoryPort;
using testing::OwedStore;

// A reply to command `command` whose head carries sequence byte `sequence`.
Text Reply(int sequence, char command, const Text& third = "") {
  Text head(1, static_cast<char>(sequence));
  head += command;
  return testing::ReplyFrame({"0080", "0600", third}, head);
}

// Records the late replies it is told of.
class LateReplies final : public ExchangeObserver {
 public:
  void OnRequest(Clock::Instant, int16_t, int16_t, const Text&) noexcept override {}
  void OnBlock(Clock::Instant, const Text&) noexcept override {}
  void OnLateReply(Clock::Instant, const Text& reply) noexcept override {
    dropped.push_back(reply);
  }
  void OnEnd(Clock::Instant, ExchangeOutcome outcome, const Text&) noexcept override {
    outcomes.push_back(outcome);
  }
  std::vector<Text> dropped;
  std::vector<ExchangeOutcome> outcomes;
};

// The link alone: Exchange over a port whose printer answers by a script.
class LinkLateTest : public ::testing::Test {
 protected:
  LinkLateTest() : clock(12 * 3600.0 + 7.25), port(clock) {
    port.printer = [this](MemoryPort& line, const Text& written) {
      if (answer) answer(line, static_cast<unsigned char>(written[1]));
    };
  }
  ExchangeResult Send(const Text& body = "8") {
    ExchangeResult x = Exchange(port, clock, &observer, body, sequence, knowledge);
    sequence = x.sequence;
    return x;
  }
  // Two exchanges answered with their own sequence bytes: the printer is known to echo.
  void Learn() {
    answer = [](MemoryPort& line, int s) { line.Schedule(20ms, Reply(s, '8')); };
    ASSERT_TRUE(Send().answered());
    ASSERT_TRUE(Send().answered());
    ASSERT_TRUE(knowledge.echoes());
  }

  FakeClock clock;
  MemoryPort port;
  LateReplies observer;
  std::function<void(MemoryPort&, int)> answer;
  int16_t sequence = 0;
  LineKnowledge knowledge;
};

TEST_F(LinkLateTest, OutcomesSayWhetherTheRequestWasWritten) {
  for (ExchangeOutcome o : {ExchangeOutcome::kPortUnavailable, ExchangeOutcome::kRequestTooLong,
                            ExchangeOutcome::kWriteFailed}) {
    EXPECT_FALSE(Written(o)) << ExchangeOutcomeName(o);
  }
  for (ExchangeOutcome o :
       {ExchangeOutcome::kAnswered, ExchangeOutcome::kNoAnswer, ExchangeOutcome::kIncomplete,
        ExchangeOutcome::kBusyTooLong, ExchangeOutcome::kReplyTooLong, ExchangeOutcome::kPortFailed,
        ExchangeOutcome::kLateAnswerDropped}) {
    EXPECT_TRUE(Written(o)) << ExchangeOutcomeName(o);
  }
  // A port that cannot be opened: nothing written, the placeholder reply, no fields.
  port.fail_open = true;
  const ExchangeResult x = Send();
  EXPECT_EQ(x.outcome, ExchangeOutcome::kPortUnavailable);
  EXPECT_FALSE(x.written());
  EXPECT_TRUE(port.outputs.empty());
  EXPECT_EQ(x.reply, PlaceholderReply());
  EXPECT_EQ(x.fields.printer_status(), "");
}

TEST_F(LinkLateTest, AnAnswerCarriesItsFieldsAndStatusWords) {
  answer = [](MemoryPort& line, int s) { line.Schedule(20ms, Reply(s, '8', "42")); };
  const ExchangeResult x = Send();
  ASSERT_TRUE(x.answered());
  EXPECT_EQ(x.fields.printer_status(), "0080");
  EXPECT_EQ(x.fields.fiscal_status(), "0600");
  EXPECT_EQ(x.fields.field[3], "42");
  EXPECT_EQ(x.fields.whole, x.reply);
  EXPECT_EQ(x.frame, RequestFrame("8", x.sequence));
  EXPECT_EQ(x.late_replies, 0);
}

// The cases of late answers, one a row: how the printer answers each request, which
// program makes each call (programs A, B and C share the line and, where the port keeps
// one, its record, as programs with the lock folder do), and what each call returns and
// which request's reply it took. The printer answers one request at a time, in order (a
// late answer holds back the answers after it); each reply's third field is the number
// of the request it answers, counted from 1.
struct Answer {
  std::chrono::milliseconds after{20};  // from the moment the printer is free
  bool echo = true;                     // its head carries the request's byte, else "$"
  bool head_lost = false;  // its STX and sequence byte come 1 s after the request, the rest
                           // `after`: the next opening of the port discards them
};
struct Call {
  char program;         // 'A', 'B' or 'C'
  ExchangeOutcome end;  // how its exchange ends
  int took;             // the request whose reply it took (0: none)
  int dropped;          // late answers dropped on the way, headless ones included
};

class ScriptedPrinter {
 public:
  ScriptedPrinter(FakeClock& clock, MemoryPort& line, std::vector<Answer> answers)
      : clock_(clock), answers_(std::move(answers)) {
    line.printer = [this](MemoryPort& l, const Text& written) { Respond(l, written); };
  }

 private:
  void Respond(MemoryPort& line, const Text& written) {
    const std::size_t n = requests_++;
    const Answer a = n < answers_.size() ? answers_[n] : Answer{};
    const int head = a.echo ? static_cast<unsigned char>(written[1]) : sim::kFixedHead;
    const Text reply = Reply(head, written[2], std::to_string(n + 1));
    const Clock::Instant at = std::max(clock_.Now(), free_at_) + a.after;
    if (a.head_lost) {
      line.Schedule(1s, reply.substr(0, 2));
      line.Schedule(at - clock_.Now(), reply.substr(2));
    } else {
      line.Schedule(at - clock_.Now(), reply);
    }
    free_at_ = at;
  }

  FakeClock& clock_;
  std::vector<Answer> answers_;
  std::size_t requests_ = 0;
  Clock::Instant free_at_{};
};

// One program's port onto the shared line.
class ProgramPort final : public Port {
 public:
  explicit ProgramPort(MemoryPort& line) : line_(line) {}
  int16_t CommPort() const override { return line_.CommPort(); }
  void SetCommPort(int16_t port) override { line_.SetCommPort(port); }
  Text Settings() const override { return line_.Settings(); }
  void SetSettings(const Text& settings) override { line_.SetSettings(settings); }
  bool PortOpen() const override { return line_.PortOpen(); }
  void SetPortOpen(bool open) override { line_.SetPortOpen(open); }
  void Output(const Text& data) override { line_.Output(data); }
  int16_t InBufferCount() override { return line_.InBufferCount(); }
  void SetInBufferCount(int16_t count) override { line_.SetInBufferCount(count); }
  Text Input() override { return line_.Input(); }
  void WaitForInput(std::chrono::nanoseconds timeout) override { line_.WaitForInput(timeout); }
  void WaitForBytes(int16_t count, std::chrono::nanoseconds timeout) override {
    line_.WaitForBytes(count, timeout);
  }
  std::optional<OwedRecord> ReadOwedRecord() override { return line_.ReadOwedRecord(); }
  void WriteOwedRecord(const OwedRecord& record) override { line_.WriteOwedRecord(record); }

 private:
  MemoryPort& line_;
};

TEST(LateAnswerCasesTest, EachCallTakesItsOwnReplyWhereTheLineTellsTheLateOnesApart) {
  const Answer on_time;
  Answer late;  // past the deadline of its own exchange
  late.after = 10500ms;
  Answer fixed_head;
  fixed_head.echo = false;
  Answer late_unechoed = late;
  late_unechoed.echo = false;
  Answer late_cut = late;
  late_cut.head_lost = true;
  Answer late_cut_unechoed = late_cut;
  late_cut_unechoed.echo = false;
  Answer never;
  never.after = 1h;
  constexpr ExchangeOutcome kOk = ExchangeOutcome::kAnswered;
  constexpr ExchangeOutcome kNone = ExchangeOutcome::kNoAnswer;
  struct Row {
    const char* printer;
    bool keeps_record;  // the port keeps the line's record for every program
    std::vector<Answer> answers;
    std::vector<Call> calls;
  };
  const std::vector<Row> rows = {
      {"echoes, every answer in time",
       true,
       {},
       {{'A', kOk, 1, 0}, {'A', kOk, 2, 0}, {'A', kOk, 3, 0}}},
      {"echoes on most replies, the third headed \"$\"",
       true,
       {on_time, on_time, fixed_head, on_time, fixed_head},
       {{'A', kOk, 1, 0}, {'A', kOk, 2, 0}, {'A', kOk, 3, 0}, {'A', kOk, 4, 0}, {'A', kOk, 5, 0}}},
      {"echoes, the third answered late, the next call in the same program",
       true,
       {on_time, on_time, late},
       {{'A', kOk, 1, 0}, {'A', kOk, 2, 0}, {'A', kNone, 0, 0}, {'A', kOk, 4, 1}}},
      {"echoes, the third answered late, the next call by another program",
       true,
       {on_time, on_time, late},
       {{'A', kOk, 1, 0}, {'A', kOk, 2, 0}, {'A', kNone, 0, 0}, {'B', kOk, 4, 1}}},
      {"echoes, learnt by one program; the next one's first call answered late, the third "
       "program's first call",
       true,
       {on_time, on_time, late},
       {{'C', kOk, 1, 0}, {'C', kOk, 2, 0}, {'A', kNone, 0, 0}, {'B', kOk, 4, 1}}},
      {"echoes, the third answered late, only that answer within the next call's wait",
       true,
       {on_time, on_time, late, never},
       {{'A', kOk, 1, 0},
        {'A', kOk, 2, 0},
        {'A', kNone, 0, 0},
        {'B', ExchangeOutcome::kLateAnswerDropped, 0, 1}}},
      {"echoes, the third answered late, its head lost to the next program's opening",
       true,
       {on_time, on_time, late_cut},
       {{'A', kOk, 1, 0}, {'A', kOk, 2, 0}, {'A', kNone, 0, 0}, {'B', kOk, 4, 1}}},
      {"echoes, the third answered late, its head lost to the same program's next opening",
       true,
       {on_time, on_time, late_cut},
       {{'A', kOk, 1, 0}, {'A', kOk, 2, 0}, {'A', kNone, 0, 0}, {'A', kOk, 4, 1}}},
      {"echoes, the port keeps no record: the next program takes the late answer",
       false,
       {on_time, on_time, late},
       {{'A', kOk, 1, 0}, {'A', kOk, 2, 0}, {'A', kNone, 0, 0}, {'B', kOk, 3, 0}}},
      {"never echoes, the third answered late: the next call takes it, as ever",
       true,
       {fixed_head, fixed_head, late_unechoed, fixed_head},
       {{'A', kOk, 1, 0}, {'A', kOk, 2, 0}, {'A', kNone, 0, 0}, {'A', kOk, 3, 0}}},
      {"never echoes, the third answered late: the next program takes it, as ever",
       true,
       {fixed_head, fixed_head, late_unechoed, fixed_head},
       {{'A', kOk, 1, 0}, {'A', kOk, 2, 0}, {'A', kNone, 0, 0}, {'B', kOk, 3, 0}}},
      {"never echoes, the third answered late with its head lost: its tail is no answer",
       true,
       {fixed_head, fixed_head, late_cut_unechoed, fixed_head},
       {{'A', kOk, 1, 0}, {'A', kOk, 2, 0}, {'A', kNone, 0, 0}, {'B', kOk, 4, 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.printer);
    FakeClock clock(12 * 3600.0 + 7.25);
    MemoryPort line(clock);
    OwedStore store;
    if (row.keeps_record) line.owed_store = &store;
    ScriptedPrinter printer(clock, line, row.answers);
    std::map<char, std::unique_ptr<Control>> programs;
    int n = 0;
    for (const Call& call : row.calls) {
      SCOPED_TRACE("call " + std::to_string(++n) + " by program " + call.program);
      std::unique_ptr<Control>& program = programs[call.program];
      if (!program) {
        program = std::make_unique<Control>(ControlClass::KR40, Edition::Newer,
                                            std::make_unique<ProgramPort>(line), clock);
      }
      program->Salida = Text("8") + kFS + "N";
      try {
        program->Enviar();
      } catch (const AutomationError&) {
      }
      EXPECT_EQ(std::string(ExchangeOutcomeName(program->last_outcome())),
                ExchangeOutcomeName(call.end));
      const Text took = SplitReply(program->Entrada).field[3];
      EXPECT_EQ(took, call.took > 0 ? std::to_string(call.took) : "");
      EXPECT_EQ(program->last_late_replies(), call.dropped);
    }
  }
}

TEST_F(LinkLateTest, APrinterThatPutsOneByteInEveryHeadIsNeverTakenForAnEchoingOne) {
  // Every head carries "A" (65): once in a while the request's own byte, never twice in a
  // row. Nothing is ever dropped, the first whole reply is always taken.
  answer = [](MemoryPort& line, int) { line.Schedule(20ms, Reply('A', '8')); };
  int coincided = 0;
  for (int i = 0; i < 200; ++i) {
    const ExchangeResult x = Send();
    ASSERT_TRUE(x.answered());
    coincided += x.sequence == 'A' ? 1 : 0;
    ASSERT_EQ(x.late_replies, 0);
  }
  EXPECT_GT(coincided, 0);
  EXPECT_FALSE(knowledge.echoes());
  EXPECT_TRUE(observer.dropped.empty());
}

// The virtual fiscal printer on an in-memory port, answering as the simulator does: one
// request at a time, in order, a late answer holding back the answers after it; its reply
// heads carry the request's sequence byte, or "$" when it does not echo.
class VirtualPrinterLine {
 public:
  VirtualPrinterLine(FakeClock& clock, MemoryPort& port, sim::HostOptions options, bool echo)
      : clock_(clock), host_(options, sim::FiscalState{}, nullptr), echo_(echo) {
    port.printer = [this](MemoryPort& line, const Text& written) { Answer(line, written); };
  }
  // The reply frames sent, in order.
  std::vector<Text> replies;
  // Busy bytes before every answer: busy_count of them, one every busy_every.
  int busy_count = 0;
  std::chrono::milliseconds busy_every{0};

 private:
  static constexpr std::chrono::milliseconds kBusyEvery{250};

  void Answer(MemoryPort& line, const Text& written) {
    sim::Request request;
    const std::size_t etx = written.find(kETX);
    request.frame = written;
    request.sequence = static_cast<unsigned char>(written[1]);
    request.body = written.substr(2, etx - 2);
    request.checksum_ok = Checksum(written.substr(0, etx + 1)) == written.substr(etx + 1);
    const sim::Answer answer = host_.Respond(request);
    if (answer.withhold && answer.late.count() == 0) return;
    Clock::Instant at = std::max(clock_.Now(), free_at_);
    if (answer.withhold) at += answer.late;
    for (int i = 0; i < busy_count; ++i) {
      at += busy_every;
      line.Schedule(at - clock_.Now(), Text(1, kDC2));
    }
    for (auto left = answer.busy; left.count() > 0; left -= kBusyEvery) {
      at += std::min(left, kBusyEvery);
      line.Schedule(at - clock_.Now(), Text(1, kDC2));
    }
    const Text reply = sim::Simulator::Frame(
        request.body, echo_ ? request.sequence : sim::kFixedHead, answer.fields);
    line.Schedule(at - clock_.Now(), reply);
    free_at_ = at;
    replies.push_back(reply);
  }

  FakeClock& clock_;
  sim::FiscalHost host_;
  bool echo_;
  Clock::Instant free_at_{};
};

// Every command byte the virtual printer knows.
const char kCommandBytes[] = {'@',
                              'A',
                              'B',
                              'C',
                              'D',
                              'E',
                              'H',
                              'I',
                              'J',
                              '9',
                              ':',
                              ';',
                              'P',
                              'K',
                              ']',
                              '^',
                              'X',
                              'Y',
                              '{',
                              '|',
                              '8',
                              0x05,
                              static_cast<char>(0x80),
                              static_cast<char>(0xA0),
                              static_cast<char>(0xA1),
                              static_cast<char>(0xAA),
                              static_cast<char>(0xAB)};

struct LateCase {
  char command;
  int late_ms;
  double start;  // time of day of the first request
};

std::vector<LateCase> LateCases() {
  std::vector<LateCase> cases;
  for (char command : kCommandBytes) {
    for (int late = 10500; late <= 15000; late += 500) {
      for (double fraction : {0.0, 0.25, 0.5, 0.75}) {
        cases.push_back({command, late, 9 * 3600.0 + 20 + fraction});
      }
    }
  }
  return cases;
}

// One case: two status requests, the command answered late, then two status requests.
// Returns whether the one after the command got its own reply (and the one after that).
struct LateRun {
  bool command_failed = false;
  bool next_own = false;
  bool after_own = false;
  int dropped = 0;
  Text next_entrada;
  Text late_reply;
};

LateRun RunLateCase(const LateCase& c, bool echo) {
  FakeClock clock(c.start);
  auto port = std::make_unique<MemoryPort>(clock);
  MemoryPort& line = *port;
  sim::HostOptions options;
  options.unanswered = c.command;
  options.unanswered_late = std::chrono::milliseconds(c.late_ms);
  VirtualPrinterLine printer(clock, line, options, echo);
  Control control(ControlClass::KR40, Edition::Newer, std::move(port), clock);
  const Text status = Text("8") + kFS + "N";
  const auto send = [&control](const Text& body) {
    control.Salida = body;
    try {
      control.Enviar();
      return true;
    } catch (const AutomationError&) {
      return false;
    }
  };
  // Its own reply: the head carries its sequence byte and its command byte.
  const auto own = [&control](char command) {
    const Text& e = control.Entrada;
    return e.size() > 3 && static_cast<unsigned char>(e[1]) == control.work().Secuencia &&
           e[2] == command;
  };
  LateRun run;
  // Two harmless requests first, from which the control learns that its printer echoes.
  const Text harmless = c.command == '8' ? Text("Y") : status;
  send(harmless);
  send(harmless);
  run.command_failed =
      !send(Text(1, c.command)) && control.last_outcome() == ExchangeOutcome::kNoAnswer;
  if (!printer.replies.empty()) run.late_reply = printer.replies.back();
  run.next_own = send(status) && own('8');
  run.dropped = control.last_late_replies();
  run.next_entrada = control.Entrada;
  run.after_own = send(status) && own('8');
  return run;
}

TEST(LateAnswerTest, EveryCommandAnsweredLateLeavesTheNextCommandItsOwnReply) {
  int tried = 0, taken = 0;
  for (const LateCase& c : LateCases()) {
    SCOPED_TRACE(Printable(Text(1, c.command)) + " answered " + std::to_string(c.late_ms) +
                 " ms late, from " + std::to_string(c.start));
    ++tried;
    const LateRun run = RunLateCase(c, true);
    EXPECT_TRUE(run.command_failed);
    EXPECT_TRUE(run.next_own);
    EXPECT_TRUE(run.after_own);
    EXPECT_EQ(run.dropped, 1);
    taken += run.command_failed && run.next_own && run.after_own && run.dropped == 1 ? 1 : 0;
  }
  std::printf("late answers: the next command got its own reply in %d of %d cases\n", taken, tried);
  EXPECT_EQ(taken, tried);
}

TEST(LateAnswerTest, APrinterThatDoesNotEchoIsReadAsBefore) {
  // Without an echo the late answer is what the next command reads, as it always was.
  int tried = 0, as_before = 0;
  const std::vector<LateCase> cases = LateCases();
  for (const LateCase& c : cases) {
    if (c.start != cases.front().start) continue;  // one start a command and delay
    SCOPED_TRACE(Printable(Text(1, c.command)) + " answered " + std::to_string(c.late_ms) +
                 " ms late");
    ++tried;
    const LateRun run = RunLateCase(c, false);
    EXPECT_TRUE(run.command_failed);
    EXPECT_EQ(run.dropped, 0);
    EXPECT_EQ(run.next_entrada, run.late_reply);
    as_before += run.dropped == 0 && run.next_entrada == run.late_reply ? 1 : 0;
  }
  EXPECT_EQ(as_before, tried);
}

// A printer still at work on the last request of a process that was stopped (its busy
// bytes and then its answer still to come) when a fresh control, of the process started
// in its place, sends its first request. The printer answers one request at a time, so
// without a way to tell that answer from its own the fresh control takes it, and every
// command after it takes the answer of the one before (each is written while the printer
// still works on the one before). A model known to echo the sequence byte has the stopped
// process's answer dropped as a late one, its request being owed an answer in the line's
// record (written down as it went out). Where that request carried the very
// byte the fresh control starts with, the first request takes it, and its own answer,
// still owed, is dropped by the next; the service rules that out by starting the sequence
// after the byte it journaled last. Where nothing was written down (no lock folder), the
// byte a control starts after counts as owed; without it, nothing tells.
TEST(LateAnswerTest, AFreshControlNeverTakesTheAnswerMeantForAStoppedProcess) {
  constexpr double kStart = 9 * 3600.0 + 20;                 // second 20 of the minute
  const int16_t first = NextSequence(0, [] { return 20; });  // a fresh control's first byte
  struct Case {
    const char* what;
    bool knows_echo;  // the printer's model says it echoes the sequence byte
    int stale;        // the sequence byte of the stopped process's request
    bool seeded;      // the control starts after that byte (as the last one journaled)
    bool recorded;    // the port keeps the line's record: the stopped request is written down
    bool first_own;   // the first request gets its own answer
    bool rest_own;    // and every request after it
    int dropped;      // late answers dropped
  };
  const Case cases[] = {
      {"not known to echo", false, first + 5, false, true, false, false, 0},
      {"known to echo", true, first + 5, false, true, true, true, 1},
      {"known to echo, the stopped request carried the first byte", true, first, false, true, false,
       true, 1},
      {"known to echo, started after the byte journaled last", true, first, true, true, true, true,
       1},
      {"known to echo, the stopped request not written down", true, first + 5, false, false, false,
       false, 0},
      {"known to echo, not written down, started after the byte journaled last", true, first + 5,
       true, false, true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock(kStart);
    auto port = std::make_unique<MemoryPort>(clock);
    MemoryPort& line = *port;
    VirtualPrinterLine printer(clock, line, sim::HostOptions{}, true);
    printer.busy_count = 3;
    printer.busy_every = 300ms;
    // The stopped process's last request: a receipt opened, its answer not yet read.
    Text open(1, '@');
    for (int i = 0; i < 8; ++i) open += Text(1, kFS) + '\x7f';
    const Text frame = RequestFrame(open, c.stale);
    OwedStore store;  // the lock folder; without one, nothing is written down
    if (c.recorded) line.owed_store = &store;
    line.SetPortOpen(true);
    LineKnowledge stopped;
    OwedAnswers(line, stopped, clock.Wall()).Owe(c.stale, clock.Wall());
    line.Output(frame + Checksum(frame));
    line.SetPortOpen(false);

    Control control(ControlClass::KR40, Edition::Newer, std::move(port), clock);
    if (c.knows_echo) control.KnowPrinterEchoes();
    if (c.seeded) control.work().Secuencia = static_cast<int16_t>(c.stale);
    const Text status = Text("8") + kFS + "N";
    std::vector<bool> own;
    int dropped = 0;
    for (int i = 0; i < 6; ++i) {
      control.Salida = status;
      try {
        control.Enviar();
      } catch (const AutomationError&) {
      }
      const Text& e = control.Entrada;
      own.push_back(e.size() > 3 && static_cast<unsigned char>(e[1]) == control.work().Secuencia &&
                    e[2] == '8');
      dropped += control.last_late_replies();
    }
    EXPECT_EQ(own[0], c.first_own);
    for (std::size_t i = 1; i < own.size(); ++i) EXPECT_EQ(own[i], c.rest_own) << "request " << i;
    // The answer of the stopped process is dropped where the head tells it apart; where
    // the first request took it, the answer to that request is dropped instead.
    EXPECT_EQ(dropped, c.dropped);
  }
}

}  // namespace
}  // namespace fiscal
