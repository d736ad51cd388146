/*
 * Composes the text lines of each part of a document from the state and values handed in. Small
 * parts build larger ones: TotalsLines goes into DayLines, which goes into the closing and range
 * reports, and FiscalMark ends both the receipt foot and the cancelled receipt. The functions only
 * read the state and print nothing themselves, so a caller that also changes the state has to ask
 * for the lines while the state still holds what they should show.
 */
#include "sim/documents.h"

#include <cstdio>

#include "sim/paper.h"

namespace fiscal::sim {

namespace {

const char kGroupLetters[] = {'A', 'B', 'C'};

// `g` indexes both the letters and the rates, so it must be a real rate group. The exempt group is
// negative and has to be handled before, as ItemLines does.
std::string RateName(const std::array<int, kRateGroups>& rates, int g) {
  return std::string(1, kGroupLetters[g]) + " " + Percent(rates[g]) + "%";
}

void Add(Lines& to, const Lines& more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

std::string Number8(int n) {
  char buffer[16];
  // Eight digits are a minimum, not a limit: 42 gives "00000042", while a nine-digit number is
  // printed whole.
  std::snprintf(buffer, sizeof buffer, "%08d", n);
  return buffer;
}

std::string Number4(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d", n);
  return buffer;
}

std::string DateTimeLine(WallSeconds t) {
  const std::tm tm = Broken(t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "FECHA: %02d-%02d-%04d", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900);
  char time[64];
  std::snprintf(time, sizeof time, "HORA: %02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Only the first line from Columns is kept, so both texts must fit on one paper line; together
  // they take 17 + 14 = 31 characters.
  return Columns(buffer, time).front();
}

std::string PrintedDate(WallSeconds t) {
  const std::tm tm = Broken(t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02d-%02d-%04d", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900);
  return buffer;
}

Lines StyledText(std::string_view text) {
  return Render(ReadAttributes(text));
}

Lines ProgrammedLines(const std::map<int, std::string>& lines) {
  Lines out;
  // The map iterates by line number, so gaps in the numbering simply close up. One programmed text
  // may add more than one line.
  for (const auto& [n, text] : lines) Add(out, StyledText(text));
  return out;
}

const char* DocumentName(bool credit) {
  return credit ? "NOTA DE CREDITO" : "FACTURA";
}

Lines TotalsLines(const Totals& t, const std::array<int, kRateGroups>& rates,
                  std::string_view total_name) {
  Lines out;
  if (t.exempt != 0) Add(out, Columns("EXENTO (E)", Money(t.exempt)));
  for (int g = 0; g < kRateGroups; ++g) {
    // A group is skipped only when base and tax are both zero. The total line below is printed
    // even when nothing else is.
    if (t.base[g] == 0 && t.tax[g] == 0) continue;
    Add(out, Columns("BI " + RateName(rates, g), Money(t.base[g])));
    Add(out, Columns("IVA " + RateName(rates, g), Money(t.tax[g])));
  }
  Add(out, Columns(total_name, Money(t.total())));
  return out;
}

Lines DayLines(const DayTotals& d, const std::array<int, kRateGroups>& rates) {
  Lines out = Columns("FACTURAS", std::to_string(d.receipts));
  // Without a first number there is no range to show. RangeLines does not add up receipt numbers,
  // so its sum passes through here too.
  if (d.first_receipt != 0) {
    Add(out, Columns("DESDE N.", Number8(d.first_receipt)));
    Add(out, Columns("HASTA N.", Number8(d.last_receipt)));
  }
  Add(out, TotalsLines(d.sales, rates, "TOTAL VENTAS"));
  Add(out, Columns("NOTAS DE CREDITO", std::to_string(d.credit_notes)));
  if (d.credit_notes != 0) Add(out, TotalsLines(d.credits, rates, "TOTAL NOTAS DE CREDITO"));
  Add(out, Columns("DOCUMENTOS CANCELADOS", std::to_string(d.cancelled)));
  Add(out, Columns("DOCUMENTOS NO FISCALES", std::to_string(d.non_fiscal)));
  return out;
}

Lines FiscalMark(int number, std::string_view what, std::string_view serial) {
  Lines out = Columns(std::string(what) + " N.", Number8(number));
  Add(out, Columns("MF", serial));
  // The cut belongs to the mark, so whatever is to stay on the same piece of paper must be added
  // before it.
  out.push_back(CutMark());
  return out;
}

Lines ReceiptHeadLines(const FiscalState& s, const ReceiptHead& head, WallSeconds now) {
  Lines out = ProgrammedLines(s.header);
  Add(out, Columns("RIF/SERIAL", s.serial));
  out.push_back(Rule());
  Add(out, Columns(DocumentName(head.credit), "N. " + Number8(head.number)));
  out.push_back(DateTimeLine(now));
  if (!head.razon.empty()) Add(out, StyledText("RAZON SOCIAL: " + head.razon));
  if (!head.rif.empty()) Add(out, StyledText("RIF/C.I.: " + head.rif));
  // For an ordinary receipt the references to an earlier document are not printed, even when the
  // host filled them in.
  if (head.credit) {
    Add(out, StyledText("FACTURA AFECTADA: " + head.ncd));
    if (!head.machine.empty()) Add(out, StyledText("MAQUINA: " + head.machine));
    if (!head.date.empty() || !head.time.empty()) {
      Add(out, StyledText("DE FECHA: " + head.date + " " + head.time));
    }
  }
  out.push_back(Rule());
  return out;
}

Lines ItemLines(std::string_view des, int64_t quantity, int64_t price, int64_t amount, int group,
                bool subtract) {
  Lines out;
  // Quantities are thousandths, so 1000 is a single unit and needs no "quantity x price" line.
  if (quantity != 1000) out.push_back(Quantity(quantity) + " x " + Money(price));
  Lines lines = StyledText(des);
  const std::string tag = group < 0 ? "(E)" : std::string("(") + kGroupLetters[group] + ")";
  // The tag and the amount share the last line of the description, and earlier lines go out as
  // they are. back() requires StyledText to give at least one line, for an empty description too.
  const std::string last = lines.back();
  lines.pop_back();
  Add(out, lines);
  if (subtract) out.push_back("ANULACION");
  Add(out, Columns(last + " " + tag, Money(subtract ? -amount : amount)));
  return out;
}

Lines SubtotalLines(const Totals& t) {
  // This shows the sum of the bases, not the total() that the reply to the same command carries.
  return Columns("SUBTOTAL", Money(t.bases()));
}

Lines DiscountLines(std::string_view description, int64_t hundredths, bool surcharge,
                    int64_t change) {
  const std::string name =
      description.empty() ? (surcharge ? "RECARGO" : "DESCUENTO") : std::string(description);
  // `change` is what leaves the receipt, so its sign is turned for the paper: a discount of 150
  // cents prints as -150 cents, and a surcharge, arriving as -150, prints as 150.
  return Columns(name + " " + Percent(hundredths) + "%", Money(-change));
}

Lines PaymentLines(std::string_view name, int64_t amount) {
  // CloseReceipt passes an empty name for the remainder it settles itself.
  return Columns(name.empty() ? "EFECTIVO" : name, Money(amount));
}

Lines ChangeLines(int64_t change) {
  // With nothing to give back the result is empty, so callers can print it without a test of their
  // own.
  return change > 0 ? Columns("CAMBIO", Money(change)) : Lines{};
}

Lines ReceiptFootLines(const FiscalState& s, int number, bool credit) {
  Lines out = {Rule()};
  Add(out, ProgrammedLines(s.footer));
  Add(out, FiscalMark(number, DocumentName(credit), s.serial));
  return out;
}

Lines CancelledLines(const FiscalState& s, int number, bool credit) {
  // The programmed footer is left out, but the document still ends with its number and the fiscal
  // mark, because the number has been used.
  Lines out = {Rule(), Centred("*** DOCUMENTO CANCELADO ***")};
  Add(out, FiscalMark(number, DocumentName(credit), s.serial));
  return out;
}

Lines NonFiscalHeadLines(const FiscalState& s, WallSeconds now) {
  Lines out = ProgrammedLines(s.header);
  out.push_back(Centred("NO FISCAL"));
  out.push_back(DateTimeLine(now));
  out.push_back(Rule());
  return out;
}

Lines NonFiscalFootLines(int number) {
  // FiscalMark is not used here, so the paper carries no fiscal memory serial at its end.
  Lines out = {Rule(), Centred("NO FISCAL")};
  Add(out, Columns("DOCUMENTO NO FISCAL N.", Number8(number)));
  out.push_back(CutMark());
  return out;
}

Lines ClosingReportLines(const FiscalState& s, bool x, int number, WallSeconds now) {
  Lines out = ProgrammedLines(s.header);
  out.push_back(Centred(x ? "REPORTE X" : "REPORTE Z"));
  out.push_back(DateTimeLine(now));
  Add(out, Columns(x ? "CIERRE EN CURSO N." : "CIERRE DIARIO N.", Number4(number)));
  out.push_back(Rule());
  // The figures come from the day in progress, so the lines must be built before CloseDay runs.
  Add(out, DayLines(s.day, s.rates));
  out.push_back(Rule());
  Add(out, Columns("MF", s.serial));
  out.push_back(CutMark());
  return out;
}

Lines DateRangeHeadLines(WallSeconds from, WallSeconds to) {
  Lines out = {Centred("REPORTE DE MEMORIA FISCAL")};
  Add(out, Columns("DESDE " + PrintedDate(from), "HASTA " + PrintedDate(to)));
  out.push_back(Rule());
  return out;
}

Lines NumberRangeHeadLines(int from, int to) {
  Lines out = {Centred("REPORTE DE MEMORIA FISCAL")};
  Add(out, Columns("DESDE CIERRE " + Number4(from), "HASTA " + Number4(to)));
  out.push_back(Rule());
  return out;
}

Lines RangeLines(const FiscalState& s, const std::vector<const Closing*>& found, bool global) {
  Lines out;
  if (found.empty()) out.push_back(Centred("SIN CIERRES EN EL RANGO"));
  if (global) {
    // The pointers in `found` lead into the state's list of closings and hold only while that list
    // is unchanged. With no closings found, the sum still prints its lines with zero counts.
    DayTotals sum;
    for (const Closing* c : found) {
      sum.receipts += c->day.receipts;
      sum.credit_notes += c->day.credit_notes;
      sum.cancelled += c->day.cancelled;
      sum.non_fiscal += c->day.non_fiscal;
      sum.sales += c->day.sales;
      sum.credits += c->day.credits;
    }
    Add(out, Columns("CIERRES", std::to_string(found.size())));
    Add(out, DayLines(sum, s.rates));
  } else {
    for (const Closing* c : found) {
      Add(out, Columns("CIERRE N. " + Number4(c->number), PrintedDate(c->time)));
      Add(out,
          Columns("  FACTURAS " + std::to_string(c->day.receipts), Money(c->day.sales.total())));
    }
  }
  out.push_back(Rule());
  Add(out, Columns("MF", s.serial));
  out.push_back(CutMark());
  return out;
}

Lines ChequeLines(int64_t cents, std::string_view payee, std::string_view date) {
  // The amount appears twice, here in figures and below in words, both from the same `cents`.
  Lines out = Columns("CHEQUE", "Bs " + Money(cents));
  Add(out, StyledText("PAGUESE A LA ORDEN DE: " + std::string(payee)));
  Add(out, StyledText("LA CANTIDAD DE: " + AmountInWords(cents)));
  Add(out, StyledText("FECHA: " + std::string(date)));
  out.push_back(CutMark());
  return out;
}

Lines EndorsementLines(const FiscalState& s, std::string_view name, std::string_view id,
                       std::string_view phone, WallSeconds now) {
  Lines out = {Centred("ENDOSO")};
  Add(out, StyledText("A FAVOR DE: " + std::string(name)));
  Add(out, StyledText("C.I.: " + std::string(id)));
  Add(out, StyledText("TELEFONO: " + std::string(phone)));
  // The endorsement is dated by the printer's clock; the host supplies no date for it.
  Add(out, Columns(PrintedDate(now), s.serial));
  out.push_back(CutMark());
  return out;
}

}  // namespace fiscal::sim
