#pragma once
// Late-bound and vtable calls of the members of a control, driven by the member table.
//
// Invoke takes what real clients send: arguments by value of any type that the
// automation coercion turns into the declared one, by reference as VT_BYREF of the
// declared type or as VT_BYREF|VT_VARIANT (what scripting hosts pass for a variable);
// optional arguments left out at the end (fewer cArgs) or in the middle (VT_ERROR with
// DISP_E_PARAMNOTFOUND); named arguments; property put with DISPID_PROPERTYPUT. A chain
// of VT_BYREF|VT_VARIANT is looked through up to eight links; a longer one is a type
// mismatch. A by-reference argument that the method changed gets the method's value back
// in the caller's variable (as the declared type), also when the method fails after
// normalising it; one the method left alone leaves the caller's variable untouched.
// Wrong counts, types and names give the standard dispatch errors; errors of the core
// become automation errors (errors.h).
#include <windows.h>

#include <oaidl.h>

#include <cstdint>
#include <vector>

#include "control/control.h"
#include "packaging/members.h"
#include "packaging/object/errors.h"

namespace fiscal::packaging {

// These run inside a COM entry point's boundary (packaging/object/boundary.h), which
// clears the result and turns an exception that leaves them into the caller's HRESULT;
// they catch only where a call must go on after a failure (the write-back of a method's
// arguments, the reset of a result).
struct CallTarget {
  Control& control;
  const members::Interface& iface;
  ErrorOrigin origin;
};

HRESULT DispatchGetIDsOfNames(const members::Interface& iface, LPOLESTR* names, UINT count,
                              DISPID* ids);

HRESULT DispatchInvoke(const CallTarget& target, DISPID dispid, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excep, UINT* arg_err);

// One function of the dual interface's table, after the seven of IDispatch.
struct VtableSlot {
  enum class Access { Get, Put, Call };
  const members::Member* member;
  Access access;
  int arg_count;  // stack arguments after `this`
};

// The functions in table order: a property's get then its put, a method with one
// argument per parameter plus its [out, retval] pointer.
std::vector<VtableSlot> VtableSlotsOf(const members::Interface& iface);

// Runs one vtable function. `args` holds the raw arguments, each a pointer or an
// integer widened to a pointer-sized slot, as the calling convention passes them.
HRESULT VtableCall(const CallTarget& target, const VtableSlot& slot, const uintptr_t* args);

}  // namespace fiscal::packaging
