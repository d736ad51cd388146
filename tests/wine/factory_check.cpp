// factory_check: the exports of a control library file, its class factories and
// DllCanUnloadNow, with the library loaded straight from its file (no registration).
//
//   factory_check.exe PATH\TO\DAVEZAD.OCX DAVEZAD
#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "packaging/library.h"
#include "packaging/server/win32_guid.h"
#include "tests/wine/check.h"

namespace {

using namespace fiscal;
using namespace fiscal::packaging;

using wine_test::Exports;

// Each export is found by name and, at its ordinal, by number.
bool FindExports(HMODULE module, Exports& out) {
  // The order of the names is itself checked: entry i must sit at ordinal i + 1, so
  // DllCanUnloadNow is expected at 1 and DllUnregisterServer at 4.
  const char* names[4] = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                          "DllUnregisterServer"};
  for (int i = 0; i < 4; ++i) {
    FARPROC by_name = GetProcAddress(module, names[i]);
    // MAKEINTRESOURCEA puts the ordinal where the name pointer goes; GetProcAddress reads such a
    // small value as a number, not as text.
    FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(i + 1));
    WT_CHECK(by_name != nullptr, std::string("export ") + names[i]);
    // Two failed lookups would compare equal here, which is why the name lookup has its own check
    // first.
    WT_CHECK(by_name == by_ordinal,
             std::string("export ") + names[i] + " at ordinal " + std::to_string(i + 1));
  }
  // The return value comes from the Exports alone, so an export at the wrong ordinal does not by
  // itself keep main from testing the factories.
  out = wine_test::ExportsOf(module);
  return static_cast<bool>(out);
}

// Hands the library over from one holder to the next: factory, lock, second factory, object. Each
// is let go only after the next is taken, so every S_FALSE can be put down to a single holder. The
// library must be idle on entry, and is expected to be idle again at the end.
void CheckFactory(const Exports& dll, const ClassInfo& cls) {
  const std::string name = cls.name;
  const GUID clsid = ToGUID(cls.clsid);
  WT_EQ(dll.can_unload_now(), S_OK, name + ": nothing held at the start");

  // A factory reference keeps the library loaded.
  IClassFactory* factory = nullptr;
  if (!WT_OK(dll.get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
             name + " factory"))
    return;
  WT_EQ(dll.can_unload_now(), S_FALSE, name + ": factory held");
  IUnknown* unknown = nullptr;
  WT_OK(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)),
        name + " factory IUnknown");
  // QueryInterface added a reference; unless it is given back, the later checks would see the
  // library held by this one.
  if (unknown != nullptr) unknown->Release();
  // A non-null marker that is never dereferenced. It shows that a refusal writes null, where a
  // null start value would prove nothing.
  void* nothing = reinterpret_cast<void*>(1);
  WT_EQ(factory->QueryInterface(IID_IDispatch, &nothing), E_NOINTERFACE,
        name + " factory IDispatch");
  WT_CHECK(nothing == nullptr, name + " refused interface cleared");

  // So does a lock, after the factory is gone.
  WT_OK(factory->LockServer(TRUE), name + " lock");
  factory->Release();
  WT_EQ(dll.can_unload_now(), S_FALSE, name + ": lock held");
  IClassFactory* second = nullptr;
  // The factory is asked for as IUnknown but used as an IClassFactory below, so this relies on
  // both being answered with the same function table.
  if (!WT_OK(dll.get_class_object(clsid, IID_IUnknown, reinterpret_cast<void**>(&second)),
             name + " factory as IUnknown"))
    return;
  // The lock was taken through the first factory, now released. Undoing it through another one
  // shows that the count belongs to the library.
  WT_OK(second->LockServer(FALSE), name + " unlock");
  WT_EQ(dll.can_unload_now(), S_FALSE, name + ": second factory held");

  // And so does a control object.
  IUnknown* object = nullptr;
  WT_OK(second->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)),
        name + " object");
  // The second factory serves as the outer object because it is at hand; the call must be refused
  // before the pointer is used.
  IUnknown* outer = second;  // any non-null outer object
  void* aggregated = reinterpret_cast<void*>(1);
  WT_EQ(second->CreateInstance(outer, IID_IUnknown, &aggregated), CLASS_E_NOAGGREGATION,
        name + " no aggregation");
  WT_CHECK(aggregated == nullptr, name + " refused object cleared");
  WT_EQ(second->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER, name + " null out");
  // Released before the next check, so that the control object alone accounts for the S_FALSE.
  second->Release();
  if (object != nullptr) {
    WT_EQ(dll.can_unload_now(), S_FALSE, name + ": object alive");
    IDispatch* dispatch = nullptr;
    WT_OK(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)),
          name + " object IDispatch");
    if (dispatch != nullptr) dispatch->Release();
    IUnknown* dual = nullptr;
    WT_OK(object->QueryInterface(ToGUID(cls.default_iid), reinterpret_cast<void**>(&dual)),
          name + " object's default interface");
    if (dual != nullptr) dual->Release();
    object->Release();
  }
  WT_EQ(dll.can_unload_now(), S_OK, name + ": everything released");
}

void CheckRefused(const Exports& dll, const Guid& id, const std::string& what) {
  void* out = reinterpret_cast<void*>(1);
  WT_EQ(dll.get_class_object(ToGUID(id), IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE, what);
  WT_CHECK(out == nullptr, what + ": out cleared");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: factory_check PATH.OCX DAVEZAD|TRUVOFISCAL\n");
    return 2;
  }
  const Library* library = wine_test::LibraryNamed(argv[2]);
  if (library == nullptr) return 2;
  // The other edition supplies class ids that are real but belong to a different library.
  const Library& other =
      LibraryOf(library->edition == Edition::Newer ? Edition::Older : Edition::Newer);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HMODULE module = LoadLibraryA(argv[1]);
  WT_CHECK(module != nullptr, "library loads");
  Exports dll;
  // FindExports runs only with a loaded module, and the class checks only with a usable set of
  // exports.
  if (module != nullptr && FindExports(module, dll)) {
    CheckFactory(dll, library->kr40);
    CheckFactory(dll, library->vs90);

    // Only this library's two classes: not the other library's, not the interface
    // identifiers, not a random one.
    CheckRefused(dll, other.kr40.clsid, std::string("the other library's KR40"));
    CheckRefused(dll, other.vs90.clsid, std::string("the other library's VS90"));
    CheckRefused(dll, library->libid, "the library id");
    CheckRefused(dll, library->kr40.default_iid, "an interface id");
    GUID random;
    CoCreateGuid(&random);
    Guid random_id;
    // Copies the bytes from the Windows GUID to the project's Guid, which relies on both having
    // the same size and layout.
    std::memcpy(&random_id, &random, sizeof random_id);
    CheckRefused(dll, random_id, "a random class id");
    void* out = reinterpret_cast<void*>(1);
    WT_EQ(dll.get_class_object(ToGUID(library->kr40.clsid), IID_IDispatch, &out), E_NOINTERFACE,
          "a factory asked for another interface");
    WT_CHECK(out == nullptr, "refused factory cleared");
    WT_EQ(dll.get_class_object(ToGUID(library->kr40.clsid), IID_IClassFactory, nullptr), E_POINTER,
          "null out");
    // Covers the refused requests above: none of them may leave a reference behind.
    WT_EQ(dll.can_unload_now(), S_OK, "nothing held at the end");
  }
  // Unloading comes after the last Release, since the objects' code lives in the module.
  if (module != nullptr) FreeLibrary(module);
  CoUninitialize();
  return fiscal::wine_test::Finish(argv[2]);
}
