// The four entry points of the in-process server.
#include <windows.h>

#include <olectl.h>

#include "packaging/library.h"
#include "packaging/object/boundary.h"
#include "packaging/server/class_factory.h"
#include "packaging/server/module.h"
#include "packaging/server/registration.h"
#include "packaging/server/win32_guid.h"

using fiscal::ControlClass;
using fiscal::packaging::ClassInfo;
using fiscal::packaging::Guarded;
using fiscal::packaging::Library;
using fiscal::packaging::ThisLibrary;

// The factory of KR40 or VS90 of this library; CLASS_E_CLASSNOTAVAILABLE for any other
// class identifier, the other library's included.
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  return Guarded(
      [&]() -> HRESULT {
        const Library& library = ThisLibrary();
        for (const ClassInfo* cls : {&library.kr40, &library.vs90}) {
          if (fiscal::packaging::SameGuid(rclsid, cls->clsid)) {
            return fiscal::packaging::GetClassFactory(library, cls->cls, riid, ppv);
          }
        }
        return CLASS_E_CLASSNOTAVAILABLE;
      },
      ppv);
}

// S_OK when no control object, class factory, enumerator or server lock is outstanding.
STDAPI DllCanUnloadNow() noexcept {
  return fiscal::packaging::ModuleCanUnload() ? S_OK : S_FALSE;
}

// Registration catches what it raises and reports any failure of its own as
// SELFREG_E_CLASS (packaging/server/registration.h).
STDAPI DllRegisterServer() noexcept {
  return fiscal::packaging::RegisterLibrary(ThisLibrary(), fiscal::packaging::ThisModule());
}

STDAPI DllUnregisterServer() noexcept {
  return fiscal::packaging::UnregisterLibrary(ThisLibrary());
}
