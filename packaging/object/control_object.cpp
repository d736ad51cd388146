#include "packaging/object/control_object.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "commands/kr40.h"
#include "control/design_picture.h"
#include "control/persistence.h"
#include "packaging/object/ansi_text.h"
#include "packaging/object/design_view.h"
#include "packaging/object/errors.h"
#include "packaging/object/variant_value.h"
#include "packaging/server/module.h"
#include "slip/vs90.h"

namespace fiscal::packaging {

GUID ToGuid(const Guid& guid) {
  GUID out;
  out.Data1 = static_cast<unsigned long>(guid.data1);
  out.Data2 = guid.data2;
  out.Data3 = guid.data3;
  std::memcpy(out.Data4, guid.data4, sizeof out.Data4);
  return out;
}

namespace {

template <class T>
void ReleaseAndClear(T*& p) {
  if (p != nullptr) {
    T* old = p;
    p = nullptr;
    old->Release();
  }
}

std::unique_ptr<Control> MakeControl(Edition edition, ControlClass cls) {
  if (cls == ControlClass::KR40) return std::make_unique<KR40>(edition);
  return std::make_unique<VS90>(edition);
}

// A failure of the host's property bag or stream, carried through the core to the
// handler that returns it.
class HostFailure : public AutomationError {
 public:
  explicit HostFailure(HRESULT hr)
      : AutomationError(static_cast<int32_t>(hr), "", "the host's storage failed"), hr_(hr) {}
  HRESULT hr() const { return hr_; }

 private:
  HRESULT hr_;
};

// The host's IPropertyBag as the core's PropertyBag. A key the bag does not hold
// (E_INVALIDARG, or an empty value) is an absent key.
class BagAdapter final : public PropertyBag {
 public:
  BagAdapter(IPropertyBag& bag, IErrorLog* log) : bag_(bag), log_(log) {}

  std::optional<Value> Read(const char* key) override {
    const std::wstring name = WideFromText(key);
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = bag_.Read(name.c_str(), &value, log_);
    if (hr == E_INVALIDARG) return std::nullopt;
    if (FAILED(hr)) throw HostFailure(hr);
    struct Clear {
      VARIANT& v;
      ~Clear() { VariantClear(&v); }
    } clear{value};
    return ValueFromBagVariant(value);
  }

  void Write(const char* key, const Value& value, const Value& /*default_value*/) override {
    // Every key is written, so that a bag that cannot know the defaults loses nothing.
    const std::wstring name = WideFromText(key);
    VARIANT v;
    BagVariantFromValue(value, &v);
    const HRESULT hr = bag_.Write(name.c_str(), &v);
    VariantClear(&v);
    if (FAILED(hr)) throw HostFailure(hr);
  }

 private:
  IPropertyBag& bag_;
  IErrorLog* log_;
};

// The control's extent as the frame that Resize sizes.
class ExtentFrame final : public Frame {
 public:
  explicit ExtentFrame(SIZEL& extent) : extent_(extent) {}
  void SetHeight(int twips) override { extent_.cy = TwipsToHimetric(twips); }
  void SetWidth(int twips) override { extent_.cx = TwipsToHimetric(twips); }

