/*
 * Keeps a copy of the printer's last status fields and moves it forward as receipts open and end,
 * so that the next job can take its counters without an exchange. Read stores the fields with the
 * count of openings and the clock's offset, Opened and Receipt edit them in place, and Now gives
 * out a copy with the time brought up to date, or none. Once Forget has emptied the fields, the
 * edits change nothing until the next Read.
 */
#include "service/counter_reckoning.h"

#include <cstdio>
#include <ctime>

#include "base/civil_time.h"

namespace fiscal::service {

namespace {

// `n` written as `like` is (the same width, where it had leading zeros).
std::string Like(uint64_t n, const std::string& like) {
  std::string text = std::to_string(n);
  // Pads only where the old text led with a zero: 42 like "000041" gives "000042", 100 like "99"
  // gives "100".
  if (like.size() > text.size() && like[0] == '0') text.insert(0, like.size() - text.size(), '0');
  return text;
}

// The printer's date and time (AAMMDD, HHMMSS) as seconds on a clock of its own.
std::optional<int64_t> PrinterSeconds(const std::string* date, const std::string* time) {
  if (date == nullptr || time == nullptr || date->size() != 6 || time->size() != 6)
    return std::nullopt;
  const auto d = DigitsNumber(*date);
  const auto t = DigitsNumber(*time);
  if (!d || !t) return std::nullopt;
  // Date 270104 splits by division: 270104 / 10000 = 27, then / 100 % 100 = 1, then % 100 = 4, so
  // 4 January 2027.
  CivilTime c;
  c.year = 2000 + static_cast<int>(*d / 10000);  // 20AA
  c.month = static_cast<int>(*d / 100 % 100);
  c.day = static_cast<int>(*d % 100);
  c.hour = static_cast<int>(*t / 10000);
  c.minute = static_cast<int>(*t / 100 % 100);
  c.second = static_cast<int>(*t % 100);
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour > 23 || c.minute > 59 ||
      c.second > 59)
    return std::nullopt;
  return SecondsOfCivil(c);
}

int64_t SystemSeconds() {
  return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

void CounterReckoning::Read(const ReplyFields& fields, uint64_t openings) {
  fields_ = fields;
  openings_ = openings;
  const auto printer = PrinterSeconds(Field("date"), Field("time"));
  // Cleared first, so that an offset from an earlier read does not outlive a clock that no longer
  // reads.
  clock_ahead_.reset();
  if (printer) clock_ahead_ = *printer - SystemSeconds();
}

void CounterReckoning::Words(const std::string& printer_status, const std::string& fiscal_status) {
  if (!fields_ || fields_->size() < 3) return;
  (*fields_)[1] = printer_status;
  (*fields_)[2] = fiscal_status;
}

std::string* CounterReckoning::Field(const char* name) {
  const int n = profile_.Field(name);
  // Index 0 or below counts as not mapped, and a reply may be shorter than the profile expects.
  // The pointer leads into fields_, so it must not be used after Forget or Read.
  if (!fields_ || n <= 0 || static_cast<std::size_t>(n) >= fields_->size()) return nullptr;
  return &(*fields_)[static_cast<std::size_t>(n)];
}

const std::string* CounterReckoning::Field(const char* name) const {
  return const_cast<CounterReckoning*>(this)->Field(name);
}

void CounterReckoning::Receipt(bool closed, const std::string& number) {
  std::string* last = Field("last_receipt");
  std::string* today = Field("receipts_today");
  const auto opened = DigitsNumber(number);
  const auto last_n = last ? DigitsNumber(*last) : std::nullopt;
  const auto today_n = today ? DigitsNumber(*today) : std::nullopt;
  // Read before the receipt opened (its number the next one) or while it was open (its
  // number given out already); anything else is not this receipt.
  if (!opened || !last_n || !today_n || (*opened != *last_n + 1 && *opened != *last_n)) {
    // With 41 as the last receipt, 41 and 42 pass; 43 ends here, as does a counter that is missing
    // or unreadable.
    Forget();
    return;
  }
  *last = Like(*opened, *last);
  // A cancelled receipt has used up its number, so only the day's count stays as it was.
  if (closed) *today = Like(*today_n + 1, *today);
  // No document is open any more.
  for (const char* name : {"document_open", "document_number", "amount_to_pay", "paid"}) {
    // Opened blanks the amounts, so an empty field is expected here; "0012" becomes "0000".
    if (std::string* f = Field(name)) *f = f->empty() ? "0" : Like(0, *f);
  }
}

void CounterReckoning::Opened(const std::string& number) {
  if (std::string* open = Field("document_open")) *open = "1";
  if (std::string* n = Field("document_number")) *n = number;
  for (const char* name : {"amount_to_pay", "paid"}) {
    if (std::string* f = Field(name)) f->clear();
  }
}

std::optional<ReplyFields> CounterReckoning::Now(uint64_t openings) const {
  if (!fields_ || openings != openings_) return std::nullopt;
  // Status words that do not read count like an open document: the caller has to ask.
  if (const std::optional<StatusWords> words = ReadStatusWords(*fields_)) {
    if (DocumentOpen(*words)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // The copy leaves the stored time as read; each call adds the offset to the system clock afresh.
  // With the printer 30 seconds ahead, 10:20:00 gives 102030.
  ReplyFields now = *fields_;
  const int date = profile_.Field("date");
  const int time = profile_.Field("time");
  if (clock_ahead_ && date > 0 && time > 0 && static_cast<std::size_t>(date) < now.size() &&
      static_cast<std::size_t>(time) < now.size()) {
    const CivilTime c = CivilOfSeconds(SystemSeconds() + *clock_ahead_);
    char d[32];
    char t[32];
    std::snprintf(d, sizeof d, "%02d%02d%02d", c.year % 100, c.month, c.day);
    std::snprintf(t, sizeof t, "%02d%02d%02d", c.hour, c.minute, c.second);
    now[static_cast<std::size_t>(date)] = d;
    now[static_cast<std::size_t>(time)] = t;
  }
  return now;
}

}  // namespace fiscal::service
