#pragma once
// A value as it crosses the property bag and the late-bound interface.
//
// A small stand-in for the automation VARIANT: empty, Boolean, 16-bit and 32-bit
// integers, double and text. The COM layer maps other VARIANT types onto these before
// handing them to the core. The conversions follow the automation rules for variant
// coercion (any non-zero number is True; text is read in the current number format;
// a number out of range fails with error 6, a text that is not a number with error 13).
#include <cstdint>
#include <variant>

#include "base/text.h"

namespace fiscal {

using Value = std::variant<std::monostate, bool, int16_t, int32_t, double, Text>;

bool ToBool(const Value& v);
int16_t ToInt16(const Value& v);
int32_t ToInt32(const Value& v);
double ToDouble(const Value& v);
Text ToText(const Value& v);

}  // namespace fiscal
