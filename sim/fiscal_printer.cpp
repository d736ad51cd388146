#include "sim/fiscal_printer.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

#include "link/frame.h"

namespace fiscal::sim {

namespace {

// Largest amount of a receipt or a day: 10^13 cents.
constexpr int64_t kMaxAmount = 10'000'000'000'000;
// A fiscal day lasts at most this long; then a daily closing is due.
constexpr int64_t kDaySeconds = 24 * 60 * 60;
// Closings left when the fiscal memory counts as almost full.
constexpr int kAlmostFull = 30;
constexpr int kHeaderLines = 8;
// How long a drawer shows as open after it was opened.
constexpr int64_t kDrawerSeconds = 5;
// Printing speed of reports and closings (they answer only when printed).
constexpr std::chrono::milliseconds kReportStart{300};
constexpr std::chrono::milliseconds kReportLine{25};

std::string Hex4(uint16_t word) {
  char buffer[5];
  std::snprintf(buffer, sizeof buffer, "%04X", word);
  return buffer;
}

std::string Number8(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08d", n);
  return buffer;
}

std::string Number4(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d", n);
  return buffer;
}

std::tm Broken(WallSeconds t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return tm;
}

std::string Printed(WallSeconds t) {
  const std::tm tm = Broken(t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "FECHA: %02d-%02d-%04d", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900);
  char time[64];
  std::snprintf(time, sizeof time, "HORA: %02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return Columns(buffer, time).front();
}

std::string PrintedDate(WallSeconds t) {
  const std::tm tm = Broken(t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02d-%02d-%04d", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900);
  return buffer;
}

// Digits only (at most `max_digits`), with a minus sign in front when `signed_ok`.
std::optional<int64_t> Digits(std::string_view text, std::size_t max_digits, bool signed_ok) {
  bool negative = false;
  if (signed_ok && !text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// A decimal as a host types it ("10", "0,5", "-2.25"), in units of 10^-decimals.
std::optional<int64_t> DecimalText(std::string_view text, int decimals) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t separator = text.find_first_of(",.");
  std::string_view whole = text.substr(0, separator);
  std::string_view fraction =
      separator == std::string_view::npos ? std::string_view() : text.substr(separator + 1);
  if ((whole.empty() && fraction.empty()) || whole.size() > 12 ||
      fraction.size() > static_cast<std::size_t>(decimals)) {
    return std::nullopt;
  }
  int64_t value = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  for (int i = 0; i < decimals; ++i) {
    const char c = i < static_cast<int>(fraction.size()) ? fraction[i] : '0';
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

__extension__ typedef __int128 Wide;

// value * numerator / denominator, rounded half away from zero.
int64_t Scaled(int64_t value, int64_t numerator, int64_t denominator) {
  const Wide product = static_cast<Wide>(value) * numerator;
  const Wide half = denominator / 2;
  const Wide q = product >= 0 ? (product + half) / denominator : (product - half) / denominator;
  return static_cast<int64_t>(q);
}

std::optional<WallSeconds> ParseDateTime(std::string_view date, std::string_view time) {
  const auto d = Digits(date, 6, false);
  const auto t = Digits(time, 6, false);
  if (!d || !t || date.size() != 6 || time.size() != 6) return std::nullopt;
  std::tm tm{};
  tm.tm_year = 100 + static_cast<int>(*d / 10000);
  tm.tm_mon = static_cast<int>(*d / 100 % 100) - 1;
  tm.tm_mday = static_cast<int>(*d % 100);
  tm.tm_hour = static_cast<int>(*t / 10000);
  tm.tm_min = static_cast<int>(*t / 100 % 100);
  tm.tm_sec = static_cast<int>(*t % 100);
  std::tm check = tm;
  const WallSeconds seconds = timegm(&check);
  if (check.tm_year != tm.tm_year || check.tm_mon != tm.tm_mon || check.tm_mday != tm.tm_mday ||
      check.tm_hour != tm.tm_hour || check.tm_min != tm.tm_min || check.tm_sec != tm.tm_sec) {
    return std::nullopt;
  }
  return seconds;
}

// The date "AAMMDD" of a report's range: 00:00:00 of that day.
std::optional<WallSeconds> ParseDate(std::string_view date) {
  return ParseDateTime(date, "000000");
}

const char kGroupLetters[] = {'A', 'B', 'C'};

}  // namespace

std::string DateField(WallSeconds t) {
  const std::tm tm = Broken(t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday);
  return buffer;
}

std::string TimeField(WallSeconds t) {
  const std::tm tm = Broken(t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

int64_t Totals::bases() const {
  int64_t sum = exempt;
  for (int64_t b : base) sum += b;
  return sum;
}

int64_t Totals::taxes() const {
  int64_t sum = 0;
  for (int64_t t : tax) sum += t;
  return sum;
}

Totals& Totals::operator+=(const Totals& other) {
  exempt += other.exempt;
  for (int g = 0; g < kRateGroups; ++g) {
    base[g] += other.base[g];
    tax[g] += other.tax[g];
  }
  return *this;
}

FiscalPrinter::FiscalPrinter(FiscalState state) : state_(std::move(state)) {}

Totals FiscalPrinter::ReceiptTotals() const {
  Totals totals = state_.receipt.totals;
  for (int g = 0; g < kRateGroups; ++g) {
    totals.tax[g] = Scaled(totals.base[g], state_.rates[g], 10000);
  }
  return totals;
}

// One command being carried out: its fields, what it prints and the answer.
class FiscalPrinter::Run {
 public:
  Run(FiscalPrinter& printer, WallSeconds wall) : p_(printer), s_(printer.state_) {
    now_ = wall + s_.clock_offset;
  }

  Outcome Execute(std::string_view body) {
    if (body.empty()) return Finish(fiscal_bit::kUnknownCommand);
    const char command = body.front();
    body.remove_prefix(1);
    if (!body.empty() && body.front() == kFS) {
      body.remove_prefix(1);
      while (true) {
        const std::size_t fs = body.find(kFS);
        fields_.emplace_back(body.substr(0, fs));
        if (fs == std::string_view::npos) break;
        body.remove_prefix(fs + 1);
      }
    } else if (!body.empty()) {
      raw_ = std::string(body);  // a command whose bytes follow without FS
    }
    return Finish(Dispatch(command));
  }

  Outcome Finish(uint16_t refusal) {
    Outcome& o = outcome_;
    o.carried_out = refusal == 0;
    if (!o.carried_out) {
      o.printed.clear();
      o.work = std::chrono::milliseconds(0);
      o.state_changed = false;
    }
    const Conditions& c = p_.conditions_;
    uint16_t printer = 0;
    if (c.mechanical_error) printer |= printer_bit::kMechanicalError;
    if (c.cover_open) printer |= printer_bit::kCoverOpen;
    if (c.paper_out) printer |= printer_bit::kPaperOut;
    if (c.paper_low) printer |= printer_bit::kPaperLow;
    if (printer &
        (printer_bit::kMechanicalError | printer_bit::kCoverOpen | printer_bit::kPaperOut)) {
      printer |= printer_bit::kError;
    } else {
      printer |= printer_bit::kReady;
    }
    if (s_.slip_active) printer |= printer_bit::kSlipActive;
    if (p_.drawer_opened_ >= 0 && now_ - p_.drawer_opened_ < kDrawerSeconds) {
      printer |= printer_bit::kDrawerOpen;
    }
    uint16_t fiscal = fiscal_bit::kCertified | fiscal_bit::kFiscalized | refusal;
    if (refusal != 0) fiscal |= fiscal_bit::kRefused;
    if (ClosingDue()) fiscal |= fiscal_bit::kClosingDue;
    if (MemoryLeft() <= kAlmostFull) fiscal |= fiscal_bit::kMemoryAlmostFull;
    if (MemoryLeft() <= 0) fiscal |= fiscal_bit::kMemoryFull;
    if (InFiscal()) {
      fiscal |= fiscal_bit::kReceiptOpen;
      if (s_.document == Document::kCreditNote) fiscal |= fiscal_bit::kCreditNote;
      if (s_.receipt.paid > 0) fiscal |= fiscal_bit::kPaymentMade;
    }
    if (s_.document == Document::kNonFiscal) fiscal |= fiscal_bit::kNonFiscalOpen;
    std::vector<std::string> fields = {Hex4(printer), Hex4(fiscal)};
    if (o.carried_out) {
      for (auto& f : reply_) fields.push_back(std::move(f));
    }
    o.fields = std::move(fields);
    return std::move(o);
  }

 private:
  // --- helpers --------------------------------------------------------------------

  bool InFiscal() const {
    return s_.document == Document::kReceipt || s_.document == Document::kCreditNote;
  }
  bool ClosingDue() const { return s_.day.opened != 0 && now_ - s_.day.opened >= kDaySeconds; }
  int MemoryLeft() const { return s_.memory_size - static_cast<int>(s_.closings.size()); }

  // The field with number n (1-based); the empty-field mark reads as empty.
  std::string Field(std::size_t n) const {
    if (n == 0 || n > fields_.size()) return {};
    const std::string& f = fields_[n - 1];
    return f == std::string(1, kDEL) ? std::string() : f;
  }
  bool FieldCount(std::size_t least, std::size_t most) const {
    return fields_.size() >= least && fields_.size() <= most;
  }
  // A trailing field that may be absent, empty or the empty-field mark.
  bool EmptyOrAbsent(std::size_t n) const { return Field(n).empty(); }

  // Whether the mechanism can print on the receipt station (or on the slip).
  uint16_t CannotPrint(Station station = Station::kRoll) const {
    const Conditions& c = p_.conditions_;
    if (c.mechanical_error || c.cover_open) return fiscal_bit::kWrongState;
    if (station == Station::kRoll && c.paper_out) return fiscal_bit::kWrongState;
    return 0;
  }

  void Print(const std::string& line, Station station = Station::kRoll) {
    outcome_.printed.push_back({station, line});
  }
  void Print(const std::vector<std::string>& lines, Station station = Station::kRoll) {
    for (const auto& l : lines) Print(l, station);
  }
  void PrintStyled(std::string_view text) { Print(Render(ReadAttributes(text))); }
  void Changed() { outcome_.state_changed = true; }
  void Reply(std::string field) { reply_.push_back(std::move(field)); }
  void Work(std::size_t lines) {
    outcome_.work = kReportStart + kReportLine * static_cast<int>(lines);
  }

  std::string RateName(int g) const {
    return std::string(1, kGroupLetters[g]) + " " + Percent(s_.rates[g]) + "%";
  }

  // The group of a tax rate in hundredths: -1 exempt, 0 to 2 a programmed rate, -2 none.
  int GroupOf(int64_t rate) const {
    if (rate == 0) return -1;
    for (int g = 0; g < kRateGroups; ++g) {
      if (s_.rates[g] == rate) return g;
    }
    return -2;
  }

  void PrintHeaderLines() {
    for (const auto& [n, text] : s_.header) PrintStyled(text);
  }
  void PrintFooterLines() {
    for (const auto& [n, text] : s_.footer) PrintStyled(text);
  }

  // Base, tax and total lines of a set of totals.
  void PrintTotals(const Totals& t, const char* total_name) {
    if (t.exempt != 0) Print(Columns("EXENTO (E)", Money(t.exempt)));
    for (int g = 0; g < kRateGroups; ++g) {
      if (t.base[g] == 0 && t.tax[g] == 0) continue;
      Print(Columns("BI " + RateName(g), Money(t.base[g])));
      Print(Columns("IVA " + RateName(g), Money(t.tax[g])));
    }
    Print(Columns(total_name, Money(t.total())));
  }

  void PrintDay(const DayTotals& d) {
    Print(Columns("FACTURAS", std::to_string(d.receipts)));
    if (d.first_receipt != 0) {
      Print(Columns("DESDE N.", Number8(d.first_receipt)));
      Print(Columns("HASTA N.", Number8(d.last_receipt)));
    }
    PrintTotals(d.sales, "TOTAL VENTAS");
    Print(Columns("NOTAS DE CREDITO", std::to_string(d.credit_notes)));
    if (d.credit_notes != 0) PrintTotals(d.credits, "TOTAL NOTAS DE CREDITO");
    Print(Columns("DOCUMENTOS CANCELADOS", std::to_string(d.cancelled)));
    Print(Columns("DOCUMENTOS NO FISCALES", std::to_string(d.non_fiscal)));
  }

  void PrintFiscalMark(int number, const char* what) {
    Print(Columns(std::string(what) + " N.", Number8(number)));
    Print(Columns("MF", s_.serial));
    Print(CutMark());
  }

  // --- dispatch ------------------------------------------------------------------

  uint16_t Dispatch(char command) {
    switch (command) {
      case '@':
        return OpenReceipt();
      case 'A':
        return ExtraLine();
      case 'B':
        return Item();
      case 'C':
        return Subtotal();
      case 'D':
        return PaymentCommand();
      case 'E':
        return CloseReceipt();
      case 'H':
        return OpenNonFiscal();
      case 'I':
        return NonFiscalText();
      case 'J':
        return CloseNonFiscal();
      case '9':
        return DailyClosing();
      case ':':
        return ReportByDate();
      case ';':
        return ReportByNumber();
      case 'P':
        return Feed();
      case 'K':
        return Cut();
      case ']':
        return HeaderOrFooter(s_.header);
      case '^':
        return HeaderOrFooter(s_.footer);
      case 'X':
        return SetClock();
      case 'Y':
        return ReadClock();
      case '{':
      case '|':
        return OpenDrawer();
      case '8':
        return Status();
      case 0x05:
        return MechanismStatus();
      case static_cast<char>(0x80):
        return SerialNumber();
      case static_cast<char>(0xA0):
        return Slip(true);
      case static_cast<char>(0xA1):
        return Slip(false);
      case static_cast<char>(0xAA):
        return Cheque();
      case static_cast<char>(0xAB):
        return Endorsement();
      default:
        return fiscal_bit::kUnknownCommand;
    }
  }

  uint16_t NoFields() const { return fields_.empty() && raw_.empty() ? 0 : fiscal_bit::kBadField; }

  // --- fiscal receipt ------------------------------------------------------------

  uint16_t OpenReceipt() {
    if (!FieldCount(8, 9) || !EmptyOrAbsent(8) || !EmptyOrAbsent(9)) return fiscal_bit::kBadField;
    const std::string razon = Field(1), rif = Field(2), ncd = Field(3), machine = Field(4),
                      date = Field(5), time = Field(6), tipo = Field(7);
    const bool credit = tipo == "D";
    if (!tipo.empty() && !credit) return fiscal_bit::kBadField;
    if (credit && ncd.empty()) return fiscal_bit::kBadField;
    if (s_.document != Document::kNone) return fiscal_bit::kWrongState;
    if (MemoryLeft() <= 0) return fiscal_bit::kMemoryFull;
    if (ClosingDue()) return fiscal_bit::kClosingDue;
    if (uint16_t e = CannotPrint()) return e;

    const int number = credit ? ++s_.last_credit_note : ++s_.last_receipt;
    s_.document = credit ? Document::kCreditNote : Document::kReceipt;
    s_.receipt = OpenReceipt_{};
    s_.receipt.number = number;
    if (s_.day.opened == 0) s_.day.opened = now_;
    if (!credit) {
      if (s_.day.first_receipt == 0) s_.day.first_receipt = number;
      s_.day.last_receipt = number;
    }
    Changed();

    PrintHeaderLines();
    Print(Columns("RIF/SERIAL", s_.serial));
    Print(Rule());
    Print(Columns(credit ? "NOTA DE CREDITO" : "FACTURA", "N. " + Number8(number)));
    Print(Printed(now_));
    if (!razon.empty()) PrintStyled("RAZON SOCIAL: " + razon);
    if (!rif.empty()) PrintStyled("RIF/C.I.: " + rif);
    if (credit) {
      PrintStyled("FACTURA AFECTADA: " + ncd);
      if (!machine.empty()) PrintStyled("MAQUINA: " + machine);
      if (!date.empty() || !time.empty()) PrintStyled("DE FECHA: " + date + " " + time);
    }
    Print(Rule());
    Reply(std::to_string(number));
    return 0;
  }
  using OpenReceipt_ = ::fiscal::sim::OpenReceipt;

  bool Selling() const {
    return InFiscal() && (s_.receipt.stage == Stage::kOpen || s_.receipt.stage == Stage::kItems ||
                          s_.receipt.stage == Stage::kSubtotal);
  }

  uint16_t Item() {
    if (fields_.size() != 5) return fiscal_bit::kBadField;
    const std::string des = Field(1);
    const auto quantity = Digits(Field(2), 8, false);
    const auto price = Digits(Field(3), 10, false);
    const auto rate = Digits(Field(4), 4, false);
    const std::string qualifier = Field(5);
    if (!quantity || *quantity == 0 || !price || !rate) return fiscal_bit::kBadField;
    if (qualifier != "M" && qualifier != "m") return fiscal_bit::kBadField;
    const int group = GroupOf(*rate);
    if (group == -2) return fiscal_bit::kBadField;
    if (!Selling()) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;

    const bool subtract = qualifier == "m";
    const int64_t amount = Scaled(*quantity, *price, 1000);
    Totals& t = s_.receipt.totals;
    int64_t& base = group < 0 ? t.exempt : t.base[group];
    const int64_t next = subtract ? base - amount : base + amount;
    if (next < 0) return fiscal_bit::kOutOfRange;
    base = next;  // a refusal below is undone with the rest of the state (Execute)
    if (p_.ReceiptTotals().total() > kMaxAmount) return fiscal_bit::kOutOfRange;
    ++s_.receipt.items;
    s_.receipt.stage = Stage::kItems;
    Changed();

    if (*quantity != 1000) Print(Quantity(*quantity) + " x " + Money(*price));
    Styled styled = ReadAttributes(des);
    std::vector<std::string> lines = Render(styled);
    const std::string tag = group < 0 ? "(E)" : std::string("(") + kGroupLetters[group] + ")";
    const std::string last = lines.back();
    lines.pop_back();
    Print(lines);
    if (subtract) Print("ANULACION");
    Print(Columns(last + " " + tag, Money(subtract ? -amount : amount)));
    Reply(std::to_string(p_.ReceiptTotals().total()));
    return 0;
  }

  uint16_t ExtraLine() {
    if (!FieldCount(1, 2)) return fiscal_bit::kBadField;
    if (fields_.size() == 2 && Field(2) != "S") return fiscal_bit::kBadField;
    const Styled text = ReadAttributes(Field(1));
    if (text.text.size() > 50) return fiscal_bit::kBadField;
    if (!Selling()) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    Print(Render(text));
    return 0;
  }

  // Subtotal fields: 3 total to pay, 4 item lines, 5 exempt, then base, rate and tax of
  // each rate in 6 to 14, 15 paid so far.
  void ReplySubtotal() {
    const Totals t = p_.ReceiptTotals();
    Reply(std::to_string(t.total()));
    Reply(std::to_string(s_.receipt.items));
    Reply(std::to_string(t.exempt));
    for (int g = 0; g < kRateGroups; ++g) {
      Reply(std::to_string(t.base[g]));
      Reply(std::to_string(s_.rates[g]));
      Reply(std::to_string(t.tax[g]));
    }
    Reply(std::to_string(s_.receipt.paid));
  }

  uint16_t Subtotal() {
    if (uint16_t e = NoFields()) return e;
    if (!InFiscal()) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    if (s_.receipt.stage == Stage::kOpen || s_.receipt.stage == Stage::kItems) {
      s_.receipt.stage = Stage::kSubtotal;
      Changed();
    }
    Print(Columns("SUBTOTAL", Money(s_.receipt.totals.bases())));
    ReplySubtotal();
    return 0;
  }

  uint16_t PaymentCommand() {
    if (fields_.size() < 3) return fiscal_bit::kBadField;
    const std::string kind = Field(3);
    if (kind == "T") return Payment();
    if (kind == "D") return PercentDiscount();
    if (kind == "P") return RateDiscount();
    if (kind == "C") return Cancel();
    return fiscal_bit::kBadField;
  }

  void PrintTotalsOnce() {
    if (s_.receipt.totals_printed) return;
    s_.receipt.totals_printed = true;
    Print(Rule());
    PrintTotals(p_.ReceiptTotals(), "TOTAL");
  }

  uint16_t Payment() {
    if (!FieldCount(3, 4) || !EmptyOrAbsent(4)) return fiscal_bit::kBadField;
    const auto amount = Digits(Field(2), 13, false);
    if (!amount || *amount == 0) return fiscal_bit::kBadField;
    if (!InFiscal() || s_.receipt.stage == Stage::kPaid || s_.receipt.items == 0) {
      return fiscal_bit::kWrongState;
    }
    if (s_.receipt.paid + *amount > 2 * kMaxAmount) return fiscal_bit::kOutOfRange;
    if (uint16_t e = CannotPrint()) return e;
    PrintTotalsOnce();
    const std::string name = Field(1).empty() ? "EFECTIVO" : Field(1);
    Print(Columns(name, Money(*amount)));
    Pay(*amount);
    return 0;
  }

  void Pay(int64_t amount) {
    s_.receipt.paid += amount;
    const int64_t total = p_.ReceiptTotals().total();
    s_.receipt.stage = s_.receipt.paid >= total ? Stage::kPaid : Stage::kPayment;
    Changed();
    Reply(std::to_string(std::max<int64_t>(total - s_.receipt.paid, 0)));
    Reply(std::to_string(std::max<int64_t>(s_.receipt.paid - total, 0)));
  }

  bool Discountable() const {
    return InFiscal() && s_.receipt.items > 0 &&
           (s_.receipt.stage == Stage::kItems || s_.receipt.stage == Stage::kSubtotal);
  }

  // A discount (or, for a negative percentage, a surcharge) of `units` 10^-decimals
  // percent on the groups chosen (-1 the exempt sales).
  uint16_t Discount(const std::string& description, int64_t units, int decimals,
                    const std::vector<int>& groups) {
    int64_t scale = 100;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    if (units == 0 || units > scale || units < -scale) return fiscal_bit::kBadField;
    if (!Discountable()) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    Totals& t = s_.receipt.totals;
    const Totals before = t;
    int64_t change = 0;
    for (int g : groups) {
      int64_t& base = g < 0 ? t.exempt : t.base[g];
      const int64_t d = Scaled(base, units, scale);
      base -= d;
      change += d;
    }
    if (change == 0 && before.bases() == 0) return fiscal_bit::kWrongState;
    if (p_.ReceiptTotals().total() > kMaxAmount) return fiscal_bit::kOutOfRange;
    Changed();
    const bool surcharge = units < 0;
    std::string name = description.empty() ? (surcharge ? "RECARGO" : "DESCUENTO") : description;
    const int64_t shown = (surcharge ? -units : units) / (scale / 10000);
    Print(Columns(name + " " + Percent(shown) + "%", Money(-change)));
    Reply(std::to_string(p_.ReceiptTotals().total()));
    return 0;
  }

  uint16_t PercentDiscount() {
    if (fields_.size() != 3) return fiscal_bit::kBadField;
    const auto units = Digits(Field(2), 12, true);
    if (!units) return fiscal_bit::kBadField;
    return Discount(Field(1), *units, 8, {-1, 0, 1, 2});
  }

  uint16_t RateDiscount() {
    if (fields_.size() != 4) return fiscal_bit::kBadField;
    const auto units = DecimalText(Field(2), 8);
    const auto rate = Field(4).empty() ? std::optional<int64_t>(0) : DecimalText(Field(4), 2);
    if (!units || !rate) return fiscal_bit::kBadField;
    const int group = GroupOf(*rate);
    if (group == -2) return fiscal_bit::kBadField;
    return Discount(Field(1), *units, 8, {group});
  }

  uint16_t Cancel() {
    if (!FieldCount(3, 4) || !EmptyOrAbsent(4)) return fiscal_bit::kBadField;
    if (!InFiscal()) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    const int number = s_.receipt.number;
    const bool credit = s_.document == Document::kCreditNote;
    ++s_.day.cancelled;
    s_.document = Document::kNone;
    s_.receipt = OpenReceipt_{};
    Changed();
    Print(Rule());
    Print(Centred("*** DOCUMENTO CANCELADO ***"));
    PrintFiscalMark(number, credit ? "NOTA DE CREDITO" : "FACTURA");
    Reply(std::to_string(number));
    return 0;
  }

  uint16_t CloseReceipt() {
    if (fields_.size() > 1) return fiscal_bit::kBadField;
    const bool automatic = fields_.size() == 1;
    if (automatic && Field(1) != "A") return fiscal_bit::kBadField;
    if (!InFiscal()) return fiscal_bit::kWrongState;
    if (automatic ? s_.receipt.items == 0 : s_.receipt.stage != Stage::kPaid) {
      return s_.receipt.items == 0 ? fiscal_bit::kWrongState : fiscal_bit::kNotPaid;
    }
    if (uint16_t e = CannotPrint()) return e;
    const Totals totals = p_.ReceiptTotals();
    if (automatic && s_.receipt.paid < totals.total()) {
      PrintTotalsOnce();
      const int64_t due = totals.total() - s_.receipt.paid;
      Print(Columns("EFECTIVO", Money(due)));
      s_.receipt.paid += due;
    }
    PrintTotalsOnce();
    const int64_t change = s_.receipt.paid - totals.total();
    if (change > 0) Print(Columns("CAMBIO", Money(change)));
    Print(Rule());
    PrintFooterLines();
    const bool credit = s_.document == Document::kCreditNote;
    const int number = s_.receipt.number;
    PrintFiscalMark(number, credit ? "NOTA DE CREDITO" : "FACTURA");
    if (credit) {
      ++s_.day.credit_notes;
      s_.day.credits += totals;
    } else {
      ++s_.day.receipts;
      s_.day.sales += totals;
    }
    s_.document = Document::kNone;
    s_.receipt = OpenReceipt_{};
    Changed();
    Reply(std::to_string(number));
    Reply(std::to_string(totals.total()));
    return 0;
  }

  // --- non-fiscal documents --------------------------------------------------------

  uint16_t OpenNonFiscal() {
    if (uint16_t e = NoFields()) return e;
    if (s_.document != Document::kNone) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    s_.document = Document::kNonFiscal;
    const int number = ++s_.last_non_fiscal;
    ++s_.day.non_fiscal;
    Changed();
    PrintHeaderLines();
    Print(Centred("NO FISCAL"));
    Print(Printed(now_));
    Print(Rule());
    Reply(std::to_string(number));
    return 0;
  }

  uint16_t NonFiscalText() {
    if (fields_.size() > 1 || !raw_.empty()) return fiscal_bit::kBadField;
    if (s_.document != Document::kNonFiscal) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    PrintStyled(Field(1));
    return 0;
  }

  uint16_t CloseNonFiscal() {
    if (uint16_t e = NoFields()) return e;
    if (s_.document != Document::kNonFiscal) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    s_.document = Document::kNone;
    Changed();
    Print(Rule());
    Print(Centred("NO FISCAL"));
    Print(Columns("DOCUMENTO NO FISCAL N.", Number8(s_.last_non_fiscal)));
    Print(CutMark());
    Reply(std::to_string(s_.last_non_fiscal));
    return 0;
  }

  // --- closings and the fiscal memory ----------------------------------------------

  uint16_t DailyClosing() {
    const std::string kind = Field(1), second = Field(2);
    const bool x = kind == "X", z = kind == "Z";
    if (!FieldCount(1, 2) || (!x && !z)) return fiscal_bit::kBadField;
    if (x && second != "P" && second != "T") return fiscal_bit::kBadField;
    if (z && fields_.size() == 2 && second != "T") return fiscal_bit::kBadField;
    if (s_.document != Document::kNone) return fiscal_bit::kWrongState;
    if (z && MemoryLeft() <= 0) return fiscal_bit::kMemoryFull;
    if (uint16_t e = CannotPrint()) return e;

    const int number = static_cast<int>(s_.closings.size()) + 1;
    PrintHeaderLines();
    Print(Centred(x ? "REPORTE X" : "REPORTE Z"));
    Print(Printed(now_));
    Print(Columns(x ? "CIERRE EN CURSO N." : "CIERRE DIARIO N.", Number4(number)));
    Print(Rule());
    PrintDay(s_.day);
    Print(Rule());
    Print(Columns("MF", s_.serial));
    Print(CutMark());
    const DayTotals day = s_.day;
    if (z) {
      s_.closings.push_back({number, now_, s_.rates, s_.day});
      s_.day = DayTotals{};
      Changed();
    }
    Work(outcome_.printed.size());
    Reply(std::to_string(number));
    Reply(std::to_string(day.receipts));
    Reply(std::to_string(day.last_receipt));
    Reply(std::to_string(day.sales.total()));
    return 0;
  }

  void PrintClosing(const Closing& c) {
    Print(Columns("CIERRE N. " + Number4(c.number), PrintedDate(c.time)));
    Print(Columns("  FACTURAS " + std::to_string(c.day.receipts), Money(c.day.sales.total())));
  }

  void PrintRange(const std::vector<const Closing*>& found, bool global) {
    if (found.empty()) Print(Centred("SIN CIERRES EN EL RANGO"));
    if (global) {
      DayTotals sum;
      for (const Closing* c : found) {
        sum.receipts += c->day.receipts;
        sum.credit_notes += c->day.credit_notes;
        sum.cancelled += c->day.cancelled;
        sum.non_fiscal += c->day.non_fiscal;
        sum.sales += c->day.sales;
        sum.credits += c->day.credits;
      }
      Print(Columns("CIERRES", std::to_string(found.size())));
      PrintDay(sum);
    } else {
      for (const Closing* c : found) PrintClosing(*c);
    }
    Print(Rule());
    Print(Columns("MF", s_.serial));
    Print(CutMark());
    Work(outcome_.printed.size());
  }

  uint16_t ReportByDate() {
    if (fields_.size() != 3) return fiscal_bit::kBadField;
    const auto from = ParseDate(Field(1));
    const auto to = ParseDate(Field(2));
    const std::string kind = Field(3);
    if (!from || !to || *from > *to) return fiscal_bit::kBadField;
    if (!kind.empty() && kind != "I" && kind != "G") return fiscal_bit::kBadField;
    if (s_.document != Document::kNone) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    std::vector<const Closing*> found;
    for (const Closing& c : s_.closings) {
      if (c.time >= *from && c.time < *to + kDaySeconds) found.push_back(&c);
    }
    Print(Centred("REPORTE DE MEMORIA FISCAL"));
    Print(Columns("DESDE " + PrintedDate(*from), "HASTA " + PrintedDate(*to)));
    Print(Rule());
    PrintRange(found, kind == "G");
    Reply(std::to_string(found.size()));
    return 0;
  }

  uint16_t ReportByNumber() {
    if (!FieldCount(2, 3)) return fiscal_bit::kBadField;
    const auto from = Digits(Field(1), 6, false);
    const auto to = Digits(Field(2), 6, false);
    if (!from || !to || *from < 1 || *from > *to) return fiscal_bit::kBadField;
    if (fields_.size() == 3) {
      if (Field(3) != "C" || *from != *to) return fiscal_bit::kBadField;
      return ClosingData(static_cast<int>(*from));
    }
    if (s_.document != Document::kNone) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    std::vector<const Closing*> found;
    for (const Closing& c : s_.closings) {
      if (c.number >= *from && c.number <= *to) found.push_back(&c);
    }
    Print(Centred("REPORTE DE MEMORIA FISCAL"));
    Print(Columns("DESDE CIERRE " + Number4(static_cast<int>(*from)),
                  "HASTA " + Number4(static_cast<int>(*to))));
    Print(Rule());
    PrintRange(found, false);
    Reply(std::to_string(found.size()));
    return 0;
  }

  // The data of one closing, without printing: 3 number, 4 date, 5 time, 6 receipts,
  // 7 last receipt, 8 exempt, 9 to 14 base and tax of each rate, 15 total.
  uint16_t ClosingData(int number) {
    if (number > static_cast<int>(s_.closings.size())) return fiscal_bit::kBadField;
    const Closing& c = s_.closings[number - 1];
    Reply(std::to_string(c.number));
    Reply(DateField(c.time));
    Reply(TimeField(c.time));
    Reply(std::to_string(c.day.receipts));
    Reply(std::to_string(c.day.last_receipt));
    Reply(std::to_string(c.day.sales.exempt));
    for (int g = 0; g < kRateGroups; ++g) {
      Reply(std::to_string(c.day.sales.base[g]));
      Reply(std::to_string(c.day.sales.tax[g]));
    }
    Reply(std::to_string(c.day.sales.total()));
    return 0;
  }

  // --- housekeeping ----------------------------------------------------------------

  uint16_t Feed() {
    if (uint16_t e = NoFields()) return e;
    if (uint16_t e = CannotPrint()) return e;
    Print("");
    return 0;
  }

  uint16_t Cut() {
    if (uint16_t e = NoFields()) return e;
    if (s_.document != Document::kNone) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    Print(CutMark());
    return 0;
  }

  uint16_t HeaderOrFooter(std::map<int, std::string>& lines) {
    if (fields_.size() != 2) return fiscal_bit::kBadField;
    const auto n = Digits(Field(1), 2, false);
    if (!n || *n < 1 || *n > kHeaderLines) return fiscal_bit::kBadField;
    const std::string& raw = fields_[1];
    const Styled styled = ReadAttributes(raw);
    if (Width(styled) > kPaperWidth) return fiscal_bit::kBadField;
    if (s_.document != Document::kNone) return fiscal_bit::kWrongState;
    const int line = static_cast<int>(*n);
    if (raw.empty()) {
      lines.erase(line);  // an empty field removes the line
    } else {
      // The empty-field mark programs an empty line.
      std::string text = raw;
      text.erase(std::remove(text.begin(), text.end(), kDEL), text.end());
      lines[line] = text;
    }
    Changed();
    return 0;
  }

  uint16_t SetClock() {
    if (fields_.size() != 2) return fiscal_bit::kBadField;
    const auto t = ParseDateTime(Field(1), Field(2));
    if (!t) return fiscal_bit::kBadField;
    if (s_.document != Document::kNone) return fiscal_bit::kWrongState;
    // The fiscal memory runs forward: no date before the last closing.
    if (!s_.closings.empty() && *t < s_.closings.back().time) return fiscal_bit::kOutOfRange;
    s_.clock_offset += *t - now_;
    now_ = *t;
    Changed();
    Reply(DateField(now_));
    Reply(TimeField(now_));
    return 0;
  }

  uint16_t ReadClock() {
    if (uint16_t e = NoFields()) return e;
    Reply(DateField(now_));
    Reply(TimeField(now_));
    return 0;
  }

  uint16_t OpenDrawer() {
    if (uint16_t e = NoFields()) return e;
    p_.drawer_opened_ = now_;
    return 0;
  }

  uint16_t SerialNumber() {
    if (uint16_t e = NoFields()) return e;
    Reply(s_.serial);
    return 0;
  }

  // 3 last receipt, 4 last credit note, 5 last non-fiscal document, 6 last closing,
  // 7 receipts of the day, 8 document open (0 none, 1 receipt, 2 credit note,
  // 3 non-fiscal), 9 its number, 10 amount to pay, 11 paid, 12 date, 13 time, 14 serial.
  uint16_t Status() {
    if (fields_.size() != 1 || (!Field(1).empty() && Field(1) != "N")) {
      return fiscal_bit::kBadField;
    }
    Reply(std::to_string(s_.last_receipt));
    Reply(std::to_string(s_.last_credit_note));
    Reply(std::to_string(s_.last_non_fiscal));
    Reply(std::to_string(s_.closings.size()));
    Reply(std::to_string(s_.day.receipts));
    Reply(std::to_string(static_cast<int>(s_.document)));
    const bool fiscal = InFiscal();
    Reply(std::to_string(fiscal                                ? s_.receipt.number
                         : s_.document == Document::kNonFiscal ? s_.last_non_fiscal
                                                               : 0));
    Reply(std::to_string(fiscal ? p_.ReceiptTotals().total() : 0));
    Reply(std::to_string(fiscal ? s_.receipt.paid : 0));
    Reply(DateField(now_));
    Reply(TimeField(now_));
    Reply(s_.serial);
    return 0;
  }

  // 3 paper (0 enough, 1 low, 2 out), 4 cover open, 5 mechanical error, 6 slip station
  // active, 7 drawer open (each 0 or 1).
  uint16_t MechanismStatus() {
    if (raw_ != "\x07" || !fields_.empty()) return fiscal_bit::kBadField;
    const Conditions& c = p_.conditions_;
    Reply(c.paper_out ? "2" : c.paper_low ? "1" : "0");
    Reply(c.cover_open ? "1" : "0");
    Reply(c.mechanical_error ? "1" : "0");
    Reply(s_.slip_active ? "1" : "0");
    Reply(p_.drawer_opened_ >= 0 && now_ - p_.drawer_opened_ < kDrawerSeconds ? "1" : "0");
    return 0;
  }

  // --- slip station ----------------------------------------------------------------

  uint16_t Slip(bool on) {
    if (uint16_t e = NoFields()) return e;
    if (s_.slip_active != on) {
      s_.slip_active = on;
      Changed();
    }
    return 0;
  }

  uint16_t SlipForm(std::size_t texts) {
    if (!FieldCount(texts, texts + 1) || !EmptyOrAbsent(texts + 1)) return fiscal_bit::kBadField;
    if (!s_.slip_active) return fiscal_bit::kWrongState;
    return CannotPrint(Station::kSlip);
  }

  uint16_t Cheque() {
    if (uint16_t e = SlipForm(3)) return e;
    // The amount as a person writes it: the last separator followed by one or two
    // digits is the decimal one, any other separator groups thousands.
    std::string amount = Field(1);
    const std::size_t last = amount.find_last_of(",.");
    std::string digits;
    for (std::size_t i = 0; i < amount.size(); ++i) {
      if (i == last && amount.size() - last - 1 <= 2) {
        digits += ',';
      } else if (amount[i] != ',' && amount[i] != '.') {
        digits += amount[i];
      }
    }
    const auto cents = DecimalText(digits, 2);
    if (!cents || *cents <= 0 || Field(2).empty()) return fiscal_bit::kBadField;
    const Station slip = Station::kSlip;
    Print(Columns("CHEQUE", "Bs " + Money(*cents)), slip);
    Print(Render(ReadAttributes("PAGUESE A LA ORDEN DE: " + Field(2))), slip);
    Print(Render(ReadAttributes("LA CANTIDAD DE: " + AmountInWords(*cents))), slip);
    Print(Render(ReadAttributes("FECHA: " + Field(3))), slip);
    Print(CutMark(), slip);
    return 0;
  }

  uint16_t Endorsement() {
    if (uint16_t e = SlipForm(3)) return e;
    const Station slip = Station::kSlip;
    Print(Centred("ENDOSO"), slip);
    Print(Render(ReadAttributes("A FAVOR DE: " + Field(1))), slip);
    Print(Render(ReadAttributes("C.I.: " + Field(2))), slip);
    Print(Render(ReadAttributes("TELEFONO: " + Field(3))), slip);
    Print(Columns(PrintedDate(now_), s_.serial), slip);
    Print(CutMark(), slip);
    return 0;
  }

  FiscalPrinter& p_;
  FiscalState& s_;
  WallSeconds now_ = 0;
  std::vector<std::string> fields_;
  std::string raw_;
  std::vector<std::string> reply_;
  Outcome outcome_;
};

Outcome FiscalPrinter::Execute(std::string_view body, WallSeconds now) {
  // A refused command leaves the state as it was.
  const FiscalState before = state_;
  Run run(*this, now);
  Outcome outcome = run.Execute(body);
  if (!outcome.carried_out) state_ = before;
  return outcome;
}

Outcome FiscalPrinter::BadFrame(WallSeconds now) {
  Run run(*this, now);
  return run.Finish(fiscal_bit::kBadFrame);
}

}  // namespace fiscal::sim
