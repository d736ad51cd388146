#include "trace/wire_trace.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "link/frame.h"

#ifdef _WIN32
#include "trace/win32_text.h"
#else
#include <unistd.h>

#include <fstream>
#endif

namespace fiscal::trace {

namespace {

// Exchanges of the process, counted across every traced control.
std::atomic<uint64_t> exchange_count{0};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(long y, long m, long d) {
  // Counts the year from March, so that a leap day falls at its end. 1970-01-01 becomes month
  // index 10 of 1969, giving era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 -
  // 719468 = 0.
  y -= m <= 2;
  // Integer division truncates towards zero, so a negative year is shifted by 399 to round down,
  // which keeps yoe within 0 to 399.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

long SecondsOf(const std::tm& tm) {
  return DaysFromCivil(tm.tm_year + 1900L, tm.tm_mon + 1L, tm.tm_mday) * 86400L +
         tm.tm_hour * 3600L + tm.tm_min * 60L + tm.tm_sec;
}

// Tests the first four characters alone, so a longer field passes; a shorter one, or one with
// lower-case digits there, fails.
bool IsHexWord(const std::string& word) {
  if (word.size() < 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = word[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string Milliseconds(std::chrono::nanoseconds d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3fms", std::chrono::duration<double, std::milli>(d).count());
  return buf;
}

// An offset or duration of an exchange's line: milliseconds, to a tenth.
std::string Tenths(std::chrono::nanoseconds d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", std::chrono::duration<double, std::milli>(d).count());
  return buf;
}

}  // namespace

std::string ExchangeRef(const std::string& host, uint64_t number) {
  // The process number in the host's name ("cscript.exe[1234]": "1234"), or the whole name.
  std::string process = host;
  const std::size_t open = host.rfind('[');
  if (host.size() >= 3 && host.back() == ']' && open != std::string::npos &&
      open + 2 < host.size()) {
    process = host.substr(open + 1, host.size() - open - 2);
  }
  return process + "#" + std::to_string(number);
}

std::string TraceTime(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      t - std::chrono::system_clock::from_time_t(secs))
                      .count();
  std::tm local{}, utc{};
#ifdef _WIN32
  localtime_s(&local, &secs);
  gmtime_s(&utc, &secs);
#else
  localtime_r(&secs, &local);
  gmtime_r(&secs, &utc);
#endif
  // Both times are read as plain calendar fields, so their difference is the offset from UTC,
  // daylight saving included, even across midnight: 13:05 local against 17:05 UTC gives -240
  // minutes, written -04:00.
  const long offset = (SecondsOf(local) - SecondsOf(utc)) / 60;
  const long off = offset < 0 ? -offset : offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(ms < 0 ? 0 : ms), offset < 0 ? '-' : '+', off / 60,
                off % 60);
  return buf;
}

std::string TraceBytes(const std::string& bytes) {
  std::string out;
  const std::string printable = Printable(bytes);
  out.reserve(printable.size());
  for (char c : printable) {
    if (c == ' ') {
      out += "<20>";
    } else {
      out += c;
    }
  }
  return out;
}

std::string HostProcess() {
  std::string name;
  long pid = 0;
#ifdef _WIN32
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring wide(path, n);
  const std::size_t slash = wide.find_last_of(L"\\/");
  if (slash != std::wstring::npos) wide = wide.substr(slash + 1);
  name = Utf8FromWide(wide);
  pid = static_cast<long>(GetCurrentProcessId());
#else
  std::ifstream comm("/proc/self/comm");
  std::getline(comm, name);
  pid = static_cast<long>(::getpid());
#endif
  if (name.empty()) name = "?";
  return TraceBytes(name) + "[" + std::to_string(pid) + "]";
}

std::string ReplyResult(const Text& reply, std::string& status) {
  // Fields 1 and 2: after the head, each ended by FS or ETX.
  std::string words[2];
  std::size_t at = reply.find(kFS);
  // `at` stands on the separator before the field. A field closed by ETX ends the search, so a
  // reply with a single field leaves words[1] empty and its result is "-".
  for (std::string& word : words) {
    if (at == Text::npos) break;
    const std::size_t end = reply.find_first_of(std::string{kFS, kETX}, at + 1);
    if (end == Text::npos) break;
    word = reply.substr(at + 1, end - at - 1);
    at = reply[end] == kFS ? end : Text::npos;
  }
  if (!IsHexWord(words[0]) || !IsHexWord(words[1])) {
    status = "-";
    return "-";
  }
  status = words[0].substr(0, 4) + "," + words[1].substr(0, 4);
  // Both words have passed IsHexWord, and in ASCII 'A' to 'F' sort above '8', so one comparison
  // covers 8 to F: 0600 and 8000 give "False".
  return words[0][0] >= '8' || words[1][0] >= '8' ? "False" : "True";
}

WireTrace::WireTrace(TraceFile& file, TraceSource source, WallClock wall)
    : file_(file), source_(std::move(source)), wall_(std::move(wall)) {}

std::string WireTrace::Ref(const Exchange& x) const {
  return ExchangeRef(source_.host, x.number) + " ";
}

void WireTrace::Received(const Text& block) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = running_.find(std::this_thread::get_id());
  if (it == running_.end()) return;
  std::string& received = it->second.received;
  if (received.size() < kReceivedLimit)
    received += block.substr(0, kReceivedLimit - received.size());
}

std::string WireTrace::ReplyWord(const Text& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = running_.find(std::this_thread::get_id());
  if (it != running_.end() && !reply.empty()) {
    const std::string& received = it->second.received;
    const std::size_t at = received.rfind(reply);
    if (at != std::string::npos) {
      std::string word = "@" + std::to_string(at);
      if (at + reply.size() != received.size()) word += ":" + std::to_string(reply.size());
      return word;
    }
  }
  return TraceBytes(reply);
}

WireTrace::~WireTrace() {
  // The lines held for exchanges that never ended.
  std::string lines;
  for (auto& running : running_) lines += running.second.held;
  if (!lines.empty()) file_.Append(lines);
}

WireTrace::Exchange WireTrace::Current(Clock::Instant at, bool begin, bool finish,
                                       std::string* held, const std::string* hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::thread::id me = std::this_thread::get_id();
  auto it = running_.find(me);
  if (begin || it == running_.end()) {
    // What is held for an exchange on this thread that never ended goes out first.
    if (it != running_.end() && held != nullptr) *held = std::move(it->second.held);
    Exchange x;
    x.number = ++exchange_count;
    x.started = at;
    x.wall = wall_();
    it = running_.insert_or_assign(me, std::move(x)).first;
  }
  Exchange& running = it->second;
  if (hold != nullptr) running.held += *hold;
  // Handed out at the end, or when a lot is held (a printer busy for long).
  if (held != nullptr && (finish || running.held.size() > kHoldLimit)) {
    *held += std::move(running.held);
    running.held.clear();
  }
  Exchange x{running.number, running.started, running.wall, {}, {}};
  if (finish) running_.erase(it);
  return x;
}

// Adds the monotonic time since the start to the wall time taken then, so a change of the system
// clock during an exchange does not disturb the times of its lines.
std::string WireTrace::Head(const Exchange& x, Clock::Instant at) const {
  const auto wall =
      x.wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(at - x.started);
  return TraceTime(wall) + " " + source_.library + " " + source_.cls + " " + source_.host + " #" +
         std::to_string(x.number) + " ";
}

std::string WireTrace::HeadAt(std::chrono::system_clock::time_point wall) const {
  return TraceTime(wall) + " " + source_.library + " " + source_.cls + " " + source_.host + " #" +
         std::to_string(++exchange_count) + " ";
}

void WireTrace::OnRequest(Clock::Instant at, int16_t port, int16_t sequence,
                          const Text& request) noexcept {
  try {
    std::string held;
    const Exchange x = Current(at, true, false, &held);
    file_.Append(held + Head(x, at) + "request port=" + std::to_string(port) +
                 " seq=" + std::to_string(sequence) + " " + TraceBytes(request) + "\n");
  } catch (...) {
    // Out of memory: the event is not traced.
  }
}

void WireTrace::OnBlock(Clock::Instant at, const Text& block) noexcept {
  try {
    // Held, to go out with the end of the exchange in one write.
    const Exchange x = Current(at, false, false);
    Received(block);
    const std::string line = Ref(x) + "+" + Tenths(at - x.started) + " " + TraceBytes(block) + "\n";
    std::string held;
    Current(at, false, false, &held, &line);
    if (!held.empty()) file_.Append(held);
  } catch (...) {
  }
}

void WireTrace::OnLateReply(Clock::Instant at, const Text& reply) noexcept {
  HoldDropped(at, "late", reply);
}

void WireTrace::OnHeadlessReply(Clock::Instant at, const Text& tail) noexcept {
  HoldDropped(at, "headless", tail);
}

void WireTrace::HoldDropped(Clock::Instant at, const char* event, const Text& bytes) noexcept {
  try {
    // Held like a block, in its place among them.
    const Exchange x = Current(at, false, false);
    const std::string line =
        Ref(x) + event + " +" + Tenths(at - x.started) + " " + ReplyWord(bytes) + "\n";
    std::string held;
    Current(at, false, false, &held, &line);
    if (!held.empty()) file_.Append(held);
  } catch (...) {
  }
}

void WireTrace::OnCall(const CallEvent& call) noexcept {
  try {
    const auto began =
        wall_() - std::chrono::duration_cast<std::chrono::system_clock::duration>(call.duration);
    char hr[16];
    // Where long has 64 bits, a negative HRESULT would print sixteen digits; the mask keeps eight,
    // so -2146828088 is written 0x800A00C8.
    std::snprintf(hr, sizeof hr, "0x%08lX",
                  static_cast<unsigned long>(call.hresult) & 0xFFFFFFFFul);
    std::string line = HeadAt(began) + "call " + TraceBytes(call.member) + " " +
                       Milliseconds(call.duration) + " dispid=" + std::to_string(call.dispid) +
                       " access=" + call.access + " via=" + call.via + " hr=" + hr +
                       " error=" + std::to_string(call.error);
    if (!call.unexpected.empty()) line += " unexpected=" + TraceBytes(call.unexpected);
    file_.Append(line + "\n");
  } catch (...) {
  }
}

void WireTrace::OnUnexpected(const std::string& what) noexcept {
  try {
    file_.Append(HeadAt(wall_()) + "unexpected " + TraceBytes(what.empty() ? "?" : what) + "\n");
  } catch (...) {
  }
}

void WireTrace::OnEnd(Clock::Instant at, ExchangeOutcome end, const Text& entrada) noexcept {
  try {
    // The reply, when there is one, as where it stands among the blocks.
    const std::string reply = end == ExchangeOutcome::kAnswered ? " " + ReplyWord(entrada) : "";
    std::string held;
    const Exchange x = Current(at, false, true, &held);
    file_.Append(held + Ref(x) + "end " + ExchangeOutcomeName(end) + " " + Tenths(at - x.started) +
                 reply + "\n");
  } catch (...) {
  }
}

}  // namespace fiscal::trace
