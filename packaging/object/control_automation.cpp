// A control object's automation: the dual interface, its type information, class
// information, error info and the connection points. Every call of a member through the
// dual interface (Invoke or its own function) is traced when the trace is on.
#include <string>

#include "packaging/call_trace.h"
#include "packaging/object/control_object.h"
#include "packaging/server/module.h"

namespace fiscal::packaging {

namespace {

// Put flags decide first, whatever the member. Otherwise the member's kind counts, not the flags:
// a host that passes DISPATCH_METHOD | DISPATCH_PROPERTYGET for a property is traced as a get. An
// unknown member without put flags is traced as a method.
CallAccess InvokeAccess(const members::Member* member, WORD flags) {
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0) return CallAccess::kPut;
  if (member != nullptr && member->kind == members::Kind::Property) return CallAccess::kGet;
  return CallAccess::kMethod;
}

CallAccess VtableAccess(VtableSlot::Access access) {
  switch (access) {
    case VtableSlot::Access::Get:
      return CallAccess::kGet;
    case VtableSlot::Access::Put:
      return CallAccess::kPut;
    // Leaves the switch for the shared return below, which also serves a value outside the
    // enumeration.
    case VtableSlot::Access::Call:
      break;
  }
  return CallAccess::kMethod;
}

}  // namespace

// ---- The dual interface ----

HRESULT ControlObject::DualQueryInterface(REFIID riid, void** out) noexcept {
  // The dual interface is the separate dual_ member, not a base class. Its IUnknown functions
  // forward to the object's own, so both share one reference count and one identity.
  return QueryInterface(riid, out);
}
ULONG ControlObject::DualAddRef() noexcept {
  return AddRef();
}
ULONG ControlObject::DualRelease() noexcept {
  return Release();
}

HRESULT ControlObject::DualGetTypeInfoCount(UINT* count) noexcept {
  if (count == nullptr) return E_POINTER;
  return Guard([&]() -> HRESULT {
    *count = 1;
    return S_OK;
  });
}

HRESULT ControlObject::DualGetTypeInfo(UINT index, LCID /*lcid*/, ITypeInfo** info) noexcept {
  if (info == nullptr) return E_POINTER;
  return Guard(
      [&]() -> HRESULT {
        // Index 0 is the only one, in step with the count of 1 reported by DualGetTypeInfoCount.
        if (index != 0) return DISP_E_BADINDEX;
        Ref<ITypeLib> lib;
        const HRESULT hr = TypeLib(lib);
        if (FAILED(hr)) return hr;
        // Looks up the default interface by its IID; GetClassInfo asks the same library for the
        // class by its CLSID.
        return lib->GetTypeInfoOfGuid(default_iid_, info);
      },
      info);
}

HRESULT ControlObject::DualGetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID /*lcid*/,
                                         DISPID* ids) noexcept {
  return Guard([&]() -> HRESULT {
    // The riid argument is reserved in IDispatch and has to be IID_NULL.
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return DispatchGetIDsOfNames(iface_, names, count, ids);
  });
}

HRESULT ControlObject::DualInvoke(DISPID dispid, REFIID riid, LCID /*lcid*/, WORD flags,
                                  DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                  UINT* arg_err) noexcept {
  // The member is looked up for the trace alone. With the trace off it stays null and the call is
  // unaffected, since DispatchInvoke works from the dispid itself.
  const members::Member* member = origin_.trace != nullptr ? iface_.FindByDispid(dispid) : nullptr;
  CallScope call(origin_.trace, this, member, dispid, InvokeAccess(member, flags), "invoke");
  const HRESULT hr = Guarded(
      &origin_, excep,
      [&]() -> HRESULT {
        // Checked inside the guarded body, so a call refused for its riid still reaches Returned
        // below and is traced with its result.
        if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        // A sink told of a change may drop the host's last reference meanwhile.
        const Ref<IUnknown> keep(Identity());
        return DispatchInvoke(Target(), dispid, flags, params, result, excep, arg_err);
      },
      result);
  // A failure of the core reaches a late-bound caller in the EXCEPINFO.
  call.Returned(hr,
                AutomationErrorOf(hr == DISP_E_EXCEPTION && excep != nullptr ? excep->scode : hr));
  return hr;
}

