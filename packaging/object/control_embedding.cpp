// A control object embedded in its host: IOleObject, IOleControl and in-place
// activation (a design picture window in design mode, no window at run time).
#include <utility>

#include "control/persistence.h"
#include "packaging/object/control_object.h"
#include "packaging/object/design_view.h"

namespace fiscal::packaging {

namespace {

// The control's extent as the frame that Resize sizes.
class ExtentFrame final : public Frame {
 public:
  // Writes through to the caller's SIZEL, which must outlive the frame. Sizes arrive in twips
  // (1/1440 inch) and are stored in units of 0.01 mm: 480 twips are a third of an inch, about 847
  // units.
  explicit ExtentFrame(SIZEL& extent) : extent_(extent) {}
  void SetHeight(int twips) override { extent_.cy = TwipsToHimetric(twips); }
  void SetWidth(int twips) override { extent_.cx = TwipsToHimetric(twips); }

 private:
  SIZEL& extent_;
};

}  // namespace

// Always the 480-twip square.
void ControlObject::ApplyFixedSize() {
  ExtentFrame frame(extent_);
  Resize(frame);
}

// Run time is the default: it stands when the site offers no IDispatch, does not know the property
// or answers with something that is no boolean. Only a clear "false" from the host switches to
// design mode.
void ControlObject::ReadAmbientUserMode() {
  bool user_mode = true;
  Ref<IDispatch> ambient;
  if (SUCCEEDED(site_.Query(IID_IDispatch, ambient))) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    OwnedVariant value;
    if (SUCCEEDED(ambient->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, LOCALE_USER_DEFAULT,
                                  DISPATCH_PROPERTYGET, &none, value.out(), nullptr, nullptr))) {
      OwnedVariant flag;
      // A host may answer with another type than VT_BOOL; an integer 1, for example, converts to
      // VARIANT_TRUE.
      if (SUCCEEDED(VariantChangeType(flag.get(), value.get(), 0, VT_BOOL))) {
        user_mode = flag->boolVal != VARIANT_FALSE;
      }
    }
  }
  user_mode_ = user_mode;
  // Run on every reading, so a control that is already active gains or loses its design window as
  // the mode changes.
  UpdateDesignWindow();
}

// ---- IOleObject ----

STDMETHODIMP ControlObject::SetClientSite(IOleClientSite* site) noexcept {
  return Guard([&]() -> HRESULT {
    // Has to come before the site is replaced, so that the host is told of the deactivation while
    // it is still connected.
    if (site == nullptr && inplace_active_) InPlaceDeactivate();
    site_.reset(site);
    // Reads from site_, so the new site must already be in place.
    ReadAmbientUserMode();
    return S_OK;
  });
}

STDMETHODIMP ControlObject::GetClientSite(IOleClientSite** site) noexcept {
  return Guard([&]() -> HRESULT { return site_.CopyTo(site); });
}

STDMETHODIMP ControlObject::SetHostNames(LPCOLESTR, LPCOLESTR) noexcept {
  return S_OK;
}

STDMETHODIMP ControlObject::Close(DWORD save_option) noexcept {
  return Guard([&]() -> HRESULT {
    // Saving, deactivating and the close notice all call out to the host, which may drop its last
    // reference in the middle of this method.
    const Ref<IUnknown> keep(Identity());
    // Both save options save a changed object without asking the user, and any other option skips
    // the save. The result of SaveObject does not stop the close.
    if (dirty_ && site_ &&
        (save_option == OLECLOSE_SAVEIFDIRTY || save_option == OLECLOSE_PROMPTSAVE)) {
      site_->SaveObject();
    }
    InPlaceDeactivate();
    // Sent last, when the object has been saved and is no longer active.
    if (advise_holder_) advise_holder_->SendOnClose();
    return S_OK;
  });
}

STDMETHODIMP ControlObject::SetMoniker(DWORD, IMoniker*) noexcept {
  return E_NOTIMPL;
}

STDMETHODIMP ControlObject::GetMoniker(DWORD, DWORD, IMoniker** moniker) noexcept {
  return Guard([]() -> HRESULT { return E_NOTIMPL; }, moniker);
}

