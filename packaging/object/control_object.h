#pragma once
// One control instance as a COM object: a KR40 or VS90 of the library's edition with
// the interfaces an ActiveX control offers its host.
//
// - The dual interface of its class (also its IDispatch), driven by the member table.
// - IOleObject, IOleControl, IOleInPlaceObject, IOleInPlaceActiveObject: the client
//   site with its ambient UserMode (read when the site is set and again when the host
//   says it changed; no site or no ambient means run mode), misc status, the size
//   forced to the 480-twip square, in-place activation in the host's window (a design
//   picture window in design mode, no window at run time, where the control is
//   invisible).
// - IViewObject2: the design picture painted into the control's area.
// - IPersistPropertyBag, IPersistStreamInit, IPersistStream over the portable
//   persistence.
// - IConnectionPointContainer: IPropertyNotifySink (every property write reports the
//   property's DISPID, in order) and the event interface, which gets no calls.
// - IProvideClassInfo2, ISupportErrorInfo.
// Not IObjectSafety: the controls do not claim to be safe for scripting.
//
// Every interface method is noexcept and runs through the boundary (boundary.h). The
// class spans five files, one a concern: control_object.cpp (construction, identity,
// property notices), control_embedding.cpp (IOleObject, IOleControl, in-place
// activation), control_view.cpp (IViewObject2 and the design picture),
// control_persistence.cpp (the adapters of the host's property bag and stream) and
// control_automation.cpp (the dual interface, class information, error info and the
// connection points).
#include <windows.h>

#include <ocidl.h>
#include <olectl.h>

#include <memory>
#include <vector>

#include "control/container.h"
#include "control/control.h"
#include "packaging/com_support.h"
#include "packaging/library.h"
#include "packaging/members.h"
#include "packaging/object/boundary.h"
#include "packaging/object/connection.h"
#include "packaging/object/dispatch.h"
#include "packaging/object/dual_vtable.h"
#include "packaging/object/errors.h"
#include "packaging/server/module.h"

namespace fiscal::packaging {

class ControlObject final : public IOleObject,
                            public IOleControl,
                            public IOleInPlaceObject,
                            public IOleInPlaceActiveObject,
                            public IViewObject2,
                            public IPersistPropertyBag,
                            public IPersistStreamInit,
                            public IPersistStream,
                            public IProvideClassInfo2,
                            public ISupportErrorInfo,
                            public IConnectionPointContainer,
                            private DualHandler,
                            private Container {
 public:
  // Starts with one reference. Throws std::bad_alloc, or std::runtime_error when the
  // interface cannot be served.
  ControlObject(const Library& library, ControlClass cls);
  ~ControlObject();
  ControlObject(const ControlObject&) = delete;
  ControlObject& operator=(const ControlObject&) = delete;

  Control& control() { return *control_; }
  // The trace this object's calls go to (null: off), before the first call.
  void SetTrace(trace::WireTrace* trace) { origin_.trace = trace; }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** out) noexcept override;
  STDMETHODIMP_(ULONG) AddRef() noexcept override;
  STDMETHODIMP_(ULONG) Release() noexcept override;

