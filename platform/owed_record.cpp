#include "platform/owed_record.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "base/file_checksum.h"

namespace fiscal {

namespace {

const char kMagic[] = "fiscal-owed ";
const char kEndMark[] = "end ";

// The largest count of exchanges in a row kept: enough to tell, small enough to read back.
constexpr int64_t kMaxInARow = 1000000;
// Times from 1970 to past the year 10000, in milliseconds; process numbers of 32 bits.
constexpr int64_t kMaxTime = 253402300800000LL;
constexpr int64_t kMaxProcess = 4294967295LL;

// The words of one line, read as whole numbers within bounds; any word missing,
// malformed or out of its range fails the line.
class Words {
 public:
  explicit Words(const std::string& line) : in_(line) {}

  bool Number(int64_t lo, int64_t hi, int64_t& value) {
    std::string word;
    if (!(in_ >> word) || word.empty() || word.size() > 20) return false;
    if (word[0] == '+' || word[0] == '-') return false;  // digits only
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(word.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || v < lo || v > hi) return false;
    value = v;
    return true;
  }
  bool Word(std::string& word) { return static_cast<bool>(in_ >> word); }
  // Nothing more on the line.
  bool End() {
    std::string extra;
    return !(in_ >> extra);
  }

 private:
  std::istringstream in_;
};

// A line's name as one word of printable ASCII.
bool IsName(const std::string& line) {
  if (line.empty() || line.size() > 255) return false;
  for (unsigned char c : line) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace

std::string FormatOwedRecord(const OwedRecord& record, const std::string& line) {
  std::ostringstream out;
  out << kMagic << kOwedRecordVersion << '\n';
  out << "line " << line << '\n';
  out << "echo " << record.echoed_in_a_row << ' ' << record.missed_in_a_row << ' '
      << (record.echoes ? 1 : 0) << ' ' << record.last_echoed << '\n';
  for (const OwedRequest& r : record.owed)
    out << "owed " << r.sequence << ' ' << r.written_ms << ' ' << r.process << '\n';
  const std::string body = out.str();
  return body + kEndMark + FileChecksum(body) + '\n';
}

std::optional<OwedRecord> ParseOwedRecord(const std::string& text, const std::string& line) {
  if (text.size() > kMaxRecordSize || text.empty() || text.back() != '\n' || !IsName(line))
    return std::nullopt;
  // The closing line and its checksum first: a text that is not whole is not read on.
  const std::size_t last = text.rfind('\n', text.size() - 2);
  const std::size_t end_line = last == std::string::npos ? 0 : last + 1;
  const std::string body = text.substr(0, end_line);
  if (text.compare(end_line, std::string::npos, kEndMark + FileChecksum(body) + '\n') != 0)
    return std::nullopt;

  std::istringstream lines(body);
  std::string l;
  if (!std::getline(lines, l) || l != kMagic + std::to_string(kOwedRecordVersion))
    return std::nullopt;
  if (!std::getline(lines, l) || l != "line " + line) return std::nullopt;

  OwedRecord record;
  int64_t echoed = 0, missed = 0, known = 0, last_echoed = 0;
  {
    if (!std::getline(lines, l)) return std::nullopt;
    Words w(l);
    std::string key;
    if (!w.Word(key) || key != "echo" || !w.Number(0, kMaxInARow, echoed) ||
        !w.Number(0, kMaxInARow, missed) || !w.Number(0, 1, known) ||
        !w.Number(0, 255, last_echoed) || !w.End()) {
      return std::nullopt;
    }
  }
  record.echoed_in_a_row = static_cast<int>(echoed);
  record.missed_in_a_row = static_cast<int>(missed);
  record.last_echoed = static_cast<int>(last_echoed);
  record.echoes = known == 1;
  while (std::getline(lines, l)) {
    Words w(l);
    std::string key;
    OwedRequest r;
    int64_t sequence = 0;
    if (!w.Word(key) || key != "owed" || !w.Number(0, 255, sequence) ||
        !w.Number(0, kMaxTime, r.written_ms) || !w.Number(0, kMaxProcess, r.process) || !w.End()) {
      return std::nullopt;
    }
    r.sequence = static_cast<int>(sequence);
    for (const OwedRequest& before : record.owed) {
      if (before.sequence == r.sequence) return std::nullopt;  // one request a byte
    }
    if (record.owed.size() == kMaxOwed) return std::nullopt;
    record.owed.push_back(r);
  }
  return record;
}

}  // namespace fiscal
