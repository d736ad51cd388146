// The calls of a control object's members in the trace: one event a call, with the
// HRESULT and automation error number the host got; an unexpected exception noted on the
// call it happened in (the innermost of the same object on the thread) or traced on its
// own; nothing at all with the trace off. Then `fiscal trace` over such a trace.
#include "packaging/call_trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/trace_report.h"
#include "link/frame.h"
#include "packaging/members.h"
#include "trace/trace_file.h"
#include "trace/trace_reader.h"
#include "trace/wire_trace.h"

namespace fiscal::packaging {
namespace {

namespace fs = std::filesystem;

std::string MadeDirectory() {
  std::string pattern = (fs::temp_directory_path() / "fiscal-calls-XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return made != nullptr ? made : "";
}

// A trace file in a directory of the test's own, removed afterwards, and its writer.
struct TracedFile {
  ~TracedFile() { fs::remove_all(dir); }
  trace::TraceContents Read() const {
    std::ifstream in(path);
    trace::TraceContents contents;
    trace::ReadTrace(in, contents);
    return contents;
  }
  const std::string dir = MadeDirectory();
  const std::string path = dir + "/t.log";
  trace::TraceFile file{path};
  trace::WireTrace writer{file, {"DAVEZAD", "KR40", "pos.exe[3]"}};
};

Text Reply(const char* head) {
  return Text{kSTX} + head + kFS + "0000" + kFS + "0000" + kETX + "0000";
}

const members::Member& MemberNamed(const char* name) {
  const members::Interface& iface = members::InterfaceOf(Edition::Newer, ControlClass::KR40);
  const members::Member* m = iface.FindByName(name);
  EXPECT_NE(m, nullptr) << name;
  return *m;
}

TEST(CallTrace, AutomationErrorNumbersOfHresults) {
  struct Case {
    unsigned long hresult;
    long error;
  };
  const Case cases[] = {
      {0x00000000ul, 0},    // S_OK
      {0x00000001ul, 0},    // S_FALSE
      {0x800A00C8ul, 200},  // the communication error
      {0x800A000Dul, 13},   // type mismatch
      {0x800A0006ul, 6},    // overflow
      {0x000A00C8ul, 0},    // not a failure
      {0x80020009ul, 0},    // DISP_E_EXCEPTION: its number is in the EXCEPINFO
      {0x8000FFFFul, 0},    // E_UNEXPECTED
      {0x8007000Eul, 0},    // E_OUTOFMEMORY
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AutomationErrorOf(static_cast<long>(static_cast<int32_t>(c.hresult))), c.error)
        << std::hex << c.hresult;
  }
}

TEST(CallTrace, OneEventACallAndUnexpectedExceptionsWhereTheyHappened) {
  TracedFile t;
  int object = 0, other = 0;  // two control objects
  const members::Member& abrir = MemberNamed("AbrirCF");
  const members::Member& puerto = MemberNamed("NPuerto");
  {
    CallScope outer(&t.writer, &object, &abrir, abrir.dispid, CallAccess::kMethod, "invoke");
    {
      // A call of another object, nested (a host called back from inside the call):
      // the exception there is its own.
      CallScope inner(&t.writer, &other, &puerto, puerto.dispid, CallAccess::kGet, "vtable");
      NoteUnexpected(&other, &t.writer, "inner failure");
      inner.Returned(static_cast<long>(0x8000FFFFul), 0);
    }
    NoteUnexpected(&object, &t.writer, "outer failure");
    NoteUnexpected(&object, &t.writer, "a second one");  // the first is kept
    outer.Returned(static_cast<long>(0x8000FFFFul), 0);
  }
  {
    CallScope put(&t.writer, &object, &puerto, puerto.dispid, CallAccess::kPut, "invoke");
    put.Returned(static_cast<long>(0x80020009ul), 380);
  }
  {
    CallScope unknown(&t.writer, &object, nullptr, 9999, CallAccess::kMethod, "invoke");
    unknown.Returned(static_cast<long>(0x80020003ul), 0);
  }
  // Outside any call of the object (another entry point): an event of its own.
  NoteUnexpected(&object, &t.writer, "");
  // Another thread's calls are apart from this one's.
  CallScope running(&t.writer, &object, &abrir, abrir.dispid, CallAccess::kMethod, "vtable");
  std::thread([&t, &object] { NoteUnexpected(&object, &t.writer, "elsewhere"); }).join();
  running.Returned(0, 0);

  const trace::TraceContents contents = t.Read();
  EXPECT_EQ(contents.unreadable_lines, 0);
  ASSERT_EQ(contents.calls.size(), 7u);
  const auto& c = contents.calls;
  EXPECT_EQ(c[0].member, "NPuerto");
  EXPECT_EQ(c[0].access, "get");
  EXPECT_EQ(c[0].via, "vtable");
  EXPECT_EQ(c[0].unexpected, "inner<20>failure");
  EXPECT_EQ(c[1].member, "AbrirCF");
  EXPECT_EQ(c[1].dispid, abrir.dispid);
  EXPECT_EQ(c[1].hresult, "0x8000FFFF");
  EXPECT_EQ(c[1].unexpected, "outer<20>failure");
  EXPECT_GE(c[1].ms, c[0].ms);
  EXPECT_EQ(c[2].access, "put");
  EXPECT_EQ(c[2].hresult, "0x80020009");
  EXPECT_EQ(c[2].error, 380);
  EXPECT_EQ(c[2].unexpected, "");
  EXPECT_EQ(c[3].member, "?");
  EXPECT_EQ(c[3].dispid, 9999);
  EXPECT_EQ(c[4].member, "");
  EXPECT_EQ(c[4].unexpected, "?");
  EXPECT_EQ(c[5].member, "");
  EXPECT_EQ(c[5].unexpected, "elsewhere");
  EXPECT_EQ(c[6].member, "AbrirCF");
  EXPECT_EQ(c[6].hresult, "0x00000000");
  EXPECT_EQ(c[6].unexpected, "");
}

TEST(CallTrace, NothingWithTheTraceOff) {
  TracedFile t;
  int object = 0;
  const members::Member& abrir = MemberNamed("AbrirCF");
  {
    CallScope off(nullptr, &object, &abrir, abrir.dispid, CallAccess::kMethod, "invoke");
    NoteUnexpected(&object, nullptr, "lost");
    off.Returned(static_cast<long>(0x8000FFFFul), 0);
  }
  // A traced call after it is not confused with the untraced one.
  {
    CallScope on(&t.writer, &object, &abrir, abrir.dispid, CallAccess::kMethod, "invoke");
    on.Returned(0, 0);
  }
  const trace::TraceContents contents = t.Read();
  ASSERT_EQ(contents.calls.size(), 1u);
  EXPECT_EQ(contents.calls[0].unexpected, "");
}

TEST(CallTrace, TheReportListsCallsAndLateAnswers) {
  TracedFile t;
  int object = 0;
  const members::Member& pago = MemberNamed("PagoCF");
  const members::Member& subtotal = MemberNamed("SubTotal");
  const Clock::Instant t0{};
  {
    CallScope call(&t.writer, &object, &pago, pago.dispid, CallAccess::kMethod, "invoke");
    t.writer.OnRequest(t0, 1, 40, Text{kSTX} + "(D" + kETX + "0000");
    t.writer.OnEnd(t0 + std::chrono::seconds(10), ExchangeOutcome::kNoAnswer, "");
    call.Returned(static_cast<long>(0x80020009ul), 200);
  }
  {
    CallScope call(&t.writer, &object, &subtotal, subtotal.dispid, CallAccess::kMethod, "vtable");
    t.writer.OnRequest(t0, 1, 41, Text{kSTX} + ")C" + kETX + "0000");
    t.writer.OnLateReply(t0 + std::chrono::seconds(2), Reply("(D"));
    t.writer.OnEnd(t0 + std::chrono::seconds(2), ExchangeOutcome::kAnswered, Reply(")C"));
    call.Returned(0, 0);
  }
  NoteUnexpected(&object, &t.writer, "bad");
  std::ostringstream out, err;
  ASSERT_EQ(cli::TraceReport({t.path}, false, out, err), 0) << err.str();
  const std::string report = out.str();
  for (const char* want : {
           "\n[0-9T:.-]{23} DAVEZAD KR40 +1 +40 +D +no-answer +- +[0-9.]+ +0 +0\n",
           "\n[0-9T:.-]{23} DAVEZAD KR40 +1 +41 +C +answered +True +[0-9.]+ +0 +1\n",
           "\nTIME +CONTROL +MEMBER +DISPID +ACCESS +VIA +HRESULT +ERROR +MS\n",
           "\n[0-9T:.-]{23} DAVEZAD KR40 +PagoCF +[0-9]+ method +invoke 0x80020009 +200 +[0-9.]+\n",
           "\n[0-9T:.-]{23} DAVEZAD KR40 +SubTotal +[0-9]+ method +vtable 0x00000000 +0 +[0-9.]+\n",
           "\n[0-9T:.-]{23} DAVEZAD KR40 +unexpected exception: bad\n",
           "\nlate answers dropped +1\n",
           "\ncalls through the COM boundary +2\n",
           "\n  failed calls +1\n",
           "\n  unexpected exceptions +1\n",
       }) {
    EXPECT_TRUE(std::regex_search(report, std::regex(want))) << want << "\nin:\n" << report;
  }
  std::ostringstream json;
  ASSERT_EQ(cli::TraceReport({t.path}, true, json, err), 0) << err.str();
  for (const char* want : {
           "\"late\":\\[\\],\"end\":\"no-answer\"",
           "\"late\":\\[\\{\"ms\":2000\\.0,\"data\":\"<02>\\(D<1C>0000<1C>0000<03>0000\"\\}\\],"
           "\"end\":\"answered\"",
           "\"calls\":\\[\\{\"time\":\"[^\"]+\",\"library\":\"DAVEZAD\",\"class\":\"KR40\","
           "\"host\":\"pos.exe\\[3\\]\",\"number\":[0-9]+,\"member\":\"PagoCF\",\"dispid\":-?[0-9]+"
           ","
           "\"access\":\"method\",\"via\":\"invoke\",\"hresult\":\"0x80020009\",\"error\":200,"
           "\"ms\":[0-9.]+,\"unexpected\":null\\}",
           "\"member\":null,\"unexpected\":\"bad\"\\}\\],\"unreadable_lines\":0\\}\n$",
       }) {
    EXPECT_TRUE(std::regex_search(json.str(), std::regex(want))) << want << "\nin:\n" << json.str();
  }
}

}  // namespace
}  // namespace fiscal::packaging
