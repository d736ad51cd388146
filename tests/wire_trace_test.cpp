// The wire trace: the lines its writer appends for each event, its file's rotation and
// failures, reading a trace back, and a trace of real exchanges with the simulated printer.
#include "trace/wire_trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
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
#include "cli/trace_report.h"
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
  // mkdtemp fills in the X's in the buffer it is given and returns a pointer to that same buffer,
  // so the pattern has to be a writable string and dir_ has to copy the result before the
  // constructor ends.
  TraceDir() {
    std::string pattern = (fs::temp_directory_path() / "fiscal-trace-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  // The tests declare the directory before the trace files in it, so those objects are destroyed
  // first and the tree is removed last.
  ~TraceDir() { fs::remove_all(dir_); }
  std::string File(const char* name) const { return (fs::path(dir_) / name).string(); }

 private:
  std::string dir_;
};

// Splits at white space. A word's place in a trace line is stable because a space inside traced
// bytes is written as <20>.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Opens the file anew at each call, so a test sees what has been appended up to that moment. A
// file that does not exist gives an empty list, which the test with four processes relies on when
// no rotation has made a FILE.1.
std::vector<std::string> LinesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The local time zone for one test.
class TimeZone {
 public:
  // The old value is copied into old_ before setenv runs, because setenv may invalidate the
  // pointer getenv returned. tzset makes the C library's local time follow the new value.
  explicit TimeZone(const char* tz) {
    const char* old = ::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // An unset TZ selects the system's zone while an empty one means UTC, so had_ decides between
  // setting the old value again and removing the variable.
  ~TimeZone() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// 2026-12-23 17:05:01.123 UTC.
const std::chrono::system_clock::time_point kWall =
    std::chrono::system_clock::from_time_t(1798045501) + milliseconds(123);

TEST(WireTrace, OneLineAnEventWithTimesFromTheEvents) {
  // In this POSIX notation the number is what is added to local time to reach UTC, so EST5 lies
  // five hours behind: 17:05:01 UTC is traced as 12:05:01-05:00.
  TimeZone tz("EST5");
  TraceDir dir;
  TraceFile file(dir.File("trace.log"));
  WireTrace trace(file, {"DAVEZAD", "KR40", "pos.exe[42]"}, [] { return kWall; });
  // The start is not the clock's zero, so the +21.0 and +250.0 expected below can only come from
  // subtracting the request's instant.
  const Clock::Instant t0 = Clock::Instant{} + std::chrono::hours(5);

  // Eighteen bytes: STX, two characters, a separator, four digits, a separator, four digits, ETX
  // and four checksum characters.
  const Text reply = Text{kSTX} + "$C" + kFS + "0080" + kFS + "0600" + kETX + "0123";
  // The sequence number is the code of the character after STX: 36 is "$".
  trace.OnRequest(t0, 1, 36, Text{kSTX} + "$C" + kETX + "0079");
  // These four bytes and the "junk" of the next block put the reply at byte 8 of the blocks joined
  // together. It is cut after its own eighth byte, so it has to be found across two blocks.
  trace.OnBlock(t0 + milliseconds(21), Text{kDC2} + kDC2 + kDC2 + kDC2);
  trace.OnBlock(t0 + milliseconds(250), "junk" + reply.substr(0, 8));
  // The trailing " x" makes the reply end before the blocks do, so the end line needs a length as
  // well as a start: @8:18. A reply that runs to the end of the blocks is written with its start
  // alone.
  trace.OnBlock(t0 + milliseconds(260), reply.substr(8) + " x");
  trace.OnEnd(t0 + milliseconds(261), ExchangeOutcome::kAnswered, reply);

  // The request names the exchange in full, the lines after it by process and number;
  // the reply stands among the blocks: 18 bytes from byte 8.
  const std::vector<std::string> lines = LinesOf(file.path());
  ASSERT_EQ(lines.size(), 5u);
  // The exchange number is captured instead of assumed; the short lines must then repeat it after
  // the process number taken from "pos.exe[42]".
  const std::regex head(
      "^2026-12-23T12:05:01\\.[0-9]{3}-05:00 DAVEZAD KR40 pos\\.exe\\[42\\] #([0-9]+) ");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(lines[0], m, head)) << lines[0];
  const std::string prefix = m[0];
  const std::string ref = "42#" + std::string(m[1]) + " ";
  EXPECT_EQ(lines[0], prefix + "request port=1 seq=36 <02>$C<03>0079");
  EXPECT_EQ(lines[0].substr(0, 24), "2026-12-23T12:05:01.123-");
  EXPECT_EQ(lines[1], ref + "+21.0 <12><12><12><12>");
  EXPECT_EQ(lines[2], ref + "+250.0 junk<02>$C<1C>0080");
  EXPECT_EQ(lines[3], ref + "+260.0 <1C>0600<03>0123<20>x");
  EXPECT_EQ(lines[4], ref + "end answered 261.0 @8:18");

  // Read back: the reply, and what the skeleton's rule makes of it.
  std::ifstream in(file.path());
  TraceContents contents;
  ReadTrace(in, contents);
  EXPECT_EQ(contents.unreadable_lines, 0);
  ASSERT_EQ(contents.exchanges.size(), 1u);
  const TracedExchange& x = contents.exchanges[0];
  EXPECT_EQ(x.time, "2026-12-23T12:05:01.123-05:00");
  EXPECT_EQ(x.host, "pos.exe[42]");
  ASSERT_EQ(x.blocks.size(), 3u);
  EXPECT_DOUBLE_EQ(x.blocks[1].at_ms, 250.0);
  EXPECT_EQ(x.blocks[2].bytes, "<1C>0600<03>0123<20>x");
  // The end line held only @8:18, so the reader has rebuilt this text from the second and third
  // blocks. The place counts bytes, not characters of the trace: <1C> is one.
  EXPECT_EQ(x.reply, "<02>$C<1C>0080<1C>0600<03>0123");
  EXPECT_EQ(x.end, "answered");
  EXPECT_DOUBLE_EQ(x.ms, 261.0);
  // Neither 0080 nor 0600 has its top bit (8000) set, which makes the result True. The end line
  // carries no result, so the reader worked it out from the reply.
  EXPECT_EQ(x.result, "True");
  EXPECT_EQ(x.status, "0080,0600");
  EXPECT_EQ(x.error, 0);
}

TEST(WireTrace, OutcomesAndTheSkeletonsResult) {
  // One row is one exchange that ends 5 ms after its request, with no blocks in between. The reply
  // then has no place to point at, and the end line spells it out in full.
  struct Case {
    const char* what;
    ExchangeOutcome end;
    Text entrada;
    const char* want;  // a regular expression matching the end of the end line
    const char* result;
    const char* status;
    int error;
  };
  const Text stx{kSTX}, fs{kFS}, etx{kETX};
  // A status word with bit 8000 set gives False, and C000 includes that bit. Lower-case
  // hexadecimal such as 00a0, or fewer than two status fields, gives error 13 and no result. For
  // the two failed outcomes the pattern is anchored at both ends, so a traced placeholder would
  // make it fail.
  const Case cases[] = {
      {"printer word with its top bit", ExchangeOutcome::kAnswered,
       stx + "$E" + fs + "8000" + fs + "0000" + etx + "0000",
       " end answered 5\\.0 <02>\\$E<1C>8000<1C>0000<03>0000$", "False", "8000,0000", 0},
      {"fiscal word with its top bit", ExchangeOutcome::kAnswered,
       stx + "$E" + fs + "0000" + fs + "C000" + etx + "0000", " <02>\\$E<1C>0000<1C>C000<03>0000$",
       "False", "0000,C000", 0},
      {"an unreadable status word fails the decoding", ExchangeOutcome::kAnswered,
       stx + "$E" + fs + "00a0" + fs + "0000" + etx + "0000", " <02>\\$E<1C>00a0", "-", "-", 13},
      {"a single field", ExchangeOutcome::kAnswered, stx + "$E" + fs + "0000" + etx + "0000",
       " <02>\\$E<1C>0000<03>0000$", "-", "-", 13},
      {"no answer: the placeholder is not traced", ExchangeOutcome::kNoAnswer, stx + fs + fs + etx,
       "^1#[0-9]+ end no-answer 5\\.0$", "-", "-", 200},
      {"port unavailable", ExchangeOutcome::kPortUnavailable, stx + fs + fs + etx,
       "^1#[0-9]+ end port-unavailable 5\\.0$", "-", "-", 200},
  };
  TraceDir dir;
  TraceFile file(dir.File("t.log"));
  WireTrace trace(file, {"TRUVOFISCAL", "VS90", "h[1]"});
  const Clock::Instant t0{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trace.OnRequest(t0, 2, 40, "x");
    trace.OnEnd(t0 + milliseconds(5), c.end, c.entrada);
    // The file grows from row to row, so the row's own line is the last one, and its exchange is
    // likewise the last one read back.
    const std::string last = LinesOf(file.path()).back();
    EXPECT_TRUE(std::regex_search(last, std::regex(c.want))) << last;
    std::ifstream in(file.path());
    TraceContents contents;
    ReadTrace(in, contents);
    ASSERT_FALSE(contents.exchanges.empty());
    const TracedExchange& x = contents.exchanges.back();
    EXPECT_EQ(x.result, c.result);
    EXPECT_EQ(x.status, c.status);
    EXPECT_EQ(x.error, c.error);
    EXPECT_EQ(contents.unreadable_lines, 0);
  }
}

TEST(WireTrace, LateAnswersCallsAndUnexpectedExceptions) {
  TimeZone tz("UTC0");
  TraceDir dir;
  TraceFile file(dir.File("t.log"));
  // The trace's clock reads this variable by reference, which lets the test move the wall time
  // between events.
  std::chrono::system_clock::time_point wall = kWall;
  WireTrace trace(file, {"DAVEZAD", "KR40", "pos.exe[9]"}, [&wall] { return wall; });
  const Clock::Instant t0{};
  const Text late = Text{kSTX} + "$D" + kFS + "0080" + kFS + "0600" + kETX + "0111";
  const Text own = Text{kSTX} + "%C" + kFS + "0080" + kFS + "0600" + kETX + "0222";
  trace.OnRequest(t0, 1, 37, Text{kSTX} + "%C" + kETX + "0079");
  // No block was reported before this late answer, so its bytes stand on the line itself and not
  // as a place among the blocks.
  trace.OnLateReply(t0 + milliseconds(900), late);
  trace.OnEnd(t0 + milliseconds(950), ExchangeOutcome::kAnswered, own);
  // The clock now reads 17:05:02.123. The call below lasted 1000 ms, so its line must be stamped
  // 17:05:01.123.
  wall += milliseconds(1000);
  CallEvent call;
  call.member = "SubTotal";
  call.dispid = 17;
  call.via = "vtable";
  // The low sixteen bits, 00C8, are 200, the same number as the error field.
  call.hresult = static_cast<long>(0x800A00C8ul);
  call.error = 200;
  call.duration = milliseconds(1000);
  trace.OnCall(call);
  // The fields left alone show their defaults in the line: this one prints via=invoke, 0.000ms and
  // error=0, while the SubTotal call, which sets no access, prints access=method.
  CallEvent put;
  put.member = "NPuerto";
  put.dispid = 3;
  put.access = "put";
  put.hresult = static_cast<long>(0x8000FFFFul);
  put.unexpected = "vector::at out of range";
  trace.OnCall(put);
  // An exception reported outside a call has a line of its own; the reader files it among the
  // calls with an empty member name.
  trace.OnUnexpected("map::at");

  const std::vector<std::string> lines = LinesOf(file.path());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(std::regex_search(
      lines[1], std::regex("^9#[0-9]+ late \\+900\\.0 <02>\\$D<1C>0080<1C>0600<03>0111$")))
      << lines[1];
  // The call began when the exchange did: its time is the end's less its duration.
  EXPECT_TRUE(std::regex_search(
      lines[3], std::regex("^2026-12-23T17:05:01\\.123\\+00:00 DAVEZAD KR40 pos\\.exe\\[9\\] "
                           "#[0-9]+ call SubTotal 1000\\.000ms dispid=17 access=method via=vtable "
                           "hr=0x800A00C8 error=200$")))
      << lines[3];
  EXPECT_TRUE(std::regex_search(
      lines[4], std::regex(" call NPuerto 0\\.000ms dispid=3 access=put via=invoke hr=0x8000FFFF "
                           "error=0 unexpected=vector::at<20>out<20>of<20>range$")))
      << lines[4];
  EXPECT_TRUE(std::regex_search(lines[5], std::regex(" #[0-9]+ unexpected map::at$"))) << lines[5];

  std::ifstream in(file.path());
  TraceContents contents;
  ReadTrace(in, contents);
  EXPECT_EQ(contents.unreadable_lines, 0);
  ASSERT_EQ(contents.exchanges.size(), 1u);
  ASSERT_EQ(contents.exchanges[0].late.size(), 1u);
  EXPECT_DOUBLE_EQ(contents.exchanges[0].late[0].at_ms, 900.0);
  EXPECT_EQ(contents.exchanges[0].late[0].bytes, "<02>$D<1C>0080<1C>0600<03>0111");
  EXPECT_EQ(contents.exchanges[0].end, "answered");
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

// Two programs trace into one file; it fills between their requests and the rest of their
// exchanges, which go into the new file: `fiscal trace` follows each exchange from FILE.1
// into FILE, a headless answer dropped on the way included.
TEST(WireTrace, TheReaderFollowsAnExchangeAcrossARotation) {
  TimeZone tz("UTC0");
  TraceDir dir;
  const std::string path = dir.File("t.log");
  const Text request_a = Text{kSTX} + "%8" + kETX + "0079";
  const Text request_b = Text{kSTX} + "&8" + kETX + "007A";
  // The two request lines take a little under 200 bytes together, so both fit and the next line
  // causes the rotation. What follows has to fit into the new file, because a second rotation
  // would replace FILE.1 and lose the requests. Since A's line causes the rotation, B's object
  // must notice that the file it was writing to has been renamed.
  TraceFile file_a(path, 200), file_b(path, 200);  // as two programs open it
  WireTrace a(file_a, {"DAVEZAD", "KR40", "a.exe[1]"}, [] { return kWall; });
  WireTrace b(file_b, {"TRUVOFISCAL", "KR40", "b.exe[2]"}, [] { return kWall; });
  const Clock::Instant t0{};
  const Text reply_a = Text{kSTX} + "%8" + kFS + "0080" + kFS + "0600" + kETX + "0111";
  const Text reply_b = Text{kSTX} + "&8" + kFS + "0080" + kFS + "0600" + kETX + "0222";
  // The end of an older answer whose STX and sequence character are lost. B receives it in the
  // same block as its own reply, which therefore starts at byte 16.
  const Text tail = Text("D") + kFS + "0080" + kFS + "0600" + kETX + "0333";
  a.OnRequest(t0, 1, 37, request_a);
  b.OnRequest(t0, 2, 38, request_b);
  ASSERT_FALSE(fs::exists(path + ".1"));
  a.OnBlock(t0 + milliseconds(40), reply_a);
  a.OnEnd(t0 + milliseconds(40), ExchangeOutcome::kAnswered, reply_a);
  b.OnBlock(t0 + milliseconds(50), tail + reply_b);
  b.OnHeadlessReply(t0 + milliseconds(50), tail);
  b.OnEnd(t0 + milliseconds(50), ExchangeOutcome::kAnswered, reply_b);
  ASSERT_TRUE(fs::exists(path + ".1"));
  ASSERT_EQ(LinesOf(path + ".1").size(), 2u) << "both requests before the rotation";

  std::ostringstream out, err;
  // Only FILE is named; the report has to find FILE.1 by itself. Without the requests in it the
  // exchanges could not be put together.
  ASSERT_EQ(cli::TraceReport({path}, false, out, err), 0) << err.str();
  for (const char* want : {"\n +failed +0\n", "\n +unfinished \\(no end line\\) +0\n",
                           "\nlate answers dropped +1\n", "\n  of them cut at the head +1\n"}) {
    EXPECT_TRUE(std::regex_search(out.str(), std::regex(want))) << want << "\nin:\n" << out.str();
  }
  TraceContents contents;
  // A single reader goes over both parts, the older first, so that a request read from FILE.1 is
  // still open when its end line turns up in FILE.
  TraceReader reader(contents);
  for (const std::string& part : {path + ".1", path}) {
    std::ifstream in(part);
    reader.Read(in);
  }
  EXPECT_EQ(contents.unreadable_lines, 0);
  ASSERT_EQ(contents.exchanges.size(), 2u);
  // Exchanges stand in the order of their requests, so B's is the second although A's ended first.
  const TracedExchange& x = contents.exchanges[1];
  EXPECT_EQ(x.library, "TRUVOFISCAL");
  EXPECT_EQ(x.request, TraceBytes(request_b));
  EXPECT_EQ(x.end, "answered");
  EXPECT_EQ(x.reply, TraceBytes(reply_b));
  ASSERT_EQ(x.headless.size(), 1u);
  EXPECT_EQ(x.headless[0].bytes, TraceBytes(tail));
  EXPECT_EQ(contents.exchanges[0].end, "answered");
  EXPECT_EQ(contents.exchanges[0].request, TraceBytes(request_a));
}

TEST(TraceFile, RotatesAtItsLimitAndSkipsWhatItCannotWrite) {
  TraceDir dir;
  TraceFile file(dir.File("r.log"), 100);
  const std::string line(30, 'a');
  // Three lines make 96 bytes. A fourth would make 128, over the limit of 100, so the file is
  // renamed before that line is written.
  for (int i = 0; i < 4; ++i) file.Append(line + std::to_string(i) + "\n");  // 32 bytes each
  EXPECT_EQ(fs::file_size(file.path()), 32u);                                // the fourth, alone
  EXPECT_EQ(fs::file_size(file.path() + ".1"), 96u);                         // the first three
  EXPECT_EQ(LinesOf(file.path()), std::vector<std::string>{line + "3"});
  for (int i = 0; i < 4; ++i) file.Append(line + "\n");
  EXPECT_EQ(LinesOf(file.path() + ".1").front(), line + "3");  // one older file only
  EXPECT_EQ(file.skipped(), 0u);

  // The directory is missing and is not created. Neither opening nor appending throws; the lost
  // line is counted instead.
  TraceFile nowhere(dir.File("no-such-dir/t.log"));
  nowhere.Append("lost\n");
  EXPECT_EQ(nowhere.skipped(), 1u);
}

// Four processes appending to one file at once, with and without rotations: every line
// whole, each writer's lines in the files in order and without a gap up to its last one,
// nothing counted as skipped, and an older generation that is a full one (two programs
// rotating at once rotate once).
TEST(TraceFile, FourProcessesWritingAndRotatingLoseNoLine) {
  constexpr int kWriters = 4;
  constexpr int kLines = 3000;
  constexpr std::size_t kLine = 100;
  // The writers produce 4 * 3000 * 100 = 1,200,000 bytes. The first limit is far above that, so
  // nothing rotates; the second holds 1000 lines, so the file rotates again and again while all
  // four are writing.
  for (const std::uintmax_t limit : {std::uintmax_t{1} << 30, std::uintmax_t{100000}}) {
    SCOPED_TRACE(limit);
    TraceDir dir;
    const std::string path = dir.File("shared.log");
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Opened after the fork, so each process has a file object of its own, as separate
        // programs would.
        TraceFile file(path, limit);
        for (int i = 0; i < kLines; ++i) {
          std::string line = "writer " + std::to_string(w) + " line " + std::to_string(i) + " ";
          line.resize(kLine - 1, 'x');
          file.Append(line + "\n");
        }
        // _exit ends the child without running destructors or exit handlers. An ordinary return
        // would let the child's copy of dir delete the directory the other writers are using, and
        // would carry on with the tests in the child.
        _exit(file.skipped() == 0 ? 0 : 1);
      }
      children.push_back(child);
    }
    // Every writer must have finished before the files are read, or the last lines could still be
    // missing.
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer skipped lines";
    }
    std::vector<int> next(kWriters, -1);  // the line each writer's next must have
    const std::regex whole("writer ([0-9]) line ([0-9]+) x+");
    // The older generation comes first so that each writer's numbers rise across the two files.
    for (const std::string& file : {path + ".1", path}) {
      for (const std::string& line : LinesOf(file)) {
        std::smatch m;
        // Two lines run together, or one cut short, would fail the length or the pattern.
        ASSERT_TRUE(line.size() == kLine - 1 && std::regex_match(line, m, whole)) << line;
        const int w = std::stoi(m[1]);
        const int i = std::stoi(m[2]);
        // The first line seen of a writer may have any number, since its earlier ones may have
        // been rotated away. From then on each must follow the one before.
        if (next[w] >= 0) {
          EXPECT_EQ(i, next[w]) << "writer " << w;
        }
        next[w] = i + 1;
      }
    }
    // The files hold the newest lines: a writer that is in them at all is in them up to
    // its last line (without rotations, every writer is).
    for (int w = 0; w < kWriters; ++w) {
      // 1 << 20 merely tells the two limits apart. Under the small one a writer that finished
      // early may have no line left, and its entry stays at -1.
      if (next[w] >= 0 || limit > (1u << 20)) {
        EXPECT_EQ(next[w], kLines) << "writer " << w;
      }
    }
    if (limit < (1u << 20)) {
      // A rotation is due only when the next 100 bytes do not fit, so a full generation is larger
      // than 99,900 bytes. If two programs each rotated for the same full file, the second would
      // put an almost empty one in its place.
      EXPECT_GT(fs::file_size(path + ".1"), limit - kLine) << "a generation thrown away";
    } else {
      // The exact total also shows that no writer's first lines are missing, which the check of
      // consecutive numbers would let through.
      EXPECT_EQ(fs::file_size(path), std::uintmax_t{kWriters} * kLines * kLine);
    }
  }
}

