// The wire trace: the lines its writer appends for each event, its file's rotation and
// failures, reading a trace back, and a trace of real exchanges with the simulated printer.
#include "trace/wire_trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/automation_error.h"
#include "commands/kr40.h"
#include "link/frame.h"
#include "platform/posix_port.h"
#include "sim/simulator.h"
#include "trace/trace_reader.h"

namespace fiscal::trace {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A directory of the test's own, removed afterwards.
class TraceDir {
 public:
  // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string
  // rather than a literal.
  TraceDir() {
    std::string pattern = (fs::temp_directory_path() / "fiscal-trace-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  // Locals are destroyed in reverse order, so the tests declare their TraceDir before the
  // TraceFile: the directory then goes after the file object is done with it.
  ~TraceDir() { fs::remove_all(dir_); }
  // Builds a path and creates nothing, so a test can also name a file in a subdirectory that does
  // not exist.
  std::string File(const char* name) const { return (fs::path(dir_) / name).string(); }

 private:
  std::string dir_;
};

// Reads the file afresh on each call, while the writer is still alive, so the tests rely on a line
// being in the file once the event's method returns. A file that cannot be opened gives an empty
// vector.
std::vector<std::string> LinesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The local time zone for one test.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    const char* old = ::getenv("TZ");
    had_ = old != nullptr;
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    if (had_) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // TZ belongs to the whole process, so it is put back for the tests that follow. The second tzset
  // is needed for the C library to take up the restored value.
  ~TimeZone() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Tells a TZ that was unset from one set to an empty string; old_ is empty in both cases.
  bool had_ = false;
  std::string old_;
};

// 2026-12-23 17:05:01.123 UTC.
const std::chrono::system_clock::time_point kWall =
    std::chrono::system_clock::from_time_t(1798045501) + milliseconds(123);

// EST5 is five hours behind UTC with no daylight saving, so 17:05:01 UTC must be written as
// 12:05:01-05:00. The wall clock stands still at kWall, so any difference between the lines' times
// has to come from the instants passed with the events.
TEST(WireTrace, OneLineAnEventWithTimesFromTheEvents) {
  TimeZone tz("EST5");
  TraceDir dir;
  TraceFile file(dir.File("trace.log"));
  WireTrace trace(file, {"DAVEZAD", "KR40", "pos.exe[42]"}, [] { return kWall; });
  // A start well away from the clock's zero shows that offsets are counted from the request and
  // not from the clock's epoch.
  const Clock::Instant t0 = Clock::Instant{} + std::chrono::hours(5);

  const Text reply = Text{kSTX} + "$C" + kFS + "0080" + kFS + "0600" + kETX + "0123";
  trace.OnRequest(t0, 1, 36, Text{kSTX} + "$C" + kETX + "0079");
  trace.OnBlock(t0 + milliseconds(21), Text{kDC2} + kDC2 + kDC2 + kDC2);
  // The reply arrives in two pieces: its first 8 characters are STX, $, C, FS and 0080, so the cut
  // falls just before the second FS. The junk in front and the " x" behind must show up in the
  // block lines but not in the end line, which gets the reply alone.
  trace.OnBlock(t0 + milliseconds(250), "junk" + reply.substr(0, 8));
  trace.OnBlock(t0 + milliseconds(260), reply.substr(8) + " x");
  trace.OnEnd(t0 + milliseconds(261), ExchangeOutcome::kAnswered, reply);

  const std::vector<std::string> lines = LinesOf(file.path());
  ASSERT_EQ(lines.size(), 5u);
  // The milliseconds are left open here and pinned separately below. The group captures the
  // exchange's number, which the end line must repeat.
  const std::regex head(
      "^2026-12-23T12:05:01\\.[0-9]{3}-05:00 DAVEZAD KR40 pos\\.exe\\[42\\] #([0-9]+) ");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(lines[0], m, head)) << lines[0];
  const std::string prefix = m[0];
  EXPECT_EQ(lines[0], prefix + "request port=1 seq=36 <02>$C<03>0079");
  EXPECT_EQ(lines[0].substr(0, 24), "2026-12-23T12:05:01.123-");
  // Compared from the class name's column on, since the time in front differs: .123 plus the
  // block's 21 ms gives .144.
  EXPECT_EQ(lines[1].substr(lines[1].find(" DAVEZAD")),
            prefix.substr(prefix.find(" DAVEZAD")) + "block +21.000ms <12><12><12><12>");
  EXPECT_EQ(lines[1].substr(0, 23), "2026-12-23T12:05:01.144");
  EXPECT_NE(lines[2].find("block +250.000ms junk<02>$C<1C>0080"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("block +260.000ms <1C>0600<03>0123<20>x"), std::string::npos) << lines[3];
  // 0080 and 0600 both have their top bit clear, hence result=True. The 261 ms run from the
  // request, not from the last block.
  EXPECT_NE(lines[4].find("#" + std::string(m[1]) +
                          " end answered 261.000ms result=True status=0080,0600 error=0 "
                          "<02>$C<1C>0080<1C>0600<03>0123"),
            std::string::npos)
      << lines[4];
}

// The result is True or False when both status words can be read, and a dash otherwise. A word of
// 8000 or C000 has bit 15 set and gives False; 00a0 fails because of its lower-case digit, and a
// reply with one field lacks the second word. Both of those end with error 13.
TEST(WireTrace, OutcomesAndTheSkeletonsResult) {
  struct Case {
    const char* what;
    ExchangeOutcome end;
    Text entrada;
    // The dollar sign of a frame is escaped because a bare one anchors the end of the line. Where
    // a pattern ends in error=200$, the anchor proves that no reply bytes follow.
    const char* want;  // a regular expression matching in the end line
  };
  const Text stx{kSTX}, fs{kFS}, etx{kETX};
  const Case cases[] = {
      {"printer word with its top bit", ExchangeOutcome::kAnswered,
       stx + "$E" + fs + "8000" + fs + "0000" + etx + "0000",
       "end answered 5\\.000ms result=False status=8000,0000 error=0 "
       "<02>\\$E<1C>8000<1C>0000<03>0000$"},
      {"fiscal word with its top bit", ExchangeOutcome::kAnswered,
       stx + "$E" + fs + "0000" + fs + "C000" + etx + "0000",
       "result=False status=0000,C000 error=0"},
      {"an unreadable status word fails the decoding", ExchangeOutcome::kAnswered,
       stx + "$E" + fs + "00a0" + fs + "0000" + etx + "0000",
       "result=- status=- error=13 <02>\\$E<1C>00a0"},
      {"a single field", ExchangeOutcome::kAnswered, stx + "$E" + fs + "0000" + etx + "0000",
       "result=- status=- error=13"},
      {"no answer: the placeholder is not traced", ExchangeOutcome::kNoAnswer, stx + fs + fs + etx,
       "end no-answer 5\\.000ms result=- status=- error=200$"},
      {"port unavailable", ExchangeOutcome::kPortUnavailable, stx + fs + fs + etx,
       "end port-unavailable 5\\.000ms result=- status=- error=200$"},
  };
  TraceDir dir;
  TraceFile file(dir.File("t.log"));
  WireTrace trace(file, {"TRUVOFISCAL", "VS90", "h[1]"});
  const Clock::Instant t0{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trace.OnRequest(t0, 2, 40, "x");
    trace.OnEnd(t0 + milliseconds(5), c.end, c.entrada);
    // The cases share one file, so the end line just written is its last.
    const std::string last = LinesOf(file.path()).back();
    EXPECT_TRUE(std::regex_search(last, std::regex(c.want))) << last;
  }
}

TEST(WireTrace, LateAnswersCallsAndUnexpectedExceptions) {
  TimeZone tz("UTC0");
  TraceDir dir;
  TraceFile file(dir.File("t.log"));
  // Captured by reference, so moving this variable moves the trace's clock.
  std::chrono::system_clock::time_point wall = kWall;
  WireTrace trace(file, {"DAVEZAD", "KR40", "pos.exe[9]"}, [&wall] { return wall; });
  const Clock::Instant t0{};
  // The sequence number is the character after STX: $ is 36 and % is 37. This reply therefore
  // answers the request before the one now open, while the next one answers the open request.
  const Text late = Text{kSTX} + "$D" + kFS + "0080" + kFS + "0600" + kETX + "0111";
  const Text own = Text{kSTX} + "%C" + kFS + "0080" + kFS + "0600" + kETX + "0222";
  trace.OnRequest(t0, 1, 37, Text{kSTX} + "%C" + kETX + "0079");
  trace.OnLateReply(t0 + milliseconds(900), late);
  trace.OnEnd(t0 + milliseconds(950), ExchangeOutcome::kAnswered, own);
  wall += milliseconds(1000);
  CallEvent call;
  call.member = "SubTotal";
  call.dispid = 17;
  call.via = "vtable";
  // 0x800A0000 plus the error number: 200 is 0xC8. The trace must print eight hex digits whether
  // long has 32 or 64 bits.
  call.hresult = static_cast<long>(0x800A00C8ul);
  call.error = 200;
  call.duration = milliseconds(1000);
  trace.OnCall(call);
  // The fields left unset check the defaults: via=invoke, error=0 and a duration of zero. The
  // first call does the same for access=method.
  CallEvent put;
  put.member = "NPuerto";
  put.dispid = 3;
  put.access = "put";
  put.hresult = static_cast<long>(0x8000FFFFul);
  put.unexpected = "vector::at out of range";
  trace.OnCall(put);
  trace.OnUnexpected("map::at");

  const std::vector<std::string> lines = LinesOf(file.path());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[1].find(" late +900.000ms <02>$D<1C>0080<1C>0600<03>0111"), std::string::npos)
      << lines[1];
  // The call began when the exchange did: its time is the end's less its duration.
  EXPECT_TRUE(std::regex_search(
      lines[3], std::regex("^2026-12-23T17:05:01\\.123\\+00:00 DAVEZAD KR40 pos\\.exe\\[9\\] "
                           "#[0-9]+ call SubTotal 1000\\.000ms dispid=17 access=method via=vtable "
                           "hr=0x800A00C8 error=200$")))
      << lines[3];
  // Spaces separate a line's fields, so those inside the exception's text are written as <20>.
  EXPECT_TRUE(std::regex_search(
      lines[4], std::regex(" call NPuerto 0\\.000ms dispid=3 access=put via=invoke hr=0x8000FFFF "
                           "error=0 unexpected=vector::at<20>out<20>of<20>range$")))
      << lines[4];
  EXPECT_TRUE(std::regex_search(lines[5], std::regex(" #[0-9]+ unexpected map::at$"))) << lines[5];

