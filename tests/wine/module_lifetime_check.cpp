// module_lifetime_check: a registered control library stays loaded while anything of its
// own is alive, enumerators included, and COM unloads it once nothing is.
//
//   module_lifetime_check.exe DAVEZAD     (the library must be registered)
//
// For each class, twice: a sink is connected to IPropertyNotifySink, the connection
// point's enumerator of connections (the first time) or the container's enumerator of
// connection points (the second time) is taken and cloned, and everything but the clone
// is released. CoFreeUnusedLibraries must leave the library loaded (DllCanUnloadNow says
// S_FALSE); the clone must still work; once it is released DllCanUnloadNow says S_OK and
// CoFreeUnusedLibraries unloads the library.
#include <windows.h>

#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>

#include <cstdio>
#include <string>

#include "packaging/com_support.h"
#include "packaging/library.h"
#include "packaging/server/win32_guid.h"
#include "tests/wine/check.h"

namespace {

using namespace fiscal;
using namespace fiscal::packaging;

// A property-notify sink of the test's own, counting its references.
class Sink final : public IPropertyNotifySink {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyNotifySink)) {
      *out = static_cast<IPropertyNotifySink*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  STDMETHODIMP OnChanged(DISPID) override { return S_OK; }
  STDMETHODIMP OnRequestEdit(DISPID) override { return S_OK; }
  long refs = 1;
};

HRESULT CanUnloadNow(HMODULE module) {
  const wine_test::Exports dll = wine_test::ExportsOf(module);
  return dll.can_unload_now != nullptr ? dll.can_unload_now() : E_FAIL;
}

// False when the library is gone and nothing more can be called safely.
bool CheckClass(const ClassInfo& cls, const wchar_t* file, bool keep_points) {
  const std::string name = std::string(cls.name) + (keep_points ? " (points)" : " (connections)");
  Sink sink;
  Ref<IEnumConnections> connections;
  Ref<IEnumConnectionPoints> points;
  {
    Ref<IUnknown> object;
    if (!WT_OK(CoCreateInstance(ToGUID(cls.clsid), nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(object.out())),
               name + " created"))
      return true;
    Ref<IConnectionPointContainer> container;
    Ref<IConnectionPoint> point;
    Ref<IEnumConnections> first_connections;
    Ref<IEnumConnectionPoints> first_points;
    DWORD cookie = 0;
    if (!WT_OK(object.Query(IID_IConnectionPointContainer, container), name + " container") ||
        !WT_OK(container->FindConnectionPoint(IID_IPropertyNotifySink, point.out()),
               name + " notify point") ||
        !WT_OK(point->Advise(&sink, &cookie), name + " sink connected") ||
        !WT_OK(point->EnumConnections(first_connections.out()), name + " connections") ||
        !WT_OK(container->EnumConnectionPoints(first_points.out()), name + " points"))
      return true;
    if (keep_points) {
      WT_OK(first_points->Clone(points.out()), name + " points cloned");
    } else {
      WT_OK(first_connections->Clone(connections.out()), name + " connections cloned");
    }
    if (!points && !connections) return true;
  }
  HMODULE module = GetModuleHandleW(file);
  WT_CHECK(module != nullptr, name + ": library loaded");
  if (module == nullptr) return false;
  WT_EQ(CanUnloadNow(module), S_FALSE, name + ": enumerators alive");
  CoFreeUnusedLibraries();
  module = GetModuleHandleW(file);
  WT_CHECK(module != nullptr, name + ": library kept while its enumerators live");
  if (module == nullptr) return false;

  ULONG fetched = 0;
  if (connections) {
    CONNECTDATA data{};
    WT_EQ(connections->Next(1, &data, &fetched), S_OK, name + ": connection enumerated");
    WT_EQ(fetched, 1, name + ": one connection");
    WT_CHECK(data.pUnk != nullptr, name + ": the sink handed out");
    if (data.pUnk != nullptr) data.pUnk->Release();
    WT_EQ(connections->Next(1, &data, &fetched), S_FALSE, name + ": no second connection");
    WT_OK(connections->Reset(), name + ": reset");
  } else {
    IConnectionPoint* got = nullptr;
    WT_EQ(points->Next(1, &got, &fetched), S_OK, name + ": point enumerated");
    if (got != nullptr) {
      IID iid{};
      WT_OK(got->GetConnectionInterface(&iid), name + ": point's interface");
      WT_CHECK(IsEqualIID(iid, IID_IPropertyNotifySink), name + ": the notify point first");
      got->Release();
    }
    WT_EQ(points->Skip(5), S_FALSE, name + ": skip past the end");
  }
  connections.reset();
  points.reset();
  WT_EQ(CanUnloadNow(module), S_OK, name + ": nothing alive");
  WT_EQ(sink.refs, 1, name + ": every reference on the sink given back");
  CoFreeUnusedLibraries();
  WT_CHECK(GetModuleHandleW(file) == nullptr, name + ": library unloaded");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: module_lifetime_check DAVEZAD|TRUVOFISCAL\n");
    return 2;
  }
  const Library* library = wine_test::LibraryNamed(argv[1]);
  if (library == nullptr) return 2;
  const std::wstring file = wine_test::Wide(std::string(argv[1]) + ".OCX");
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  for (const ClassInfo* cls : {&library->kr40, &library->vs90}) {
    for (bool keep_points : {false, true}) {
      if (!CheckClass(*cls, file.c_str(), keep_points)) break;
    }
  }
  CoUninitialize();
  return fiscal::wine_test::Finish(argv[1]);
}