// The block lines of an exchange go out with its end, in order; those of one that never
// ended go out before the next request, and at the latest when the trace goes away.
TEST(WireTrace, BlockLinesGoOutWithTheEnd) {
  TraceDir dir;
  TraceFile file(dir.File("t.log"));
  const Clock::Instant t0{};
  // Reads the file again at each call and reduces every line to the name of its event, so the
  // checks show what has reached the file at that point.
  const auto events = [&] {
    std::vector<std::string> out;
    for (const std::string& line : LinesOf(file.path())) {
      // A block line is "PID#N +MS BYTES"; the request line is in full.
      const std::vector<std::string> w = Words(line);
      // A full line starts with the time, which has no "#", and its event is the sixth word, after
      // library, class, host and number. A short line starts with "PID#N", and its second word is
      // either "+MS" for a block or the event.
      if (w.at(0).find('#') == std::string::npos) {
        out.push_back(w.at(5));
      } else {
        out.push_back(w.at(1)[0] == '+' ? "block" : w.at(1));
      }
    }
    return out;
  };
  using Events = std::vector<std::string>;
  {
    WireTrace trace(file, {"DAVEZAD", "KR40", "pos.exe[7]"});
    trace.OnRequest(t0, 1, 36, "x");
    trace.OnBlock(t0 + milliseconds(5), "ab");
    trace.OnBlock(t0 + milliseconds(6), "cd");
    // Both blocks have been reported but are still held in memory; the request was written at
    // once.
    EXPECT_EQ(events(), (Events{"request"}));
    trace.OnEnd(t0 + milliseconds(7), ExchangeOutcome::kNoAnswer, "");
    EXPECT_EQ(events(), (Events{"request", "block", "block", "end"}));
    trace.OnRequest(t0, 1, 37, "y");
    trace.OnBlock(t0 + milliseconds(5), "ef");  // never ended
    trace.OnRequest(t0, 1, 38, "z");
    EXPECT_EQ(events(),
              (Events{"request", "block", "block", "end", "request", "block", "request"}));
    // Still held when the scope closes, so it is the trace's destructor that must write it, as the
    // eighth line.
    trace.OnBlock(t0 + milliseconds(5), "gh");
  }
  EXPECT_EQ(events().back(), "block");
  EXPECT_EQ(events().size(), 8u);
}

