// typelib_check: reads the type library embedded in a control library file back through
// LoadTypeLibEx and compares all of it with the library's descriptor and member tables.
//
//   typelib_check.exe PATH\TO\DAVEZAD.OCX DAVEZAD
//   typelib_check.exe PATH\TO\TRUVOFISCAL.OCX TRUVOFISCAL
//
// The flag values expected here are written out as numbers on purpose: they are what a
// type library of a control must carry, independent of how the build makes it.
#include <windows.h>

#include <oaidl.h>
#include <oleauto.h>

#include <cstdio>
#include <string>
#include <vector>

#include "packaging/com_support.h"
#include "packaging/library.h"
#include "packaging/members.h"
#include "packaging/server/win32_guid.h"
#include "tests/wine/check.h"

namespace {

using namespace fiscal;
using namespace fiscal::packaging;
using fiscal::wine_test::Narrow;
using members::Kind;
using members::Member;
using members::Type;

// Expected flags.
constexpr unsigned kInterfaceFlags = 0x11D0;  // hidden, dual, nonextensible, oleautomation,
                                              // dispatchable
constexpr unsigned kCoclassFlags = 0x20;      // control (not creatable)
// 0x1000 + 0x80 + 0x10. Unlike the two values for dual interfaces it lacks the dual bit, 0x40.
constexpr unsigned kEventFlags = 0x1090;      // hidden, nonextensible, dispatchable
// The interface flags without the oleautomation bit, 0x100. It serves as a mask, so further bits
// on the dispatch view are tolerated.
constexpr unsigned kDualViewFlags = 0x10D0;   // the dispatch view of a dual interface:
                                              // hidden, dual, nonextensible, dispatchable
constexpr unsigned kLibControl = 0x2;         // LIBFLAG_FCONTROL
// Expected on exactly those functions whose member is not marked browsable in the tables.
constexpr unsigned kNonBrowsable = 0x400;     // FUNCFLAG_FNONBROWSABLE
constexpr unsigned kInOut = 0x3;              // PARAMFLAG_FIN | PARAMFLAG_FOUT
// 0x1 + 0x2 + 0x10.
constexpr unsigned kInOutOptional = 0x13;     // ... | PARAMFLAG_FOPT
// 0x2 + 0x8: the mark of a result passed back through the last parameter.
constexpr unsigned kOutRetval = 0xA;          // PARAMFLAG_FOUT | PARAMFLAG_FRETVAL
constexpr unsigned kIn = 0x1;                 // PARAMFLAG_FIN

// A BSTR freed at the end of its scope.
struct Bstr {
  // Calls write straight into this pointer, so each object receives one result. It may stay null,
  // which SysFreeString accepts.
  BSTR s = nullptr;
  ~Bstr() { SysFreeString(s); }
  // A null BSTR means empty text by COM convention, so a help string that is not there compares
  // equal to "".
  std::string str() const { return s ? Narrow(s) : std::string(); }
};

// Takes the Windows GUID found in type attributes and returns narrow text for messages. The braced
// form needs 38 characters and a null, well within 64.
std::string GuidText(const GUID& g) {
  wchar_t buf[64];
  StringFromGUID2(g, buf, 64);
  return Narrow(buf);
}

// One function of the dual interface as the tables give it.
struct ExpectedFunction {
  // Points into the interface's member table, which must outlive this record.
  const Member* member;
  INVOKEKIND invkind;
};

// A property becomes two neighbouring entries, get before put, so one method and two properties
// give five. CheckVtableInterface uses the position in this list as the position in the function
// table, so the order matters.
std::vector<ExpectedFunction> FunctionsOf(const members::Interface& itf) {
  std::vector<ExpectedFunction> out;
  for (const Member& m : itf.members) {
    if (m.kind == Kind::Method) {
      out.push_back({&m, INVOKE_FUNC});
    } else {
      out.push_back({&m, INVOKE_PROPERTYGET});
      out.push_back({&m, INVOKE_PROPERTYPUT});
    }
  }
  return out;
}

// The two functions of a property share name and DISPID; the suffix tells them apart in messages.
std::string Describe(const ExpectedFunction& f) {
  return std::string(f.member->name) + (f.invkind == INVOKE_PROPERTYGET   ? " (get)"
                                        : f.invkind == INVOKE_PROPERTYPUT ? " (put)"
                                                                          : "");
}

// Checks a parameter: type (by reference or by value) and flags.
void CheckParam(const ELEMDESC& e, VARTYPE vt, bool by_ref, unsigned flags,
                const std::string& what) {
  // By reference means a VT_PTR description whose target carries the real type. The target is read
  // only after the outer type has been confirmed, since lptdesc has no meaning for a plain type.
  if (by_ref) {
    WT_EQ(e.tdesc.vt, VT_PTR, what + " is by reference");
    if (e.tdesc.vt == VT_PTR && e.tdesc.lptdesc != nullptr) {
      WT_EQ(e.tdesc.lptdesc->vt, vt, what + " type");
    }
  } else {
    WT_EQ(e.tdesc.vt, vt, what + " type");
  }
  WT_EQ(e.paramdesc.wParamFlags, flags, what + " flags");
}

// The base interface of a type must be IDispatch.
void CheckDerivesFromIDispatch(ITypeInfo* info, const std::string& what) {
  // The base is reached in two steps: a reference handle first, then the type info it stands for.
  // The handle has meaning only for the type info that issued it.
  HREFTYPE href = 0;
  if (!WT_OK(info->GetRefTypeOfImplType(0, &href), what + " base")) return;
  Ref<ITypeInfo> base;
  if (!WT_OK(info->GetRefTypeInfo(href, base.out()), what + " base type")) return;
  TYPEATTR* attr = nullptr;
  if (!WT_OK(base->GetTypeAttr(&attr), what + " base attributes")) return;
  WT_CHECK(IsEqualGUID(attr->guid, IID_IDispatch), what + " derives from IDispatch");
  base->ReleaseTypeAttr(attr);
}

// The interface (vtable) view of _KR40 or _VS90: every function in table order.
void CheckVtableInterface(ITypeInfo* info, const ClassInfo& cls, const members::Interface& itf) {
  const std::string name = itf.name;
  TYPEATTR* attr = nullptr;
  if (!WT_OK(info->GetTypeAttr(&attr), name + " attributes")) return;
  // The expected list drives everything below: its length gives the number of functions and the
  // table size, and its order gives each function's slot.
  const std::vector<ExpectedFunction> want = FunctionsOf(itf);
  WT_CHECK(SameGuid(attr->guid, cls.default_iid), name + " IID");
  WT_EQ(attr->typekind, TKIND_INTERFACE, name + " kind");
  WT_EQ(attr->wTypeFlags, kInterfaceFlags, name + " flags");
  WT_EQ(attr->cFuncs, want.size(), name + " number of functions");
  WT_EQ(attr->cVars, 0, name + " variables");
  WT_EQ(attr->cImplTypes, 1, name + " base interfaces");
  // The 7 are the three functions of IUnknown and the four of IDispatch, which precede the
  // interface's own. With 10 functions of its own and 8-byte pointers the table takes 17 * 8 = 136
  // bytes.
  WT_EQ(attr->cbSizeVft, (7 + want.size()) * sizeof(void*), name + " size of the function table");
  // Copied out because attr may not be read once it has been released.
  const unsigned count = attr->cFuncs;
  info->ReleaseTypeAttr(attr);
  CheckDerivesFromIDispatch(info, name);

  // ITypeInfo2 is used only for the index test at the end of the loop, which is skipped when the
  // interface is not available.
  Ref<ITypeInfo2> info2;
  info->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(info2.out()));

