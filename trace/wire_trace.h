#pragma once
// The wire trace: every exchange of a control, as it went over the line, appended to a
// trace file, one event a line. The request line names the exchange in full; the lines
// after it name it by its process and number only:
//
//   TIME LIBRARY CLASS HOST #N request port=P seq=S FRAME
//   PID#N +MS BYTES                                        a block
//   PID#N late +MS REPLY
//   PID#N headless +MS BYTES
//   PID#N end OUTCOME MS [REPLY]
//   TIME LIBRARY CLASS HOST #N call MEMBER MS dispid=D access=A via=V hr=H error=E
//   [unexpected=WHAT] TIME LIBRARY CLASS HOST #N unexpected WHAT
//
// TIME is the local time of the event, ISO 8601 with milliseconds and the offset from
// UTC (2026-12-23T13:05:01.123-04:00); HOST the host program and its process number
// (cscript.exe[1234]), PID that number (the whole HOST when it has none); #N numbers the
// exchanges of the process, so that the lines of two controls, or of two programs tracing
// into one file, can be told apart. FRAME is the request with its checksum as written,
// BYTES one block as read, with its arrival in milliseconds after the request (to a
// tenth, as every time of an exchange's lines). Bytes that are not printable ASCII, "<"
// and the space are written <hh>, so that every field is one word and a line is one line.
//
// OUTCOME is how the exchange ended (answered, or a failure: link/exchange_outcome.h)
// and MS its duration; REPLY, given only when it was answered, the reply as cut. A reply
// that stands among the exchange's blocks is written @O (the reply is the blocks' bytes
// from byte O, counted from 0, to the end) or @O:L (L bytes from byte O); any other is
// written out. What the command skeleton's rule makes of the reply follows from it and is
// not written (ReplyResult; the reader works it out): the result False when the first
// hexadecimal digit of either status word is 8 or above, True otherwise, "-" when its
// status words cannot be read (the command then fails with error 13); a failed exchange
// has no result and error 200. ObtenerZ returns True whatever the status words, and
// Enviar alone has no result.
//
// Older files hold the exchange's lines in full, like its request line (TIME LIBRARY
// CLASS HOST #N block +MS BYTES, ... late +MS REPLY, ... end OUTCOME MS result=R
// status=W1,W2 error=E [REPLY], times as 12.345ms); trace_reader.h reads both.
//
// A late line is a whole reply that answered an earlier request, dropped by the exchange
// (which then waits on for its own), with its arrival after the request. A headless line
// is the tail of a reply whose head was lost before the request was written (up to its ETX
// and checksum, no STX before them), dropped the same way; its bytes are written like a
// reply, @O:L among the blocks.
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
// placeholder replies. The request line is written when the request is reported; the
// block and late lines are held and written with the end line in one write (or sooner
// when more than kHoldLimit bytes of them are held). A request line stands for the frame
// as it is about to be written; when the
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

// How the lines of exchange `number` after its request name it: "PID#N".
std::string ExchangeRef(const std::string& host, uint64_t number);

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
  // Writes what is held for exchanges that never ended.
  ~WireTrace() override;
  WireTrace(const WireTrace&) = delete;
  WireTrace& operator=(const WireTrace&) = delete;

  void OnRequest(Clock::Instant at, int16_t port, int16_t sequence,
                 const Text& request) noexcept override;
  void OnBlock(Clock::Instant at, const Text& block) noexcept override;
  void OnLateReply(Clock::Instant at, const Text& reply) noexcept override;
  void OnHeadlessReply(Clock::Instant at, const Text& tail) noexcept override;
  void OnEnd(Clock::Instant at, ExchangeOutcome end, const Text& entrada) noexcept override;

  // A call of a member has returned (the wall clock less its duration is when it began).
  void OnCall(const CallEvent& call) noexcept;
  // An exception turned into E_UNEXPECTED at another entry point of a control object.
  void OnUnexpected(const std::string& what) noexcept;

 private:
  // Lines held for an exchange before they are written: at most this many bytes.
  static constexpr std::size_t kHoldLimit = 16 * 1024;
  // The bytes of an exchange's blocks kept to find its replies among: at most this many.
  static constexpr std::size_t kReceivedLimit = 64 * 1024;

  struct Exchange {
    uint64_t number = 0;
    Clock::Instant started{};
    std::chrono::system_clock::time_point wall{};
    std::string held;      // its block lines not yet written
    std::string received;  // the bytes of its blocks (at most kReceivedLimit)
  };
  // The exchange in progress on this thread (without its held lines), started now when
  // there is none or `begin`; it is over when `finish`. `hold` is added to its held lines;
  // `held`, when given, receives what is to be written now: at the end, when the held
  // lines pass kHoldLimit, and at a beginning the held lines of one that never ended.
  Exchange Current(Clock::Instant at, bool begin, bool finish, std::string* held = nullptr,
                   const std::string* hold = nullptr);
  std::string Head(const Exchange& x, Clock::Instant at) const;
  // "PID#N ": how the lines after the request name the exchange.
  std::string Ref(const Exchange& x) const;
  // `block` added to the received bytes of this thread's exchange.
  void Received(const Text& block);
  // A reply as its line writes it: @O or @O:L when it stands among the received bytes.
  std::string ReplyWord(const Text& reply);
  // A late or headless line (`event`), held with the blocks.
  void HoldDropped(Clock::Instant at, const char* event, const Text& bytes) noexcept;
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
