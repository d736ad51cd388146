#pragma once
// The two status words that open every answer of the virtual printer: the printer
// status word (reply field 1), from the mechanism, and the fiscal status word (reply
// field 2), from the fiscal state and the answer to the command. Their bits are named in
// link/status_bits.h.
#include <cstdint>
#include <string>

#include "link/status_bits.h"
#include "sim/command_fields.h"
#include "sim/fiscal_state.h"

namespace fiscal::sim {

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
