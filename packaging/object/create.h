#pragma once
// Creation of a control object, called by the class factories.
#include <windows.h>

#include "control/edition.h"
#include "packaging/library.h"

namespace fiscal::packaging {

// Creates a new KR40 or VS90 control object of `library` and returns its interface
// `riid`. Aggregation is not supported (`outer` must be null: CLASS_E_NOAGGREGATION).
HRESULT CreateControlObject(const Library& library, ControlClass cls, IUnknown* outer, REFIID riid,
                            void** out) noexcept;

}  // namespace fiscal::packaging
