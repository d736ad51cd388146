#pragma once
// The named bits of the two status words that open every reply: field 1, the printer
// status word (the mechanism), and field 2, the fiscal status word (the fiscal state and
// what became of the command). Bit n is status flag n (EstadoImpresora_n, EstadoFiscal_n).
#include <cstdint>

namespace fiscal {

// The printer status word (reply field 1).
namespace printer_bit {
inline constexpr uint16_t kMechanicalError = 1 << 0;
inline constexpr uint16_t kCoverOpen = 1 << 1;
inline constexpr uint16_t kPaperOut = 1 << 2;  // the receipt station's
inline constexpr uint16_t kPaperLow = 1 << 3;  // a warning: printing goes on
inline constexpr uint16_t kSlipActive = 1 << 4;
inline constexpr uint16_t kReady = 1 << 7;  // none of the three conditions above paper low
inline constexpr uint16_t kDrawerOpen = 1 << 14;
inline constexpr uint16_t kError = 1 << 15;  // mechanical error, cover open or paper out
}  // namespace printer_bit

// The fiscal status word (reply field 2).
namespace fiscal_bit {
inline constexpr uint16_t kUnknownCommand = 1 << 0;
inline constexpr uint16_t kBadField = 1 << 1;
inline constexpr uint16_t kWrongState = 1 << 2;  // not allowed now
inline constexpr uint16_t kOutOfRange = 1 << 3;
inline constexpr uint16_t kNotPaid = 1 << 4;
inline constexpr uint16_t kClosingDue = 1 << 5;
inline constexpr uint16_t kMemoryAlmostFull = 1 << 6;
inline constexpr uint16_t kMemoryFull = 1 << 7;
inline constexpr uint16_t kBadFrame = 1 << 8;
inline constexpr uint16_t kCertified = 1 << 9;
inline constexpr uint16_t kFiscalized = 1 << 10;
inline constexpr uint16_t kPaymentMade = 1 << 11;
inline constexpr uint16_t kReceiptOpen = 1 << 12;  // a fiscal receipt or credit note
inline constexpr uint16_t kNonFiscalOpen = 1 << 13;
inline constexpr uint16_t kCreditNote = 1 << 14;  // the open fiscal document is one
inline constexpr uint16_t kRefused = 1 << 15;     // the command was not carried out
}  // namespace fiscal_bit

}  // namespace fiscal
