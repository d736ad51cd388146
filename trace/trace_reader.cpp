#include "trace/trace_reader.h"

#include "link/frame.h"
#include "trace/wire_trace.h"

#include <cstdlib>
#include <map>
#include <sstream>
#include <utility>

namespace fiscal::trace {

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// "key=value": the value, or "" when `word` does not start with "key=".
bool KeyValue(const std::string& word, const char* key, std::string& value) {
  const std::string prefix = std::string(key) + "=";
  // On false `value` keeps what it held; "hr=" is true with an empty value.
  if (word.rfind(prefix, 0) != 0) return false;
  value = word.substr(prefix.size());
  return true;
}

// "12.345ms" or "+12.345ms".
bool Milliseconds(std::string word, double& ms) {
  if (!word.empty() && word[0] == '+') word.erase(0, 1);
  if (word.size() < 3 || word.compare(word.size() - 2, 2, "ms") != 0) return false;
  char* end = nullptr;
  ms = std::strtod(word.c_str(), &end);
  // The number must end exactly where "ms" begins: "12.345ms" passes, "12x5ms" does not.
  return end == word.c_str() + word.size() - 2;
}

bool Number(const std::string& text, long& n) {
  if (text.empty()) return false;
  char* end = nullptr;
  n = std::strtol(text.c_str(), &end, 10);
  return end == text.c_str() + text.size();
}

// A call or unexpected line (w[5]); false when it is not one.
bool ReadCall(const std::vector<std::string>& w, long number, TraceContents& into) {
  // Filled aside and added only after the checks, so a bad line leaves no half-read call behind.
  TracedCall c;
  c.time = w[0];
  c.library = w[1];
  c.cls = w[2];
  c.host = w[3];
  c.number = number;
  if (w[5] == "unexpected") {
    if (w.size() < 7) return false;
    c.unexpected = w[6];
    into.calls.push_back(std::move(c));
    return true;
  }
  std::string value;
  if (w.size() < 13 || !Milliseconds(w[7], c.ms)) return false;
  c.member = w[6];
  if (!KeyValue(w[8], "dispid", value) || !Number(value, c.dispid)) return false;
  if (!KeyValue(w[9], "access", c.access) || !KeyValue(w[10], "via", c.via)) return false;
  if (!KeyValue(w[11], "hr", c.hresult)) return false;
  if (!KeyValue(w[12], "error", value) || !Number(value, c.error)) return false;
  if (w.size() > 13 && !KeyValue(w[13], "unexpected", c.unexpected)) return false;
  into.calls.push_back(std::move(c));
  return true;
}

using Reading = TraceReader::Reading;
using Index = std::map<std::string, Reading>;

// A plain number of milliseconds ("12.3"), with a "+" before it when `offset`.
bool Tenths(std::string word, bool offset, double& ms) {
  if (offset) {
    if (word.empty() || word[0] != '+') return false;
    word.erase(0, 1);
  }
  if (word.empty() || !(word[0] >= '0' && word[0] <= '9')) return false;
  char* end = nullptr;
  ms = std::strtod(word.c_str(), &end);
  return end == word.c_str() + word.size();
}

// The reply a line names: written out, or @O / @O:L among the exchange's blocks.
bool ReplyOf(const std::string& word, const std::string& received, std::string& reply) {
  if (word.empty() || word[0] != '@') {
    reply = word;
    return true;
  }
  const std::size_t colon = word.find(':');
  long at = 0, length = 0;
  if (!Number(word.substr(1, colon == std::string::npos ? std::string::npos : colon - 1), at) ||
      at < 0 || static_cast<std::size_t>(at) > received.size()) {
    return false;
  }
  length = static_cast<long>(received.size()) - at;
  if (colon != std::string::npos) {
    long n = 0;
    if (!Number(word.substr(colon + 1), n) || n < 0 || n > length) return false;
    length = n;
  }
  reply =
      TraceBytes(received.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(length)));
  return true;
}

// The exchange `key` names: the one being read, or a new one (`begin`, or none is).
Reading& ExchangeFor(const std::string& key, bool begin, TraceContents& into, Index& index) {
  auto it = index.find(key);
  if (it == index.end() || begin) {
    into.exchanges.emplace_back();
    it = index.insert_or_assign(key, Reading{into.exchanges.size() - 1, {}}).first;
  }
  return it->second;
}