  // Stops at the shorter of the two lists. A differing count has been reported above, and the
  // functions both sides have are still compared.
  for (unsigned i = 0; i < want.size() && i < count; ++i) {
    const ExpectedFunction& f = want[i];
    const Member& m = *f.member;
    const std::string what = name + "." + Describe(f);
    FUNCDESC* fd = nullptr;
    if (!WT_OK(info->GetFuncDesc(i, &fd), what + " description")) return;
    // Get and put of one property have the same DISPID; the invocation kind checked next
    // distinguishes them.
    WT_EQ(fd->memid, m.dispid, what + " DISPID");
    WT_EQ(fd->invkind, f.invkind, what + " kind");
    WT_EQ(fd->funckind, FUNC_PUREVIRTUAL, what + " function kind");
    WT_EQ(fd->callconv, CC_STDCALL, what + " calling convention");
    // A byte offset and not an index: the first function sits in slot 7, which is 56 with 8-byte
    // pointers and 28 with 4-byte ones.
    WT_EQ(fd->oVft, (7 + i) * sizeof(void*), what + " place in the function table");
    WT_EQ(fd->wFuncFlags, m.browsable ? 0u : kNonBrowsable, what + " function flags");
    WT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT, what + " returns HRESULT");
    // This field counts only optional parameters of type VARIANT, so it stays 0 even where
    // parameters carry the optional flag.
    WT_EQ(fd->cParamsOpt, 0, what + " optional VARIANT parameters");

