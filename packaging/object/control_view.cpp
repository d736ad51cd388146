// A control object's view: the design picture painted into the control's area
// (IViewObject2) and the advise sink of the view.
#include "packaging/object/control_object.h"
#include "packaging/object/design_view.h"

namespace fiscal::packaging {

// Only DVASPECT_CONTENT is drawn. The area comes from `bounds` when the host gives them, else from
// the client area of the control's own window; with neither, the call ends in E_INVALIDARG. The
// index, target device, window bounds and continue callback have no effect on the picture.
STDMETHODIMP ControlObject::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc,
                                 LPCRECTL bounds, LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR),
                                 ULONG_PTR) noexcept {
  return Guard([&]() -> HRESULT {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (dc == nullptr) return E_INVALIDARG;
    RECT area{};
    if (bounds != nullptr) {
      area = RECT{bounds->left, bounds->top, bounds->right, bounds->bottom};
    } else if (window_ == nullptr || !GetClientRect(window_, &area)) {
      return E_INVALIDARG;
    }
    return PaintPicture(dc, area, DesignPicture(library_.edition, class_info_.cls)) ? S_OK : E_FAIL;
  });
}

STDMETHODIMP ControlObject::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC,
                                        LOGPALETTE** colors) noexcept {
  if (colors == nullptr) return E_POINTER;
  // S_FALSE is IViewObject's answer for an object that has no colour set to report, so the host
  // doesn't take it as a failure.
  return Guard([]() -> HRESULT { return S_FALSE; }, colors);
}

STDMETHODIMP ControlObject::Freeze(DWORD, LONG, void*, DWORD* freeze) noexcept {
  return Guard([]() -> HRESULT { return E_NOTIMPL; }, freeze);
}

STDMETHODIMP ControlObject::Unfreeze(DWORD) noexcept {
  return E_NOTIMPL;
}

STDMETHODIMP ControlObject::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) noexcept {
  return Guard([&]() -> HRESULT {
    // One registration is held at a time: a new call replaces the sink together with its aspects
    // and flags, and GetAdvise reports these three as a set.
    view_sink_.reset(sink);
    view_aspects_ = aspects;
    view_flags_ = flags;
    return S_OK;
  });
}

STDMETHODIMP ControlObject::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) noexcept {
  return Guard([&]() -> HRESULT {
    // The host may pass null for whatever it doesn't want to know.
    if (aspects != nullptr) *aspects = view_aspects_;
    if (flags != nullptr) *flags = view_flags_;
    if (sink != nullptr) view_sink_.CopyTo(sink);
    return S_OK;
  });
}

STDMETHODIMP ControlObject::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) noexcept {
  return GetExtent(aspect, size);
}

}  // namespace fiscal::packaging
