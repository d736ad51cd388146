/*
 * Carries out one command at a time on the fiscal state. Execute keeps a copy of the state, lets a
 * Run dispatch on the command byte, and puts the copy back after a refusal, so a handler may
 * change the state before its last check. A handler returns 0 or a refusal bit; it usually checks
 * the fields, then the document, then the paper, and only then changes, prints and replies. Finish
 * turns the result into the outcome, with two status fields in front of the handler's own.
 */
#include "sim/fiscal_printer.h"

#include <algorithm>
#include <optional>

#include "base/scaled_amount.h"
#include "link/frame.h"
#include "sim/documents.h"
#include "sim/fiscal_rules.h"

namespace fiscal::sim {

namespace {

// Printing speed of reports and closings (they answer only when printed).
constexpr std::chrono::milliseconds kReportStart{300};
constexpr std::chrono::milliseconds kReportLine{25};

}  // namespace

FiscalPrinter::FiscalPrinter(FiscalState state) : state_(std::move(state)) {}

Totals FiscalPrinter::ReceiptTotals() const {
  // The sim:: prefix is needed: unqualified, the name would find this member, which takes no
  // argument.
  return sim::ReceiptTotals(state_);
}

// One command being carried out: its fields, what it prints and the answer.
class FiscalPrinter::Run {
 public:
  Run(FiscalPrinter& printer, WallSeconds wall) : p_(printer), s_(printer.state_) {
    // The host's clock is never set; the printer's time is that clock plus an offset kept in the
    // state. Handlers use now_ and not `wall`.
    now_ = wall + s_.clock_offset;
  }

  Outcome Execute(std::string_view body) {
    const std::optional<CommandBody> read = ReadBody(body);
    // An empty body has no command byte to dispatch on, so it is refused like an unknown command.
    if (!read) return Finish(fiscal_bit::kUnknownCommand);
    b_ = *read;
    return Finish(Dispatch(b_.command));
  }

  Outcome Finish(uint16_t refusal) {
    Outcome& o = outcome_;
    o.carried_out = refusal == 0;
    if (!o.carried_out) {
      // A refused command must leave no trace: what a handler had queued for the paper, its
      // working time and the request to save are all dropped here.
      o.printed.clear();
      o.work = std::chrono::milliseconds(0);
      o.state_changed = false;
    }
    const uint16_t printer =
        PrinterStatus(p_.conditions_, s_.slip_active, DrawerOpen(p_.drawer_opened_, now_));
    std::vector<std::string> fields = {StatusField(printer),
                                       StatusField(FiscalStatus(s_, now_, refusal))};
    // Reply fields follow the two status fields, which is why the handlers' field lists start at
    // number 3. A refusal answers with the status fields alone.
    if (o.carried_out) {
      for (auto& f : reply_) fields.push_back(std::move(f));
    }
    o.fields = std::move(fields);
    // The outcome is moved out, so a Run can be finished only once.
    return std::move(o);
  }

 private:
  // --- helpers --------------------------------------------------------------------

  std::string Field(std::size_t n) const { return b_.Field(n); }
  // Bare() also looks at bytes that follow the command without FS, so these are refused as well.
  uint16_t NoFields() const { return b_.Bare() ? 0 : fiscal_bit::kBadField; }
  uint16_t CannotPrint(Station station = Station::kRoll) const {
    return sim::CannotPrint(p_.conditions_, station);
  }

