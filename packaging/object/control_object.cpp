// A control object's construction, identity and property notices (the other concerns of
// the class: control_embedding.cpp, control_view.cpp, control_persistence.cpp,
// control_automation.cpp).
#include "packaging/object/control_object.h"

#include <stdexcept>

#include "commands/kr40.h"
#include "packaging/object/design_view.h"
#include "packaging/server/win32_guid.h"
#include "slip/vs90.h"

namespace fiscal::packaging {

namespace {

// Every class but KR40 becomes a VS90, so a further ControlClass needs a branch of its own here.
std::unique_ptr<Control> MakeControl(Edition edition, ControlClass cls) {
  if (cls == ControlClass::KR40) return std::make_unique<KR40>(edition);
  return std::make_unique<VS90>(edition);
}

}  // namespace

// origin_ points at default_iid_ and dual_ back at this object, so the object must stay at the
// address where it was built. The notify point takes only real IPropertyNotifySink sinks, the
// event point also plain IDispatch ones.
ControlObject::ControlObject(const Library& library, ControlClass cls)
    : library_(library),
      class_info_(library.ClassOf(cls)),
      iface_(members::InterfaceOf(library.edition, cls)),
      slots_(VtableSlotsOf(iface_)),
      clsid_(ToGUID(class_info_.clsid)),
      default_iid_(ToGUID(class_info_.default_iid)),
      event_iid_(ToGUID(class_info_.event_iid)),
      origin_{&default_iid_, class_info_.prog_id, this, nullptr},
      dual_{DualVtableOf(iface_), this},
      notify_point_(*this, IID_IPropertyNotifySink, false),
      event_point_(*this, event_iid_, true) {
  // Thrown before the control exists. Without a function table dual_ could serve neither IDispatch
  // nor the default interface.
  if (dual_.vtable == nullptr) throw std::runtime_error("the interface has no function table");
  ApplyFixedSize();
  control_ = MakeControl(library.edition, cls);
  // Attached last: from here on the control can call back into this object, whose members are all
  // set by now.
  control_->AttachContainer(this);
}

ControlObject::~ControlObject() {
  // Detached before it is destroyed, so the control cannot report a change to an object that is
  // being torn down.
  if (control_) control_->AttachContainer(nullptr);
  control_.reset();
  if (window_ != nullptr) DestroyDesignWindow(window_);
  // Sinks are released here, while the other members still exist; the points' own destructors then
  // find empty lists.
  notify_point_.DisconnectAll();
  event_point_.DisconnectAll();
}

// ---- IUnknown ----

STDMETHODIMP ControlObject::QueryInterface(REFIID riid, void** out) noexcept {
  if (out == nullptr) return E_POINTER;
  return Guard(
      [&]() -> HRESULT {
        // A void pointer loses the type, so each branch must first convert to the exact interface.
        // Every base has its own vtable pointer at its own offset, and a bare `this` would hand
        // out the wrong one.
        void* p = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
          // COM compares IUnknown pointers to tell objects apart, so this query must give the same
          // address each time.
          p = Identity();
        } else if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, default_iid_)) {
          p = &dual_;
        } else if (IsEqualIID(riid, IID_IOleObject)) {
          p = static_cast<IOleObject*>(this);
        } else if (IsEqualIID(riid, IID_IOleControl)) {
          p = static_cast<IOleControl*>(this);
        } else if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IOleInPlaceObject)) {
          // IOleWindow is a base of both in-place interfaces; converting through one of them
          // settles which copy is given out.
          p = static_cast<IOleInPlaceObject*>(this);
        } else if (IsEqualIID(riid, IID_IOleInPlaceActiveObject)) {
          p = static_cast<IOleInPlaceActiveObject*>(this);
        } else if (IsEqualIID(riid, IID_IViewObject) || IsEqualIID(riid, IID_IViewObject2)) {
          p = static_cast<IViewObject2*>(this);
        } else if (IsEqualIID(riid, IID_IPersist) || IsEqualIID(riid, IID_IPersistStreamInit)) {
          p = static_cast<IPersistStreamInit*>(this);
        } else if (IsEqualIID(riid, IID_IPersistStream)) {
          p = static_cast<IPersistStream*>(this);
        } else if (IsEqualIID(riid, IID_IPersistPropertyBag)) {
          p = static_cast<IPersistPropertyBag*>(this);
        } else if (IsEqualIID(riid, IID_IProvideClassInfo) ||
                   IsEqualIID(riid, IID_IProvideClassInfo2)) {
          p = static_cast<IProvideClassInfo2*>(this);
        } else if (IsEqualIID(riid, IID_ISupportErrorInfo)) {
          p = static_cast<ISupportErrorInfo*>(this);
        } else if (IsEqualIID(riid, IID_IConnectionPointContainer)) {
          p = static_cast<IConnectionPointContainer*>(this);
        }
        if (p == nullptr) return E_NOINTERFACE;
        *out = p;
        AddRef();
        return S_OK;
      },
      out);
}

STDMETHODIMP_(ULONG) ControlObject::AddRef() noexcept {
  return static_cast<ULONG>(InterlockedIncrement(&refs_));
}

STDMETHODIMP_(ULONG) ControlObject::Release() noexcept {
  const LONG left = InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

CallTarget ControlObject::Target() {
  // Needs control_, which the constructor sets and only the destructor clears.
  return CallTarget{*control_, iface_, origin_};
}

// ---- Container ----

void ControlObject::PropertyChanged(const char* name) {
  // Close saves the object only when this is set, whether or not a sink is connected.
  dirty_ = true;
  const members::Member* member = iface_.FindByName(name);
  // A name the interface does not know is reported as DISPID_UNKNOWN, which tells a sink that no
  // single property can be named.
  const DISPID dispid = member != nullptr ? member->dispid : DISPID_UNKNOWN;
  // The loop runs over a copy that holds each sink, so one that disconnects during OnChanged does
  // not upset it. A sink connected meanwhile is not told of this change.
  for (const Ref<IUnknown>& sink : notify_point_.Sinks()) {
    static_cast<IPropertyNotifySink*>(sink.get())->OnChanged(dispid);
  }
}

}  // namespace fiscal::packaging
