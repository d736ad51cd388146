/*
 * Converts between VARIANT and the core's Value in two ways. CoerceToValue and StoreAsVariant work
 * towards a declared member type, whatever type the input has. ValueFromBagVariant and
 * BagVariantFromValue have no declared type and let the content decide, keeping its type where
 * Value has a matching one.
 */
#include "packaging/object/variant_value.h"

#include <new>
#include <variant>

#include "base/automation_error.h"
#include "packaging/object/ansi_text.h"

namespace fiscal::packaging {

namespace {

HRESULT ChangeType(const VARIANT& in, VARTYPE vt, OwnedVariant& out) {
  // VariantChangeTypeEx reads through VT_BYREF itself; the source is never modified.
  return VariantChangeTypeEx(out.out(), const_cast<VARIANT*>(&in), LOCALE_USER_DEFAULT, 0, vt);
}

}  // namespace

HRESULT CoerceToValue(const VARIANT& in, members::Type type, Value& out) {
  const VARTYPE vt = VarTypeOf(type);
  if (vt == VT_EMPTY) return E_INVALIDARG;
  OwnedVariant converted;
  // `out` is assigned only after the conversion succeeded, so a failed one leaves the caller's
  // value as it was.
  const HRESULT hr = ChangeType(in, vt, converted);
  if (FAILED(hr)) return hr;
  try {
    switch (vt) {
      case VT_BSTR:
        out.emplace<Text>(TextFromBstr(converted->bstrVal));
        break;
      case VT_I2:
        out.emplace<int16_t>(converted->iVal);
        break;
      case VT_I4:
        out.emplace<int32_t>(static_cast<int32_t>(converted->lVal));
        break;
      // Taken as VT_BOOL. A further member type needs its own case, or boolVal would be read from
      // a union that holds something else.
      default:
        out.emplace<bool>(converted->boolVal != VARIANT_FALSE);
        break;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

Text ValueAsText(const Value& value) {
  if (const Text* text = std::get_if<Text>(&value)) return *text;
  return ToText(value);
}

SHORT ValueAsShort(const Value& value) {
  if (const int16_t* n = std::get_if<int16_t>(&value)) return *n;
  return ToInt16(value);
}

LONG ValueAsLong(const Value& value) {
  if (const int32_t* n = std::get_if<int32_t>(&value)) return *n;
  return ToInt32(value);
}

// VARIANT_TRUE is -1, so a C++ true (1) must not be stored as it is.
VARIANT_BOOL ValueAsBool(const Value& value) {
  const bool b = std::holds_alternative<bool>(value) ? std::get<bool>(value) : ToBool(value);
  return b ? VARIANT_TRUE : VARIANT_FALSE;
}

// Whatever `out` held is overwritten without being freed. The type tag is set after the content,
// so if making the string throws, `out` is still VT_EMPTY and can be cleared.
void StoreAsVariant(const Value& value, members::Type type, VARIANT* out) {
  VariantInit(out);
  switch (type) {
    case members::Type::Bstr:
      out->bstrVal = BstrFromText(ValueAsText(value));
      out->vt = VT_BSTR;
      break;
    case members::Type::Short:
      out->iVal = ValueAsShort(value);
      out->vt = VT_I2;
      break;
    case members::Type::Long:
      out->lVal = ValueAsLong(value);
      out->vt = VT_I4;
      break;
    case members::Type::Bool:
      out->boolVal = ValueAsBool(value);
      out->vt = VT_BOOL;
      break;
    case members::Type::None:
      break;
  }
}

// An empty variant gives nullopt; one that no conversion accepts raises a type mismatch.
std::optional<Value> ValueFromBagVariant(const VARIANT& in) {
  VARTYPE vt = in.vt;
  const VARIANT* src = &in;
  // One level of VT_BYREF|VT_VARIANT is looked through; other by-reference values are
  // read by the coercion below.
  if (vt == (VT_BYREF | VT_VARIANT) && in.pvarVal != nullptr) {
    src = in.pvarVal;
    vt = src->vt;
  }
  switch (vt) {
    case VT_EMPTY:
      return std::nullopt;
    case VT_BSTR:
      return Value(std::in_place_type<Text>, TextFromBstr(src->bstrVal));
    case VT_I2:
      return Value(std::in_place_type<int16_t>, src->iVal);
    case VT_I4:
      return Value(std::in_place_type<int32_t>, static_cast<int32_t>(src->lVal));
    case VT_BOOL:
      return Value(std::in_place_type<bool>, src->boolVal != VARIANT_FALSE);
    case VT_R8:
      return Value(std::in_place_type<double>, src->dblVal);
    default:
      break;
  }
  OwnedVariant converted;
  // The mask drops VT_BYREF, so a by-reference VT_I2, which matched no case above, is handled here
  // and comes out as int32_t rather than int16_t.
  switch (vt & VT_TYPEMASK) {
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_I2:
    case VT_I4:
      // A number too large for 32 bits fails here and goes on to the double below: a VT_UI4 of
      // 4000000000 becomes 4000000000.0.
      if (SUCCEEDED(ChangeType(*src, VT_I4, converted))) {
        return Value(std::in_place_type<int32_t>, static_cast<int32_t>(converted->lVal));
      }
      [[fallthrough]];
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_DECIMAL:
      // Currency, dates and decimals have no counterpart in Value and become doubles; a date turns
      // into its serial day number.
      if (SUCCEEDED(ChangeType(*src, VT_R8, converted))) {
        return Value(std::in_place_type<double>, converted->dblVal);
      }
      break;
    default:
      if (SUCCEEDED(ChangeType(*src, VT_BSTR, converted))) {
        return Value(std::in_place_type<Text>, TextFromBstr(converted->bstrVal));
      }
      break;
  }
  RaiseTypeMismatch();
}

// Each alternative keeps its own type, so an int16_t is written as VT_I2 and ValueFromBagVariant
// reads it back as int16_t. A value of no listed type leaves `out` empty.
void BagVariantFromValue(const Value& value, VARIANT* out) {
  VariantInit(out);
  if (const bool* b = std::get_if<bool>(&value)) {
    out->boolVal = *b ? VARIANT_TRUE : VARIANT_FALSE;
    out->vt = VT_BOOL;
  } else if (const int16_t* s = std::get_if<int16_t>(&value)) {
    out->iVal = *s;
    out->vt = VT_I2;
  } else if (const int32_t* l = std::get_if<int32_t>(&value)) {
    out->lVal = *l;
    out->vt = VT_I4;
  } else if (const double* d = std::get_if<double>(&value)) {
    out->dblVal = *d;
    out->vt = VT_R8;
  } else if (const Text* t = std::get_if<Text>(&value)) {
    out->bstrVal = BstrFromText(*t);
    out->vt = VT_BSTR;
  }
}

}  // namespace fiscal::packaging
