#pragma once
// What the virtual fiscal printer remembers: its identity, counters, the day's totals,
// the fiscal memory of closed days, the document in progress and its clock. Everything
// here survives a restart (sim/state_file.h); nothing else of the printer does.
//
// Amounts are whole cents, quantities thousandths, tax rates hundredths of a percent:
// the units of the protocol's implied decimals.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fiscal::sim {

// Three programmed tax rates besides the exempt sales.
inline constexpr int kRateGroups = 3;

// The ranges of what the printer keeps (a state file outside them is refused).
inline constexpr int kMaxCount = 99'999'999;   // document numbers and counts: eight digits
inline constexpr int kMaxRate = 9999;          // a tax rate, in hundredths of a percent
inline constexpr int kMaxMemorySize = 10'000;  // closings a fiscal memory can hold
inline constexpr int kMaxLineNumber = 8;       // header and footer lines 1 to 8
// An amount of a receipt, of a day's totals or of a closing, in cents; whatever sums a
// report makes of them over the whole fiscal memory stays far within 64 bits.
inline constexpr int64_t kMaxTotal = 100'000'000'000'000;
// How far the printer's clock may run from the host's: a century either way.
inline constexpr int64_t kMaxClockOffset = 100LL * 366 * 86400;
// A printer time (seconds since 1970) of a closing or of a day's first document.
inline constexpr int64_t kMaxPrinterTime = 4'102'444'800;  // 2100-01-01

// Taxable bases and taxes of a receipt, a day or a range of days.
struct Totals {
  int64_t exempt = 0;
  std::array<int64_t, kRateGroups> base{};
  std::array<int64_t, kRateGroups> tax{};

  int64_t bases() const;
  int64_t taxes() const;
  int64_t total() const { return bases() + taxes(); }
  Totals& operator+=(const Totals& other);
};

// The fiscal day since the last daily closing.
struct DayTotals {
  int receipts = 0;       // fiscal receipts closed
  int credit_notes = 0;   // credit notes closed
  int cancelled = 0;      // fiscal documents cancelled
  int non_fiscal = 0;     // non-fiscal documents printed
  int first_receipt = 0;  // number of the day's first fiscal receipt (0: none yet)
  int last_receipt = 0;
  Totals sales;
  Totals credits;
  // Printer time (seconds, see FiscalState::clock_offset) of the day's first fiscal
  // document; 0 while there is none.
  int64_t opened = 0;
};

// One record of the fiscal memory: a daily closing.
struct Closing {
  int number = 0;
  int64_t time = 0;  // printer time of the closing
  std::array<int, kRateGroups> rates{};
  DayTotals day;
};

enum class Document { kNone, kReceipt, kCreditNote, kNonFiscal };

// Where an open fiscal receipt stands.
enum class Stage {
  kOpen,      // opened, nothing sold yet
  kItems,     // items sold
  kSubtotal,  // subtotal asked for after the last item
  kPayment,   // paid in part
  kPaid,      // paid in full (or more): only the closing is left
};

struct OpenReceipt {
  Stage stage = Stage::kOpen;
  int number = 0;
  int items = 0;
  Totals totals;                // bases per group; taxes are worked out from them
  int64_t paid = 0;             // sum of the payments
  bool totals_printed = false;  // the tax lines and TOTAL are on the paper
};

struct FiscalState {
  std::string serial = "VFP0000001";
  std::array<int, kRateGroups> rates{1600, 800, 1200};
  int memory_size = 2000;  // closings the fiscal memory holds
  // The printer's clock runs this many seconds ahead of the host's local wall clock.
  int64_t clock_offset = 0;
  // Header and footer lines by number (1 to 8), as programmed: attribute prefix and text.
  std::map<int, std::string> header;
  std::map<int, std::string> footer;
  int last_receipt = 0;
  int last_credit_note = 0;
  int last_non_fiscal = 0;
  DayTotals day;
  std::vector<Closing> closings;  // the fiscal memory, oldest first
  Document document = Document::kNone;
  OpenReceipt receipt;  // while document is kReceipt or kCreditNote
  bool slip_active = false;
};

}  // namespace fiscal::sim