HRESULT ControlObject::DualCall(std::size_t slot, const uintptr_t* args) noexcept {
  // A slot past the end of the table gives a null function. Such a call is still traced, as a
  // method with DISPID_UNKNOWN, before the body turns it into E_UNEXPECTED.
  const VtableSlot* function = slot < slots_.size() ? &slots_[slot] : nullptr;
  CallScope call(origin_.trace, this, function != nullptr ? function->member : nullptr,
                 function != nullptr ? function->member->dispid : DISPID_UNKNOWN,
                 function != nullptr ? VtableAccess(function->access) : CallAccess::kMethod,
                 "vtable");
  const HRESULT hr = Guard([&]() -> HRESULT {
    if (function == nullptr) return E_UNEXPECTED;
    // Holds the object for the same reason as in DualInvoke: the call works on control_, iface_
    // and origin_, which are parts of this object.
    const Ref<IUnknown> keep(Identity());
    return VtableCall(Target(), *function, args);
  });
  // A vtable caller passes no EXCEPINFO, so the traced error comes straight from the HRESULT.
  call.Returned(hr, AutomationErrorOf(hr));
  return hr;
}

// The library's own type library, loaded from the library's file on first use.
HRESULT ControlObject::TypeLib(Ref<ITypeLib>& lib) {
  // Only a successful load is kept. After a failure the next call tries again.
  if (!typelib_) {
    const std::wstring path = ModulePath(ThisModule());
    if (path.empty()) return E_FAIL;
    // REGKIND_NONE loads the library without writing anything to the registry.
    const HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, typelib_.out());
    if (FAILED(hr)) {
      typelib_.Abandon();  // whatever a failing call left there is not a reference
      return hr;
    }
  }
  lib = typelib_;
  return S_OK;
}

// ---- Class information, errors, connection points ----

STDMETHODIMP ControlObject::GetClassInfo(ITypeInfo** info) noexcept {
  if (info == nullptr) return E_POINTER;
  return Guard(
      [&]() -> HRESULT {
        Ref<ITypeLib> lib;
        const HRESULT hr = TypeLib(lib);
        if (FAILED(hr)) return hr;
        return lib->GetTypeInfoOfGuid(clsid_, info);
      },
      info);
}

STDMETHODIMP ControlObject::GetGUID(DWORD kind, GUID* guid) noexcept {
  if (guid == nullptr) return E_POINTER;
  return Guard(
      [&]() -> HRESULT {
        // The only kind answered is the default source interface. The IID returned is the one
        // FindConnectionPoint accepts, so a host can go from here to the event point and call
        // Advise on it.
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
        *guid = event_iid_;
        return S_OK;
      },
      guid);
}

STDMETHODIMP ControlObject::InterfaceSupportsErrorInfo(REFIID riid) noexcept {
  return Guard([&]() -> HRESULT {
    // S_FALSE is the regular "no" of this method, not a failure. Both IIDs named here lead to the
    // same dual_ pointer in QueryInterface.
    return IsEqualIID(riid, default_iid_) || IsEqualIID(riid, IID_IDispatch) ? S_OK : S_FALSE;
  });
}

STDMETHODIMP ControlObject::EnumConnectionPoints(IEnumConnectionPoints** points) noexcept {
  // The object is passed as the owner, so the enumerator keeps it alive, and with it the two
  // points, which are its members. A null `points` is rejected by the called function.
  return MakeConnectionPointEnumerator(*Identity(), {&notify_point_, &event_point_}, points);
}

STDMETHODIMP ControlObject::FindConnectionPoint(REFIID riid, IConnectionPoint** point) noexcept {
  if (point == nullptr) return E_POINTER;
  return Guard(
      [&]() -> HRESULT {
        ConnectionPoint* found = nullptr;
        if (IsEqualIID(riid, IID_IPropertyNotifySink)) {
          found = &notify_point_;
        } else if (IsEqualIID(riid, event_iid_)) {
          found = &event_point_;
        }
        // Only the two interfaces above have a point; any other IID, IDispatch included, is
        // refused here.
        if (found == nullptr) return CONNECT_E_NOCONNECTION;
        return Ref<IConnectionPoint>(found).CopyTo(point);
      },
      point);
}

}  // namespace fiscal::packaging
