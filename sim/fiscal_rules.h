#pragma once
// The rules of the virtual printer's fiscal state: which document is open and how far a
// receipt has come, what it comes to, when a daily closing is due, how full the fiscal
// memory is, and the changes of state that opening, paying, closing and cancelling a
// receipt and the daily closing make.
#include <cstdint>

#include "sim/command_fields.h"
#include "sim/fiscal_state.h"
#include "sim/paper.h"
#include "sim/status_words.h"

namespace fiscal::sim {

// Largest amount of a receipt or a day: 10^13 cents.
inline constexpr int64_t kMaxAmount = 10'000'000'000'000;
// A fiscal day lasts at most this long; then a daily closing is due.
inline constexpr int64_t kDaySeconds = 24 * 60 * 60;
// Closings left when the fiscal memory counts as almost full.
inline constexpr int kAlmostFull = 30;
// Header and footer lines are numbered 1 to this.
inline constexpr int kHeaderLines = 8;
// How long a drawer shows as open after it was opened.
inline constexpr int64_t kDrawerSeconds = 5;

// A fiscal receipt or credit note is open.
bool InFiscal(const FiscalState& s);
// Items may be sold (or taken back): opened, items sold or subtotal asked for.
bool Selling(const FiscalState& s);
// A discount may be given: items sold, not paid yet.
bool Discountable(const FiscalState& s);
bool ClosingDue(const FiscalState& s, WallSeconds now);
// Closings the fiscal memory still has room for.
int MemoryLeft(const FiscalState& s);
bool DrawerOpen(WallSeconds opened, WallSeconds now);

// Why the mechanism cannot print on `station` (0: it can).
uint16_t CannotPrint(const Conditions& c, Station station = Station::kRoll);

inline constexpr int kExemptGroup = -1;
inline constexpr int kNoGroup = -2;
// The group of a tax rate in hundredths: kExemptGroup for 0, 0 to 2 a programmed rate,
// kNoGroup for a rate not programmed.
int GroupOf(const FiscalState& s, int64_t rate);

// What the open receipt comes to: its bases and the taxes worked out from them.
Totals ReceiptTotals(const FiscalState& s);

// Counts stop at kMaxCount (eight digits), never past it: a tally of the day stays at its
// maximum; a document number that has reached it is never handed out again (the document
// is refused, NumbersLeft).
void CountUp(int& count);
// Whether the next receipt (or credit note) can still be numbered.
bool NumbersLeft(const FiscalState& s, bool credit);
// Opens a receipt (or credit note) at `now` and returns its number.
int StartReceipt(FiscalState& s, bool credit, WallSeconds now);
// A payment of `amount` on the open receipt; paid in full when it reaches the total.
void Pay(FiscalState& s, int64_t amount);
// Closes the open receipt, counting it and its `totals` into the day.
void FinishReceipt(FiscalState& s, const Totals& totals);
// Cancels the open receipt, counting it as cancelled.
void CancelReceipt(FiscalState& s);
// The daily closing at `now`: the day goes into the fiscal memory and a new day starts.
void CloseDay(FiscalState& s, WallSeconds now);

}  // namespace fiscal::sim
