/*
 * Reads the text of a wire trace back into calls and exchanges. Each line is split into words, and
 * the sixth one, the event, decides how it is read. A call stands on one line, while an exchange
 * is put together from its request, block, late and end lines, matched by host and number. Lines
 * that do not parse are counted and reading goes on.
 */
#include "trace/trace_reader.h"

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

// One line into its exchange; false when it is not a trace line.
bool ReadLine(const std::vector<std::string>& w, TraceContents& into,
              std::map<std::string, std::size_t>& index) {
  if (w.size() < 6 || w[4].size() < 2 || w[4][0] != '#') return false;
  long number = 0;
  if (!Number(w[4].substr(1), number)) return false;
  const std::string& event = w[5];
  if (event == "call" || event == "unexpected") return ReadCall(w, number, into);
  if (event != "request" && event != "block" && event != "late" && event != "end") return false;

  const std::string key = w[3] + " " + w[4];
  auto it = index.find(key);
  // A trace may begin in the middle of an exchange, so a block, late or end line can open one too,
  // with no request data. A new request under a number still open starts a second exchange and
  // leaves the first as it is.
  if (it == index.end() || event == "request") {
    TracedExchange x;
    x.time = w[0];
    x.library = w[1];
    x.cls = w[2];
    x.host = w[3];
    x.number = number;
    into.exchanges.push_back(std::move(x));
    // A position and not a pointer, since the vector may move its elements as it grows.
    it = index.insert_or_assign(key, into.exchanges.size() - 1).first;
  }
  TracedExchange& x = into.exchanges[it->second];
  if (event == "request") {
    std::string value;
    long n = 0;
    if (w.size() < 9 || !KeyValue(w[6], "port", value) || !Number(value, n)) return false;
    x.port = static_cast<int>(n);
    if (!KeyValue(w[7], "seq", value) || !Number(value, n)) return false;
    x.sequence = static_cast<int>(n);
    x.request = w[8];
  } else if (event == "block" || event == "late") {
    TracedBlock b;
    if (w.size() < 7 || !Milliseconds(w[6], b.at_ms)) return false;
    if (w.size() > 7) b.bytes = w[7];
    (event == "block" ? x.blocks : x.late).push_back(std::move(b));
  } else {
    if (w.size() < 10 || !Milliseconds(w[7], x.ms)) return false;
    x.end = w[6] == "complete" ? "answered" : w[6];  // the older name of an answer
    std::string value;
    long n = 0;
    if (!KeyValue(w[8], "result", x.result) || !KeyValue(w[9], "status", x.status)) return false;
    // A missing or malformed error word does not reject the line.
    if (w.size() > 10 && KeyValue(w[10], "error", value) && Number(value, n)) {
      x.error = static_cast<int>(n);
    }
    if (w.size() > 11) x.reply = w[11];
    index.erase(it);  // a later line with this number is another exchange
  }
  return true;
}

}  // namespace

// Adds to what `into` already holds. The index lives for one call, so an exchange is not carried
// on from one stream to the next.
void ReadTrace(std::istream& in, TraceContents& into) {
  std::map<std::string, std::size_t> index;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!ReadLine(Words(line), into, index)) ++into.unreadable_lines;
  }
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