STDMETHODIMP ControlObject::InitFromData(IDataObject*, BOOL, DWORD) noexcept {
  return E_NOTIMPL;
}

STDMETHODIMP ControlObject::GetClipboardData(DWORD, IDataObject** data) noexcept {
  return Guard([]() -> HRESULT { return E_NOTIMPL; }, data);
}

STDMETHODIMP ControlObject::DoVerb(LONG verb, LPMSG, IOleClientSite* active_site, LONG, HWND,
                                   LPCRECT rect) noexcept {
  return Guard([&]() -> HRESULT {
    // The site passed with the verb takes precedence over the stored one.
    IOleClientSite* site = active_site != nullptr ? active_site : site_.get();
    switch (verb) {
      case OLEIVERB_PRIMARY:
      case OLEIVERB_SHOW:
      case OLEIVERB_INPLACEACTIVATE:
      case OLEIVERB_UIACTIVATE: {
        // All four verbs do the same thing: there is no separate UI-active state, and UIDeactivate
        // accordingly has nothing to undo.
        const HRESULT hr = InPlaceActivate(site);
        // Applied after activation, because InPlaceActivate fills position_ from the host's window
        // context; this way the caller's rectangle wins.
        if (SUCCEEDED(hr) && rect != nullptr) SetObjectRects(rect, rect);
        return hr;
      }
      case OLEIVERB_HIDE:
        if (window_ != nullptr) ShowWindow(window_, SW_HIDE);
        return S_OK;
      case OLEIVERB_DISCARDUNDOSTATE:
        return S_OK;
      default:
        // An unknown positive verb acts like the primary one and reports OLEOBJ_S_INVALIDVERB, a
        // success code. An unlisted negative verb, such as OLEIVERB_OPEN, does nothing and gets
        // E_NOTIMPL.
        if (verb > 0) {
          const HRESULT hr = InPlaceActivate(site);
          return SUCCEEDED(hr) ? OLEOBJ_S_INVALIDVERB : hr;
        }
        return E_NOTIMPL;
    }
  });
}

// Asks the host for permission, announces the activation and only then records it. A return before
// that point leaves the object inactive, with no OnInPlaceDeactivate owed to the host. A repeated
// call succeeds without doing anything.
HRESULT ControlObject::InPlaceActivate(IOleClientSite* site) {
  if (inplace_active_) return S_OK;
  if (site == nullptr) return E_UNEXPECTED;
  Ref<IOleInPlaceSite> inplace;
  if (FAILED(Ref<IOleClientSite>(site).Query(IID_IOleInPlaceSite, inplace))) return E_NOINTERFACE;
  // Compared with S_OK and not tested with SUCCEEDED, because a host refuses with S_FALSE, which
  // is a success code.
  if (inplace->CanInPlaceActivate() != S_OK) return E_FAIL;
  const HRESULT hr = inplace->OnInPlaceActivate();
  if (FAILED(hr)) return hr;
  // Both members must be set before UpdateDesignWindow below, which opens no window without them.
  inplace_site_ = inplace;
  inplace_active_ = true;

  Ref<IOleInPlaceFrame> frame;
  Ref<IOleInPlaceUIWindow> document;
  RECT position{};
  RECT clip{};
  OLEINPLACEFRAMEINFO frame_info{};
  // The caller has to fill in the size before the host writes to the structure.
  frame_info.cb = sizeof frame_info;
  // A failure here does not undo the activation; position_ just keeps its earlier value. The frame
  // and document are accepted because the call hands them out, and are released when this method
  // ends.
  if (SUCCEEDED(inplace_site_->GetWindowContext(frame.out(), document.out(), &position, &clip,
                                                &frame_info))) {
    position_ = position;
  } else {
    frame.Abandon();  // a failing call hands over no references
    document.Abandon();
  }
  UpdateDesignWindow();
  return S_OK;
}

