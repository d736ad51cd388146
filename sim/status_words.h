#pragma once
// The two status words that open every answer of the virtual printer: the printer
// status word (reply field 1), from the mechanism, and the fiscal status word (reply
// field 2), from the fiscal state and the answer to the command.
#include <cstdint>
#include <string>

#include "sim/command_fields.h"
#include "sim/fiscal_state.h"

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

// The printer status word of a mechanism in `c`, its slip station and drawer as given.
uint16_t PrinterStatus(const Conditions& c, bool slip_active, bool drawer_open);
// The fiscal status word at `now` (printer time) after a command refused for the bits of
// `refusal` (0: carried out).
uint16_t FiscalStatus(const FiscalState& s, WallSeconds now, uint16_t refusal);
// A status word as its reply field writes it: four upper-case hexadecimal digits.
std::string StatusField(uint16_t word);

}  // namespace fiscal::sim
