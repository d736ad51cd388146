#pragma once
// The number format the control reads and writes numbers in.
//
// The automation conversions between text and numbers follow the user's number
// settings. The portable core keeps those settings here: on Windows the COM layer fills
// them from the user's locale when a library is loaded; elsewhere they default to "."
// as decimal and "," as group separator and can be set (tests, tools). Reading a number
// is the same code on every system, so one format gives one result everywhere.
#include <optional>

#include "base/text.h"

namespace fiscal {

struct NumberFormat {
  char decimal = '.';
  char group = ',';
};

NumberFormat CurrentNumberFormat();
void SetNumberFormat(const NumberFormat& format);

// Text to double as the automation conversion reads it (optional surrounding blanks,
// sign, digits with group separators, decimal separator, exponent). nullopt when the
// text is not a number; an overflow also gives nullopt with *overflow set.
std::optional<double> ParseDouble(const Text& text, const NumberFormat& format,
                                  bool* overflow = nullptr);

// Double to text as the automation conversion writes it: up to 15 significant digits,
// no group separators, the format's decimal separator, exponent form only for very
// large or small magnitudes.
Text FormatDouble(double value, const NumberFormat& format);

}  // namespace fiscal