// In design mode an in-place active control shows its picture in a window of its own;
// at run time it has none.
void ControlObject::UpdateDesignWindow() {
  // Compares the wanted state with window_ and acts only on a difference, so it can be called
  // after any change of mode or activation.
  const bool want = inplace_active_ && !user_mode_ && inplace_site_;
  if (want && window_ == nullptr) {
    HWND parent = nullptr;
    // Without a parent window nothing is created and window_ stays null; a later call tries again.
    if (SUCCEEDED(inplace_site_->GetWindow(&parent)) && parent != nullptr) {
      window_ =
          CreateDesignWindow(parent, position_, DesignPicture(library_.edition, class_info_.cls));
    }
  } else if (!want && window_ != nullptr) {
    DestroyDesignWindow(window_);
    // A stale handle here would be used by SetObjectRects and destroyed a second time by the
    // destructor.
    window_ = nullptr;
  }
}

STDMETHODIMP ControlObject::EnumVerbs(IEnumOLEVERB** verbs) noexcept {
  if (verbs == nullptr) return E_POINTER;
  return Guard([&]() -> HRESULT { return OleRegEnumVerbs(clsid_, verbs); }, verbs);
}

STDMETHODIMP ControlObject::Update() noexcept {
  return S_OK;
}
STDMETHODIMP ControlObject::IsUpToDate() noexcept {
  return S_OK;
}

STDMETHODIMP ControlObject::GetUserClassID(CLSID* clsid) noexcept {
  if (clsid == nullptr) return E_POINTER;
  return Guard([&]() -> HRESULT {
    *clsid = clsid_;
    return S_OK;
  });
}

STDMETHODIMP ControlObject::GetUserType(DWORD form, LPOLESTR* type) noexcept {
  if (type == nullptr) return E_POINTER;
  return Guard([&]() -> HRESULT { return OleRegGetUserType(clsid_, form, type); }, type);
}

STDMETHODIMP ControlObject::SetExtent(DWORD aspect, SIZEL* size) noexcept {
  return Guard([&]() -> HRESULT {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (size == nullptr) return E_POINTER;
    const SIZEL asked = *size;
    // The requested size is stored only to be overwritten by ApplyFixedSize, and a difference
    // between the two means the host was refused. A request for 2540 by 2540 (one inch) falls back
    // to the fixed square and asks for a new layout; a request for exactly the fixed size does
    // not.
    extent_ = asked;
    ApplyFixedSize();
    if (asked.cx != extent_.cx || asked.cy != extent_.cy) RequestLayout();
    return S_OK;
  });
}

// Tells the host that the control keeps its own size.
void ControlObject::RequestLayout() {
  if (inplace_site_) {
    // Keeps the top left corner and derives the rest in pixels: at 96 dpi the fixed square is
    // about 32 pixels wide, so a left edge of 10 gives a right edge near 42. position_ itself is
    // left alone until the host calls SetObjectRects.
    RECT r = position_;
    r.right = r.left + HimetricToPixelsX(extent_.cx);
    r.bottom = r.top + HimetricToPixelsY(extent_.cy);
    inplace_site_->OnPosRectChange(&r);
  } else if (site_) {
    // While not active there is no rectangle to propose; the host is asked to lay the object out
    // again and can read the size through GetExtent.
    site_->RequestNewObjectLayout();
  }
}

STDMETHODIMP ControlObject::GetExtent(DWORD aspect, SIZEL* size) noexcept {
  if (size == nullptr) return E_POINTER;
  return Guard([&]() -> HRESULT {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    *size = extent_;
    return S_OK;
  });
}

STDMETHODIMP ControlObject::Advise(IAdviseSink* sink, DWORD* connection) noexcept {
  if (connection == nullptr) return E_POINTER;
  return Guard(
      [&]() -> HRESULT {
        // The holder is made for the first sink. Until then Unadvise reports no connection and
        // EnumAdvise fails.
        if (!advise_holder_) {
          const HRESULT hr = CreateOleAdviseHolder(advise_holder_.out());
          if (FAILED(hr)) {
            advise_holder_.Abandon();
            return hr;
          }
        }
        return advise_holder_->Advise(sink, connection);
      },
      connection);
}

STDMETHODIMP ControlObject::Unadvise(DWORD connection) noexcept {
  return Guard([&]() -> HRESULT {
    if (!advise_holder_) return OLE_E_NOCONNECTION;
    return advise_holder_->Unadvise(connection);
  });
}

