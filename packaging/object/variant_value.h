#pragma once
// VARIANTs of the automation interface and property bag to and from the core's values.
#include <windows.h>

#include <oleauto.h>

#include <optional>

#include "control/value.h"
#include "packaging/com_support.h"
#include "packaging/members.h"

namespace fiscal::packaging {

// Reads `in` (by value or through any VT_BYREF) as the declared type, by the automation
// coercion rules in the user's locale. Returns S_OK, or the coercion's error
// (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW, ...) and leaves `out` alone.
HRESULT CoerceToValue(const VARIANT& in, members::Type type, Value& out);

// A VARIANT of the declared type holding `value` (converted to that type first). `out`
// must be empty or uninitialised; throws std::bad_alloc or the core's conversion error.
void StoreAsVariant(const Value& value, members::Type type, VARIANT* out);

// The declared-type values as the interface carries them.
Text ValueAsText(const Value& value);
SHORT ValueAsShort(const Value& value);
LONG ValueAsLong(const Value& value);
VARIANT_BOOL ValueAsBool(const Value& value);

// Property-bag values. A bag's VT_EMPTY counts as an absent key. Text, 16- and 32-bit
// integers, Booleans and doubles map straight onto the core's values; other integer
// types become 32-bit integers where they fit and doubles otherwise, other numbers
// doubles, anything else text; a value that converts to none of these raises error 13.
std::optional<Value> ValueFromBagVariant(const VARIANT& in);
// The VARIANT written into a bag for `value` (VT_EMPTY, VT_BOOL, VT_I2, VT_I4, VT_R8 or
// VT_BSTR); throws std::bad_alloc.
void BagVariantFromValue(const Value& value, VARIANT* out);

}  // namespace fiscal::packaging
