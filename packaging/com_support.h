#pragma once
// Helpers of the COM side shared by the control libraries, the type-library writer and
// the test programs that read the libraries back: ASCII text of the tables as UTF-16, the
// VARTYPE of a member-table type, and owners of COM references, VARIANTs and BSTRs.
#include <windows.h>

#include <oaidl.h>
#include <oleauto.h>

#include <string>

#include "packaging/members.h"

namespace fiscal::packaging {

// The names and strings of the tables (ASCII) as UTF-16.
inline std::wstring Wide(const char* ascii) {
  std::wstring w;
  for (const char* p = ascii; *p != '\0'; ++p) w.push_back(static_cast<wchar_t>(*p));
  return w;
}

// The VARTYPE of a member type (VT_EMPTY for Type::None).
inline VARTYPE VarTypeOf(members::Type type) {
  switch (type) {
    case members::Type::Bstr:
      return VT_BSTR;
    case members::Type::Short:
      return VT_I2;
    case members::Type::Long:
      return VT_I4;
    case members::Type::Bool:
      return VT_BOOL;
    case members::Type::None:
      break;
  }
  return VT_EMPTY;
}

// A counted reference to a COM interface, released when the holder goes. Copies take a
// reference of their own; nothing here throws.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes a reference of its own on `p`.
  explicit Ref(T* p) noexcept { reset(p); }
  Ref(const Ref& other) noexcept { reset(other.p_); }
  Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Ref& operator=(Ref other) noexcept {
    T* held = p_;
    p_ = other.p_;
    other.p_ = held;
    return *this;
  }
  ~Ref() { reset(); }

  // Takes over a reference that the caller owns already (a new object's first one).
  static Ref Adopt(T* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }

  // Holds `p` (with a reference of its own) in place of what was held.
  void reset(T* p = nullptr) noexcept {
    if (p != nullptr) p->AddRef();
    T* old = p_;
    p_ = p;
    if (old != nullptr) old->Release();
  }
  // The slot for an out-parameter that hands over a reference; what was held is released.
  T** out() noexcept {
    reset();
    return &p_;
  }
  // Lets go of the pointer without releasing it: for what a failing call left in out().
  void Abandon() noexcept { p_ = nullptr; }
  // A reference of the caller's own in `*out` (null when nothing is held).
  HRESULT CopyTo(T** out) const noexcept {
    if (out == nullptr) return E_POINTER;
    *out = p_;
    if (p_ != nullptr) p_->AddRef();
    return S_OK;
  }
  // Interface `iid` of the object held, into `to`; E_NOINTERFACE when nothing is held or
  // the object answers with a null pointer.
  template <class U>
  HRESULT Query(REFIID iid, Ref<U>& to) const noexcept {
    if (p_ == nullptr) return E_NOINTERFACE;
    const HRESULT hr = p_->QueryInterface(iid, reinterpret_cast<void**>(to.out()));
    if (FAILED(hr)) {
      to.Abandon();
      return hr;
    }
    return to.get() != nullptr ? hr : E_NOINTERFACE;
  }

  T* operator->() const noexcept { return p_; }
  T* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A VARIANT cleared when its holder goes.
class OwnedVariant {
 public:
  OwnedVariant() noexcept { VariantInit(&v_); }
  ~OwnedVariant() { VariantClear(&v_); }
  OwnedVariant(const OwnedVariant&) = delete;
  OwnedVariant& operator=(const OwnedVariant&) = delete;

  VARIANT* get() noexcept { return &v_; }
  const VARIANT& operator*() const noexcept { return v_; }
  const VARIANT* operator->() const noexcept { return &v_; }
  // The slot for an out-parameter; what was held is cleared.
  VARIANT* out() noexcept {
    VariantClear(&v_);
    return &v_;
  }

 private:
  VARIANT v_;
};

}  // namespace fiscal::packaging