STDMETHODIMP ControlObject::EnumAdvise(IEnumSTATDATA** advise) noexcept {
  if (advise == nullptr) return E_POINTER;
  return Guard(
      [&]() -> HRESULT {
        if (!advise_holder_) return E_FAIL;
        return advise_holder_->EnumAdvise(advise);
      },
      advise);
}

STDMETHODIMP ControlObject::GetMiscStatus(DWORD, DWORD* status) noexcept {
  if (status == nullptr) return E_POINTER;
  return Guard([&]() -> HRESULT {
    *status = kMiscStatus;
    return S_OK;
  });
}

STDMETHODIMP ControlObject::SetColorScheme(LOGPALETTE*) noexcept {
  return E_NOTIMPL;
}

// ---- IOleControl ----

STDMETHODIMP ControlObject::GetControlInfo(CONTROLINFO* info) noexcept {
  if (info == nullptr) return E_POINTER;
  return Guard([&]() -> HRESULT {
    // No accelerator table, hence no mnemonics: OnMnemonic has nothing to act on.
    info->hAccel = nullptr;
    info->cAccel = 0;
    info->dwFlags = 0;
    return S_OK;
  });
}

STDMETHODIMP ControlObject::OnMnemonic(MSG*) noexcept {
  return E_NOTIMPL;
}

STDMETHODIMP ControlObject::OnAmbientPropertyChange(DISPID dispid) noexcept {
  return Guard([&]() -> HRESULT {
    // DISPID_UNKNOWN stands for a change that names no single property, so the user mode may be
    // affected as well.
    if (dispid == DISPID_AMBIENT_USERMODE || dispid == DISPID_UNKNOWN) ReadAmbientUserMode();
    return S_OK;
  });
}

STDMETHODIMP ControlObject::FreezeEvents(BOOL) noexcept {
  return S_OK;
}

// ---- In-place activation ----

STDMETHODIMP ControlObject::GetWindow(HWND* window) noexcept {
  if (window == nullptr) return E_POINTER;
  return Guard([&]() -> HRESULT {
    *window = window_;
    // Having no window is the normal case at run time, and a host asking then gets a null handle
    // with E_FAIL.
    return window_ != nullptr ? S_OK : E_FAIL;
  });
}

STDMETHODIMP ControlObject::ContextSensitiveHelp(BOOL) noexcept {
  return E_NOTIMPL;
}

STDMETHODIMP ControlObject::InPlaceDeactivate() noexcept {
  return Guard([&]() -> HRESULT {
    if (!inplace_active_) return S_OK;
    // Cleared first for two reasons: UpdateDesignWindow then removes the window, and a host that
    // calls back from OnInPlaceDeactivate returns at the check above.
    inplace_active_ = false;
    UpdateDesignWindow();
    // Taken out of the member before the host is called, while the local keeps the site alive
    // until the call is over.
    const Ref<IOleInPlaceSite> site = std::move(inplace_site_);
    if (site) site->OnInPlaceDeactivate();
    return S_OK;
  });
}

STDMETHODIMP ControlObject::UIDeactivate() noexcept {
  return S_OK;
}

STDMETHODIMP ControlObject::SetObjectRects(LPCRECT position, LPCRECT) noexcept {
  if (position == nullptr) return E_POINTER;
  return Guard([&]() -> HRESULT {
    // Stored even without a window, so one created later opens at the right place. The clipping
    // rectangle is not used.
    position_ = *position;
    if (window_ != nullptr) {
      SetWindowPos(window_, nullptr, position->left, position->top,
                   position->right - position->left, position->bottom - position->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return S_OK;
  });
}

STDMETHODIMP ControlObject::ReactivateAndUndo() noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP ControlObject::TranslateAccelerator(LPMSG) noexcept {
  // S_FALSE tells the host that the key was not handled, so it goes on processing the message
  // itself.
  return S_FALSE;
}
STDMETHODIMP ControlObject::OnFrameWindowActivate(BOOL) noexcept {
  return S_OK;
}
STDMETHODIMP ControlObject::OnDocWindowActivate(BOOL) noexcept {
  return S_OK;
}
STDMETHODIMP ControlObject::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) noexcept {
  return S_OK;
}
STDMETHODIMP ControlObject::EnableModeless(BOOL) noexcept {
  return S_OK;
}

}  // namespace fiscal::packaging