 private:
  SIZEL& extent_;
};

// Reads exactly `size` bytes, in pieces, so that a damaged length costs no more memory
// than the stream really holds. False when the stream ends first.
HRESULT ReadExactly(IStream& stream, std::size_t size, std::string& out) {
  constexpr std::size_t kPiece = 64 * 1024;
  while (size > 0) {
    const std::size_t want = size < kPiece ? size : kPiece;
    const std::size_t at = out.size();
    out.resize(at + want);
    ULONG got = 0;
    const HRESULT hr = stream.Read(&out[at], static_cast<ULONG>(want), &got);
    if (FAILED(hr)) return hr;
    out.resize(at + got);
    if (got == 0) return S_FALSE;
    size -= got;
  }
  return S_OK;
}

}  // namespace

ControlObject::ControlObject(const Library& library, ControlClass cls)
    : library_(library),
      class_info_(library.ClassOf(cls)),
      iface_(members::InterfaceOf(library.edition, cls)),
      slots_(VtableSlotsOf(iface_)),
      clsid_(ToGuid(class_info_.clsid)),
      default_iid_(ToGuid(class_info_.default_iid)),
      event_iid_(ToGuid(class_info_.event_iid)),
      dual_{DualVtableOf(iface_), this},
      notify_point_(*this, IID_IPropertyNotifySink, false),
      event_point_(*this, event_iid_, true) {
  if (dual_.vtable == nullptr) throw std::runtime_error("the interface has no function table");
  ExtentFrame frame(extent_);
  Resize(frame);
  control_ = MakeControl(library.edition, cls);
  control_->AttachContainer(this);
  ModuleAddRef();
}

ControlObject::~ControlObject() {
  if (control_) control_->AttachContainer(nullptr);
  control_.reset();
  if (window_ != nullptr) DestroyDesignWindow(window_);
  notify_point_.DisconnectAll();
  event_point_.DisconnectAll();
  ReleaseAndClear(inplace_site_);
  ReleaseAndClear(site_);
  ReleaseAndClear(advise_holder_);
  ReleaseAndClear(view_sink_);
  ReleaseAndClear(typelib_);
  ModuleRelease();
}

// ---- IUnknown ----

STDMETHODIMP ControlObject::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  void* p = nullptr;
  if (IsEqualIID(riid, IID_IUnknown)) {
    p = Identity();
  } else if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, default_iid_)) {
    p = &dual_;
  } else if (IsEqualIID(riid, IID_IOleObject)) {
    p = static_cast<IOleObject*>(this);
  } else if (IsEqualIID(riid, IID_IOleControl)) {
    p = static_cast<IOleControl*>(this);
  } else if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IOleInPlaceObject)) {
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
  } else if (IsEqualIID(riid, IID_IProvideClassInfo) || IsEqualIID(riid, IID_IProvideClassInfo2)) {
    p = static_cast<IProvideClassInfo2*>(this);
  } else if (IsEqualIID(riid, IID_ISupportErrorInfo)) {
    p = static_cast<ISupportErrorInfo*>(this);
  } else if (IsEqualIID(riid, IID_IConnectionPointContainer)) {
    p = static_cast<IConnectionPointContainer*>(this);
  }
  *out = p;
  if (p == nullptr) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) ControlObject::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&refs_));
}

STDMETHODIMP_(ULONG) ControlObject::Release() {
  const LONG left = InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// ---- The dual interface ----

HRESULT ControlObject::DualQueryInterface(REFIID riid, void** out) {
  return QueryInterface(riid, out);
}
ULONG ControlObject::DualAddRef() {
  return AddRef();
}
ULONG ControlObject::DualRelease() {
  return Release();
}

HRESULT ControlObject::DualGetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT ControlObject::DualGetTypeInfo(UINT index, LCID /*lcid*/, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  ITypeLib* lib = nullptr;
  const HRESULT hr = TypeLib(&lib);
  if (FAILED(hr)) return hr;
  return lib->GetTypeInfoOfGuid(default_iid_, info);
}

HRESULT ControlObject::DualGetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID /*lcid*/,
                                         DISPID* ids) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  return DispatchGetIDsOfNames(iface_, names, count, ids);
}

CallTarget ControlObject::Target() {
  return CallTarget{*control_, iface_, ErrorOrigin{&default_iid_, class_info_.prog_id}};
}

HRESULT ControlObject::DualInvoke(DISPID dispid, REFIID riid, LCID /*lcid*/, WORD flags,
                                  DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                  UINT* arg_err) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  AddRef();  // a sink told of a change may drop the host's last reference meanwhile
  const HRESULT hr = DispatchInvoke(Target(), dispid, flags, params, result, excep, arg_err);
  Release();
  return hr;
}

HRESULT ControlObject::DualCall(std::size_t slot, const uintptr_t* args) {
  if (slot >= slots_.size()) return E_UNEXPECTED;
  AddRef();
  const HRESULT hr = VtableCall(Target(), slots_[slot], args);
  Release();
  return hr;
}

HRESULT ControlObject::TypeLib(ITypeLib** lib) {
  if (typelib_ == nullptr) {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
      const DWORD n = GetModuleFileNameW(ThisModule(), &path[0], static_cast<DWORD>(path.size()));
      if (n == 0) return HRESULT_FROM_WIN32(GetLastError());
      if (n < path.size()) {
        path.resize(n);
        break;
      }
      if (path.size() >= 32768) return E_FAIL;
      path.resize(path.size() * 2);
    }
    const HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &typelib_);
    if (FAILED(hr)) {
      typelib_ = nullptr;
      return hr;
    }
  }
  *lib = typelib_;
  return S_OK;
}

// ---- Container ----