  void Print(const Lines& lines, Station station = Station::kRoll) {
    for (const auto& l : lines) outcome_.printed.push_back({station, l});
  }
  // FiscalHost saves only when this flag is set. A handler that alters s_ without calling it
  // leaves the state file behind the memory.
  void Changed() { outcome_.state_changed = true; }
  void Reply(std::string field) { reply_.push_back(std::move(field)); }
  void Work(std::size_t lines) {
    // Call this after the last Print, since the time depends on the line count: 10 lines give 300
    // + 10 x 25 = 550 ms.
    outcome_.work = kReportStart + kReportLine * static_cast<int>(lines);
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
      // Where char is signed, this command byte is negative, and a plain 0x80 (128) would never
      // match it. The cast gives label and value the same sign.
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

  // --- fiscal receipt ------------------------------------------------------------

  uint16_t OpenReceipt() {
    // Fields 8 and 9 carry nothing: the eighth must be present but empty, the ninth may be
    // missing.
    if (!b_.FieldCount(8, 9) || !b_.EmptyOrAbsent(8) || !b_.EmptyOrAbsent(9)) {
      return fiscal_bit::kBadField;
    }
    ReceiptHead head;
    head.razon = Field(1);
    head.rif = Field(2);
    head.ncd = Field(3);
    head.machine = Field(4);
    head.date = Field(5);
    head.time = Field(6);
    const std::string tipo = Field(7);
    head.credit = tipo == "D";
    // The type is either empty, for a receipt, or "D", for a credit note. Other texts are refused
    // rather than taken as a receipt.
    if (!tipo.empty() && !head.credit) return fiscal_bit::kBadField;
    if (head.credit && head.ncd.empty()) return fiscal_bit::kBadField;
    if (s_.document != Document::kNone) return fiscal_bit::kWrongState;
    if (MemoryLeft(s_) <= 0) return fiscal_bit::kMemoryFull;
    if (!NumbersLeft(s_, head.credit)) return fiscal_bit::kOutOfRange;
    if (ClosingDue(s_, now_)) return fiscal_bit::kClosingDue;
    if (uint16_t e = CannotPrint()) return e;

    // The number is taken only after all checks have passed, and before the head is built, because
    // the head prints it.
    head.number = StartReceipt(s_, head.credit, now_);
    Changed();
    Print(ReceiptHeadLines(s_, head, now_));
    Reply(std::to_string(head.number));
    return 0;
  }

  uint16_t Item() {
    if (b_.fields.size() != 5) return fiscal_bit::kBadField;
    const std::string des = Field(1);
    const auto quantity = Digits(Field(2), 8, false);
    const auto price = Digits(Field(3), 10, false);
    const auto rate = Digits(Field(4), 4, false);
    const std::string qualifier = Field(5);
    // A price of zero is accepted, a quantity of zero is not.
    if (!quantity || *quantity == 0 || !price || !rate) return fiscal_bit::kBadField;
    if (qualifier != "M" && qualifier != "m") return fiscal_bit::kBadField;
    // The host sends a rate, not a group. A rate that matches no group is refused, so an item
    // cannot fall silently into a wrong one.
    const int group = GroupOf(s_, *rate);
    if (group == kNoGroup) return fiscal_bit::kBadField;
    if (!Selling(s_)) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;

    const bool subtract = qualifier == "m";
    // Thousandths times cents, brought back to cents: 1500 x 200 / 1000 = 300. With at most 8 and
    // 10 digits the product stays below 10^18, within int64_t.
    const int64_t amount = ScaledHalfAwayFromZero(*quantity, *price, 1000);
    Totals& t = s_.receipt.totals;
    int64_t& base = group == kExemptGroup ? t.exempt : t.base[group];
    const int64_t next = subtract ? base - amount : base + amount;
    // A sale taken back is checked only against what its group holds, not against an earlier item
    // with the same description.
    if (next < 0) return fiscal_bit::kOutOfRange;
    base = next;  // a refusal below is undone with the rest of the state (Execute)
    // The limit applies to the total of the receipt with the new base in it, so the base has to be
    // stored before this test.
    if (sim::ReceiptTotals(s_).total() > kMaxAmount) return fiscal_bit::kOutOfRange;
    if (s_.receipt.items >= kMaxCount) return fiscal_bit::kOutOfRange;
    // A sale taken back counts as an item line too; it does not lower the count.
    ++s_.receipt.items;
    s_.receipt.stage = Stage::kItems;
    Changed();

    Print(ItemLines(des, *quantity, *price, amount, group, subtract));
    Reply(std::to_string(sim::ReceiptTotals(s_).total()));
    return 0;
  }

  uint16_t ExtraLine() {
    if (!b_.FieldCount(1, 2)) return fiscal_bit::kBadField;
    if (b_.fields.size() == 2 && Field(2) != "S") return fiscal_bit::kBadField;
    const Styled text = ReadAttributes(Field(1));
    // The limit is applied to the text that ReadAttributes returns, not to the field as received.
    if (text.text.size() > 50) return fiscal_bit::kBadField;
    if (!Selling(s_)) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    Print(Render(text));
    return 0;
  }

  // Subtotal fields: 3 total to pay, 4 item lines, 5 exempt, then base, rate and tax of
  // each rate in 6 to 14, 15 paid so far.
  void ReplySubtotal() {
    const Totals t = sim::ReceiptTotals(s_);
    Reply(std::to_string(t.total()));
    Reply(std::to_string(s_.receipt.items));
    Reply(std::to_string(t.exempt));
    // Three fields per group, in group order: 6 to 8 for the first, 9 to 11 for the second, 12 to
    // 14 for the third.
    for (int g = 0; g < kRateGroups; ++g) {
      Reply(std::to_string(t.base[g]));
      Reply(std::to_string(s_.rates[g]));
      Reply(std::to_string(t.tax[g]));
    }
    Reply(std::to_string(s_.receipt.paid));
  }

  uint16_t Subtotal() {
    if (uint16_t e = NoFields()) return e;
    if (!InFiscal(s_)) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    // The stage only moves forward here. A subtotal asked for at a later stage prints and answers
    // but does not set the receipt back, and a repeated one causes no save.
    if (s_.receipt.stage == Stage::kOpen || s_.receipt.stage == Stage::kItems) {
      s_.receipt.stage = Stage::kSubtotal;
      Changed();
    }
    Print(SubtotalLines(s_.receipt.totals));
    ReplySubtotal();
    return 0;
  }

  uint16_t PaymentCommand() {
    // The third field selects the operation, so it must exist before anything else is read. Each
    // handler then checks its own exact field count.
    if (b_.fields.size() < 3) return fiscal_bit::kBadField;
    const std::string kind = Field(3);
    if (kind == "T") return Payment();
    if (kind == "D") return PercentDiscount();
    if (kind == "P") return RateDiscount();
    if (kind == "C") return Cancel();
    return fiscal_bit::kBadField;
  }

  void PrintTotalsOnce() {
    // The flag is part of the receipt's state, so several partial payments print the totals once.
    // Callers must call Changed() themselves, as this does not.
    if (s_.receipt.totals_printed) return;
    s_.receipt.totals_printed = true;
    Print({Rule()});
    Print(TotalsLines(sim::ReceiptTotals(s_), s_.rates, "TOTAL"));
  }

  uint16_t Payment() {
    if (!b_.FieldCount(3, 4) || !b_.EmptyOrAbsent(4)) return fiscal_bit::kBadField;
    const auto amount = Digits(Field(2), 13, false);
    if (!amount || *amount == 0) return fiscal_bit::kBadField;
    // A receipt without items cannot be paid, and one already paid in full takes no further
    // payment.
    if (!InFiscal(s_) || s_.receipt.stage == Stage::kPaid || s_.receipt.items == 0) {
      return fiscal_bit::kWrongState;
    }
    // Overpaying is allowed, as the surplus becomes change, but the sum of payments has a ceiling
    // of twice the largest receipt.
    if (s_.receipt.paid + *amount > 2 * kMaxAmount) return fiscal_bit::kOutOfRange;
    if (uint16_t e = CannotPrint()) return e;
    PrintTotalsOnce();
    Print(PaymentLines(Field(1), *amount));
    Pay(s_, *amount);
    Changed();
    const int64_t total = sim::ReceiptTotals(s_).total();
    // First what is still due, then the change; at least one of them is 0. For a total of 1000,
    // 600 paid gives 400 and 0, and 1200 paid gives 0 and 200.
    Reply(std::to_string(std::max<int64_t>(total - s_.receipt.paid, 0)));
    Reply(std::to_string(std::max<int64_t>(s_.receipt.paid - total, 0)));
    return 0;
  }

  // A discount (or, for a negative percentage, a surcharge) of `units` 10^-decimals
  // percent on the groups chosen (kExemptGroup the exempt sales).
  uint16_t Discount(const std::string& description, int64_t units, int decimals,
                    const std::vector<int>& groups) {
    // `scale` ends as the number of units that makes 100 percent: with 8 decimals it is 10^10, so
    // 10 percent is 10^9 units. More than 100 percent either way is refused.
    int64_t scale = 100;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    if (units == 0 || units > scale || units < -scale) return fiscal_bit::kBadField;
    if (!Discountable(s_)) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    Totals& t = s_.receipt.totals;
    const Totals before = t;
    int64_t change = 0;
    for (int g : groups) {
      int64_t& base = g == kExemptGroup ? t.exempt : t.base[g];
      // Each group is rounded by itself and `change` sums the rounded parts, so the printed amount
      // equals what really left the bases. Negative units give a negative `d`, which raises the
      // base.
      const int64_t d = ScaledHalfAwayFromZero(base, units, scale);
      base -= d;
      change += d;
    }
    // With no base at all there is nothing to discount. A change of 0 on a receipt that has bases
    // is let through, for example when the chosen group is empty.
    if (change == 0 && before.bases() == 0) return fiscal_bit::kWrongState;
    // A surcharge can push the total over the limit; Execute then restores the bases changed
    // above.
    if (sim::ReceiptTotals(s_).total() > kMaxAmount) return fiscal_bit::kOutOfRange;
    Changed();
    const bool surcharge = units < 0;
    // Brings units to hundredths of a percent for printing: 10^9 / 10^6 = 1000, that is 10
    // percent, and finer decimals are cut off. `decimals` must be at least 2, or the divisor
    // becomes 0.
    const int64_t shown = (surcharge ? -units : units) / (scale / 10000);
    Print(DiscountLines(description, shown, surcharge, change));
    Reply(std::to_string(sim::ReceiptTotals(s_).total()));
    return 0;
  }

  uint16_t PercentDiscount() {
    if (b_.fields.size() != 3) return fiscal_bit::kBadField;
    // The percentage is a plain integer with eight implied decimals, so "1000000000" means 10
    // percent.
    const auto units = Digits(Field(2), 12, true);
    if (!units) return fiscal_bit::kBadField;
    return Discount(Field(1), *units, 8, {kExemptGroup, 0, 1, 2});
  }

  uint16_t RateDiscount() {
    if (b_.fields.size() != 4) return fiscal_bit::kBadField;
    // Unlike PercentDiscount, this form takes the percentage as typed, with a separator: "10" and
    // "10,0" both give 10^9 units.
    const auto units = DecimalText(Field(2), 8);
    // Two decimals bring the rate to the same units as in Item: "16" gives 1600. An empty rate is
    // looked up as 0.
    const auto rate = Field(4).empty() ? std::optional<int64_t>(0) : DecimalText(Field(4), 2);
    if (!units || !rate) return fiscal_bit::kBadField;
    const int group = GroupOf(s_, *rate);
    if (group == kNoGroup) return fiscal_bit::kBadField;
    return Discount(Field(1), *units, 8, {group});
  }

  uint16_t Cancel() {
    if (!b_.FieldCount(3, 4) || !b_.EmptyOrAbsent(4)) return fiscal_bit::kBadField;
    if (!InFiscal(s_)) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    // Number and kind are read before CancelReceipt changes the state, since the printed lines and
    // the reply still need them.
    const int number = s_.receipt.number;
    const bool credit = s_.document == Document::kCreditNote;
    CancelReceipt(s_);
    Changed();
    Print(CancelledLines(s_, number, credit));
    Reply(std::to_string(number));
    return 0;
  }

  uint16_t CloseReceipt() {
    if (b_.fields.size() > 1) return fiscal_bit::kBadField;
    const bool automatic = b_.fields.size() == 1;
    if (automatic && Field(1) != "A") return fiscal_bit::kBadField;
    if (!InFiscal(s_)) return fiscal_bit::kWrongState;
    // With "A" the receipt only needs an item; without it, it must be paid in full. A receipt with
    // no items gives kWrongState in both cases, so kNotPaid tells the host that a payment is
    // missing.
    if (automatic ? s_.receipt.items == 0 : s_.receipt.stage != Stage::kPaid) {
      return s_.receipt.items == 0 ? fiscal_bit::kWrongState : fiscal_bit::kNotPaid;
    }
    if (uint16_t e = CannotPrint()) return e;
    // Taken once and used for the paper, the day's figures and the reply, so the three agree.
    const Totals totals = sim::ReceiptTotals(s_);
    if (automatic && s_.receipt.paid < totals.total()) {
      // What is left to pay is paid in cash.
      PrintTotalsOnce();
      // With a total of 1000 and 400 paid, a line of 600 is printed and `paid` becomes 1000, which
      // leaves no change below.
      const int64_t due = totals.total() - s_.receipt.paid;
      Print(PaymentLines("", due));
      s_.receipt.paid += due;
    }
    // Needed when "A" closes a receipt with nothing due and no payment made, such as one with a
    // total of 0. Otherwise the flag makes it do nothing.
    PrintTotalsOnce();
    Print(ChangeLines(s_.receipt.paid - totals.total()));
    const bool credit = s_.document == Document::kCreditNote;
    const int number = s_.receipt.number;
    // The foot and its values are taken before FinishReceipt, which works on the same state.
    Print(ReceiptFootLines(s_, number, credit));
    FinishReceipt(s_, totals);
    Changed();
    Reply(std::to_string(number));
    Reply(std::to_string(totals.total()));
    return 0;
  }

  // --- non-fiscal documents --------------------------------------------------------

  uint16_t OpenNonFiscal() {
    if (uint16_t e = NoFields()) return e;
    if (s_.document != Document::kNone) return fiscal_bit::kWrongState;
    if (s_.last_non_fiscal >= kMaxCount) return fiscal_bit::kOutOfRange;  // numbers used up
    if (uint16_t e = CannotPrint()) return e;
    s_.document = Document::kNonFiscal;
    // The number is used up on opening, not on closing.
    const int number = ++s_.last_non_fiscal;
    CountUp(s_.day.non_fiscal);
    Changed();
    Print(NonFiscalHeadLines(s_, now_));
    Reply(std::to_string(number));
    return 0;
  }

  uint16_t NonFiscalText() {
    // No field at all is accepted and prints as an empty text.
    if (b_.fields.size() > 1 || !b_.raw.empty()) return fiscal_bit::kBadField;
    if (s_.document != Document::kNonFiscal) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    Print(StyledText(Field(1)));
    return 0;
  }

  uint16_t CloseNonFiscal() {
    if (uint16_t e = NoFields()) return e;
    if (s_.document != Document::kNonFiscal) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    s_.document = Document::kNone;
    Changed();
    // No other non-fiscal document can open while this one is open, so the last number is still
    // its own.
    Print(NonFiscalFootLines(s_.last_non_fiscal));
    Reply(std::to_string(s_.last_non_fiscal));
    return 0;
  }

  // --- closings and the fiscal memory ----------------------------------------------

  uint16_t DailyClosing() {
    const std::string kind = Field(1), second = Field(2);
    const bool x = kind == "X", z = kind == "Z";
    if (!b_.FieldCount(1, 2) || (!x && !z)) return fiscal_bit::kBadField;
    // An X report must name its second field, while a Z closing may leave it out.
    if (x && second != "P" && second != "T") return fiscal_bit::kBadField;
    if (z && b_.fields.size() == 2 && second != "T") return fiscal_bit::kBadField;
    if (s_.document != Document::kNone) return fiscal_bit::kWrongState;
    // Only Z adds a closing to the fiscal memory, so an X report still works when it is full.
    if (z && MemoryLeft(s_) <= 0) return fiscal_bit::kMemoryFull;
    if (uint16_t e = CannotPrint()) return e;

    // Closings are numbered from 1 without gaps. An X report shows the number the next Z will get
    // and does not use it up.
    const int number = static_cast<int>(s_.closings.size()) + 1;
    Print(ClosingReportLines(s_, x, number, now_));
    // A copy, because the reply below needs the day's figures after CloseDay has run.
    const DayTotals day = s_.day;
    if (z) {
      CloseDay(s_, now_);
      Changed();
    }
    Work(outcome_.printed.size());
    Reply(std::to_string(number));
    Reply(std::to_string(day.receipts));
    Reply(std::to_string(day.last_receipt));
    Reply(std::to_string(day.sales.total()));
    return 0;
  }

  void PrintRange(const std::vector<const Closing*>& found, bool global) {
    Print(RangeLines(s_, found, global));
    // The count includes the head lines the caller printed before, so the head has to come first.
    Work(outcome_.printed.size());
  }

  uint16_t ReportByDate() {
    if (b_.fields.size() != 3) return fiscal_bit::kBadField;
    const auto from = ParseDate(Field(1));
    const auto to = ParseDate(Field(2));
    const std::string kind = Field(3);
    if (!from || !to || *from > *to) return fiscal_bit::kBadField;
    // An empty kind gives the same list as "I"; "G" asks for the sum.
    if (!kind.empty() && kind != "I" && kind != "G") return fiscal_bit::kBadField;
    if (s_.document != Document::kNone) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    std::vector<const Closing*> found;
    for (const Closing& c : s_.closings) {
      // `to` is midnight at the start of the last day, so a day is added to take that day in
      // whole. Equal dates report a single day.
      if (c.time >= *from && c.time < *to + kDaySeconds) found.push_back(&c);
    }
    Print(DateRangeHeadLines(*from, *to));
    PrintRange(found, kind == "G");
    Reply(std::to_string(found.size()));
    return 0;
  }

  uint16_t ReportByNumber() {
    if (!b_.FieldCount(2, 3)) return fiscal_bit::kBadField;
    const auto from = Digits(Field(1), 6, false);
    const auto to = Digits(Field(2), 6, false);
    if (!from || !to || *from < 1 || *from > *to) return fiscal_bit::kBadField;
    // The data form is answered before the document and paper checks, so it works with a receipt
    // open or without paper. It takes one closing only, hence the equal numbers.
    if (b_.fields.size() == 3) {
      if (Field(3) != "C" || *from != *to) return fiscal_bit::kBadField;
      return ClosingData(static_cast<int>(*from));
    }
    if (s_.document != Document::kNone) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    std::vector<const Closing*> found;
    for (const Closing& c : s_.closings) {
      // A range beyond the last closing is no error; the report then says that nothing was found,
      // and the count is 0.
      if (c.number >= *from && c.number <= *to) found.push_back(&c);
    }
    Print(NumberRangeHeadLines(static_cast<int>(*from), static_cast<int>(*to)));
    PrintRange(found, false);
    Reply(std::to_string(found.size()));
    return 0;
  }

  // The data of one closing, without printing: 3 number, 4 date, 5 time, 6 receipts,
  // 7 last receipt, 8 exempt, 9 to 14 base and tax of each rate, 15 total.
  uint16_t ClosingData(int number) {
    if (number > static_cast<int>(s_.closings.size())) return fiscal_bit::kBadField;
    // Closing n sits at index n - 1, which relies on the gapless numbering in DailyClosing. The
    // caller has already refused numbers below 1.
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
    // A single empty line; unlike a cut, it is allowed inside an open document.
    Print({""});
    return 0;
  }

  uint16_t Cut() {
    if (uint16_t e = NoFields()) return e;
    if (s_.document != Document::kNone) return fiscal_bit::kWrongState;
    if (uint16_t e = CannotPrint()) return e;
    Print({CutMark()});
    return 0;
  }

  uint16_t HeaderOrFooter(std::map<int, std::string>& lines) {
    if (b_.fields.size() != 2) return fiscal_bit::kBadField;
    const auto n = Digits(Field(1), 2, false);
    if (!n || *n < 1 || *n > kHeaderLines) return fiscal_bit::kBadField;
    // Read directly and not through Field(), which would turn the mark into an empty text and so
    // remove the line instead of leaving it blank.
    const std::string& raw = b_.fields[1];
    const Styled styled = ReadAttributes(raw);
    // A programmed line must fit the paper's width, or it is refused here and not at the next
    // document.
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
    if (b_.fields.size() != 2) return fiscal_bit::kBadField;
    const auto t = ParseDateTime(Field(1), Field(2));
    if (!t) return fiscal_bit::kBadField;
    if (s_.document != Document::kNone) return fiscal_bit::kWrongState;
    // The fiscal memory runs forward: no date before the last closing.
    if (!s_.closings.empty() && *t < s_.closings.back().time) return fiscal_bit::kOutOfRange;
    // Only the offset moves: if now_ is 1000 and the new time 1600, it grows by 600, and later
    // commands keep running from there.
    s_.clock_offset += *t - now_;
    // The reply below and the status fields in Finish already use the new time.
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
    // The drawer time lives in the printer and not in the fiscal state, so there is nothing to
    // save.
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
    if (b_.fields.size() != 1 || (!Field(1).empty() && Field(1) != "N")) {
      return fiscal_bit::kBadField;
    }
    Reply(std::to_string(s_.last_receipt));
    Reply(std::to_string(s_.last_credit_note));
    Reply(std::to_string(s_.last_non_fiscal));
    Reply(std::to_string(s_.closings.size()));
    Reply(std::to_string(s_.day.receipts));
    // The enumerator's value goes out as it is, so reordering Document would change the protocol.
    Reply(std::to_string(static_cast<int>(s_.document)));
    const bool fiscal = InFiscal(s_);
    // The open document's number: a receipt or credit note has its own, a non-fiscal document uses
    // the last one given out, and 0 means none is open.
    Reply(std::to_string(fiscal                                ? s_.receipt.number
                         : s_.document == Document::kNonFiscal ? s_.last_non_fiscal
                                                               : 0));
    Reply(std::to_string(fiscal ? sim::ReceiptTotals(s_).total() : 0));
    Reply(std::to_string(fiscal ? s_.receipt.paid : 0));
    Reply(DateField(now_));
    Reply(TimeField(now_));
    Reply(s_.serial);
    return 0;
  }

  // 3 paper (0 enough, 1 low, 2 out), 4 cover open, 5 mechanical error, 6 slip station
  // active, 7 drawer open (each 0 or 1).
  uint16_t MechanismStatus() {
    // The second byte follows the command byte without FS, so it arrives in `raw` and not as a
    // field.
    if (b_.raw != "\x07" || !b_.fields.empty()) return fiscal_bit::kBadField;
    const Conditions& c = p_.conditions_;
    // Paper out is tested first, because both conditions may be on at once.
    Reply(c.paper_out ? "2" : c.paper_low ? "1" : "0");
    Reply(c.cover_open ? "1" : "0");
    Reply(c.mechanical_error ? "1" : "0");
    Reply(s_.slip_active ? "1" : "0");
    Reply(DrawerOpen(p_.drawer_opened_, now_) ? "1" : "0");
    return 0;
  }

  // --- slip station ----------------------------------------------------------------

  uint16_t Slip(bool on) {
    if (uint16_t e = NoFields()) return e;
    // Repeating the command is accepted but does not cause another save.
    if (s_.slip_active != on) {
      s_.slip_active = on;
      Changed();
    }
    return 0;
  }

  uint16_t SlipForm(std::size_t texts) {
    // With three texts the form has three fields, or a fourth that must be empty.
    if (!b_.FieldCount(texts, texts + 1) || !b_.EmptyOrAbsent(texts + 1)) {
      return fiscal_bit::kBadField;
    }
    if (!s_.slip_active) return fiscal_bit::kWrongState;
    // Asks about the slip station, not the roll. The result is 0 when the form may go on, which is
    // what both callers test.
    return CannotPrint(Station::kSlip);
  }

  uint16_t Cheque() {
    if (uint16_t e = SlipForm(3)) return e;
    // The amount is read as a person writes it, separators included, unlike the digit strings of
    // the other commands. The payee is required; the date may be empty.
    const auto cents = WrittenAmount(Field(1));
    if (!cents || *cents <= 0 || Field(2).empty()) return fiscal_bit::kBadField;
    Print(ChequeLines(*cents, Field(2), Field(3)), Station::kSlip);
    return 0;
  }

  uint16_t Endorsement() {
    if (uint16_t e = SlipForm(3)) return e;
    Print(EndorsementLines(s_, Field(1), Field(2), Field(3), now_), Station::kSlip);
    return 0;
  }

  FiscalPrinter& p_;
  FiscalState& s_;
  WallSeconds now_ = 0;
  CommandBody b_;
  // Kept apart from the outcome, since the status fields that go in front are known only in
  // Finish.
  std::vector<std::string> reply_;
  Outcome outcome_;
};

Outcome FiscalPrinter::Execute(std::string_view body, WallSeconds now) {
  // A refused command leaves the state as it was.
  const FiscalState before = state_;
  Run run(*this, now);
  Outcome outcome = run.Execute(body);
  // This undoes half-finished changes, such as the base that Item stores before its limit checks.
  // Only state_ is restored; conditions and drawer time are outside it.
  if (!outcome.carried_out) state_ = before;
  return outcome;
}

Outcome FiscalPrinter::BadFrame(WallSeconds now) {
  // No command is dispatched, so the state stays untouched and needs no copy. The host still gets
  // both status fields.
  Run run(*this, now);
  return run.Finish(fiscal_bit::kBadFrame);
}

}  // namespace fiscal::sim
