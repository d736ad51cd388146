// registration_check: what DllRegisterServer wrote, seen from a program of the same
// bitness as the library (so in the same registry view), or that it is all gone again.
//
//   registration_check.exe registered DAVEZAD C:\path\DAVEZAD.OCX
//   registration_check.exe absent DAVEZAD [--other-copy-registered]
//
// With --other-copy-registered only the entries of this bitness must be gone: the other
// bitness's copy of the library is still registered and shares the programmatic
// identifiers and the type library's key.
#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <cwctype>
#include <string>

#include "packaging/library.h"
#include "packaging/server/win32_guid.h"
#include "tests/wine/check.h"

namespace {

using namespace fiscal;
using namespace fiscal::packaging;
using fiscal::wine_test::Narrow;
using fiscal::wine_test::Wide;

// Applied to both sides wherever file paths are compared, because Windows ignores case in them.
// Each wchar_t is mapped by itself, so the length stays the same.
std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// A path as written by the system, without a "\\?\" prefix.
std::wstring Plain(std::wstring path) {
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The prefix is four characters long: \\?\C:\a.ocx becomes C:\a.ocx, and a path without it
  // is returned unchanged.
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  return path;
}

// Opening for reading is the whole test, so a key that cannot be opened for some other reason also
// counts as absent. The handle is closed at once; values are read separately by Value.
bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// A string value of HKCR\path (the default value when name is null); "<missing>" if none.
std::wstring Value(const std::wstring& path, const wchar_t* name = nullptr) {
  wchar_t buf[2048];
  // The size goes in and comes out in bytes, not characters. Text that does not fit the 2048
  // characters makes the call fail and so also reads as "<missing>".
  DWORD bytes = sizeof buf;
  if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &bytes) !=
      ERROR_SUCCESS) {
    // A marker instead of an empty string keeps a value that is not there apart from one that is
    // there but empty, and it shows in the message of the failed comparison.
    return L"<missing>";
  }
  return buf;
}

// Key of one version below the library's identifier: major 2 and minor 0 end it in "\2.0". Both
// checks build it here, so they look in the same place.
std::wstring TypeLibVersionKey(const Library& library) {
  return L"TypeLib\\" + GuidText(library.libid) + L"\\" + std::to_wstring(library.typelib_major) +
         L"." + std::to_wstring(library.typelib_minor);
}

// The pointer size of this program stands for the library's bitness, which holds because the two
// are built alike: 8 bytes give win64, 4 give win32.
const wchar_t* OwnSysKind() {
  return sizeof(void*) == 8 ? L"win64" : L"win32";
}

