#include "packaging/object/create.h"

#include <new>

#include "packaging/object/ansi_text.h"
#include "packaging/object/control_object.h"
#include "packaging/trace_setting.h"

namespace fiscal::packaging {

namespace {

// The user's number format, read once when the library is loaded.
const bool kNumberFormatLoaded = [] {
  LoadUserNumberFormat();
  return true;
}();

}  // namespace

HRESULT CreateControlObject(const Library& library, ControlClass cls, IUnknown* outer, REFIID riid,
                            void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  ControlObject* object = nullptr;
  try {
    object = new ControlObject(library, cls);
    AttachWireTrace(library, cls, object->control());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
  const HRESULT hr = object->QueryInterface(riid, out);
  object->Release();
  return hr;
}

}  // namespace fiscal::packaging
