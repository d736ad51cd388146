#pragma once
// What DllRegisterServer writes and DllUnregisterServer removes.
//
// For each class, under HKEY_CLASSES_ROOT:
//   CLSID\{clsid}                   (default) class name, "KR40"
//     ProgID                        (default) "DAVEZAD.KR40"
//     InprocServer32                (default) the library's path, ThreadingModel "Apartment"
//     Control                       (marker: the class is a control)
//     ToolboxBitmap32               (default) "<path>, 30001" (KR40) or "<path>, 30000" (VS90)
//     MiscStatus                    (default) "0"
//       1                           (default) "132497" (0x20591, the content aspect)
//     TypeLib                       (default) "{libid}"
//     Version                       (default) "2.0" (DAVEZAD) or "1.0" (TRUVOFISCAL)
//     Programmable                  (marker)
//   DAVEZAD.KR40                    (default) class name, "KR40"
//     CLSID                         (default) "{clsid}"
// and the type library through RegisterTypeLib (TypeLib\{libid}\<version> and the
// interfaces' keys). The categories "safe for scripting" and "safe for initializing"
// are not registered.
//
// A 32-bit and a 64-bit copy of one library may be registered side by side: each has its
// own CLSID keys (the registry keeps those apart per bitness) and its own subkey of the
// type library (win32 or win64); the programmatic identifier is shared, so removing one
// copy keeps it while the other copy is still registered.
#include <windows.h>

#include "packaging/library.h"

namespace fiscal::packaging {

// OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INVISIBLEATRUNTIME | OLEMISC_ACTIVATEWHENVISIBLE |
// OLEMISC_INSIDEOUT | OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE
inline constexpr DWORD kMiscStatus = 0x20591;

// Writes every entry for `library`, which is the file `module`. On failure removes what
// it wrote and returns SELFREG_E_CLASS or SELFREG_E_TYPELIB.
HRESULT RegisterLibrary(const Library& library, HMODULE module) noexcept;

// Removes every entry that RegisterLibrary writes; S_OK also when nothing was there.
HRESULT UnregisterLibrary(const Library& library) noexcept;

}  // namespace fiscal::packaging