void ControlObject::PropertyChanged(const char* name) {
  dirty_ = true;
  const members::Member* member = iface_.FindByName(name);
  const DISPID dispid = member != nullptr ? member->dispid : DISPID_UNKNOWN;
  for (IUnknown* sink : notify_point_.Sinks()) {
    static_cast<IPropertyNotifySink*>(sink)->OnChanged(dispid);
    sink->Release();
  }
}

void ControlObject::ReadAmbientUserMode() {
  bool user_mode = true;
  IDispatch* ambient = nullptr;
  if (site_ != nullptr &&
      SUCCEEDED(site_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambient))) &&
      ambient != nullptr) {
    DISPPARAMS none{};
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(ambient->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, LOCALE_USER_DEFAULT,
                                  DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr))) {
      VARIANT flag;
      VariantInit(&flag);
      if (SUCCEEDED(VariantChangeType(&flag, &value, 0, VT_BOOL))) {
        user_mode = flag.boolVal != VARIANT_FALSE;
      }
      VariantClear(&flag);
    }
    VariantClear(&value);
    ambient->Release();
  }
  user_mode_ = user_mode;
  UpdateDesignWindow();
}

// ---- IOleObject ----

STDMETHODIMP ControlObject::SetClientSite(IOleClientSite* site) {
  if (site == nullptr && inplace_active_) InPlaceDeactivate();
  if (site != nullptr) site->AddRef();
  ReleaseAndClear(site_);
  site_ = site;
  ReadAmbientUserMode();
  return S_OK;
}

STDMETHODIMP ControlObject::GetClientSite(IOleClientSite** site) {
  if (site == nullptr) return E_POINTER;
  *site = site_;
  if (site_ != nullptr) site_->AddRef();
  return S_OK;
}

STDMETHODIMP ControlObject::SetHostNames(LPCOLESTR, LPCOLESTR) {
  return S_OK;
}

STDMETHODIMP ControlObject::Close(DWORD save_option) {
  AddRef();
  if (dirty_ && site_ != nullptr &&
      (save_option == OLECLOSE_SAVEIFDIRTY || save_option == OLECLOSE_PROMPTSAVE)) {
    site_->SaveObject();
  }
  InPlaceDeactivate();
  if (advise_holder_ != nullptr) advise_holder_->SendOnClose();
  Release();
  return S_OK;
}

STDMETHODIMP ControlObject::SetMoniker(DWORD, IMoniker*) {
  return E_NOTIMPL;
}

STDMETHODIMP ControlObject::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
  if (moniker != nullptr) *moniker = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP ControlObject::InitFromData(IDataObject*, BOOL, DWORD) {
  return E_NOTIMPL;
}

STDMETHODIMP ControlObject::GetClipboardData(DWORD, IDataObject** data) {
  if (data != nullptr) *data = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP ControlObject::DoVerb(LONG verb, LPMSG, IOleClientSite* active_site, LONG, HWND,
                                   LPCRECT rect) {
  IOleClientSite* site = active_site != nullptr ? active_site : site_;
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE: {
      const HRESULT hr = InPlaceActivate(site);
      if (SUCCEEDED(hr) && rect != nullptr) SetObjectRects(rect, rect);
      return hr;
    }
    case OLEIVERB_HIDE:
      if (window_ != nullptr) ShowWindow(window_, SW_HIDE);
      return S_OK;
    case OLEIVERB_DISCARDUNDOSTATE:
      return S_OK;
    default:
      if (verb > 0) {
        const HRESULT hr = InPlaceActivate(site);
        return SUCCEEDED(hr) ? OLEOBJ_S_INVALIDVERB : hr;
      }
      return E_NOTIMPL;
  }
}

HRESULT ControlObject::InPlaceActivate(IOleClientSite* site) {
  if (inplace_active_) return S_OK;
  if (site == nullptr) return E_UNEXPECTED;
  IOleInPlaceSite* inplace = nullptr;
  if (FAILED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inplace))) ||
      inplace == nullptr) {
    return E_NOINTERFACE;
  }
  if (inplace->CanInPlaceActivate() != S_OK) {
    inplace->Release();
    return E_FAIL;
  }
  const HRESULT hr = inplace->OnInPlaceActivate();
  if (FAILED(hr)) {
    inplace->Release();
    return hr;
  }
  inplace_site_ = inplace;
  inplace_active_ = true;

  IOleInPlaceFrame* frame = nullptr;
  IOleInPlaceUIWindow* document = nullptr;
  RECT position{};
  RECT clip{};
  OLEINPLACEFRAMEINFO frame_info{};
  frame_info.cb = sizeof frame_info;
  if (SUCCEEDED(
          inplace_site_->GetWindowContext(&frame, &document, &position, &clip, &frame_info))) {
    position_ = position;
  }
  if (frame != nullptr) frame->Release();
  if (document != nullptr) document->Release();
  UpdateDesignWindow();
  return S_OK;
}

