// class_identity_check: what a host sees of the class behind each programmatic identifier,
// with both libraries registered side by side. Each object created by its programmatic
// identifier must name, through IProvideClassInfo, the class its identifier resolves to,
// described by the expected type library (name and version), which must also describe
// the object's dispatch interface; and objects of different libraries must be different
// classes described by different type libraries.
//
//   class_identity_check.exe PROGID LIBRARY VERSION [PROGID LIBRARY VERSION ...]
//   e.g. DAVEZAD.KR40 DAVEZAD 2.0 TRUVO_FISCAL.KR40 TRUVO_FISCAL 1.0
#include <windows.h>

#include <ocidl.h>
#include <oleauto.h>

#include <cstdio>
#include <string>
#include <vector>

#include "packaging/com_support.h"
#include "tests/wine/check.h"

namespace {

using fiscal::packaging::Ref;
using fiscal::wine_test::Narrow;
using fiscal::wine_test::Wide;

std::string GuidText(const GUID& g) {
  wchar_t buf[40] = {};
  StringFromGUID2(g, buf, 40);
  return Narrow(buf);
}

// The name of a type (MEMBERID_NIL) or, with `lib`, of a type library.
std::string NameOf(ITypeInfo* info) {
  BSTR name = nullptr;
  std::string out = "(none)";
  if (SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr)) &&
      name != nullptr)
    out = Narrow(name);
  SysFreeString(name);
  return out;
}

std::string NameOf(ITypeLib* lib) {
  BSTR name = nullptr;
  std::string out = "(none)";
  if (SUCCEEDED(lib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr)) && name != nullptr)
    out = Narrow(name);
  SysFreeString(name);
  return out;
}

struct Seen {
  std::string prog_id;
  std::string library;
  GUID clsid{};
  GUID libid{};
};

// One object: its class and type library as a host finds them.
bool Inspect(const std::string& prog_id, const std::string& library, const std::string& version,
             Seen& seen) {
  seen.prog_id = prog_id;
  seen.library = library;
  const std::string class_name = prog_id.substr(prog_id.find('.') + 1);
  if (!WT_OK(CLSIDFromProgID(Wide(prog_id).c_str(), &seen.clsid), prog_id + " resolves"))
    return false;
  Ref<IUnknown> object;
  if (!WT_OK(CoCreateInstance(seen.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                              reinterpret_cast<void**>(object.out())),
             prog_id + " created"))
    return false;

  // The class, from the object itself.
  Ref<IProvideClassInfo> provide;
  if (!WT_OK(object->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(provide.out())),
             prog_id + " IProvideClassInfo"))
    return false;
  Ref<ITypeInfo> coclass;
  if (!WT_OK(provide->GetClassInfo(coclass.out()), prog_id + " class info")) return false;
  TYPEATTR* attr = nullptr;
  GUID default_iid{};
  if (WT_OK(coclass->GetTypeAttr(&attr), prog_id + " class attributes")) {
    WT_EQ(attr->typekind, TKIND_COCLASS, prog_id + " class info is a coclass");
    WT_CHECK(IsEqualGUID(attr->guid, seen.clsid), prog_id + " the object's class is " +
                                                      GuidText(seen.clsid) + ", not " +
                                                      GuidText(attr->guid));
    coclass->ReleaseTypeAttr(attr);
  }
  WT_STREQ(NameOf(coclass.get()), class_name, prog_id + " class name");
  HREFTYPE ref = 0;
  Ref<ITypeInfo> default_itf;
  if (WT_OK(coclass->GetRefTypeOfImplType(0, &ref), prog_id + " default interface") &&
      WT_OK(coclass->GetRefTypeInfo(ref, default_itf.out()), prog_id + " default interface info") &&
      WT_OK(default_itf->GetTypeAttr(&attr), prog_id + " default interface attributes")) {
    default_iid = attr->guid;
    default_itf->ReleaseTypeAttr(attr);
  }

  // The type library that describes the class.
  Ref<ITypeLib> lib;
  UINT index = 0;
  if (!WT_OK(coclass->GetContainingTypeLib(lib.out(), &index), prog_id + " class's type library"))
    return false;
  WT_STREQ(NameOf(lib.get()), library, prog_id + " type library name");
  TLIBATTR* lib_attr = nullptr;
  if (WT_OK(lib->GetLibAttr(&lib_attr), prog_id + " type library attributes")) {
    seen.libid = lib_attr->guid;
    WT_STREQ(std::to_string(lib_attr->wMajorVerNum) + "." + std::to_string(lib_attr->wMinorVerNum),
             version, prog_id + " type library version");
    lib->ReleaseTLibAttr(lib_attr);
  }

  // The dispatch interface a late-bound client calls: the class's default interface, in
  // the same type library.
  Ref<IDispatch> dispatch;
  Ref<ITypeInfo> itf;
  if (WT_OK(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.out())),
            prog_id + " IDispatch") &&
      WT_OK(dispatch->GetTypeInfo(0, 0x0409, itf.out()), prog_id + " dispatch type info")) {
    WT_STREQ(NameOf(itf.get()), "_" + class_name, prog_id + " dispatch interface name");
    if (WT_OK(itf->GetTypeAttr(&attr), prog_id + " dispatch interface attributes")) {
      WT_CHECK(IsEqualGUID(attr->guid, default_iid),
               prog_id + " dispatch interface is the default");
      itf->ReleaseTypeAttr(attr);
    }
    Ref<ITypeLib> itf_lib;
    if (WT_OK(itf->GetContainingTypeLib(itf_lib.out(), &index),
              prog_id + " dispatch interface's type library") &&
        WT_OK(itf_lib->GetLibAttr(&lib_attr), prog_id + " its attributes")) {
      WT_CHECK(IsEqualGUID(lib_attr->guid, seen.libid),
               prog_id + " dispatch interface described by the class's type library");
      itf_lib->ReleaseTLibAttr(lib_attr);
    }
  }
  std::printf("%s: class %s %s, type library %s %s %s\n", prog_id.c_str(), class_name.c_str(),
              GuidText(seen.clsid).c_str(), library.c_str(), version.c_str(),
              GuidText(seen.libid).c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (argc - 1) % 3 != 0) {
    std::printf(
        "usage: class_identity_check PROGID LIBRARY VERSION [PROGID LIBRARY VERSION ...]\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::vector<Seen> all;
  for (int i = 1; i + 2 < argc; i += 3) {
    Seen seen;
    if (Inspect(argv[i], argv[i + 1], argv[i + 2], seen)) all.push_back(seen);
  }
  // Every identifier its own class; one type library per library name, a different one
  // for each name.
  for (size_t a = 0; a < all.size(); ++a) {
    for (size_t b = a + 1; b < all.size(); ++b) {
      const std::string pair = all[a].prog_id + " and " + all[b].prog_id;
      WT_CHECK(!IsEqualGUID(all[a].clsid, all[b].clsid), pair + " are different classes");
      if (all[a].library == all[b].library)
        WT_CHECK(IsEqualGUID(all[a].libid, all[b].libid), pair + " share their type library");
      else
        WT_CHECK(!IsEqualGUID(all[a].libid, all[b].libid),
                 pair + " have type libraries of their own");
    }
  }
  CoUninitialize();
  return fiscal::wine_test::Finish("class_identity_check");
}
