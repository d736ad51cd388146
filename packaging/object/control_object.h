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
#include <windows.h>

#include <ocidl.h>
#include <olectl.h>

#include <memory>
#include <vector>

#include "control/container.h"
#include "control/control.h"
#include "packaging/library.h"
#include "packaging/members.h"
#include "packaging/object/connection.h"
#include "packaging/object/dispatch.h"
#include "packaging/object/dual_vtable.h"

namespace fiscal::packaging {

GUID ToGuid(const Guid& guid);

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

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IOleObject
  STDMETHODIMP SetClientSite(IOleClientSite* site) override;
  STDMETHODIMP GetClientSite(IOleClientSite** site) override;
  STDMETHODIMP SetHostNames(LPCOLESTR app, LPCOLESTR object) override;
  STDMETHODIMP Close(DWORD save_option) override;
  STDMETHODIMP SetMoniker(DWORD which, IMoniker* moniker) override;
  STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
  STDMETHODIMP InitFromData(IDataObject* data, BOOL creation, DWORD reserved) override;
  STDMETHODIMP GetClipboardData(DWORD reserved, IDataObject** data) override;
  STDMETHODIMP DoVerb(LONG verb, LPMSG msg, IOleClientSite* active_site, LONG index, HWND parent,
                      LPCRECT rect) override;
  STDMETHODIMP EnumVerbs(IEnumOLEVERB** verbs) override;
  STDMETHODIMP Update() override;
  STDMETHODIMP IsUpToDate() override;
  STDMETHODIMP GetUserClassID(CLSID* clsid) override;
  STDMETHODIMP GetUserType(DWORD form, LPOLESTR* type) override;
  STDMETHODIMP SetExtent(DWORD aspect, SIZEL* size) override;
  STDMETHODIMP GetExtent(DWORD aspect, SIZEL* size) override;
  STDMETHODIMP Advise(IAdviseSink* sink, DWORD* connection) override;
  STDMETHODIMP Unadvise(DWORD connection) override;
  STDMETHODIMP EnumAdvise(IEnumSTATDATA** advise) override;
  STDMETHODIMP GetMiscStatus(DWORD aspect, DWORD* status) override;
  STDMETHODIMP SetColorScheme(LOGPALETTE* palette) override;

  // IOleControl
  STDMETHODIMP GetControlInfo(CONTROLINFO* info) override;
  STDMETHODIMP OnMnemonic(MSG* msg) override;
  STDMETHODIMP OnAmbientPropertyChange(DISPID dispid) override;
  STDMETHODIMP FreezeEvents(BOOL freeze) override;

  // IOleWindow (both in-place interfaces)
  STDMETHODIMP GetWindow(HWND* window) override;
  STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;
  // IOleInPlaceObject
  STDMETHODIMP InPlaceDeactivate() override;
  STDMETHODIMP UIDeactivate() override;
  STDMETHODIMP SetObjectRects(LPCRECT position, LPCRECT clip) override;
  STDMETHODIMP ReactivateAndUndo() override;
  // IOleInPlaceActiveObject
  STDMETHODIMP TranslateAccelerator(LPMSG msg) override;
  STDMETHODIMP OnFrameWindowActivate(BOOL activate) override;
  STDMETHODIMP OnDocWindowActivate(BOOL activate) override;
  STDMETHODIMP ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frame) override;
  STDMETHODIMP EnableModeless(BOOL enable) override;

  // IViewObject, IViewObject2
  STDMETHODIMP Draw(DWORD aspect, LONG index, void* aspect_info, DVTARGETDEVICE* device,
                    HDC target_dc, HDC dc, LPCRECTL bounds, LPCRECTL window_bounds,
                    BOOL(STDMETHODCALLTYPE* keep_going)(ULONG_PTR), ULONG_PTR argument) override;
  STDMETHODIMP GetColorSet(DWORD aspect, LONG index, void* aspect_info, DVTARGETDEVICE* device,
                           HDC target_dc, LOGPALETTE** colors) override;
  STDMETHODIMP Freeze(DWORD aspect, LONG index, void* aspect_info, DWORD* freeze) override;
  STDMETHODIMP Unfreeze(DWORD freeze) override;
  STDMETHODIMP SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
  STDMETHODIMP GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;
  STDMETHODIMP GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, LPSIZEL size) override;

  // IPersist (all three persistence interfaces)
  STDMETHODIMP GetClassID(CLSID* clsid) override;
  // IPersistPropertyBag
  STDMETHODIMP InitNew() override;  // also IPersistStreamInit
  STDMETHODIMP Load(IPropertyBag* bag, IErrorLog* log) override;
  STDMETHODIMP Save(IPropertyBag* bag, BOOL clear_dirty, BOOL save_all) override;
  // IPersistStreamInit, IPersistStream
  STDMETHODIMP IsDirty() override;
  STDMETHODIMP Load(LPSTREAM stream) override;
  STDMETHODIMP Save(LPSTREAM stream, BOOL clear_dirty) override;
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;

  // IProvideClassInfo, IProvideClassInfo2
  STDMETHODIMP GetClassInfo(ITypeInfo** info) override;
  STDMETHODIMP GetGUID(DWORD kind, GUID* guid) override;

  // ISupportErrorInfo
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

  // IConnectionPointContainer
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override;
  STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

 private:
  // DualHandler
  HRESULT DualQueryInterface(REFIID riid, void** out) override;
  ULONG DualAddRef() override;
  ULONG DualRelease() override;
  HRESULT DualGetTypeInfoCount(UINT* count) override;
  HRESULT DualGetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT DualGetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                            DISPID* ids) override;
  HRESULT DualInvoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                     VARIANT* result, EXCEPINFO* excep, UINT* arg_err) override;
  HRESULT DualCall(std::size_t slot, const uintptr_t* args) override;

  // Container
  bool UserMode() override { return user_mode_; }
  void PropertyChanged(const char* name) override;

  IUnknown* Identity() { return static_cast<IOleObject*>(this); }
  CallTarget Target();
  HRESULT TypeLib(ITypeLib** lib);
  void ReadAmbientUserMode();
  HRESULT InPlaceActivate(IOleClientSite* site);
  void UpdateDesignWindow();
  void RequestLayout();

  LONG refs_ = 1;
  const Library& library_;
  const ClassInfo& class_info_;
  const members::Interface& iface_;
  std::vector<VtableSlot> slots_;
  GUID clsid_;
  GUID default_iid_;
  GUID event_iid_;
  DualFace dual_;

  IOleClientSite* site_ = nullptr;
  IOleInPlaceSite* inplace_site_ = nullptr;
  IOleAdviseHolder* advise_holder_ = nullptr;
  IAdviseSink* view_sink_ = nullptr;
  DWORD view_aspects_ = 0;
  DWORD view_flags_ = 0;
  ITypeLib* typelib_ = nullptr;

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