// In design mode an in-place active control shows its picture in a window of its own;
// at run time it has none.
void ControlObject::UpdateDesignWindow() {
  const bool want = inplace_active_ && !user_mode_ && inplace_site_ != nullptr;
  if (want && window_ == nullptr) {
    HWND parent = nullptr;
    if (SUCCEEDED(inplace_site_->GetWindow(&parent)) && parent != nullptr) {
      window_ =
          CreateDesignWindow(parent, position_, DesignPicture(library_.edition, class_info_.cls));
    }
  } else if (!want && window_ != nullptr) {
    DestroyDesignWindow(window_);
    window_ = nullptr;
  }
}

STDMETHODIMP ControlObject::EnumVerbs(IEnumOLEVERB** verbs) {
  if (verbs == nullptr) return E_POINTER;
  return OleRegEnumVerbs(clsid_, verbs);
}

STDMETHODIMP ControlObject::Update() {
  return S_OK;
}
STDMETHODIMP ControlObject::IsUpToDate() {
  return S_OK;
}

STDMETHODIMP ControlObject::GetUserClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

STDMETHODIMP ControlObject::GetUserType(DWORD form, LPOLESTR* type) {
  if (type == nullptr) return E_POINTER;
  return OleRegGetUserType(clsid_, form, type);
}

STDMETHODIMP ControlObject::SetExtent(DWORD aspect, SIZEL* size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (size == nullptr) return E_POINTER;
  const SIZEL asked = *size;
  extent_ = asked;
  ExtentFrame frame(extent_);
  Resize(frame);  // always the 480-twip square
  if (asked.cx != extent_.cx || asked.cy != extent_.cy) RequestLayout();
  return S_OK;
}

// Tells the host that the control keeps its own size.
void ControlObject::RequestLayout() {
  if (inplace_site_ != nullptr) {
    RECT r = position_;
    r.right = r.left + HimetricToPixelsX(extent_.cx);
    r.bottom = r.top + HimetricToPixelsY(extent_.cy);
    inplace_site_->OnPosRectChange(&r);
  } else if (site_ != nullptr) {
    site_->RequestNewObjectLayout();
  }
}

STDMETHODIMP ControlObject::GetExtent(DWORD aspect, SIZEL* size) {
  if (size == nullptr) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *size = extent_;
  return S_OK;
}

STDMETHODIMP ControlObject::Advise(IAdviseSink* sink, DWORD* connection) {
  if (connection == nullptr) return E_POINTER;
  *connection = 0;
  if (advise_holder_ == nullptr) {
    const HRESULT hr = CreateOleAdviseHolder(&advise_holder_);
    if (FAILED(hr)) {
      advise_holder_ = nullptr;
      return hr;
    }
  }
  return advise_holder_->Advise(sink, connection);
}

STDMETHODIMP ControlObject::Unadvise(DWORD connection) {
  if (advise_holder_ == nullptr) return OLE_E_NOCONNECTION;
  return advise_holder_->Unadvise(connection);
}

STDMETHODIMP ControlObject::EnumAdvise(IEnumSTATDATA** advise) {
  if (advise == nullptr) return E_POINTER;
  *advise = nullptr;
  if (advise_holder_ == nullptr) return E_FAIL;
  return advise_holder_->EnumAdvise(advise);
}

STDMETHODIMP ControlObject::GetMiscStatus(DWORD, DWORD* status) {
  if (status == nullptr) return E_POINTER;
  *status = kMiscStatus;
  return S_OK;
}

STDMETHODIMP ControlObject::SetColorScheme(LOGPALETTE*) {
  return E_NOTIMPL;
}

// ---- IOleControl ----

STDMETHODIMP ControlObject::GetControlInfo(CONTROLINFO* info) {
  if (info == nullptr) return E_POINTER;
  info->hAccel = nullptr;
  info->cAccel = 0;
  info->dwFlags = 0;
  return S_OK;
}

STDMETHODIMP ControlObject::OnMnemonic(MSG*) {
  return E_NOTIMPL;
}