  std::ifstream in(file.path());
  TraceContents contents;
  ReadTrace(in, contents);
  EXPECT_EQ(contents.unreadable_lines, 0);
  // The late line is attached to the open exchange and does not start one of its own.
  ASSERT_EQ(contents.exchanges.size(), 1u);
  ASSERT_EQ(contents.exchanges[0].late.size(), 1u);
  EXPECT_DOUBLE_EQ(contents.exchanges[0].late[0].at_ms, 900.0);
  EXPECT_EQ(contents.exchanges[0].late[0].bytes, "<02>$D<1C>0080<1C>0600<03>0111");
  EXPECT_EQ(contents.exchanges[0].end, "answered");
  // The bare unexpected line counts as a call too, with an empty member name. The reader leaves
  // escapes such as <20> as they are written.
  ASSERT_EQ(contents.calls.size(), 3u);
  const TracedCall& a = contents.calls[0];
  EXPECT_EQ(a.member, "SubTotal");
  EXPECT_EQ(a.time, "2026-12-23T17:05:01.123+00:00");
  EXPECT_DOUBLE_EQ(a.ms, 1000.0);
  EXPECT_EQ(a.dispid, 17);
  EXPECT_EQ(a.access, "method");
  EXPECT_EQ(a.via, "vtable");
  EXPECT_EQ(a.hresult, "0x800A00C8");
  EXPECT_EQ(a.error, 200);
  EXPECT_EQ(a.unexpected, "");
  EXPECT_EQ(contents.calls[1].access, "put");
  EXPECT_EQ(contents.calls[1].unexpected, "vector::at<20>out<20>of<20>range");
  EXPECT_EQ(contents.calls[2].member, "");
  EXPECT_EQ(contents.calls[2].unexpected, "map::at");
}

TEST(TraceFile, RotatesAtItsLimitAndSkipsWhatItCannotWrite) {
  TraceDir dir;
  TraceFile file(dir.File("r.log"), 100);
  const std::string line(30, 'a');
  // Three lines make 96 bytes and fit under the limit of 100. The fourth would make 128, so the
  // file is rotated before it is written, not after.
  for (int i = 0; i < 4; ++i) file.Append(line + std::to_string(i) + "\n");  // 32 bytes each
  EXPECT_EQ(fs::file_size(file.path()), 32u);                                // the fourth, alone
  EXPECT_EQ(fs::file_size(file.path() + ".1"), 96u);                         // the first three
  EXPECT_EQ(LinesOf(file.path()), std::vector<std::string>{line + "3"});
  for (int i = 0; i < 4; ++i) file.Append(line + "\n");
  EXPECT_EQ(LinesOf(file.path() + ".1").front(), line + "3");  // one older file only
  EXPECT_EQ(file.skipped(), 0u);

  // A file that cannot be opened must not throw; the lost line is counted instead.
  TraceFile nowhere(dir.File("no-such-dir/t.log"));
  nowhere.Append("lost\n");
  EXPECT_EQ(nowhere.skipped(), 1u);
}

TEST(TraceReader, ReadsTheWritersLinesBack) {
  TraceDir dir;
  TraceFile file(dir.File("t.log"));
  WireTrace kr40(file, {"DAVEZAD", "KR40", "pos.exe[7]"});
  // Two controls write to one file under the same host name, so the class column is what tells
  // their exchanges apart.
  WireTrace vs90(file, {"DAVEZAD", "VS90", "pos.exe[7]"});
  const Clock::Instant t0{};
  const Text reply = Text{kSTX} + "$E" + kFS + "0000" + kFS + "0000" + kETX + "0029";
  kr40.OnRequest(t0, 1, 36, Text{kSTX} + "$E" + kETX + "006E");
  kr40.OnBlock(t0 + milliseconds(20), reply);
  kr40.OnEnd(t0 + milliseconds(21), ExchangeOutcome::kAnswered, reply);
  vs90.OnRequest(t0, 3, 70, Text{kSTX} + "F8" + kFS + "N" + kETX + "0000");
  vs90.OnEnd(t0 + milliseconds(10000), ExchangeOutcome::kNoAnswer, "");
  kr40.OnRequest(t0, 1, 37, Text{kSTX} + "%A B" + kETX + "0000");  // never ended

  std::ifstream in(file.path());
  TraceContents contents;
  ReadTrace(in, contents);
  ASSERT_EQ(contents.exchanges.size(), 3u);
  EXPECT_EQ(contents.unreadable_lines, 0);
  const TracedExchange& a = contents.exchanges[0];
  EXPECT_EQ(a.cls, "KR40");
  EXPECT_EQ(a.host, "pos.exe[7]");
  EXPECT_EQ(a.port, 1);
  EXPECT_EQ(a.sequence, 36);
  // BodyOf drops STX and the sequence character in front, and ETX and the checksum behind:
  // <02>$E<03>006E leaves E.
  EXPECT_EQ(BodyOf(a.request), "E");
  ASSERT_EQ(a.blocks.size(), 1u);
  EXPECT_DOUBLE_EQ(a.blocks[0].at_ms, 20.0);
  EXPECT_EQ(a.end, "answered");
  EXPECT_DOUBLE_EQ(a.ms, 21.0);
  EXPECT_EQ(a.result, "True");
  EXPECT_EQ(a.status, "0000,0000");
  EXPECT_EQ(a.reply, "<02>$E<1C>0000<1C>0000<03>0029");
  const TracedExchange& b = contents.exchanges[1];
  EXPECT_EQ(b.cls, "VS90");
  EXPECT_EQ(BodyOf(b.request), "8<1C>N");
  EXPECT_EQ(b.end, "no-answer");
  EXPECT_EQ(b.error, 200);
  EXPECT_EQ(b.reply, "");
  EXPECT_EQ(BodyOf(contents.exchanges[2].request), "A<20>B");
  // A request with no end line is still listed, and its empty end marks it as unfinished.
  EXPECT_EQ(contents.exchanges[2].end, "");

  // Two lines go in but one is counted: a blank line is passed over and not reported as
  // unreadable.
  std::istringstream noise("not a trace line\n\n");
  ReadTrace(noise, contents);
  EXPECT_EQ(contents.unreadable_lines, 1);
}

// A control traced while it talks to the simulated printer, and one whose trace cannot
// be written: the commands' outcomes are the same.
TEST(WireTrace, TracesRealExchangesAndNeverChangesThem) {
  sim::Simulator printer;
  printer.SetStatus("0080", "0600");
  TraceDir dir;
  for (const std::string& path : {dir.File("t.log"), dir.File("missing/t.log")}) {
    SCOPED_TRACE(path);
    TraceFile file(path);
    // Declared before the control, which is handed a plain pointer to it below, so the trace
    // outlives its user.
    WireTrace trace(file, {"DAVEZAD", "KR40", HostProcess()});
    const std::string pty = printer.slave_path();
    KR40 kr40(Edition::Newer, std::make_unique<PosixPort>([pty](int16_t n) {
                return n == 1 ? pty : "/nonexistent/fiscal-port";
              }));
    kr40.SetObserver(&trace);
    EXPECT_TRUE(kr40.CerrarCF());
    kr40.SetNPuerto(2);
    try {
      kr40.CerrarCF();
      ADD_FAILURE() << "no error";
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), kErrCommunication);
    }
    // The outcomes above have been checked for both paths by now; a trace that could not be
    // written has no lines to look at.
    if (file.skipped() > 0) continue;
    // The reply may come in more than one block.
    std::vector<std::string> lines = LinesOf(path);
    ASSERT_GE(lines.size(), 5u);
    // The sequence character may be any, and < itself appears as <3C> because it opens an escape.
    EXPECT_TRUE(std::regex_search(
        lines[0], std::regex(" #[0-9]+ request port=1 seq=[0-9]+ <02>(.|<3C>)E<03>[0-9A-F]{4}$")))
        << lines[0];
    EXPECT_NE(lines[1].find(" block +"), std::string::npos);
    // With the block lines gone, the indexes below hold however the reply was split: request and
    // end for port 1, then request and end for port 2.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.find(" block +") != l.npos; }),
                lines.end());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].find(" end answered "), std::string::npos);
    EXPECT_NE(lines[1].find(" result=True status=0080,0600 error=0 <02>"), std::string::npos);
    // The request is traced even though port 2 cannot be opened, so the failed attempt leaves a
    // pair of lines as well.
    EXPECT_NE(lines[2].find(" request port=2 "), std::string::npos);
    EXPECT_NE(lines[3].find(" end port-unavailable "), std::string::npos);
  }
}

}  // namespace
}  // namespace fiscal::trace
