#pragma once
// The virtual fiscal printer: a receipt station with a slip station beside it, its
// fiscal day and fiscal memory, driven one command body at a time.
//
// Execute takes a command body (command byte, then FS and each field) and the time of
// the host's local wall clock, carries the command out or refuses it, and returns the
// reply fields (the printer and fiscal status words first), the lines printed and how
// long the printer works on it. It knows nothing of frames, ports or files: the
// simulator (sim/fiscal_host.h) puts it on the line. docs/virtual-printer.md describes
// every command, status bit and reply field.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/fiscal_state.h"
#include "sim/paper.h"

namespace fiscal::sim {

// The printer status word (reply field 1).
namespace printer_bit {
inline constexpr uint16_t kMechanicalError = 1 << 0;
inline constexpr uint16_t kCoverOpen = 1 << 1;
inline constexpr uint16_t kPaperOut = 1 << 2;
inline constexpr uint16_t kPaperLow = 1 << 3;
inline constexpr uint16_t kSlipActive = 1 << 4;
inline constexpr uint16_t kReady = 1 << 7;
inline constexpr uint16_t kDrawerOpen = 1 << 14;
inline constexpr uint16_t kError = 1 << 15;  // mechanical error, cover open or paper out
}  // namespace printer_bit

// The fiscal status word (reply field 2).
namespace fiscal_bit {
inline constexpr uint16_t kUnknownCommand = 1 << 0;
inline constexpr uint16_t kBadField = 1 << 1;
inline constexpr uint16_t kWrongState = 1 << 2;
inline constexpr uint16_t kOutOfRange = 1 << 3;
inline constexpr uint16_t kNotPaid = 1 << 4;
inline constexpr uint16_t kClosingDue = 1 << 5;
inline constexpr uint16_t kMemoryAlmostFull = 1 << 6;
inline constexpr uint16_t kMemoryFull = 1 << 7;
inline constexpr uint16_t kBadFrame = 1 << 8;
inline constexpr uint16_t kCertified = 1 << 9;
inline constexpr uint16_t kFiscalized = 1 << 10;
inline constexpr uint16_t kPaymentMade = 1 << 11;
inline constexpr uint16_t kReceiptOpen = 1 << 12;
inline constexpr uint16_t kNonFiscalOpen = 1 << 13;
inline constexpr uint16_t kCreditNote = 1 << 14;
inline constexpr uint16_t kRefused = 1 << 15;  // the command was not carried out
}  // namespace fiscal_bit

// Conditions of the mechanism, switched from outside.
struct Conditions {
  bool paper_low = false;
  bool paper_out = false;
  bool cover_open = false;
  bool mechanical_error = false;
  bool operator==(const Conditions& o) const {
    return paper_low == o.paper_low && paper_out == o.paper_out && cover_open == o.cover_open &&
           mechanical_error == o.mechanical_error;
  }
};

struct Outcome {
  std::vector<std::string> fields;  // status words first
  std::vector<PrintedLine> printed;
  // How long the printer works before it answers (reports and closings).
  std::chrono::milliseconds work{0};
  bool carried_out = false;
  bool state_changed = false;  // the state is to be saved before the answer goes out
};

// Seconds of a wall clock, counted as if it were UTC (so that breaking it down gives
// the local date and time it stands for).
using WallSeconds = int64_t;

class FiscalPrinter {
 public:
  explicit FiscalPrinter(FiscalState state = {});

  Outcome Execute(std::string_view body, WallSeconds now);
  // The answer to a frame whose checksum is wrong: nothing carried out.
  Outcome BadFrame(WallSeconds now);

  void SetConditions(const Conditions& conditions) { conditions_ = conditions; }
  const Conditions& conditions() const { return conditions_; }
  const FiscalState& state() const { return state_; }

  // What the open receipt comes to: its bases and the taxes worked out from them.
  Totals ReceiptTotals() const;

 private:
  class Run;
  FiscalState state_;
  Conditions conditions_;
  WallSeconds drawer_opened_ = -1;
};

// "AAMMDD" and "HHMMSS" of a printer time.
std::string DateField(WallSeconds t);
std::string TimeField(WallSeconds t);

}  // namespace fiscal::sim
