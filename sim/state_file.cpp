/*
 * Turns a FiscalState into checksummed text and back, and keeps that text in a file. Saving goes
 * through SerializeState, whose Put helpers write space-separated words that the Words reader
 * takes back in the same order, so a field added on one side must be added at the same place on
 * the other. Loading reads the whole file first and hands it to ParseState, which checks the
 * opening line, the version and the checksum before it interprets the remaining lines. Failures in
 * parsing or in system calls surface as StateFileError, while a file that does not exist is an
 * ordinary empty result.
 */
#include "sim/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "base/file_checksum.h"

namespace fiscal::sim {

namespace {

// The trailing space is part of the mark: ParseState takes whatever stands between it and the
// first newline as the version.
const char kMagic[] = "fiscal-sim state ";

// Texts as one word: bytes outside "!" to "~", and "%" itself, as %hh.
std::string Escape(const std::string& text) {
  // "A B%" becomes "A%20B%25". Since spaces and newlines are escaped too, a text can neither split
  // into two words nor start a line of its own.
  std::string out;
  // Taken as unsigned so that a byte such as 0xE9 prints as "%E9"; a negative char would be
  // widened to an int with more hex digits than the buffer holds.
  for (unsigned char c : text) {
    if (c > 0x20 && c < 0x7F && c != '%') {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two digits and the closing NUL.
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      out += buffer;
    }
  }
  // This cannot be confused with a real percent sign, which is written as "%25".
  return out.empty() ? "%" : out;  // a lone "%" stands for the empty text
}

// Every number is preceded by its own space, so the caller writes the key first and no separator
// after it. GetTotals reads the same order: exempt, then base and tax for each group.
void PutTotals(std::ostream& out, const Totals& t) {
  out << ' ' << t.exempt;
  for (int g = 0; g < kRateGroups; ++g) out << ' ' << t.base[g] << ' ' << t.tax[g];
}

void PutDay(std::ostream& out, const DayTotals& d) {
  out << ' ' << d.receipts << ' ' << d.credit_notes << ' ' << d.cancelled << ' ' << d.non_fiscal
      << ' ' << d.first_receipt << ' ' << d.last_receipt << ' ' << d.opened;
  PutTotals(out, d.sales);
  PutTotals(out, d.credits);
}

// Reads the words of one line; any word missing or malformed fails the whole file.
class Words {
 public:
  // The line is copied into the stream but the origin is kept by reference, so the origin string
  // must outlive this object.
  Words(const std::string& line, const std::string& origin, int number)
      : in_(line), origin_(origin), number_(number) {}

  [[noreturn]] void Fail(const std::string& why) const {
    throw StateFileError(origin_ + ": line " + std::to_string(number_) + ": " + why +
                         "; the state file is damaged and was not used");
  }

  int64_t Number() {
    std::string word;
    if (!(in_ >> word)) Fail("a number is missing");
    // strtoll reports overflow only through errno and never clears it, so an older error would
    // otherwise make a good number fail.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(word.c_str(), &end, 10);
    // Parsing must consume the whole word: for "12x" it stops at the "x" and the word is refused.
    if (*end != '\0' || errno != 0 || word.empty()) Fail("\"" + word + "\" is not a number");
    return v;
  }
  // A number that must lie within [lo, hi]; `what` names it in the message.
  int64_t Number(int64_t lo, int64_t hi, const char* what) {
    const int64_t v = Number();
    if (v < lo || v > hi) {
      Fail(std::string(what) + " " + std::to_string(v) + " is out of range (" + std::to_string(lo) +
           " to " + std::to_string(hi) + ")");
    }
    return v;
  }
  // The narrowing cast loses nothing, because the value has already been held between two int
  // bounds.
  int Int(int lo, int hi, const char* what) { return static_cast<int>(Number(lo, hi, what)); }
  int Count(const char* what) { return Int(0, kMaxCount, what); }
  int64_t Amount() { return Number(0, kMaxTotal, "an amount"); }
  bool Flag(const char* what) { return Int(0, 1, what) != 0; }
  std::string Text() {
    std::string word;
    if (!(in_ >> word)) Fail("a text is missing");
    if (word == "%") return {};
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (word[i] != '%') {
        out += word[i];
        continue;
      }
      // Both digits must lie inside the word: in "%4" at i = 0, i + 2 equals the size 2, so the
      // escape is refused.
      if (i + 2 >= word.size()) Fail("a broken %-escape");
      const std::string hex = word.substr(i + 1, 2);
      char* end = nullptr;
      const long v = std::strtol(hex.c_str(), &end, 16);
      if (hex.size() != 2 || *end != '\0') Fail("a broken %-escape");
      out += static_cast<char>(v);
      // Skips the two digits; the loop's own increment then passes the percent sign.
      i += 2;
    }
    return out;
  }
  Totals GetTotals() {
    Totals t;
    t.exempt = Amount();
    for (int g = 0; g < kRateGroups; ++g) {
      t.base[g] = Amount();
      t.tax[g] = Amount();
    }
    return t;
  }
  // Each call consumes the next word, so these statements must keep the order in which PutDay
  // writes the fields.
  DayTotals GetDay() {
    DayTotals d;
    d.receipts = Count("the receipt count");
    d.credit_notes = Count("the credit-note count");
    d.cancelled = Count("the count of cancelled documents");
    d.non_fiscal = Count("the non-fiscal count");
    d.first_receipt = Count("the first receipt number");
    d.last_receipt = Count("the last receipt number");
    d.opened = Number(0, kMaxPrinterTime, "the time the day opened");
    d.sales = GetTotals();
    d.credits = GetTotals();
    return d;
  }
  // Called once a line's fields are read, so that surplus words are refused instead of ignored.
  void End() {
    std::string extra;
    if (in_ >> extra) Fail("unexpected \"" + extra + "\"");
  }