TEST(TraceReader, ReadsTheWritersLinesBack) {
  TraceDir dir;
  TraceFile file(dir.File("t.log"));
  WireTrace kr40(file, {"DAVEZAD", "KR40", "pos.exe[7]"});
  // Both traces belong to one process and share one file. The short lines do not name the class,
  // so the reader has to take it from the request line.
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
  // BodyOf removes STX, the sequence character, ETX and the checksum, leaving the command.
  // Separators and escaped spaces inside it stay as traced, as in "8<1C>N" and "A<20>B".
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
  // Without an end line the exchange is still listed, with an empty outcome.
  EXPECT_EQ(contents.exchanges[2].end, "");

  std::istringstream noise("not a trace line\n\n");
  ReadTrace(noise, contents);
  // The blank second line of the noise is passed over without being counted.
  EXPECT_EQ(contents.unreadable_lines, 1);
}

// A file of an earlier version, every line in full, reads as it always did (an answer's
// older name "complete" included); a file of today's writer with two programs' exchanges
// numbered alike and interleaved reads apart, a reply given as a place among the blocks
// that are not there counting as unreadable.
TEST(TraceReader, ReadsOlderFilesAndInterleavedPrograms) {
  std::istringstream older(
      "2026-12-25T01:42:49.541+00:00 DAVEZAD KR40 fiscal[19219] #1 request port=1 seq=50 "
      "<02>2@<03>054F\n"
      "2026-12-25T01:42:49.543+00:00 DAVEZAD KR40 fiscal[19219] #1 block +1.849ms "
      "<02>2@<1C>0080<1C>1600<03>028B\n"
      "2026-12-25T01:42:49.543+00:00 DAVEZAD KR40 fiscal[19219] #1 late +1.900ms "
      "<02>1@<1C>0080<1C>1600<03>028A\n"
      "2026-12-25T01:42:49.543+00:00 DAVEZAD KR40 fiscal[19219] #1 end complete 2.121ms "
      "result=False status=0080,1600 error=0 <02>2@<1C>0080<1C>1600<03>028B\n"
      "2026-12-25T01:42:49.560+00:00 DAVEZAD KR40 fiscal[19219] #2 call AbrirCF 3.000ms "
      "dispid=5 access=method via=invoke hr=0x00000000 error=0\n"
      "2026-12-25T01:42:49.600+00:00 TRUVOFISCAL VS90 fiscal[19230] #1 request port=2 seq=51 "
      "<02>3E<03>0000\n"
      "2026-12-25T01:42:59.600+00:00 TRUVOFISCAL VS90 fiscal[19230] #1 end no-answer "
      "10000.000ms result=- status=- error=200\n");
  TraceContents old;
  ReadTrace(older, old);
  EXPECT_EQ(old.unreadable_lines, 0);
  // Both programs number their first exchange 1; the process number in the host name keeps them
  // apart.
  ASSERT_EQ(old.exchanges.size(), 2u);
  const TracedExchange& a = old.exchanges[0];
  EXPECT_EQ(a.host, "fiscal[19219]");
  EXPECT_EQ(a.sequence, 50);
  ASSERT_EQ(a.blocks.size(), 1u);
  EXPECT_DOUBLE_EQ(a.blocks[0].at_ms, 1.849);
  ASSERT_EQ(a.late.size(), 1u);
  EXPECT_EQ(a.late[0].bytes, "<02>1@<1C>0080<1C>1600<03>028A");
  EXPECT_EQ(a.end, "answered");
  // Neither 0080 nor 1600 has its top bit set, so working it out would give True. A result written
  // in the file takes precedence.
  EXPECT_EQ(a.result, "False");  // as the line says
  EXPECT_EQ(a.status, "0080,1600");
  EXPECT_EQ(a.reply, "<02>2@<1C>0080<1C>1600<03>028B");
  EXPECT_EQ(old.exchanges[1].cls, "VS90");
  EXPECT_EQ(old.exchanges[1].end, "no-answer");
  EXPECT_EQ(old.exchanges[1].error, 200);
  ASSERT_EQ(old.calls.size(), 1u);
  EXPECT_EQ(old.calls[0].member, "AbrirCF");

  std::istringstream today(
      "2026-12-25T01:42:49.541+00:00 DAVEZAD KR40 pos.exe[7] #1 request port=1 seq=50 "
      "<02>2@<03>054F\n"
      "2026-12-25T01:42:49.542+00:00 DAVEZAD KR40 pos.exe[8] #1 request port=3 seq=60 "
      "<02><<03>0000\n"
      "8#1 +0.5 <02><3C><1C>0000\n"
      "8#1 +0.9 <1C>8000<03>0001<03>\n"
      "8#1 end answered 1.0 @0:17\n"
      "7#1 +1.8 xx<02>2@<1C>0000<1C>0000<03>0029\n"
      "7#1 late +1.8 @2\n"
      "7#1 +3.1 <02>2@<1C>0000<1C>00\n"
      "7#1 end incomplete 30.0\n"
      "7#2 end answered 2.0 @99\n");
  TraceContents now;
  ReadTrace(today, now);
  EXPECT_EQ(now.unreadable_lines, 1);  // @99: beyond the blocks
  ASSERT_EQ(now.exchanges.size(), 3u);
  const TracedExchange& seven = now.exchanges[0];
  EXPECT_EQ(seven.host, "pos.exe[7]");
  EXPECT_EQ(seven.port, 1);
  ASSERT_EQ(seven.blocks.size(), 2u);
  ASSERT_EQ(seven.late.size(), 1u);
  EXPECT_DOUBLE_EQ(seven.late[0].at_ms, 1.8);
  // "@2" passes over the "xx" and runs to the end of the blocks read so far. The block at +3.1
  // comes later in the file and is not part of it.
  EXPECT_EQ(seven.late[0].bytes, "<02>2@<1C>0000<1C>0000<03>0029");
  EXPECT_EQ(seven.end, "incomplete");
  EXPECT_EQ(seven.reply, "");
  EXPECT_EQ(seven.error, 200);
  const TracedExchange& eight = now.exchanges[1];
  EXPECT_EQ(eight.port, 3);
  EXPECT_EQ(eight.request, "<02><<03>0000");
  // "@0:17" spans two blocks of 7 and 11 bytes, with <3C> counting as one, and leaves out the
  // stray <03> at the end. That sequence character is a plain "<" in the request line, and the
  // reader must take it in both forms.
  EXPECT_EQ(eight.reply, "<02><3C><1C>0000<1C>8000<03>0001");
  EXPECT_EQ(eight.result, "False");
  EXPECT_EQ(eight.status, "0000,8000");
  EXPECT_EQ(eight.error, 0);
  EXPECT_DOUBLE_EQ(eight.ms, 1.0);
  // An end line whose request is not in the file: the exchange, without its request.
  EXPECT_EQ(now.exchanges[2].number, 2);
  EXPECT_EQ(now.exchanges[2].request, "");
  EXPECT_EQ(now.exchanges[2].end, "answered");
}