    size_t named = 0;
    if (m.kind == Kind::Method) {
      // The function itself returns an HRESULT, so a method's result travels as one more parameter
      // at the end: two parameters and a result make 3.
      const size_t n = m.params.size() + (m.type == Type::None ? 0 : 1);
      WT_EQ(fd->cParams, n, what + " number of parameters");
      // The descriptions are indexed by the expected count, so they are read only when the actual
      // count agrees.
      if (static_cast<size_t>(fd->cParams) == n) {
        for (size_t j = 0; j < m.params.size(); ++j) {
          CheckParam(fd->lprgelemdescParam[j], VarTypeOf(m.params[j].type), true,
                     m.params[j].optional ? kInOutOptional : kInOut,
                     what + " parameter " + m.params[j].name);
        }
        if (m.type != Type::None) {
          // A method that has a result is expected to return a Boolean, whatever other value its
          // table type might hold.
          CheckParam(fd->lprgelemdescParam[n - 1], VT_BOOL, true, kOutRetval, what + " result");
        }
      }
      // The result parameter is left out here, because it has no name of its own in the type
      // library.
      named = m.params.size();
    } else {
      WT_EQ(fd->cParams, 1, what + " number of parameters");
      if (fd->cParams == 1) {
        const bool get = f.invkind == INVOKE_PROPERTYGET;
        // A getter hands its value back through a pointer marked as the result, while a setter
        // receives it by value as plain input.
        CheckParam(fd->lprgelemdescParam[0], VarTypeOf(m.type), get, get ? kOutRetval : kIn,
                   what + " value");
      }
    }
    info->ReleaseFuncDesc(fd);

    // Names: the function's, then those of its named parameters.
    BSTR names[16] = {};
    UINT got = 0;
    // The function's name comes first and parameter names follow, so 16 places suffice for a
    // function with up to 15 named parameters.
    if (!WT_OK(info->GetNames(m.dispid, names, 16, &got), what + " names")) return;
    // For a property named is 0, so only the property's own name is expected and not one for its
    // value.
    WT_EQ(got, 1 + named, what + " number of names");
    if (got >= 1) WT_STREQ(Narrow(names[0]), m.name, what + " name");
    for (size_t j = 0; j < named && j + 1 < got; ++j) {
      WT_STREQ(Narrow(names[j + 1]), m.params[j].name, what + " parameter name");
    }
    // GetNames passes ownership of the strings it returned to the caller.
    for (UINT j = 0; j < got; ++j) SysFreeString(names[j]);

    // Help string (only three members have one) and no help context.
    Bstr doc;
    // Starts at 1 so that the test for 0 also shows that the call really stored a value.
    DWORD context = 1;
    if (!WT_OK(info->GetDocumentation(m.dispid, nullptr, &doc.s, &context, nullptr),
               what + " documentation"))
      return;
    WT_STREQ(doc.str(), m.help ? m.help : "", what + " help string");
    WT_EQ(context, 0, what + " help context");

