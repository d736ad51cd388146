#pragma once
// The wire trace: every exchange of a control, as it went over the line, appended to a
// trace file, one event a line.
//
//   TIME LIBRARY CLASS HOST #N request port=P seq=S FRAME
//   TIME LIBRARY CLASS HOST #N block +MS BYTES
//   TIME LIBRARY CLASS HOST #N late +MS REPLY
//   TIME LIBRARY CLASS HOST #N end OUTCOME MS result=R status=W1,W2 error=E [REPLY]
//   TIME LIBRARY CLASS HOST #N call MEMBER MS dispid=D access=A via=V hr=H error=E
//   [unexpected=WHAT] TIME LIBRARY CLASS HOST #N unexpected WHAT
//
// TIME is the local time of the event, ISO 8601 with milliseconds and the offset from
// UTC (2026-12-23T13:05:01.123-04:00); HOST the host program and its process number
// (cscript.exe[1234]); #N numbers the exchanges of the process, so that the lines of two
// controls traced at once can be told apart. FRAME is the request with its checksum as
// written, BYTES one block as read, with its arrival in milliseconds after the request,
// REPLY the reply as cut (only when one came). Bytes that are not printable ASCII, "<"
// and the space are written <hh>, so that every field is one word and a line is one line.
//
// OUTCOME is how the exchange ended (answered, or a failure: link/exchange_outcome.h)
// and MS its duration. R is the result the
// command skeleton's rule gives for the reply: False when the first hexadecimal digit of
// either status word is 8 or above, True otherwise; "-" when there was no reply or its
// status words cannot be read (the command then fails: E is 13). ObtenerZ returns True
// whatever the status words, and Enviar alone has no result. E is 0 for a complete
// exchange whose status words read, 200 for a failed exchange.
//
// A late line is a whole reply that answered an earlier request, dropped by the exchange
// (which then waits on for its own), with its arrival after the request.
//
// A call line is one call of a member by the host program, through IDispatch::Invoke
// (V "invoke") or the dual interface's own function (V "vtable"), written when it returns:
// the member's name ("?" for a DISPID the interface does not have), its DISPID, A "method",
// "get" or "put", MS how long the call took, H the HRESULT the host got (eight hexadecimal
// digits) and E the automation error number it carries (0 when none; through Invoke the
// number stands in the EXCEPINFO of DISP_E_EXCEPTION). TIME is when the call began. The
// exchanges of a call come before its line. unexpected=WHAT says that an exception that is
// not an error of the core was turned into E_UNEXPECTED, and what it said; an unexpected
// line says the same of another entry point of a control object. The trace holds no
// argument or property values.
//
// The exchange lines hold only what went over the line: no parameters, properties or
// placeholder replies. A request line stands for the frame as it is about to be written; when the
// port could not be opened the end line says port-unavailable, and nothing was written. Times come
// from the events (the control's monotonic clock); the wall-clock time of an exchange is taken when
// its request is reported. Events of one exchange come on one thread; exchanges on different
// threads may interleave.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "link/exchange_observer.h"
#include "trace/trace_file.h"

namespace fiscal::trace {

// Who is traced: what the writer knows when it is attached.
struct TraceSource {
  std::string library;  // "DAVEZAD"
  std::string cls;      // "KR40"
  std::string host;     // "cscript.exe[1234]" (HostProcess())
};

// The running program as the trace names it: its file name and process number.
std::string HostProcess();

// The skeleton's result for a reply: "True", "False", or "-" when its status words
// cannot be read; `status` receives "W1,W2" ("-" when unreadable).
std::string ReplyResult(const Text& reply, std::string& status);

// One call of a member through the COM boundary, as it returned to the host.
struct CallEvent {
  std::string member;  // "PagoCF"; "?" when the DISPID names no member
  long dispid = 0;
  const char* access = "method";  // "method", "get" or "put"
  const char* via = "invoke";     // "invoke" or "vtable"
  long hresult = 0;               // as returned
  long error = 0;                 // the automation error number it carries, 0 none
  std::chrono::nanoseconds duration{0};
  std::string unexpected;  // what an exception turned into E_UNEXPECTED said; "" none
};

class WireTrace final : public ExchangeObserver {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // `file` must outlive the trace.
  WireTrace(
      TraceFile& file, TraceSource source,
      WallClock wall = [] { return std::chrono::system_clock::now(); });

  void OnRequest(Clock::Instant at, int16_t port, int16_t sequence,
                 const Text& request) noexcept override;
  void OnBlock(Clock::Instant at, const Text& block) noexcept override;
  void OnLateReply(Clock::Instant at, const Text& reply) noexcept override;
  void OnEnd(Clock::Instant at, ExchangeOutcome end, const Text& entrada) noexcept override;

  // A call of a member has returned (the wall clock less its duration is when it began).
  void OnCall(const CallEvent& call) noexcept;
  // An exception turned into E_UNEXPECTED at another entry point of a control object.
  void OnUnexpected(const std::string& what) noexcept;

 private:
  struct Exchange {
    uint64_t number = 0;
    Clock::Instant started{};
    std::chrono::system_clock::time_point wall{};
  };
  // The exchange in progress on this thread, started now when there is none.
  Exchange Current(Clock::Instant at, bool begin, bool finish);
  std::string Head(const Exchange& x, Clock::Instant at) const;
  // The head of a line of its own (a call), numbered like an exchange.
  std::string HeadAt(std::chrono::system_clock::time_point wall) const;

  TraceFile& file_;
  const TraceSource source_;
  const WallClock wall_;
  std::mutex mutex_;
  std::map<std::thread::id, Exchange> running_;
};

// The time as the trace writes it, in local time.
std::string TraceTime(std::chrono::system_clock::time_point t);
// Bytes as the trace writes them: Printable, with the space as <20> too.
std::string TraceBytes(const std::string& bytes);

}  // namespace fiscal::trace
