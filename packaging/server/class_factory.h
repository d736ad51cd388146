#pragma once
// The class factory of one control class of this library.
#include <windows.h>

#include "control/edition.h"
#include "packaging/library.h"

namespace fiscal::packaging {

// A new factory for `cls` of `library`, returned as interface `riid` (IUnknown or
// IClassFactory). The factory counts as a module reference while it lives.
HRESULT GetClassFactory(const Library& library, ControlClass cls, REFIID riid, void** out) noexcept;

}  // namespace fiscal::packaging