STDMETHODIMP ControlObject::OnAmbientPropertyChange(DISPID dispid) {
  if (dispid == DISPID_AMBIENT_USERMODE || dispid == DISPID_UNKNOWN) ReadAmbientUserMode();
  return S_OK;
}

STDMETHODIMP ControlObject::FreezeEvents(BOOL) {
  return S_OK;
}

// ---- In-place activation ----

STDMETHODIMP ControlObject::GetWindow(HWND* window) {
  if (window == nullptr) return E_POINTER;
  *window = window_;
  return window_ != nullptr ? S_OK : E_FAIL;
}

STDMETHODIMP ControlObject::ContextSensitiveHelp(BOOL) {
  return E_NOTIMPL;
}

STDMETHODIMP ControlObject::InPlaceDeactivate() {
  if (!inplace_active_) return S_OK;
  inplace_active_ = false;
  UpdateDesignWindow();
  IOleInPlaceSite* site = inplace_site_;
  inplace_site_ = nullptr;
  if (site != nullptr) {
    site->OnInPlaceDeactivate();
    site->Release();
  }
  return S_OK;
}

STDMETHODIMP ControlObject::UIDeactivate() {
  return S_OK;
}

STDMETHODIMP ControlObject::SetObjectRects(LPCRECT position, LPCRECT) {
  if (position == nullptr) return E_POINTER;
  position_ = *position;
  if (window_ != nullptr) {
    SetWindowPos(window_, nullptr, position->left, position->top, position->right - position->left,
                 position->bottom - position->top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return S_OK;
}

STDMETHODIMP ControlObject::ReactivateAndUndo() {
  return E_NOTIMPL;
}
STDMETHODIMP ControlObject::TranslateAccelerator(LPMSG) {
  return S_FALSE;
}
STDMETHODIMP ControlObject::OnFrameWindowActivate(BOOL) {
  return S_OK;
}
STDMETHODIMP ControlObject::OnDocWindowActivate(BOOL) {
  return S_OK;
}
STDMETHODIMP ControlObject::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) {
  return S_OK;
}
STDMETHODIMP ControlObject::EnableModeless(BOOL) {
  return S_OK;
}

// ---- IViewObject2 ----

STDMETHODIMP ControlObject::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc,
                                 LPCRECTL bounds, LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR),
                                 ULONG_PTR) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (dc == nullptr) return E_INVALIDARG;
  RECT area{};
  if (bounds != nullptr) {
    area = RECT{bounds->left, bounds->top, bounds->right, bounds->bottom};
  } else if (window_ == nullptr || !GetClientRect(window_, &area)) {
    return E_INVALIDARG;
  }
  return PaintPicture(dc, area, DesignPicture(library_.edition, class_info_.cls)) ? S_OK : E_FAIL;
}

STDMETHODIMP ControlObject::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC,
                                        LOGPALETTE** colors) {
  if (colors == nullptr) return E_POINTER;
  *colors = nullptr;
  return S_FALSE;
}

STDMETHODIMP ControlObject::Freeze(DWORD, LONG, void*, DWORD* freeze) {
  if (freeze != nullptr) *freeze = 0;
  return E_NOTIMPL;
}

STDMETHODIMP ControlObject::Unfreeze(DWORD) {
  return E_NOTIMPL;
}

STDMETHODIMP ControlObject::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
  if (sink != nullptr) sink->AddRef();
  ReleaseAndClear(view_sink_);
  view_sink_ = sink;
  view_aspects_ = aspects;
  view_flags_ = flags;
  return S_OK;
}

STDMETHODIMP ControlObject::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
  if (aspects != nullptr) *aspects = view_aspects_;
  if (flags != nullptr) *flags = view_flags_;
  if (sink != nullptr) {
    *sink = view_sink_;
    if (view_sink_ != nullptr) view_sink_->AddRef();
  }
  return S_OK;
}

STDMETHODIMP ControlObject::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) {
  return GetExtent(aspect, size);
}

// ---- Persistence ----

STDMETHODIMP ControlObject::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

STDMETHODIMP ControlObject::InitNew() {
  try {
    InitProperties(*control_);
  } catch (...) {
    return ReportCurrentException(Target().origin, nullptr);
  }
  dirty_ = false;
  return S_OK;
}