  // IOleObject
  STDMETHODIMP SetClientSite(IOleClientSite* site) noexcept override;
  STDMETHODIMP GetClientSite(IOleClientSite** site) noexcept override;
  STDMETHODIMP SetHostNames(LPCOLESTR app, LPCOLESTR object) noexcept override;
  STDMETHODIMP Close(DWORD save_option) noexcept override;
  STDMETHODIMP SetMoniker(DWORD which, IMoniker* moniker) noexcept override;
  STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) noexcept override;
  STDMETHODIMP InitFromData(IDataObject* data, BOOL creation, DWORD reserved) noexcept override;
  STDMETHODIMP GetClipboardData(DWORD reserved, IDataObject** data) noexcept override;
  STDMETHODIMP DoVerb(LONG verb, LPMSG msg, IOleClientSite* active_site, LONG index, HWND parent,
                      LPCRECT rect) noexcept override;
  STDMETHODIMP EnumVerbs(IEnumOLEVERB** verbs) noexcept override;
  STDMETHODIMP Update() noexcept override;
  STDMETHODIMP IsUpToDate() noexcept override;
  STDMETHODIMP GetUserClassID(CLSID* clsid) noexcept override;
  STDMETHODIMP GetUserType(DWORD form, LPOLESTR* type) noexcept override;
  STDMETHODIMP SetExtent(DWORD aspect, SIZEL* size) noexcept override;
  STDMETHODIMP GetExtent(DWORD aspect, SIZEL* size) noexcept override;
  STDMETHODIMP Advise(IAdviseSink* sink, DWORD* connection) noexcept override;
  STDMETHODIMP Unadvise(DWORD connection) noexcept override;
  STDMETHODIMP EnumAdvise(IEnumSTATDATA** advise) noexcept override;
  STDMETHODIMP GetMiscStatus(DWORD aspect, DWORD* status) noexcept override;
  STDMETHODIMP SetColorScheme(LOGPALETTE* palette) noexcept override;

  // IOleControl
  STDMETHODIMP GetControlInfo(CONTROLINFO* info) noexcept override;
  STDMETHODIMP OnMnemonic(MSG* msg) noexcept override;
  STDMETHODIMP OnAmbientPropertyChange(DISPID dispid) noexcept override;
  STDMETHODIMP FreezeEvents(BOOL freeze) noexcept override;

  // IOleWindow (both in-place interfaces)
  STDMETHODIMP GetWindow(HWND* window) noexcept override;
  STDMETHODIMP ContextSensitiveHelp(BOOL enter) noexcept override;
  // IOleInPlaceObject
  STDMETHODIMP InPlaceDeactivate() noexcept override;
  STDMETHODIMP UIDeactivate() noexcept override;
  STDMETHODIMP SetObjectRects(LPCRECT position, LPCRECT clip) noexcept override;
  STDMETHODIMP ReactivateAndUndo() noexcept override;
  // IOleInPlaceActiveObject
  STDMETHODIMP TranslateAccelerator(LPMSG msg) noexcept override;
  STDMETHODIMP OnFrameWindowActivate(BOOL activate) noexcept override;
  STDMETHODIMP OnDocWindowActivate(BOOL activate) noexcept override;
  STDMETHODIMP ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window,
                            BOOL frame) noexcept override;
  STDMETHODIMP EnableModeless(BOOL enable) noexcept override;

  // IViewObject, IViewObject2
  STDMETHODIMP Draw(DWORD aspect, LONG index, void* aspect_info, DVTARGETDEVICE* device,
                    HDC target_dc, HDC dc, LPCRECTL bounds, LPCRECTL window_bounds,
                    BOOL(STDMETHODCALLTYPE* keep_going)(ULONG_PTR),
                    ULONG_PTR argument) noexcept override;
  STDMETHODIMP GetColorSet(DWORD aspect, LONG index, void* aspect_info, DVTARGETDEVICE* device,
                           HDC target_dc, LOGPALETTE** colors) noexcept override;
  STDMETHODIMP Freeze(DWORD aspect, LONG index, void* aspect_info, DWORD* freeze) noexcept override;
  STDMETHODIMP Unfreeze(DWORD freeze) noexcept override;
  STDMETHODIMP SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) noexcept override;
  STDMETHODIMP GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) noexcept override;
  STDMETHODIMP GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device,
                         LPSIZEL size) noexcept override;

  // IPersist (all three persistence interfaces)
  STDMETHODIMP GetClassID(CLSID* clsid) noexcept override;
  // IPersistPropertyBag
  STDMETHODIMP InitNew() noexcept override;  // also IPersistStreamInit
  STDMETHODIMP Load(IPropertyBag* bag, IErrorLog* log) noexcept override;
  STDMETHODIMP Save(IPropertyBag* bag, BOOL clear_dirty, BOOL save_all) noexcept override;
  // IPersistStreamInit, IPersistStream
  STDMETHODIMP IsDirty() noexcept override;
  STDMETHODIMP Load(LPSTREAM stream) noexcept override;
  STDMETHODIMP Save(LPSTREAM stream, BOOL clear_dirty) noexcept override;
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) noexcept override;

  // IProvideClassInfo, IProvideClassInfo2
  STDMETHODIMP GetClassInfo(ITypeInfo** info) noexcept override;
  STDMETHODIMP GetGUID(DWORD kind, GUID* guid) noexcept override;

  // ISupportErrorInfo
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) noexcept override;

  // IConnectionPointContainer
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) noexcept override;
  STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** point) noexcept override;

 private:
  // DualHandler
  HRESULT DualQueryInterface(REFIID riid, void** out) noexcept override;
  ULONG DualAddRef() noexcept override;
  ULONG DualRelease() noexcept override;
  HRESULT DualGetTypeInfoCount(UINT* count) noexcept override;
  HRESULT DualGetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) noexcept override;
  HRESULT DualGetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                            DISPID* ids) noexcept override;
  HRESULT DualInvoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                     VARIANT* result, EXCEPINFO* excep, UINT* arg_err) noexcept override;
  HRESULT DualCall(std::size_t slot, const uintptr_t* args) noexcept override;

  // Container
  bool UserMode() override { return user_mode_; }
  void PropertyChanged(const char* name) override;

  IUnknown* Identity() { return static_cast<IOleObject*>(this); }
  CallTarget Target();
  // Runs a method's body through the boundary with this control as the error's origin.
  template <class Body, class... Out>
  HRESULT Guard(Body&& body, Out*... out) noexcept {
    return Guarded(&origin_, nullptr, body, out...);
  }

  // control_automation.cpp
  HRESULT TypeLib(Ref<ITypeLib>& lib);
  // control_embedding.cpp
  void ApplyFixedSize();
  void ReadAmbientUserMode();
  HRESULT InPlaceActivate(IOleClientSite* site);
  void UpdateDesignWindow();
  void RequestLayout();

  ModuleReference module_;  // first: goes last
  LONG refs_ = 1;
  const Library& library_;
  const ClassInfo& class_info_;
  const members::Interface& iface_;
  std::vector<VtableSlot> slots_;
  GUID clsid_;
  GUID default_iid_;
  GUID event_iid_;
  ErrorOrigin origin_;
  DualFace dual_;

  Ref<IOleClientSite> site_;
  Ref<IOleInPlaceSite> inplace_site_;
  Ref<IOleAdviseHolder> advise_holder_;
  Ref<IAdviseSink> view_sink_;
  DWORD view_aspects_ = 0;
  DWORD view_flags_ = 0;
  Ref<ITypeLib> typelib_;

  bool user_mode_ = true;
  bool dirty_ = false;
  bool inplace_active_ = false;
  HWND window_ = nullptr;
  RECT position_{};
  SIZEL extent_{};

  ConnectionPoint notify_point_;
  ConnectionPoint event_point_;

  std::unique_ptr<Control> control_;  // last: goes first
};

}  // namespace fiscal::packaging
