#include "packaging/object/dispatch.h"

#include <new>
#include <string>
#include <variant>

#include "packaging/object/ansi_text.h"
#include "packaging/object/variant_value.h"

namespace fiscal::packaging {

namespace {

using members::Kind;
using members::Member;
using members::Type;

// Names on the interface are ASCII; anything else matches nothing.
bool AsciiName(const wchar_t* wide, std::string& out) {
  out.clear();
  if (wide == nullptr) return false;
  for (; *wide != L'\0'; ++wide) {
    if (*wide > 0x7F) return false;
    out.push_back(static_cast<char>(*wide));
  }
  return !out.empty();
}

bool IsMissingMarker(const VARIANT& v) {
  return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

// Where one argument of a call comes from and where its value goes back to.
struct BoundArg {
  enum class Ref { None, Direct, Variant };
  bool present = false;
  Ref ref = Ref::None;
  void* direct = nullptr;           // BSTR*, SHORT*, LONG* or VARIANT_BOOL* of the caller
  VARIANT* variant = nullptr;       // the caller's variable
  const VARIANT* source = nullptr;  // what the value is read from
  UINT index = 0;                   // position in rgvarg, for puArgErr
};

// The longest VT_BYREF|VT_VARIANT chain looked through; a longer one (a variant that
// leads back to itself, say) is a type mismatch.
constexpr int kMaxByRefDepth = 8;

// The variant at the end of a VT_BYREF|VT_VARIANT chain starting at `arg`, or null for a
// null link or a chain longer than kMaxByRefDepth. `by_variant`: a link was followed.
VARIANT* LookThrough(VARIANT* arg, bool& by_variant) {
  VARIANT* v = arg;
  by_variant = false;
  for (int depth = 0; v->vt == (VT_BYREF | VT_VARIANT); ++depth) {
    if (v->pvarVal == nullptr || depth >= kMaxByRefDepth) return nullptr;
    v = v->pvarVal;
    by_variant = true;
  }
  return v;
}

// Looks through VT_BYREF|VT_VARIANT to the caller's variable. A by-reference argument of
// another type than the declared one is a type mismatch, as in the automation standard.
HRESULT Resolve(VARIANT* arg, VARTYPE declared, BoundArg& bound) {
  bool by_variant = false;
  VARIANT* v = LookThrough(arg, by_variant);
  if (v == nullptr) return DISP_E_TYPEMISMATCH;
  if (IsMissingMarker(*v)) {
    bound.present = false;
    return S_OK;
  }
  bound.present = true;
  if (v->vt == (VT_BYREF | declared)) {
    if (v->byref == nullptr) return DISP_E_TYPEMISMATCH;
    bound.ref = BoundArg::Ref::Direct;
    bound.direct = v->byref;
    bound.source = v;
    return S_OK;
  }
  if ((v->vt & VT_BYREF) != 0) return DISP_E_TYPEMISMATCH;
  bound.ref = by_variant ? BoundArg::Ref::Variant : BoundArg::Ref::None;
  bound.variant = by_variant ? v : nullptr;
  bound.source = v;
  return S_OK;
}

// Stores `value` through a pointer of the declared type.
void StoreDirect(void* target, Type type, const Value& value) {
  switch (type) {
    case Type::Bstr: {
      BSTR fresh = BstrFromText(ValueAsText(value));
      BSTR* slot = static_cast<BSTR*>(target);
      SysFreeString(*slot);
      *slot = fresh;
      break;
    }
    case Type::Short:
      *static_cast<SHORT*>(target) = ValueAsShort(value);
      break;
    case Type::Long:
      *static_cast<LONG*>(target) = ValueAsLong(value);
      break;
    case Type::Bool:
      *static_cast<VARIANT_BOOL*>(target) = ValueAsBool(value);
      break;
    case Type::None:
      break;
  }
}

void WriteBack(const BoundArg& bound, Type type, const Value& value) {
  if (!bound.present) return;
  if (bound.ref == BoundArg::Ref::Direct) {
    StoreDirect(bound.direct, type, value);
  } else if (bound.ref == BoundArg::Ref::Variant) {
    VARIANT fresh;
    StoreAsVariant(value, type, &fresh);
    VariantClear(bound.variant);
    *bound.variant = fresh;
  }
}

// The arguments the method changed, written back into the caller's variables; an
// argument whose value (of the declared type) is what the method was given leaves the
// caller's variable as it was, its type and its text included. A failure to write (no
// memory for a text) is returned unless the call itself already failed.
HRESULT WriteBackChanged(const Member& member, const std::vector<BoundArg>& bound,
                         const std::vector<Value>& before, const std::vector<Value>& args,
                         const ErrorOrigin& origin, HRESULT hr) {
  for (std::size_t i = 0; i < bound.size(); ++i) {
    if (args[i] == before[i]) continue;
    try {
      WriteBack(bound[i], member.params[i].type, args[i]);
    } catch (...) {
      const HRESULT failure = ReportCurrentException(&origin, nullptr);
      if (SUCCEEDED(hr)) hr = failure;
    }
  }
  return hr;
}

void SetArgErr(UINT* arg_err, UINT index) {
  if (arg_err != nullptr) *arg_err = index;
}

HRESULT InvokeProperty(const CallTarget& target, const Member& member, WORD flags,
                       const DISPPARAMS& params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err) {
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0) {
    if ((flags & DISPATCH_PROPERTYPUT) == 0) return DISP_E_MEMBERNOTFOUND;  // no putref
    if (params.cArgs != 1) return DISP_E_BADPARAMCOUNT;
    if (params.cNamedArgs == 1 && params.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      SetArgErr(arg_err, 0);
      return DISP_E_PARAMNOTFOUND;
    }
    Value value;
    bool by_variant = false;
    const VARIANT* src = LookThrough(&params.rgvarg[0], by_variant);
    const HRESULT hr =
        src != nullptr ? CoerceToValue(*src, member.type, value) : DISP_E_TYPEMISMATCH;
    if (FAILED(hr)) {
      SetArgErr(arg_err, 0);
      return hr;
    }
    member.put(target.control, value);  // an error goes to the caller's boundary
    return S_OK;
  }
  if ((flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) == 0) return DISP_E_MEMBERNOTFOUND;
  if (params.cArgs != 0) return DISP_E_BADPARAMCOUNT;
  if (result == nullptr) return S_OK;
  try {
    const Value value = member.get(target.control);
    StoreAsVariant(value, member.type, result);
  } catch (...) {
    VariantInit(result);
    return ReportCurrentException(&target.origin, excep);
  }
  return S_OK;
}

HRESULT InvokeMethod(const CallTarget& target, const Member& member, WORD flags,
                     const DISPPARAMS& params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err) {
  if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
  const std::size_t n = member.params.size();
  const UINT count = params.cArgs;
  const UINT named = params.cNamedArgs;
  if (count > n) return DISP_E_BADPARAMCOUNT;

  // rgvarg holds the named arguments first, then the positional ones in reverse order.
  std::vector<VARIANT*> given(n, nullptr);
  std::vector<UINT> index(n, 0);
  const UINT positional = count - named;
  for (UINT j = 0; j < positional; ++j) {
    given[j] = &params.rgvarg[count - 1 - j];
    index[j] = count - 1 - j;
  }
  for (UINT k = 0; k < named; ++k) {
    const DISPID id = params.rgdispidNamedArgs[k];
    if (id < 0 || static_cast<std::size_t>(id) >= n || given[static_cast<std::size_t>(id)]) {
      SetArgErr(arg_err, k);
      return DISP_E_PARAMNOTFOUND;
    }
    given[static_cast<std::size_t>(id)] = &params.rgvarg[k];
    index[static_cast<std::size_t>(id)] = k;
  }

  std::vector<BoundArg> bound(n);
  std::vector<Value> args(n);
  std::vector<bool> present(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const members::Param& param = member.params[i];
    BoundArg& b = bound[i];
    b.index = index[i];
    if (given[i] != nullptr) {
      const HRESULT hr = Resolve(given[i], VarTypeOf(param.type), b);
      if (FAILED(hr)) {
        SetArgErr(arg_err, b.index);
        return hr;
      }
    }
    if (!b.present) {
      if (param.optional) continue;
      if (given[i] == nullptr && named == 0) return DISP_E_BADPARAMCOUNT;
      SetArgErr(arg_err, b.index);
      return DISP_E_PARAMNOTOPTIONAL;
    }
    const HRESULT hr = CoerceToValue(*b.source, param.type, args[i]);
    if (FAILED(hr)) {
      SetArgErr(arg_err, b.index);
      return hr;
    }
    present[i] = true;
  }
  // Omitted optional arguments reach the method as empty slots of their type.
  for (std::size_t i = 0; i < n; ++i) {
    if (present[i]) continue;
    if (member.params[i].type == Type::Bstr) {
      args[i].emplace<Text>();
    } else {
      args[i].emplace<int16_t>(static_cast<int16_t>(0));
    }
  }

  const std::vector<Value> before = args;
  HRESULT hr = S_OK;
  Value returned;
  try {
    returned = member.invoke(target.control, args, present);
  } catch (...) {
    hr = ReportCurrentException(&target.origin, excep);
  }
  hr = WriteBackChanged(member, bound, before, args, target.origin, hr);
  if (SUCCEEDED(hr) && result != nullptr && member.type != Type::None) {
    try {
      StoreAsVariant(returned, member.type, result);
    } catch (...) {
      VariantInit(result);
      hr = ReportCurrentException(&target.origin, excep);
    }
  }
  return hr;
}

}  // namespace

HRESULT DispatchGetIDsOfNames(const members::Interface& iface, LPOLESTR* names, UINT count,
                              DISPID* ids) {
  if (count == 0) return S_OK;
  if (names == nullptr || ids == nullptr) return E_INVALIDARG;
  std::string name;
  const Member* member = AsciiName(names[0], name) ? iface.FindByName(name.c_str()) : nullptr;
  ids[0] = member != nullptr ? member->dispid : DISPID_UNKNOWN;
  HRESULT hr = member != nullptr ? S_OK : DISP_E_UNKNOWNNAME;
  for (UINT i = 1; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    if (member != nullptr && AsciiName(names[i], name)) {
      for (std::size_t p = 0; p < member->params.size(); ++p) {
        if (EqualsIgnoringCase(name, member->params[p].name)) {
          ids[i] = static_cast<DISPID>(p);
          break;
        }
      }
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT DispatchInvoke(const CallTarget& target, DISPID dispid, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excep, UINT* arg_err) {
  if (params == nullptr) return E_INVALIDARG;
  if (params->cNamedArgs > params->cArgs) return E_INVALIDARG;
  if (params->cArgs > 0 && params->rgvarg == nullptr) return E_INVALIDARG;
  if (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr) return E_INVALIDARG;
  const Member* member = target.iface.FindByDispid(dispid);
  if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
  if (member->kind == Kind::Property) {
    return InvokeProperty(target, *member, flags, *params, result, excep, arg_err);
  }
  return InvokeMethod(target, *member, flags, *params, result, excep, arg_err);
}

std::vector<VtableSlot> VtableSlotsOf(const members::Interface& iface) {
  std::vector<VtableSlot> slots;
  for (const Member& m : iface.members) {
    if (m.kind == Kind::Property) {
      slots.push_back({&m, VtableSlot::Access::Get, 1});
      slots.push_back({&m, VtableSlot::Access::Put, 1});
    } else {
      const int retval = m.type == Type::None ? 0 : 1;
      slots.push_back({&m, VtableSlot::Access::Call, static_cast<int>(m.params.size()) + retval});
    }
  }
  return slots;
}

namespace {

// A value of the declared type read through a caller's pointer.
Value ReadDirect(const void* source, Type type) {
  switch (type) {
    case Type::Bstr:
      return Value(std::in_place_type<Text>, TextFromBstr(*static_cast<const BSTR*>(source)));
    case Type::Short:
      return Value(std::in_place_type<int16_t>, *static_cast<const SHORT*>(source));
    case Type::Long:
      return Value(std::in_place_type<int32_t>,
                   static_cast<int32_t>(*static_cast<const LONG*>(source)));
    case Type::Bool:
      return Value(std::in_place_type<bool>,
                   *static_cast<const VARIANT_BOOL*>(source) != VARIANT_FALSE);
    case Type::None:
      break;
  }
  return Value();
}

// A value of the declared type passed by value in one argument slot.
Value ReadByValue(uintptr_t raw, Type type) {
  switch (type) {
    case Type::Bstr:
      return Value(std::in_place_type<Text>, TextFromBstr(reinterpret_cast<BSTR>(raw)));
    case Type::Short:
      return Value(std::in_place_type<int16_t>, static_cast<int16_t>(raw & 0xFFFF));
    case Type::Long:
      return Value(std::in_place_type<int32_t>, static_cast<int32_t>(raw & 0xFFFFFFFFu));
    case Type::Bool:
      return Value(std::in_place_type<bool>, static_cast<int16_t>(raw & 0xFFFF) != 0);
    case Type::None:
      break;
  }
  return Value();
}

// Stores a result through an [out, retval] pointer, whose old content is not the
// callee's to free.
void StoreOut(void* target, Type type, const Value& value) {
  if (type == Type::Bstr) {
    *static_cast<BSTR*>(target) = BstrFromText(ValueAsText(value));
  } else {
    StoreDirect(target, type, value);
  }
}

}  // namespace

HRESULT VtableCall(const CallTarget& target, const VtableSlot& slot, const uintptr_t* args) {
  const Member& member = *slot.member;
  switch (slot.access) {
    case VtableSlot::Access::Get: {
      void* out = reinterpret_cast<void*>(args[0]);
      if (out == nullptr) return E_POINTER;
      if (member.type == Type::Bstr) *static_cast<BSTR*>(out) = nullptr;
      StoreOut(out, member.type, member.get(target.control));
      return S_OK;
    }
    case VtableSlot::Access::Put:
      member.put(target.control, ReadByValue(args[0], member.type));
      return S_OK;
    case VtableSlot::Access::Call:
      break;
  }
  const std::size_t n = member.params.size();
  void* retval = member.type == Type::None ? nullptr : reinterpret_cast<void*>(args[n]);
  if (member.type != Type::None) {
    if (retval == nullptr) return E_POINTER;
    *static_cast<VARIANT_BOOL*>(retval) = VARIANT_FALSE;
  }
  std::vector<Value> values(n);
  std::vector<bool> present(n, false);
  std::vector<BoundArg> bound(n);
  for (std::size_t i = 0; i < n; ++i) {
    void* p = reinterpret_cast<void*>(args[i]);
    const Type type = member.params[i].type;
    if (p == nullptr) {
      if (!member.params[i].optional) return E_POINTER;
      values[i] = type == Type::Bstr ? Value(std::in_place_type<Text>)
                                     : Value(std::in_place_type<int16_t>, int16_t{0});
      continue;
    }
    values[i] = ReadDirect(p, type);
    present[i] = true;
    bound[i].present = true;
    bound[i].ref = BoundArg::Ref::Direct;
    bound[i].direct = p;
  }
  const std::vector<Value> before = values;
  HRESULT hr = S_OK;
  Value returned;
  try {
    returned = member.invoke(target.control, values, present);
  } catch (...) {
    hr = ReportCurrentException(&target.origin, nullptr);
  }
  hr = WriteBackChanged(member, bound, before, values, target.origin, hr);
  if (SUCCEEDED(hr) && retval != nullptr) StoreOut(retval, member.type, returned);
  return hr;
}

}  // namespace fiscal::packaging
