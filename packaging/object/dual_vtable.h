#pragma once
// The table of functions of a dual interface (_KR40, _VS90), built from the member table.
//
// The dual interface is IDispatch followed by one function per member accessor in table
// order (a property's get, then its put; a method with its parameters and its [out,
// retval] Boolean). The seven IDispatch functions and each member function forward to a
// DualHandler. Every argument of these functions is a pointer or an integer of at most 32
// bits, so each one occupies one pointer-sized slot in both calling conventions (stdcall
// on 32-bit Windows, the x64 convention on 64-bit Windows): one generic function per
// table position and argument count reads them all alike.
#include <windows.h>

#include <oaidl.h>

#include <cstddef>
#include <cstdint>

#include "packaging/members.h"

namespace fiscal::packaging {

class DualHandler {
 public:
  virtual HRESULT DualQueryInterface(REFIID riid, void** out) noexcept = 0;
  virtual ULONG DualAddRef() noexcept = 0;
  virtual ULONG DualRelease() noexcept = 0;
  virtual HRESULT DualGetTypeInfoCount(UINT* count) noexcept = 0;
  virtual HRESULT DualGetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) noexcept = 0;
  virtual HRESULT DualGetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                    DISPID* ids) noexcept = 0;
  virtual HRESULT DualInvoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* excep, UINT* arg_err) noexcept = 0;
  // Function `slot` of the member part of the table (0 is the first after Invoke).
  virtual HRESULT DualCall(std::size_t slot, const uintptr_t* args) noexcept = 0;

 protected:
  ~DualHandler() = default;
};

using VtableEntry = void (*)();

// The interface pointer handed to clients: its first word is the table of functions.
struct DualFace {
  const VtableEntry* vtable;
  DualHandler* handler;

  IDispatch* AsDispatch() { return reinterpret_cast<IDispatch*>(this); }
};

// The table for `iface`, built once per interface and kept for the life of the process;
// nullptr if the interface has more functions or arguments than the generic entries
// cover.
const VtableEntry* DualVtableOf(const members::Interface& iface);

}  // namespace fiscal::packaging
