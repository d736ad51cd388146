#pragma once
// Whether the printer answering on a port is the one the journal knows.
//
// A fiscal printer's serial number never changes and its document counters never go
// back: receipt, credit note and non-fiscal numbers run on across days, and so do the
// closings. A status reply with another serial, or with any of these counters below what
// the journal holds, comes from another printer (a swapped one, one whose memory was
// wiped, another program's printer given the port's device): its counters tell nothing
// of the journal's jobs, and a receipt printed on it is not in the journal's day. Such a
// printer is not printed on until a person confirms the change (Journal::PrinterChanged).
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace fiscal::service {

// Why the printer answering `now` is not the one whose counters were `known` (both by
// the profile's names), in words; none when it may be. A counter or a serial either side
// does not answer is not compared.
std::optional<std::string> NotThePrinterKnown(const nlohmann::json& known,
                                              const nlohmann::json& now);

// What two records of one printer's counters say together: each running counter at the
// higher of the two, the serial of `first` where it has one.
nlohmann::json Highest(const nlohmann::json& first, const nlohmann::json& second);

}  // namespace fiscal::service
