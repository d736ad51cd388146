#pragma once
// The one way into the libraries' code from a COM caller.
//
// Every COM entry point (the exports, the class factories, every interface method of the
// control objects, their connection points and enumerators) is noexcept and runs its
// body through Guarded: the out-parameters it names are cleared first (an interface
// pointer to null, a VARIANT to VT_EMPTY, anything else to zero), and an exception that
// leaves the body becomes the HRESULT the caller expects: E_OUTOFMEMORY for
// std::bad_alloc, the automation error (with EXCEPINFO, when given, and the thread's
// IErrorInfo) for an error of the core, E_UNEXPECTED for anything else.
#include <windows.h>

#include <oaidl.h>

#include <type_traits>

#include "packaging/object/errors.h"

namespace fiscal::packaging {

namespace boundary_detail {

template <class T>
void Clear(T* out) noexcept {
  if (out == nullptr) return;
  if constexpr (std::is_same_v<T, VARIANT>) {
    VariantInit(out);
  } else {
    *out = T{};
  }
}

}  // namespace boundary_detail

// `body` is a callable returning HRESULT. `origin` says where an error of the core came
// from (null outside the automation interface); `excep` receives it for late-bound
// callers.
template <class Body, class... Out>
HRESULT Guarded(const ErrorOrigin* origin, EXCEPINFO* excep, Body&& body, Out*... out) noexcept {
  (boundary_detail::Clear(out), ...);
  try {
    return body();
  } catch (...) {
    return ReportCurrentException(origin, excep);
  }
}

template <class Body, class... Out>
HRESULT Guarded(Body&& body, Out*... out) noexcept {
  return Guarded(static_cast<const ErrorOrigin*>(nullptr), nullptr, body, out...);
}

}  // namespace fiscal::packaging