    // Name lookup, case-insensitive, and the index of the DISPID.
    std::wstring upper;
    // Upper-casing the table's name makes the lookup differ from the stored spelling, so it
    // succeeds only if case is ignored.
    for (const char* p = m.name; *p; ++p) upper.push_back(static_cast<wchar_t>(toupper(*p)));
    LPOLESTR lookup = &upper[0];
    MEMBERID id = 0;
    if (!WT_OK(info->GetIDsOfNames(&lookup, 1, &id), what + " found by name")) return;
    WT_EQ(id, m.dispid, what + " DISPID found by name");
    if (info2.get()) {
      UINT index = 0;
      // The DISPID alone would be ambiguous for a property, so the kind is passed too. The answer
      // must be the position this loop has reached.
      if (!WT_OK(info2->GetFuncIndexOfMemId(m.dispid, f.invkind, &index), what + " index")) return;
      WT_EQ(index, i, what + " index of its DISPID");
    }
  }
}

// A dual interface as the type library hands it out: its dispatch view, which late-bound
// clients read (every member with its DISPID, the result no longer a parameter), and
// behind it the interface view.
void CheckDualInterface(ITypeInfo* twin, const ClassInfo& cls, const members::Interface& itf) {
  const std::string name = itf.name;
  TYPEATTR* twin_attr = nullptr;
  if (!WT_OK(twin->GetTypeAttr(&twin_attr), name + " dispatch view attributes")) return;
  WT_EQ(twin_attr->typekind, TKIND_DISPATCH, name + " dispatch view kind");
  WT_CHECK(SameGuid(twin_attr->guid, cls.default_iid), name + " dispatch view IID");
  // Only the required bits are compared, in contrast to the exact comparison for the interface
  // view.
  WT_EQ(twin_attr->wTypeFlags & kDualViewFlags, kDualViewFlags, name + " dispatch view flags");
  // This view counts the 7 inherited functions as well, where the interface view counts only its
  // own: 10 members' functions make 17 here.
  WT_EQ(twin_attr->cFuncs, 7 + FunctionsOf(itf).size(), name + " dispatch view functions");
  const UINT twin_attr_funcs = twin_attr->cFuncs;
  twin->ReleaseTypeAttr(twin_attr);
  // Every member once, found by DISPID and kind among the view's functions (which begin
  // with those of IUnknown and IDispatch).
  const UINT count = twin_attr_funcs;
  // Searches the whole view for each expected function and does not test its position; the order
  // is checked on the interface view instead.
  for (const ExpectedFunction& f : FunctionsOf(itf)) {
    const std::string what = name + " dispatch view " + Describe(f);
    int found = 0;
    for (UINT i = 0; i < count; ++i) {
      FUNCDESC* fd = nullptr;
      if (!WT_OK(twin->GetFuncDesc(i, &fd), what + " description")) return;
      if (fd->memid == f.member->dispid && fd->invkind == f.invkind) {
        ++found;
        WT_EQ(fd->funckind, FUNC_DISPATCH, what + " function kind");
        // In this view the result is the function's return type again and not a last parameter, so
        // the count is that of the table's parameters alone. A method without a result returns
        // VT_VOID.
        if (f.invkind == INVOKE_FUNC) {
          WT_EQ(fd->cParams, f.member->params.size(), what + " number of parameters");
          WT_EQ(fd->elemdescFunc.tdesc.vt, f.member->type == Type::None ? VT_VOID : VT_BOOL,
                what + " result");
        }
      }
      twin->ReleaseFuncDesc(fd);
    }
    // 0 means the function is missing and 2 or more that its DISPID and kind are used twice.
    WT_EQ(found, 1, what + " present once");
  }

  HREFTYPE vtable_ref = 0;
  // Index -1 is how a dual interface's type info is asked for its other view, here the one laid
  // out as a function table.
  if (!WT_OK(twin->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable_ref),
             name + " interface view"))
    return;
  Ref<ITypeInfo> vtable;
  if (!WT_OK(twin->GetRefTypeInfo(vtable_ref, vtable.out()), name + " interface view type")) return;
  CheckVtableInterface(vtable.get(), cls, itf);
}

