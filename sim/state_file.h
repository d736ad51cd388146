#pragma once
// The virtual printer's state on disk.
//
// A text file: the line "fiscal-sim state 1", one line per item of the state, and a
// last line "end" with a checksum of everything before it. It is written whole to a
// temporary file beside it, flushed to the disk and renamed over the old one, so that
// a crash at any moment leaves either the old state or the new one, never a mix. A file
// that does not read back exactly (a wrong checksum, an unknown line, another version)
// is refused with a message that says why; it is never replaced silently.
#include <optional>
#include <stdexcept>
#include <string>

#include "sim/fiscal_state.h"

namespace fiscal::sim {

class StateFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kStateVersion = 1;

std::string SerializeState(const FiscalState& state);
// Throws StateFileError, naming `origin` in the message.
FiscalState ParseState(const std::string& text, const std::string& origin);

// The state kept in `path`, or nothing when there is no such file. Throws StateFileError.
std::optional<FiscalState> LoadState(const std::string& path);
// Writes the state crash-safe (see above). Throws StateFileError.
void SaveState(const std::string& path, const FiscalState& state);

}  // namespace fiscal::sim
