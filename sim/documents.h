#pragma once
// The documents of the virtual printer as they come out on the paper: the head and foot
// of a receipt, its items, discounts, payments and tax lines, the non-fiscal document,
// the X report and the daily closing, the fiscal-memory reports, the cheque and the
// endorsement. Each function gives the lines of one part of a document; the commands
// (sim/fiscal_printer.cpp) decide when each part is printed.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/command_fields.h"
#include "sim/fiscal_state.h"

namespace fiscal::sim {

using Lines = std::vector<std::string>;

// "FECHA: 23-12-2026" and "HORA: 10:00:00" on one line.
std::string DateTimeLine(WallSeconds t);
// "23-12-2026".
std::string PrintedDate(WallSeconds t);
// A text with its attribute bytes, as it takes the paper.
Lines StyledText(std::string_view text);
// The programmed header or footer lines, in the order of their numbers.
Lines ProgrammedLines(const std::map<int, std::string>& lines);
// "FACTURA" or "NOTA DE CREDITO".
const char* DocumentName(bool credit);

// Base, tax and total lines of a set of totals, the last one named `total_name`.
Lines TotalsLines(const Totals& t, const std::array<int, kRateGroups>& rates,
                  std::string_view total_name);
// The counters and totals of a fiscal day (or of several).
Lines DayLines(const DayTotals& d, const std::array<int, kRateGroups>& rates);
// The end of every fiscal document: its number, the fiscal memory's serial, the cut.
Lines FiscalMark(int number, std::string_view what, std::string_view serial);

// What a host writes at the head of a receipt (empty texts are left out).
struct ReceiptHead {
  int number = 0;
  bool credit = false;
  std::string razon, rif, ncd, machine, date, time;
};
Lines ReceiptHeadLines(const FiscalState& s, const ReceiptHead& head, WallSeconds now);
// A sale (or, `subtract`, a sale taken back) of `quantity` thousandths at `price` cents,
// `amount` cents in the tax group `group` (a negative group: the exempt sales).
Lines ItemLines(std::string_view des, int64_t quantity, int64_t price, int64_t amount, int group,
                bool subtract);
Lines SubtotalLines(const Totals& t);
// A discount of `hundredths` percent (a surcharge when `surcharge`) that takes `change`
// cents off the receipt.
Lines DiscountLines(std::string_view description, int64_t hundredths, bool surcharge,
                    int64_t change);
// A payment by the means `name` ("EFECTIVO" when empty).
Lines PaymentLines(std::string_view name, int64_t amount);
Lines ChangeLines(int64_t change);
Lines ReceiptFootLines(const FiscalState& s, int number, bool credit);
Lines CancelledLines(const FiscalState& s, int number, bool credit);

Lines NonFiscalHeadLines(const FiscalState& s, WallSeconds now);
Lines NonFiscalFootLines(int number);

// The X report (`x`) or the daily closing of the day in progress as closing `number`.
Lines ClosingReportLines(const FiscalState& s, bool x, int number, WallSeconds now);
// A fiscal-memory report: its head for a range of dates or of closing numbers, and the
// closings found, one line each or (`global`) summed up.
Lines DateRangeHeadLines(WallSeconds from, WallSeconds to);
Lines NumberRangeHeadLines(int from, int to);
Lines RangeLines(const FiscalState& s, const std::vector<const Closing*>& found, bool global);

// On the slip station.
Lines ChequeLines(int64_t cents, std::string_view payee, std::string_view date);
Lines EndorsementLines(const FiscalState& s, std::string_view name, std::string_view id,
                       std::string_view phone, WallSeconds now);

// Closing numbers and document numbers as printed: "0007", "00000042".
std::string Number4(int n);
std::string Number8(int n);

}  // namespace fiscal::sim
