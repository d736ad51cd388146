/*
 * Condenses the printer's conditions and the fiscal state into two 16-bit words of flags, and
 * writes such a word as text. Both words are computed afresh from the arguments; nothing is kept
 * between calls.
 */
#include "sim/status_words.h"

#include <cstdio>

#include "sim/fiscal_rules.h"

namespace fiscal::sim {

uint16_t PrinterStatus(const Conditions& c, bool slip_active, bool drawer_open) {
  uint16_t printer = 0;
  if (c.mechanical_error) printer |= printer_bit::kMechanicalError;
  if (c.cover_open) printer |= printer_bit::kCoverOpen;
  if (c.paper_out) printer |= printer_bit::kPaperOut;
  if (c.paper_low) printer |= printer_bit::kPaperLow;
  // Low paper is not in this mask, so it alone leaves the printer ready.
  if (printer &
      (printer_bit::kMechanicalError | printer_bit::kCoverOpen | printer_bit::kPaperOut)) {
    printer |= printer_bit::kError;
  } else {
    printer |= printer_bit::kReady;
  }
  if (slip_active) printer |= printer_bit::kSlipActive;
  if (drawer_open) printer |= printer_bit::kDrawerOpen;
  return printer;
}

uint16_t FiscalStatus(const FiscalState& s, WallSeconds now, uint16_t refusal) {
  uint16_t fiscal = fiscal_bit::kCertified | fiscal_bit::kFiscalized | refusal;
  // Any refusal bit also raises the general mark, so a caller passes just the specific reason, or
  // 0.
  if (refusal != 0) fiscal |= fiscal_bit::kRefused;
  if (ClosingDue(s, now)) fiscal |= fiscal_bit::kClosingDue;
  if (MemoryLeft(s) <= kAlmostFull) fiscal |= fiscal_bit::kMemoryAlmostFull;
  if (MemoryLeft(s) <= 0) fiscal |= fiscal_bit::kMemoryFull;
  if (InFiscal(s)) {
    fiscal |= fiscal_bit::kReceiptOpen;
    if (s.document == Document::kCreditNote) fiscal |= fiscal_bit::kCreditNote;
    if (s.receipt.paid > 0) fiscal |= fiscal_bit::kPaymentMade;
  }
  if (s.document == Document::kNonFiscal) fiscal |= fiscal_bit::kNonFiscalOpen;
  return fiscal;
}

// Four digits with leading zeros: 10 gives "000A". The fifth byte holds the terminating zero.
std::string StatusField(uint16_t word) {
  char buffer[5];
  std::snprintf(buffer, sizeof buffer, "%04X", word);
  return buffer;
}

}  // namespace fiscal::sim
