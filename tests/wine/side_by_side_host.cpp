// side_by_side_host: a host program that uses the controls without their registration,
// through the activation context of its application manifest, which names the libraries'
// assembly manifests in the same folder: side_by_side_host.exe.manifest beside it, or, built
// as side_by_side_embedded.exe, the manifest embedded as its resource 1 of type RT_MANIFEST.
//
// For each library named on the command line and each of its two classes: the class must
// not be registered, its programmatic identifier must resolve to the library's class
// identifier, an instance must be created in process, its type library must be found by
// identifier and version (LoadRegTypeLib, which the manifest's typelib entry answers), and
// one command must reach the printer on COMPORT: ObtenerSerial returns True and leaves
// SERIAL in Resp_3.
//
//   side_by_side_host.exe COMPORT SERIAL LIBRARY [LIBRARY ...]   e.g. 1 Z1B8004711 DAVEZAD
//
// Exit code 0 when every check passed, 1 otherwise, 3 when not a single class could be
// created (what a host without the manifest sees).
#include <windows.h>

#include <ocidl.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "packaging/com_support.h"
#include "packaging/server/win32_guid.h"
#include "tests/wine/check.h"

namespace {

using fiscal::packaging::ClassInfo;
using fiscal::packaging::GuidText;
using fiscal::packaging::Library;
using fiscal::packaging::Ref;
using fiscal::packaging::ToGUID;
using fiscal::wine_test::Hex;
using fiscal::wine_test::Narrow;
using fiscal::wine_test::Wide;

DISPID IdOf(IDispatch* object, const wchar_t* name) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  object->GetIDsOfNames(IID_NULL, names, 1, 0x0409, &id);
  return id;
}

HRESULT Invoke(IDispatch* object, const wchar_t* name, WORD flags, DISPPARAMS* params,
               VARIANT* result) {
  EXCEPINFO excep{};
  const HRESULT hr =
      object->Invoke(IdOf(object, name), IID_NULL, 0x0409, flags, params, result, &excep, nullptr);
  if (hr == DISP_E_EXCEPTION)
    std::printf("    %s: error %ld (%s) %s\n", Narrow(name).c_str(),
                static_cast<long>(HRESULT_CODE(excep.scode)), Narrow(excep.bstrSource).c_str(),
                Narrow(excep.bstrDescription).c_str());
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  return hr;
}

// One class of `library`: true when an instance was created.
bool UseClass(const Library& library, const ClassInfo& cls, short port, const std::string& serial) {
  const std::string what = std::string(cls.prog_id);
  const std::wstring clsid_key = L"CLSID\\" + GuidText(cls.clsid);
  HKEY key = nullptr;
  const bool registered =
      RegOpenKeyExW(HKEY_CLASSES_ROOT, clsid_key.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
  if (key != nullptr) RegCloseKey(key);
  WT_CHECK(!registered, what + " is not registered in this prefix");

  // As CreateObject does: the class the programmatic identifier names. An activation
  // context may answer with an alias of the class identifier of its own, which it then
  // resolves when the class is created.
  CLSID by_name{};
  HRESULT hr = CLSIDFromProgID(Wide(cls.prog_id).c_str(), &by_name);
  if (hr != S_OK) {
    std::printf("  %s: CLSIDFromProgID returned %s\n", what.c_str(),
                Hex(static_cast<unsigned long>(hr)).c_str());
    return false;
  }
  Ref<IDispatch> object;
  hr = CoCreateInstance(by_name, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                        reinterpret_cast<void**>(object.out()));
  if (hr != S_OK) {
    std::printf("  %s: CoCreateInstance by its programmatic identifier returned %s\n", what.c_str(),
                Hex(static_cast<unsigned long>(hr)).c_str());
    return false;
  }
  Ref<IPersist> persist;
  CLSID created{};
  if (WT_OK(object->QueryInterface(IID_IPersist, reinterpret_cast<void**>(persist.out())),
            what + " IPersist") &&
      WT_OK(persist->GetClassID(&created), what + " class of the object")) {
    WT_CHECK(IsEqualGUID(created, ToGUID(cls.clsid)), what + " creates the library's class");
  }

  // As an early-bound program does: the class identifier itself.
  Ref<IUnknown> by_clsid;
  WT_OK(CoCreateInstance(ToGUID(cls.clsid), nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                         reinterpret_cast<void**>(by_clsid.out())),
        what + " created by its class identifier");

  Ref<ITypeLib> typelib;
  WT_OK(LoadRegTypeLib(ToGUID(library.libid), library.typelib_major, library.typelib_minor, 0,
                       typelib.out()),
        what + " type library found by identifier and version");

  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I2;
  value.iVal = port;
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS put_params{&value, &put, 1, 1};
  WT_OK(Invoke(object.get(), L"NPuerto", DISPATCH_PROPERTYPUT, &put_params, nullptr),
        what + " NPuerto set");

  DISPPARAMS none{};
  VARIANT result;
  VariantInit(&result);
  if (WT_OK(Invoke(object.get(), L"ObtenerSerial", DISPATCH_METHOD, &none, &result),
            what + " ObtenerSerial")) {
    WT_CHECK(result.vt == VT_BOOL && result.boolVal == VARIANT_TRUE,
             what + " ObtenerSerial returned True");
  }
  VariantClear(&result);
  if (WT_OK(Invoke(object.get(), L"Resp_3", DISPATCH_PROPERTYGET, &none, &result),
            what + " Resp_3")) {
    const std::string got = result.vt == VT_BSTR ? Narrow(result.bstrVal) : "(not a text)";
    WT_CHECK(got == serial, what + " Resp_3 is '" + got + "'");
    std::printf("  %s: created without registration, serial number %s\n", what.c_str(),
                got.c_str());
  }
  VariantClear(&result);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::printf("usage: side_by_side_host COMPORT SERIAL LIBRARY [LIBRARY ...]\n");
    return 2;
  }
  const short port = static_cast<short>(std::atoi(argv[1]));
  const std::string serial = argv[2];
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int created = 0;
  int wanted = 0;
  for (int i = 3; i < argc; ++i) {
    const Library* library = fiscal::wine_test::LibraryNamed(argv[i]);
    if (library == nullptr) return 2;
    for (const ClassInfo* cls : {&library->kr40, &library->vs90}) {
      ++wanted;
      if (UseClass(*library, *cls, port, serial)) ++created;
    }
  }
  CoUninitialize();
  if (created == 0) {
    std::printf("side_by_side_host: no class could be created\n");
    return 3;
  }
  WT_CHECK(created == wanted, "every class created");
  return fiscal::wine_test::Finish("side_by_side_host");
}
