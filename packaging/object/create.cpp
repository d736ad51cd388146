/*
 * Builds a control object, attaches its trace and queries it for the interface asked for, all
 * inside Guarded because the constructor can throw.
 */
#include "packaging/object/create.h"

#include "packaging/com_support.h"
#include "packaging/object/ansi_text.h"
#include "packaging/object/boundary.h"
#include "packaging/object/control_object.h"
#include "packaging/object/trace_setting.h"

namespace fiscal::packaging {

namespace {

// The user's number format, read once when the library is loaded.
const bool kNumberFormatLoaded = [] {
  LoadUserNumberFormat();
  return true;
}();

}  // namespace

HRESULT CreateControlObject(const Library& library, ControlClass cls, IUnknown* outer, REFIID riid,
                            void** out) noexcept {
  if (out == nullptr) return E_POINTER;
  return Guarded(
      [&]() -> HRESULT {
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* created = new ControlObject(library, cls);
        // Takes over the reference the constructor starts with. When QueryInterface succeeds, the
        // caller's own reference keeps the object; when it fails, letting this one go ends it.
        const Ref<IUnknown> object = Ref<IUnknown>::Adopt(static_cast<IOleObject*>(created));
        created->SetTrace(AttachWireTrace(library, cls, created->control()));
        return object->QueryInterface(riid, out);
      },
      out);
}

}  // namespace fiscal::packaging