// A control traced while it talks to the simulated printer, and one whose trace cannot
// be written: the commands' outcomes are the same.
TEST(WireTrace, TracesRealExchangesAndNeverChangesThem) {
  sim::Simulator printer;
  // Both words have their top bit clear, so CerrarCF returns True.
  printer.SetStatus("0080", "0600");
  TraceDir dir;
  for (const std::string& path : {dir.File("t.log"), dir.File("missing/t.log")}) {
    SCOPED_TRACE(path);
    TraceFile file(path);
    WireTrace trace(file, {"DAVEZAD", "KR40", HostProcess()});
    const std::string pty = printer.slave_path();
    // Port 1 leads to the simulator and every other number to a path that does not exist, so one
    // control can show both a success and a failure to open.
    KR40 kr40(Edition::Newer, std::make_unique<PosixPort>([pty](int16_t n) {
                return n == 1 ? pty : "/nonexistent/fiscal-port";
              }));
    // The control is given the trace's address. The trace is declared first and so outlives the
    // control.
    kr40.SetObserver(&trace);
    EXPECT_TRUE(kr40.CerrarCF());
    kr40.SetNPuerto(2);
    try {
      kr40.CerrarCF();
      ADD_FAILURE() << "no error";
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), kErrCommunication);
    }
    // The trace in the missing directory has no lines to look at. Its part of the test is done
    // once both commands have turned out as they do with a working trace.
    if (file.skipped() > 0) continue;
    // The reply may come in more than one block.
    std::vector<std::string> lines = LinesOf(path);
    // At least five: the request, one block and the end for port 1, then the request and the end
    // for port 2.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_TRUE(std::regex_search(
        lines[0], std::regex(" #[0-9]+ request port=1 seq=[0-9]+ <02>(.|<3C>)E<03>[0-9A-F]{4}$")))
        << lines[0];
    const std::regex block("^[0-9]+#[0-9]+ \\+[0-9]+\\.[0-9] ");
    EXPECT_TRUE(std::regex_search(lines[1], block)) << lines[1];
    // Once the blocks, whose number depends on how the bytes arrived, are taken out, the other
    // four lines have fixed places.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const std::string& l) { return std::regex_search(l, block); }),
                lines.end());
    ASSERT_EQ(lines.size(), 4u);
    // The reply is all the blocks held.
    EXPECT_TRUE(std::regex_search(lines[1], std::regex("^[0-9]+#[0-9]+ end answered [0-9.]+ @0$")))
        << lines[1];
    EXPECT_NE(lines[2].find(" request port=2 "), std::string::npos);
    EXPECT_NE(lines[3].find(" end port-unavailable "), std::string::npos);
  }
}

}  // namespace
}  // namespace fiscal::trace
