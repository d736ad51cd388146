#include "packaging/server/registration.h"

#include <oleauto.h>
#include <olectl.h>

#include <string>

#include "packaging/com_support.h"
#include "packaging/server/module.h"
#include "packaging/server/win32_guid.h"

namespace fiscal::packaging {

namespace {

static_assert(kMiscStatus == (OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INVISIBLEATRUNTIME |
                              OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT |
                              OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE),
              "misc status of both classes");

constexpr LCID kTypeLibLcid = 0x0409;
constexpr bool kWin64 = sizeof(void*) == 8;

class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h_ != nullptr) RegCloseKey(h_);
  }
  HKEY* out() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

// Creates HKCR\path (and the keys above it) and sets one string value of it (the default
// value when `name` is null). An empty key is made with `value` null.
LSTATUS Write(const std::wstring& path, const wchar_t* name, const wchar_t* value) {
  Key key;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.out(), nullptr);
  if (status != ERROR_SUCCESS || value == nullptr) return status;
  const DWORD bytes = static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t));
  return RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
}

LSTATUS Write(const std::wstring& path, const std::wstring& value) {
  return Write(path, nullptr, value.c_str());
}

LSTATUS DeleteTree(const std::wstring& path) {
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  return status;
}

// The registry view of the other bitness (on a 32-bit system, this one).
REGSAM OtherView() {
  return kWin64 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

bool ExistsInOtherView(const std::wstring& path) {
  Key key;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | OtherView(), key.out()) ==
         ERROR_SUCCESS;
}

std::wstring ClsidKey(const ClassInfo& cls) {
  return L"CLSID\\" + GuidText(cls.clsid);
}

// The full path of the library file.
LSTATUS RegisterClass(const Library& library, const ClassInfo& cls, const std::wstring& path) {
  const std::wstring key = ClsidKey(cls);
  const std::wstring name = Wide(cls.name);
  const std::wstring prog_id = Wide(cls.prog_id);
  const std::wstring version =
      std::to_wstring(library.typelib_major) + L"." + std::to_wstring(library.typelib_minor);
  const std::wstring bitmap = path + L", " + std::to_wstring(cls.toolbox_bitmap);
  LSTATUS s = Write(key, name);
  if (s == ERROR_SUCCESS) s = Write(key + L"\\ProgID", prog_id);
  if (s == ERROR_SUCCESS) s = Write(key + L"\\InprocServer32", path);
  if (s == ERROR_SUCCESS) s = Write(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
  if (s == ERROR_SUCCESS) s = Write(key + L"\\Control", nullptr, nullptr);
  if (s == ERROR_SUCCESS) s = Write(key + L"\\ToolboxBitmap32", bitmap);
  if (s == ERROR_SUCCESS) s = Write(key + L"\\MiscStatus", L"0");
  if (s == ERROR_SUCCESS) s = Write(key + L"\\MiscStatus\\1", std::to_wstring(kMiscStatus));
  if (s == ERROR_SUCCESS) s = Write(key + L"\\TypeLib", GuidText(library.libid));
  if (s == ERROR_SUCCESS) s = Write(key + L"\\Version", version);
  if (s == ERROR_SUCCESS) s = Write(key + L"\\Programmable", nullptr, nullptr);
  if (s == ERROR_SUCCESS) s = Write(prog_id, name);
  if (s == ERROR_SUCCESS) s = Write(prog_id + L"\\CLSID", GuidText(cls.clsid));
  return s;
}

// The key of the type library's registration for one bitness:
// TypeLib\{libid}\<major>.<minor>\409\win32 or ...\win64.
std::wstring TypeLibKey(const Library& library, bool win64) {
  return L"TypeLib\\" + GuidText(library.libid) + L"\\" + std::to_wstring(library.typelib_major) +
         L"." + std::to_wstring(library.typelib_minor) + L"\\409\\" + (win64 ? L"win64" : L"win32");
}

// Where the type library of the other bitness's copy of `library` is registered, or ""
// when that copy is not registered.
std::wstring OtherCopyTypeLibPath(const Library& library) {
  const std::wstring key = TypeLibKey(library, !kWin64);
  wchar_t buf[4096];
  DWORD bytes = sizeof buf;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf, &bytes) !=
      ERROR_SUCCESS) {
    return std::wstring();
  }
  return buf;
}

bool KeyExists(const std::wstring& path) {
  Key key;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.out()) == ERROR_SUCCESS;
}

HRESULT RegisterTypeLibrary(const std::wstring& path) {
  Ref<ITypeLib> lib;
  const HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.out());
  if (FAILED(hr)) {
    lib.Abandon();
    return hr;
  }
  std::wstring full = path;
  return RegisterTypeLib(lib.get(), &full[0], nullptr);
}

}  // namespace

HRESULT RegisterLibrary(const Library& library, HMODULE module) noexcept {
  try {
    const std::wstring path = ModulePath(module);
    if (path.empty()) return SELFREG_E_CLASS;
    if (FAILED(RegisterTypeLibrary(path))) {
      UnregisterLibrary(library);
      return SELFREG_E_TYPELIB;
    }
    for (const ClassInfo* cls : {&library.kr40, &library.vs90}) {
      if (RegisterClass(library, *cls, path) != ERROR_SUCCESS) {
        UnregisterLibrary(library);
        return SELFREG_E_CLASS;
      }
    }
    return S_OK;
  } catch (...) {
    UnregisterLibrary(library);
    return SELFREG_E_CLASS;
  }
}

HRESULT UnregisterLibrary(const Library& library) noexcept {
  try {
    HRESULT result = S_OK;
    for (const ClassInfo* cls : {&library.kr40, &library.vs90}) {
      const std::wstring key = ClsidKey(*cls);
      if (DeleteTree(key) != ERROR_SUCCESS) result = SELFREG_E_CLASS;
      // The programmatic identifier is shared by a 32-bit and a 64-bit copy of the
      // library: it goes with the last of them.
      if (!ExistsInOtherView(key) && DeleteTree(Wide(cls->prog_id)) != ERROR_SUCCESS) {
        result = SELFREG_E_CLASS;
      }
    }
    // The type library: this bitness's registration only. Not being registered is fine.
    const std::wstring other_copy = OtherCopyTypeLibPath(library);
    if (KeyExists(TypeLibKey(library, kWin64))) {
      const HRESULT hr =
          UnRegisterTypeLib(ToGUID(library.libid), library.typelib_major, library.typelib_minor,
                            kTypeLibLcid, kWin64 ? SYS_WIN64 : SYS_WIN32);
      if (FAILED(hr)) result = SELFREG_E_TYPELIB;
    }
    // Where the interface keys are one set for both bitnesses (Wine keeps them so, where
    // Windows keeps a set per bitness), removing this copy's type library removed the
    // other copy's as well: that copy's type library is registered again.
    if (!other_copy.empty()) {
      bool lost = false;
      for (const ClassInfo* cls : {&library.kr40, &library.vs90}) {
        if (!ExistsInOtherView(L"Interface\\" + GuidText(cls->default_iid))) lost = true;
      }
      if (lost && FAILED(RegisterTypeLibrary(other_copy))) result = SELFREG_E_TYPELIB;
    }
    return result;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

}  // namespace fiscal::packaging