void CheckCoclass(ITypeInfo* info, const ClassInfo& cls) {
  const std::string name = cls.name;
  TYPEATTR* attr = nullptr;
  if (!WT_OK(info->GetTypeAttr(&attr), name + " attributes")) return;
  WT_CHECK(SameGuid(attr->guid, cls.clsid), name + " class id");
  WT_EQ(attr->typekind, TKIND_COCLASS, name + " kind");
  WT_EQ(attr->wTypeFlags, kCoclassFlags, name + " flags");
  WT_EQ(attr->cImplTypes, 2, name + " interfaces");
  WT_EQ(attr->cFuncs, 0, name + " functions");
  info->ReleaseTypeAttr(attr);

  const Guid* iids[2] = {&cls.default_iid, &cls.event_iid};
  // Each interface is the default of its direction: the first is the one the class implements, the
  // second, marked as source, the one it calls on its listeners.
  const int flags[2] = {IMPLTYPEFLAG_FDEFAULT, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE};
  // The position matters as well as the set: the default interface must come first and the event
  // interface second.
  for (UINT i = 0; i < 2; ++i) {
    const std::string what = name + " interface " + std::to_string(i);
    INT got_flags = 0;
    if (!WT_OK(info->GetImplTypeFlags(i, &got_flags), what + " flags")) return;
    WT_EQ(got_flags, flags[i], what + " flags");
    HREFTYPE href = 0;
    if (!WT_OK(info->GetRefTypeOfImplType(i, &href), what)) return;
    Ref<ITypeInfo> ref;
    if (!WT_OK(info->GetRefTypeInfo(href, ref.out()), what + " type")) return;
    TYPEATTR* ref_attr = nullptr;
    if (!WT_OK(ref->GetTypeAttr(&ref_attr), what + " attributes")) return;
    WT_CHECK(SameGuid(ref_attr->guid, *iids[i]), what + " IID " + GuidText(ref_attr->guid));
    ref->ReleaseTypeAttr(ref_attr);
  }
}

void CheckEventInterface(ITypeInfo* info, const ClassInfo& cls) {
  const std::string name = std::string("__") + cls.name;
  TYPEATTR* attr = nullptr;
  if (!WT_OK(info->GetTypeAttr(&attr), name + " attributes")) return;
  WT_CHECK(SameGuid(attr->guid, cls.event_iid), name + " IID");
  WT_EQ(attr->typekind, TKIND_DISPATCH, name + " kind");
  WT_EQ(attr->wTypeFlags, kEventFlags, name + " flags");
  // Its functions are the seven of IUnknown and IDispatch, which every dispatch
  // interface reports, and none of its own.
  WT_EQ(attr->cFuncs, 7, name + " functions");
  // Kept for the loop below, because attr is released before it.
  const UINT count = attr->cFuncs;
  WT_EQ(attr->cVars, 0, name + " has no properties");
  WT_EQ(attr->cImplTypes, 1, name + " base interfaces");
  info->ReleaseTypeAttr(attr);
  CheckDerivesFromIDispatch(info, name);
  // The mask clears the low 17 bits, so 0x60000001 and 0x60010002 both become 0x60000000 and pass,
  // while an ordinary DISPID such as 1 becomes 0 and fails.
  for (UINT i = 0; i < count; ++i) {
    FUNCDESC* fd = nullptr;
    if (!WT_OK(info->GetFuncDesc(i, &fd), name + " function")) return;
    // 0x6000xxxx: IUnknown's; 0x6001xxxx: IDispatch's.
    WT_CHECK((fd->memid & 0xFFFE0000) == 0x60000000, name + " has no members of its own");
    info->ReleaseFuncDesc(fd);
  }
}