STDMETHODIMP ControlObject::Load(IPropertyBag* bag, IErrorLog* log) {
  if (bag == nullptr) return E_POINTER;
  AddRef();
  HRESULT hr = S_OK;
  try {
    BagAdapter adapter(*bag, log);
    ReadProperties(*control_, adapter);
    dirty_ = false;
  } catch (const HostFailure& failure) {
    hr = failure.hr();
  } catch (...) {
    hr = ReportCurrentException(Target().origin, nullptr);
  }
  Release();
  return hr;
}

STDMETHODIMP ControlObject::Save(IPropertyBag* bag, BOOL clear_dirty, BOOL /*save_all*/) {
  if (bag == nullptr) return E_POINTER;
  try {
    BagAdapter adapter(*bag, nullptr);
    WriteProperties(*control_, adapter);
  } catch (const HostFailure& failure) {
    return failure.hr();
  } catch (...) {
    return ReportCurrentException(Target().origin, nullptr);
  }
  if (clear_dirty) dirty_ = false;
  return S_OK;
}

STDMETHODIMP ControlObject::IsDirty() {
  return dirty_ ? S_OK : S_FALSE;
}

STDMETHODIMP ControlObject::Load(LPSTREAM stream) {
  if (stream == nullptr) return E_POINTER;
  AddRef();
  HRESULT hr = S_OK;
  try {
    std::string bytes;
    hr = ReadExactly(*stream, kStreamHeaderSize, bytes);
    // A stream that ends early is a state that cannot be loaded, as the core reports.
    const std::size_t body =
        hr == S_OK ? StreamBodySize(class_info_.cls, bytes) : static_cast<std::size_t>(0);
    if (hr == S_OK) hr = ReadExactly(*stream, body, bytes);
    if (SUCCEEDED(hr)) {
      LoadFromStream(*control_, bytes);  // a short state fails here as invalid
      dirty_ = false;
      hr = S_OK;
    }
  } catch (...) {
    hr = ReportCurrentException(Target().origin, nullptr);
  }
  Release();
  return hr;
}

STDMETHODIMP ControlObject::Save(LPSTREAM stream, BOOL clear_dirty) {
  if (stream == nullptr) return E_POINTER;
  try {
    const std::string bytes = SaveToStream(*control_);
    std::size_t done = 0;
    while (done < bytes.size()) {
      ULONG written = 0;
      const HRESULT hr =
          stream->Write(bytes.data() + done, static_cast<ULONG>(bytes.size() - done), &written);
      if (FAILED(hr)) return hr;
      if (written == 0) return STG_E_MEDIUMFULL;
      done += written;
    }
  } catch (...) {
    return ReportCurrentException(Target().origin, nullptr);
  }
  if (clear_dirty) dirty_ = false;
  return S_OK;
}

STDMETHODIMP ControlObject::GetSizeMax(ULARGE_INTEGER* size) {
  if (size == nullptr) return E_POINTER;
  try {
    size->QuadPart = SaveToStream(*control_).size();
  } catch (...) {
    return ReportCurrentException(Target().origin, nullptr);
  }
  return S_OK;
}

// ---- Class information, errors, connection points ----

STDMETHODIMP ControlObject::GetClassInfo(ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  ITypeLib* lib = nullptr;
  const HRESULT hr = TypeLib(&lib);
  if (FAILED(hr)) return hr;
  return lib->GetTypeInfoOfGuid(clsid_, info);
}

STDMETHODIMP ControlObject::GetGUID(DWORD kind, GUID* guid) {
  if (guid == nullptr) return E_POINTER;
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *guid = GUID_NULL;
    return E_INVALIDARG;
  }
  *guid = event_iid_;
  return S_OK;
}

STDMETHODIMP ControlObject::InterfaceSupportsErrorInfo(REFIID riid) {
  return IsEqualIID(riid, default_iid_) || IsEqualIID(riid, IID_IDispatch) ? S_OK : S_FALSE;
}

STDMETHODIMP ControlObject::EnumConnectionPoints(IEnumConnectionPoints** points) {
  return MakeConnectionPointEnumerator(Identity(), {&notify_point_, &event_point_}, points);
}

STDMETHODIMP ControlObject::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  ConnectionPoint* found = nullptr;
  if (IsEqualIID(riid, IID_IPropertyNotifySink)) {
    found = &notify_point_;
  } else if (IsEqualIID(riid, event_iid_)) {
    found = &event_point_;
  }
  if (found == nullptr) return CONNECT_E_NOCONNECTION;
  found->AddRef();
  *point = found;
  return S_OK;
}

}  // namespace fiscal::packaging