// A line of an exchange after its request, naming it PID#N (w[0]); false when it is not one.
bool ReadShortLine(const std::vector<std::string>& w, TraceContents& into, Index& index) {
  const std::size_t hash = w[0].rfind('#');
  long number = 0;
  if (w.size() < 2 || hash == 0 || hash == std::string::npos ||
      !Number(w[0].substr(hash + 1), number)) {
    return false;
  }
  const std::string& event = w[1];
  const bool block = !event.empty() && event[0] == '+';
  const bool dropped = event == "late" || event == "headless";
  if (!block && !dropped && event != "end") return false;
  Reading& r = ExchangeFor(w[0], false, into, index);
  TracedExchange& x = into.exchanges[r.index];
  x.number = number;
  if (block || dropped) {
    TracedBlock b;
    const std::size_t at = block ? 1 : 2;  // "PID#N +MS BYTES", "PID#N late +MS REPLY"
    if (w.size() <= at || !Tenths(w[at], true, b.at_ms)) return false;
    if (block) {
      if (w.size() > 2) b.bytes = w[2];
      r.received += FromPrintable(b.bytes);
      x.blocks.push_back(std::move(b));
    } else {
      if (w.size() > 3 && !ReplyOf(w[3], r.received, b.bytes)) return false;
      (event == "late" ? x.late : x.headless).push_back(std::move(b));
    }
    return true;
  }
  if (w.size() < 4 || !Tenths(w[3], false, x.ms)) return false;
  x.end = w[2];
  const bool read = w.size() < 5 || ReplyOf(w[4], r.received, x.reply);
  if (x.end == "answered") {
    x.result = ReplyResult(FromPrintable(x.reply), x.status);
    x.error = x.result == "-" ? 13 : 0;
  } else {
    x.error = 200;
  }
  index.erase(w[0]);  // a later line with this number is another exchange
  return read;
}

// One line into its exchange; false when it is not a trace line.
bool ReadLine(const std::vector<std::string>& w, TraceContents& into, Index& index) {
  if (!w.empty() && w[0].find('#') != std::string::npos) return ReadShortLine(w, into, index);
  if (w.size() < 6 || w[4].size() < 2 || w[4][0] != '#') return false;
  long number = 0;
  if (!Number(w[4].substr(1), number)) return false;
  const std::string& event = w[5];
  if (event == "call" || event == "unexpected") return ReadCall(w, number, into);
  if (event != "request" && event != "block" && event != "late" && event != "end") return false;

  const std::string key = ExchangeRef(w[3], static_cast<uint64_t>(number));
  Reading& r = ExchangeFor(key, event == "request", into, index);
  TracedExchange& x = into.exchanges[r.index];
  if (x.library.empty() && x.host.empty()) {
    x.time = w[0];
    x.library = w[1];
    x.cls = w[2];
    x.host = w[3];
  }
  x.number = number;
  if (event == "request") {
    std::string value;
    long n = 0;
    if (w.size() < 9 || !KeyValue(w[6], "port", value) || !Number(value, n)) return false;
    x.port = static_cast<int>(n);
    if (!KeyValue(w[7], "seq", value) || !Number(value, n)) return false;
    x.sequence = static_cast<int>(n);
    x.request = w[8];
  } else if (event == "block" || event == "late") {
    // Older files: every line of an exchange in full.
    TracedBlock b;
    if (w.size() < 7 || !Milliseconds(w[6], b.at_ms)) return false;
    if (w.size() > 7) b.bytes = w[7];
    if (event == "block") r.received += FromPrintable(b.bytes);
    (event == "block" ? x.blocks : x.late).push_back(std::move(b));
  } else {
    if (w.size() < 10 || !Milliseconds(w[7], x.ms)) return false;
    x.end = w[6] == "complete" ? "answered" : w[6];  // the older name of an answer
    std::string value;
    long n = 0;
    if (!KeyValue(w[8], "result", x.result) || !KeyValue(w[9], "status", x.status)) return false;
    if (w.size() > 10 && KeyValue(w[10], "error", value) && Number(value, n)) {
      x.error = static_cast<int>(n);
    }
    if (w.size() > 11) x.reply = w[11];
    index.erase(key);  // a later line with this number is another exchange
  }
  return true;
}

}  // namespace

void TraceReader::Read(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!ReadLine(Words(line), into_, reading_)) ++into_.unreadable_lines;
  }
}

void ReadTrace(std::istream& in, TraceContents& into) {
  TraceReader(into).Read(in);
}

std::string BodyOf(const std::string& request) {
  // "<02>" then the sequence byte (one character or <hh>), the body, "<03>" and four
  // checksum characters.
  if (request.rfind("<02>", 0) != 0) return request;
  // For "<02>Aabc<03>1234" the body starts at 5 and ends at 8, giving "abc"; a sequence byte
  // written "<1F>" moves the start to 8.
  std::size_t at = 4;
  if (at < request.size()) at += request[at] == '<' ? 4 : 1;
  const std::size_t etx = request.rfind("<03>");
  // An "<03>" before `at` is the sequence byte itself, not the end of the body. The std::min
  // covers a request cut off inside that byte, where substr would throw.
  if (etx == std::string::npos || etx < at) return request.substr(std::min(at, request.size()));
  return request.substr(at, etx - at);
}

}  // namespace fiscal::trace
