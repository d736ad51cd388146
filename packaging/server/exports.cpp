// The four entry points of the in-process server.
#include <windows.h>

#include <olectl.h>

#include "packaging/library.h"
#include "packaging/server/class_factory.h"
#include "packaging/server/module.h"
#include "packaging/server/registration.h"
#include "packaging/server/win32_guid.h"

using fiscal::ControlClass;
using fiscal::packaging::ClassInfo;
using fiscal::packaging::Library;
using fiscal::packaging::ThisLibrary;

// The factory of KR40 or VS90 of this library; CLASS_E_CLASSNOTAVAILABLE for any other
// class identifier, the other library's included.
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  try {
    const Library& library = ThisLibrary();
    for (const ClassInfo* cls : {&library.kr40, &library.vs90}) {
      if (fiscal::packaging::SameGuid(rclsid, cls->clsid)) {
        return fiscal::packaging::GetClassFactory(library, cls->cls, riid, ppv);
      }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// S_OK when no control object, no class factory and no server lock is outstanding.
STDAPI DllCanUnloadNow() {
  return fiscal::packaging::ModuleCanUnload() ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() {
  try {
    return fiscal::packaging::RegisterLibrary(ThisLibrary(), fiscal::packaging::ThisModule());
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

STDAPI DllUnregisterServer() {
  try {
    return fiscal::packaging::UnregisterLibrary(ThisLibrary());
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}