void CheckTypeLib(ITypeLib* lib, const Library& library) {
  TLIBATTR* attr = nullptr;
  if (!WT_OK(lib->GetLibAttr(&attr), "library attributes")) return;
  WT_CHECK(SameGuid(attr->guid, library.libid), "library id");
  WT_EQ(attr->lcid, 0x0409, "locale");
  WT_EQ(attr->syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32, "system kind");
  WT_EQ(attr->wMajorVerNum, library.typelib_major, "major version");
  WT_EQ(attr->wMinorVerNum, library.typelib_minor, "minor version");
  // The disk image bit only tells that the library is stored in a file, so it is removed before
  // the comparison. The remaining flags must match exactly.
  WT_EQ(attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, kLibControl, "library flags");
  lib->ReleaseTLibAttr(attr);

  Bstr name, doc, file;
  DWORD context = 1;
  // Index -1 asks for the documentation of the library itself and not of one of its types.
  if (!WT_OK(lib->GetDocumentation(-1, &name.s, &doc.s, &context, &file.s),
             "library documentation"))
    return;
  WT_STREQ(name.str(), library.typelib_name, "library name");
  WT_STREQ(doc.str(), library.typelib_help, "library help string");
  WT_EQ(context, 0, "library help context");
  WT_STREQ(file.str(), "", "library help file");

  // The six types, in their order.
  const char* names[6] = {"_KR40", "KR40", "_VS90", "VS90", "__KR40", "__VS90"};
  // A dual interface is handed out as its dispatch view; its interface view is behind it.
  const TYPEKIND kinds[6] = {TKIND_DISPATCH, TKIND_COCLASS,  TKIND_DISPATCH,
                             TKIND_COCLASS,  TKIND_DISPATCH, TKIND_DISPATCH};
  WT_EQ(lib->GetTypeInfoCount(), 6, "number of types");
  // The arrays above and the calls below use fixed positions 0 to 5, so with another count the
  // types cannot be matched up.
  if (lib->GetTypeInfoCount() != 6) return;
  // Filled by the loop and held until the function returns, so the detailed checks start only
  // after names and kinds of all six have been read.
  Ref<ITypeInfo> types[6];
  for (UINT i = 0; i < 6; ++i) {
    Bstr type_name, type_doc;
    DWORD type_context = 1;
    if (!WT_OK(lib->GetDocumentation(static_cast<INT>(i), &type_name.s, &type_doc.s, &type_context,
                                     nullptr),
               "type documentation"))
      return;
    WT_STREQ(type_name.str(), names[i], "type " + std::to_string(i));
    WT_STREQ(type_doc.str(), "", std::string(names[i]) + " help string");
    WT_EQ(type_context, 0, std::string(names[i]) + " help context");
    TYPEKIND kind = TKIND_MAX;
    if (!WT_OK(lib->GetTypeInfoType(i, &kind), "type kind")) return;
    WT_EQ(kind, kinds[i], std::string(names[i]) + " kind");
    if (!WT_OK(lib->GetTypeInfo(i, types[i].out()), std::string(names[i]) + " type info")) return;
  }

  // The positions follow the names array: 0 and 1 are KR40's interface and class, 2 and 3 those of
  // VS90, 4 and 5 the two event interfaces. The member tables also depend on the library's
  // edition.
  CheckDualInterface(types[0].get(), library.kr40,
                     members::InterfaceOf(library.edition, ControlClass::KR40));
  CheckCoclass(types[1].get(), library.kr40);
  CheckDualInterface(types[2].get(), library.vs90,
                     members::InterfaceOf(library.edition, ControlClass::VS90));
  CheckCoclass(types[3].get(), library.vs90);
  CheckEventInterface(types[4].get(), library.kr40);
  CheckEventInterface(types[5].get(), library.vs90);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: typelib_check PATH.OCX DAVEZAD|TRUVOFISCAL\n");
    return 2;
  }
  const Library* library = wine_test::LibraryNamed(argv[2]);
  if (library == nullptr) return 2;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring path = wine_test::Wide(argv[1]);
  {
    // The library file's first TYPELIB resource, and resource 1 by number.
    for (const std::wstring& source : {path, path + L"\\1"}) {
      // Declared inside the loop, so each library is released before the next one loads and before
      // CoUninitialize.
      Ref<ITypeLib> lib;
      // REGKIND_NONE loads without registering, so the check leaves the registry as it was.
      const HRESULT hr = LoadTypeLibEx(source.c_str(), REGKIND_NONE, lib.out());
      WT_EQ(hr, S_OK, "LoadTypeLibEx " + Narrow(source.c_str()));
      // Both ways of naming the resource go through the full comparison, so each must lead to the
      // complete library. A failed load does not keep the other from being tried.
      if (SUCCEEDED(hr)) CheckTypeLib(lib.get(), *library);
    }
  }
  CoUninitialize();
  return fiscal::wine_test::Finish(argv[2]);
}