// The toolbox bitmap entry, "<path>, <id>", names a 16 by 15 bitmap of that file.
void CheckToolboxBitmap(const std::wstring& entry, const std::wstring& file, int id,
                        const std::string& what) {
  WT_STREQ(Narrow(Lower(entry).c_str()), Narrow(Lower(file + L", " + std::to_wstring(id)).c_str()),
           what);
  // The last separator is taken, so a path that itself contains ", " is still split just before
  // the number. An entry with no separator cannot have matched the text above and names no file to
  // open.
  const size_t comma = entry.rfind(L", ");
  if (comma == std::wstring::npos) return;
  // Loaded as data, the file runs no entry point and only its resources can be read, so the bitmap
  // is tested apart from the library's code.
  HMODULE module =
      LoadLibraryExW(entry.substr(0, comma).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  WT_CHECK(module != nullptr, what + ": file loads");
  if (module == nullptr) return;
  // Skips the comma and the space: "c:\x.ocx, 101" gives 101. The number comes from the registry
  // entry and not from id, so the bitmap loaded is the one the entry really names.
  const int number = std::stoi(entry.substr(comma + 2));
  // Width and height of 0 without LR_DEFAULTSIZE keep the stored size, so the 16 by 15 test below
  // measures the resource itself and not a scaled picture.
  HBITMAP bmp = static_cast<HBITMAP>(
      LoadImageW(module, MAKEINTRESOURCEW(number), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  WT_CHECK(bmp != nullptr, what + ": bitmap loads");
  if (bmp != nullptr) {
    BITMAP info;
    GetObjectW(bmp, sizeof info, &info);
    WT_CHECK(info.bmWidth == 16 && info.bmHeight == 15, what + ": 16 by 15");
    DeleteObject(bmp);
  }
  FreeLibrary(module);
}

// A class created by its programmatic identifier is this library's, described by this
// library's type library.
void CheckCreation(const Library& library, const ClassInfo& cls) {
  const std::string name = cls.prog_id;
  CLSID clsid;
  // The later steps all use this class identifier, so there is nothing more to test when the name
  // does not resolve.
  if (!WT_OK(CLSIDFromProgID(Wide(cls.prog_id).c_str(), &clsid), name + " resolves")) return;
  WT_CHECK(SameGuid(clsid, cls.clsid), name + " resolves to its class id");
  // The way back, from class identifier to name. COM allocates the string and the caller frees it.
  LPOLESTR prog_id = nullptr;
  if (WT_OK(ProgIDFromCLSID(clsid, &prog_id), name + " class id to programmatic identifier")) {
    WT_STREQ(Narrow(prog_id), cls.prog_id, name + " programmatic identifier of the class id");
    CoTaskMemFree(prog_id);
  }

  IDispatch* object = nullptr;
  // Only an in-process server is accepted, so the object comes from the library file and not from
  // a separate program. IDispatch is requested because the type description is reached through it.
  if (!WT_OK(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&object)),
             name + " created"))
    return;
  ITypeInfo* info = nullptr;
  if (WT_OK(object->GetTypeInfo(0, 0x0409, &info), name + " type info")) {
    TYPEATTR* attr = nullptr;
    if (WT_OK(info->GetTypeAttr(&attr), name + " type attributes")) {
      // An object's type info describes its dispatch interface and not its class, so the
      // identifier to expect is that of the default interface.
      WT_CHECK(SameGuid(attr->guid, cls.default_iid), name + " default interface");
      info->ReleaseTypeAttr(attr);
    }
    ITypeLib* lib = nullptr;
    UINT index = 0;
    // Goes from the type info up to the library containing it, which shows that the description
    // was taken from this library. The nesting releases each pointer only where it was obtained.
    if (WT_OK(info->GetContainingTypeLib(&lib, &index), name + " type library")) {
      TLIBATTR* lib_attr = nullptr;
      if (WT_OK(lib->GetLibAttr(&lib_attr), name + " type library attributes")) {
        WT_CHECK(SameGuid(lib_attr->guid, library.libid), name + " own type library");
        lib->ReleaseTLibAttr(lib_attr);
      }
      lib->Release();
    }
    info->Release();
  }
  object->Release();
}

// Compares the entries of both classes, creates each class, then turns to the type library they
// share. A mismatch does not end the run, so one run reports on all entries.
void CheckRegistered(const Library& library, const std::wstring& file) {
  const std::wstring version =
      std::to_wstring(library.typelib_major) + L"." + std::to_wstring(library.typelib_minor);
  for (const ClassInfo* cls : {&library.kr40, &library.vs90}) {
    const std::string name = cls->name;
    const std::wstring key = L"CLSID\\" + GuidText(cls->clsid);
    WT_STREQ(Narrow(Value(key).c_str()), cls->name, name + " class name");
    WT_STREQ(Narrow(Value(key + L"\\ProgID").c_str()), cls->prog_id, name + " ProgID");
    // The system may have written the path with the long-path prefix and in another case than the
    // command line, so the prefix is dropped and both sides are lowered.
    WT_STREQ(Narrow(Lower(Plain(Value(key + L"\\InprocServer32"))).c_str()),
             Narrow(Lower(file).c_str()), name + " in-process server");
    WT_STREQ(Narrow(Value(key + L"\\InprocServer32", L"ThreadingModel").c_str()), "Apartment",
             name + " threading model");
    WT_CHECK(KeyExists(key + L"\\Control"), name + " marked as a control");
    WT_CHECK(KeyExists(key + L"\\Programmable"), name + " marked programmable");
    CheckToolboxBitmap(Value(key + L"\\ToolboxBitmap32"), file, cls->toolbox_bitmap,
                       name + " toolbox bitmap");
    WT_STREQ(Narrow(Value(key + L"\\MiscStatus").c_str()), "0", name + " misc status");
    // Subkey 1 stands for DVASPECT_CONTENT, whose value is 1. Its number applies to that aspect in
    // place of the general one above.
    WT_STREQ(Narrow(Value(key + L"\\MiscStatus\\1").c_str()), "132497",
             name + " misc status of the content aspect");
    WT_STREQ(Narrow(Value(key + L"\\TypeLib").c_str()), Narrow(GuidText(library.libid).c_str()),
             name + " type library");
    WT_STREQ(Narrow(Value(key + L"\\Version").c_str()), Narrow(version.c_str()), name + " version");
    // Not claimed safe for scripting or for initialising from data.
    WT_CHECK(!KeyExists(key + L"\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"),
             name + " not safe for scripting");
    WT_CHECK(!KeyExists(key + L"\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}"),
             name + " not safe for initializing");
    const std::wstring prog_id = Wide(cls->prog_id);
    // The opposite direction of the ProgID entry above: here the name is the key and leads to the
    // class identifier.
    WT_STREQ(Narrow(Value(prog_id).c_str()), cls->name, name + " ProgID key");
    WT_STREQ(Narrow(Value(prog_id + L"\\CLSID").c_str()), Narrow(GuidText(cls->clsid).c_str()),
             name + " ProgID's class id");
    const std::wstring itf = L"Interface\\" + GuidText(cls->default_iid);
    WT_STREQ(Narrow(Value(itf + L"\\TypeLib").c_str()), Narrow(GuidText(library.libid).c_str()),
             name + " interface's type library");
    // This is the system's own marshaller, which works from a type library. It finds that library
    // through the interface's TypeLib entry, so the two entries are needed together.
    WT_STREQ(Narrow(Value(itf + L"\\ProxyStubClsid32").c_str()),
             "{00020424-0000-0000-C000-000000000046}",
             name + " interface marshalled by its type library");
    CheckCreation(library, *cls);
  }

  // The type library, for this bitness, with its help string as the key's name.
  const std::wstring tl = TypeLibVersionKey(library);
  WT_STREQ(Narrow(Value(tl).c_str()), library.typelib_help, "type library key");
  // The subkey 409 is the locale 0x0409 in hexadecimal without leading zeros.
  WT_STREQ(Narrow(Lower(Plain(Value(tl + L"\\409\\" + OwnSysKind()))).c_str()),
           Narrow(Lower(file).c_str()), "type library path");
  ITypeLib* lib = nullptr;
  if (WT_OK(LoadRegTypeLib(ToGUID(library.libid), library.typelib_major, library.typelib_minor,
                           0x0409, &lib),
            "registered type library loads")) {
    TLIBATTR* attr = nullptr;
    if (WT_OK(lib->GetLibAttr(&attr), "registered type library attributes")) {
      // A successful load alone does not tell which platform's library was found; the system kind
      // does.
      WT_EQ(attr->syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32, "registered system kind");
      lib->ReleaseTLibAttr(attr);
    }
    lib->Release();
  }
}

// Class keys and the platform's own type library entry must be gone in both modes. Keys that both
// bitnesses use are tested only when no other copy is left to need them.
void CheckAbsent(const Library& library, bool other_copy_registered) {
  for (const ClassInfo* cls : {&library.kr40, &library.vs90}) {
    const std::string name = cls->name;
    WT_CHECK(!KeyExists(L"CLSID\\" + GuidText(cls->clsid)), name + " class key removed");
    if (!other_copy_registered) {
      WT_CHECK(!KeyExists(Wide(cls->prog_id)), name + " ProgID removed");
      // The event interface is included here, although CheckRegistered looks only at the default
      // one.
      for (const Guid* iid : {&cls->default_iid, &cls->event_iid}) {
        WT_CHECK(!KeyExists(L"Interface\\" + GuidText(*iid)), name + " interface key removed");
      }
    }
  }
  const std::wstring tl = TypeLibVersionKey(library);
  // Just the platform subkey is tested, since the other bitness has its own beside it under the
  // same version key.
  WT_CHECK(!KeyExists(tl + L"\\409\\" + OwnSysKind()), "type library of this bitness removed");
  if (!other_copy_registered) {
    // Tests the key above all versions, so another version left under the same identifier fails as
    // well.
    WT_CHECK(!KeyExists(L"TypeLib\\" + GuidText(library.libid)), "type library key removed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf(
        "usage: registration_check registered LIBRARY PATH | absent LIBRARY "
        "[--other-copy-registered]\n");
    return 2;
  }
  const Library* library = wine_test::LibraryNamed(argv[2]);
  if (library == nullptr) return 2;
  // A single-threaded apartment suits the "Apartment" threading model that the classes are
  // registered with, so objects are created in this thread and called without a proxy.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::string mode = argv[1];
  if (mode == "registered" && argc == 4) {
    CheckRegistered(*library, Wide(argv[3]));
  } else if (mode == "absent") {
    // Any other fourth argument counts as no option, which selects the stricter test that
    // everything is gone.
    CheckAbsent(*library, argc == 4 && std::string(argv[3]) == "--other-copy-registered");
  } else {
    std::printf("unknown mode %s\n", argv[1]);
    return 2;
  }
  CoUninitialize();
  return fiscal::wine_test::Finish((mode + " " + argv[2]).c_str());
}
