#include "service/counter_reckoning.h"

namespace fiscal::service {

namespace {

std::optional<uint64_t> Number(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// `n` written as `like` is (the same width, where it had leading zeros).
std::string Like(uint64_t n, const std::string& like) {
  std::string text = std::to_string(n);
  if (like.size() > text.size() && like[0] == '0') text.insert(0, like.size() - text.size(), '0');
  return text;
}

}  // namespace

void CounterReckoning::Read(const ReplyFields& fields, uint64_t openings) {
  fields_ = fields;
  openings_ = openings;
  // What the clock said is not reckoned: it is the clock's, asked for with the clock.
  for (const char* name : {"date", "time"}) {
    if (std::string* f = Field(name)) f->clear();
  }
}

void CounterReckoning::Words(const std::string& printer_status, const std::string& fiscal_status) {
  if (!fields_ || fields_->size() < 3) return;
  (*fields_)[1] = printer_status;
  (*fields_)[2] = fiscal_status;
}

std::string* CounterReckoning::Field(const char* name) {
  const int n = profile_.Field(name);
  if (!fields_ || n <= 0 || static_cast<std::size_t>(n) >= fields_->size()) return nullptr;
  return &(*fields_)[static_cast<std::size_t>(n)];
}

void CounterReckoning::Receipt(bool closed, const std::string& number) {
  std::string* last = Field("last_receipt");
  std::string* today = Field("receipts_today");
  const auto opened = Number(number);
  const auto last_n = last ? Number(*last) : std::nullopt;
  const auto today_n = today ? Number(*today) : std::nullopt;
  // Read before the receipt opened (its number the next one) or while it was open (its
  // number given out already); anything else is not this receipt.
  if (!opened || !last_n || !today_n || (*opened != *last_n + 1 && *opened != *last_n)) {
    Forget();
    return;
  }
  *last = Like(*opened, *last);
  if (closed) *today = Like(*today_n + 1, *today);
  // No document is open any more.
  for (const char* name : {"document_open", "document_number", "amount_to_pay", "paid"}) {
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
  if (const std::optional<StatusWords> words = ReadStatusWords(*fields_)) {
    if (DocumentOpen(*words)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return fields_;
}

}  // namespace fiscal::service