 private:
  std::istringstream in_;
  const std::string& origin_;
  int number_;
};

// Reads errno for the message, so a caller that must clean up first has to save errno and put it
// back.
[[noreturn]] void SystemFail(const std::string& what, const std::string& path) {
  throw StateFileError("cannot " + what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

std::string SerializeState(const FiscalState& s) {
  std::ostringstream out;
  out << kMagic << kStateVersion << '\n';
  out << "serial " << Escape(s.serial) << '\n';
  out << "rates";
  for (int r : s.rates) out << ' ' << r;
  out << '\n';
  out << "memory " << s.memory_size << '\n';
  out << "clock " << s.clock_offset << '\n';
  for (const auto& [n, text] : s.header) out << "header " << n << ' ' << Escape(text) << '\n';
  for (const auto& [n, text] : s.footer) out << "footer " << n << ' ' << Escape(text) << '\n';
  out << "counters " << s.last_receipt << ' ' << s.last_credit_note << ' ' << s.last_non_fiscal
      << '\n';
  out << "day";
  PutDay(out, s.day);
  out << '\n';
  // Written in stored order, which must be 1, 2, 3 and so on, because ParseState refuses a closing
  // whose number is out of sequence.
  for (const Closing& c : s.closings) {
    out << "closing " << c.number << ' ' << c.time;
    for (int r : c.rates) out << ' ' << r;
    PutDay(out, c.day);
    out << '\n';
  }
  const OpenReceipt& r = s.receipt;
  out << "document " << static_cast<int>(s.document) << ' ' << static_cast<int>(r.stage) << ' '
      << r.number << ' ' << r.items << ' ' << r.paid << ' ' << (r.totals_printed ? 1 : 0);
  PutTotals(out, r.totals);
  out << '\n';
  out << "slip " << (s.slip_active ? 1 : 0) << '\n';
  // The checksum covers the body up to and including the newline before "end"; ParseState cuts the
  // text at the same point.
  const std::string body = out.str();
  return body + "end " + FileChecksum(body) + '\n';
}

FiscalState ParseState(const std::string& text, const std::string& origin) {
  const std::string magic = kMagic;
  if (text.compare(0, magic.size(), magic) != 0) {
    throw StateFileError(origin + " is not a state file of the virtual printer");
  }
  // The version is compared before the checksum, so a file of another version is reported as such
  // and not as damaged.
  const std::size_t first_end = text.find('\n');
  const std::string version = text.substr(magic.size(), first_end - magic.size());
  if (version != std::to_string(kStateVersion)) {
    throw StateFileError(origin + " is a state file of version " + version +
                         "; this printer reads version " + std::to_string(kStateVersion) +
                         " only, and did not use it");
  }
  // Searched from the back, as the checksum line is the last. With a body of 100 bytes the newline
  // is found at 99, end_line is 100 and the checksum starts at 104; the 5 subtracted below are
  // "end " and the final newline.
  const std::size_t end_mark = text.rfind("\nend ");
  const std::size_t end_line = end_mark == std::string::npos ? end_mark : end_mark + 1;
  if (end_line == std::string::npos || text.back() != '\n' ||
      text.substr(end_line + 4, text.size() - end_line - 5) !=
          FileChecksum(text.substr(0, end_line))) {
    throw StateFileError(origin +
                         ": the checksum does not match (the file is cut short or was changed); "
                         "the state file is damaged and was not used");
  }

  FiscalState s;
  // Emptied so that the result has just the header and footer lines found in the file, whatever a
  // new FiscalState starts with.
  s.header.clear();
  s.footer.clear();
  std::istringstream lines(text.substr(0, end_line));
  std::string line;
  // Drops the opening line, already checked above; counting from 1 makes the next line number 2 in
  // messages.
  std::getline(lines, line);
  int number = 1;
  bool seen_document = false;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream head(line);
    std::string key;
    head >> key;
    Words words(line.substr(std::min(line.size(), key.size())), origin, number);
    if (key == "serial") {
      s.serial = words.Text();
    } else if (key == "rates") {
      for (int& r : s.rates) r = words.Int(0, kMaxRate, "a tax rate");
    } else if (key == "memory") {
      s.memory_size = words.Int(1, kMaxMemorySize, "the fiscal memory's size");
    } else if (key == "clock") {
      s.clock_offset = words.Number(-kMaxClockOffset, kMaxClockOffset, "the clock offset");
    } else if (key == "header" || key == "footer") {
      const int n = words.Int(1, kMaxLineNumber, "a line number");
      (key == "header" ? s.header : s.footer)[n] = words.Text();
    } else if (key == "counters") {
      s.last_receipt = words.Count("the last receipt number");
      s.last_credit_note = words.Count("the last credit-note number");
      s.last_non_fiscal = words.Count("the last non-fiscal number");
    } else if (key == "day") {
      s.day = words.GetDay();
    } else if (key == "closing") {
      Closing c;
      c.number = words.Int(1, kMaxMemorySize, "a closing number");
      c.time = words.Number(0, kMaxPrinterTime, "a closing's time");
      for (int& r : c.rates) r = words.Int(0, kMaxRate, "a tax rate");
      c.day = words.GetDay();
      // With two closings stored the next must be number 3, so a gap, a repeat or a swap is
      // refused.
      if (c.number != static_cast<int>(s.closings.size()) + 1) {
        words.Fail("closing " + std::to_string(c.number) + " out of order");
      }
      s.closings.push_back(c);
    } else if (key == "document") {
      // Checked as integers before the casts, so no value beyond the named last enumerator gets
      // into the state. An enumerator added after it would need this bound moved.
      const int document = words.Int(0, static_cast<int>(Document::kNonFiscal), "a document");
      const int stage = words.Int(0, static_cast<int>(Stage::kPaid), "a stage");
      s.document = static_cast<Document>(document);
      s.receipt.stage = static_cast<Stage>(stage);
      s.receipt.number = words.Count("the open document's number");
      s.receipt.items = words.Count("the count of items");
      s.receipt.paid = words.Amount();
      s.receipt.totals_printed = words.Flag("the totals mark");
      s.receipt.totals = words.GetTotals();
      seen_document = true;
    } else if (key == "slip") {
      s.slip_active = words.Flag("the slip mark");
    } else {
      words.Fail("unknown line \"" + key + "\"");
    }
    words.End();
  }
  if (!seen_document) {
    throw StateFileError(origin +
                         ": the document line is missing; the state file is damaged "
                         "and was not used");
  }
  // Compared after the loop because the lines are accepted in any order, and the memory size may
  // come after the closings.
  if (s.closings.size() > static_cast<std::size_t>(s.memory_size)) {
    throw StateFileError(origin + ": " + std::to_string(s.closings.size()) +
                         " closings in a fiscal memory of " + std::to_string(s.memory_size) +
                         "; the state file is damaged and was not used");
  }
  return s;
}

std::optional<FiscalState> LoadState(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as having no state; any other failure to open, such as denied
    // permission, throws.
    if (errno == ENOENT) return std::nullopt;
    SystemFail("read", path);
  }
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, which SystemFail still needs for its message.
      const int e = errno;
      ::close(fd);
      errno = e;
      SystemFail("read", path);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ParseState(text, path);
}

void SaveState(const std::string& path, const FiscalState& state) {
  const std::string text = SerializeState(state);
  const std::string temporary = path + ".tmp";
  // O_TRUNC discards what an interrupted earlier save may have left under the temporary name.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) SystemFail("create", temporary);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      SystemFail("write", temporary);
    }
    // write may accept fewer bytes than asked, so the next round continues from where this one
    // stopped.
    done += static_cast<std::size_t>(n);
  }
  // Must come before the rename; otherwise a crash could leave the final name pointing at contents
  // that never reached the disk.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    SystemFail("flush", temporary);
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) SystemFail("replace", path);
  // The rename itself reaches the disk with the directory.
  const std::size_t slash = path.rfind('/');
  // The slash is kept so that "/state" gives "/" and not an empty name; a path without a slash
  // lies in the current directory.
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace fiscal::sim
