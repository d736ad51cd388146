#include "packaging/typelib/write_typelib.h"

#include <oaidl.h>
#include <oleauto.h>

#include <cstring>
#include <string>
#include <vector>

#include "packaging/com_support.h"
#include "packaging/members.h"
#include "packaging/server/win32_guid.h"

namespace fiscal::packaging {

namespace {

using members::Interface;
using members::Kind;
using members::Member;
using members::Type;

// Raised inside this file only; WriteTypeLib turns it into its result.
struct Failure {
  HRESULT hr;
  std::string step;
};

void Check(HRESULT hr, const std::string& step) {
  if (FAILED(hr)) throw Failure{hr, step};
}

// The flags of the three kinds of types.
UINT FlagsOf(TYPEKIND kind) {
  switch (kind) {
    case TKIND_INTERFACE:  // the dual interfaces
      return TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION |
             TYPEFLAG_FDISPATCHABLE;
    case TKIND_DISPATCH:  // the event interfaces
      return TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE;
    case TKIND_COCLASS:  // controls, not creatable
      return TYPEFLAG_FCONTROL;
    default:
      return 0;
  }
}

// The dual interface's functions are laid out after IDispatch's seven.
constexpr unsigned kDispatchFunctions = 7;

// One function of the dual interface, with storage for its parameter descriptions.
class Function {
 public:
  Function(const Member& m, INVOKEKIND invkind, unsigned index) {
    std::memset(&desc_, 0, sizeof desc_);
    desc_.memid = m.dispid;
    desc_.funckind = FUNC_PUREVIRTUAL;
    desc_.invkind = invkind;
    desc_.callconv = CC_STDCALL;
    desc_.oVft = static_cast<SHORT>((kDispatchFunctions + index) * sizeof(void*));
    desc_.wFuncFlags = m.browsable ? 0 : FUNCFLAG_FNONBROWSABLE;
    desc_.elemdescFunc.tdesc.vt = VT_HRESULT;
    names_.push_back(Wide(m.name));

    if (m.kind == Kind::Method) {
      // Every parameter [in, out] by reference; the optional ones have no default.
      for (const members::Param& p : m.params) {
        USHORT flags = PARAMFLAG_FIN | PARAMFLAG_FOUT;
        if (p.optional) flags |= PARAMFLAG_FOPT;
        AddParam(VarTypeOf(p.type), true, flags);
        names_.push_back(Wide(p.name));
      }
      if (m.type != Type::None)
        AddParam(VarTypeOf(m.type), true, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
    } else if (invkind == INVOKE_PROPERTYGET) {
      AddParam(VarTypeOf(m.type), true, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
    } else {
      AddParam(VarTypeOf(m.type), false, PARAMFLAG_FIN);
    }
  }
  Function(const Function&) = delete;
  Function& operator=(const Function&) = delete;

  // Fills in the pointers, which must not move once taken.
  FUNCDESC* desc() {
    elems_.resize(types_.size());
    for (size_t i = 0; i < types_.size(); ++i) {
      std::memset(&elems_[i], 0, sizeof elems_[i]);
      if (types_[i].by_ref) {
        elems_[i].tdesc.vt = VT_PTR;
        elems_[i].tdesc.lptdesc = &types_[i].pointee;
      } else {
        elems_[i].tdesc = types_[i].pointee;
      }
      elems_[i].paramdesc.wParamFlags = types_[i].flags;
    }
    desc_.cParams = static_cast<SHORT>(elems_.size());
    desc_.lprgelemdescParam = elems_.empty() ? nullptr : elems_.data();
    return &desc_;
  }

  // The function's name and its named parameters (a return value or a property value
  // has no name).
  std::vector<LPOLESTR> names() {
    std::vector<LPOLESTR> out;
    for (std::wstring& n : names_) out.push_back(&n[0]);
    return out;
  }

 private:
  struct ParamType {
    TYPEDESC pointee;
    bool by_ref;
    USHORT flags;
  };
  void AddParam(VARTYPE vt, bool by_ref, USHORT flags) {
    ParamType t;
    std::memset(&t.pointee, 0, sizeof t.pointee);
    t.pointee.vt = vt;
    t.by_ref = by_ref;
    t.flags = flags;
    types_.push_back(t);
  }

  FUNCDESC desc_;
  std::vector<ParamType> types_;
  std::vector<ELEMDESC> elems_;
  std::vector<std::wstring> names_;
};

void AddFunction(ICreateTypeInfo* info, const Member& m, INVOKEKIND invkind, unsigned index) {
  const std::string what = std::string(m.name) + (invkind == INVOKE_PROPERTYGET   ? " (get)"
                                                  : invkind == INVOKE_PROPERTYPUT ? " (put)"
                                                                                  : "");
  Function f(m, invkind, index);
  Check(info->AddFuncDesc(index, f.desc()), "AddFuncDesc " + what);
  std::vector<LPOLESTR> names = f.names();
  Check(info->SetFuncAndParamNames(index, names.data(), static_cast<UINT>(names.size())),
        "SetFuncAndParamNames " + what);
  if (m.help != nullptr) {
    std::wstring help = Wide(m.help);
    Check(info->SetFuncDocString(index, &help[0]), "SetFuncDocString " + what);
  }
}

// The dual interface _KR40 or _VS90: derived from IDispatch, its members in table order.
void FillDualInterface(ICreateTypeInfo* info, const ClassInfo& cls, const Interface& itf,
                       ITypeInfo* dispatch) {
  Check(info->SetGuid(ToGUID(cls.default_iid)), "SetGuid interface");
  Check(info->SetTypeFlags(FlagsOf(TKIND_INTERFACE)), "SetTypeFlags interface");
  HREFTYPE base = 0;
  Check(info->AddRefTypeInfo(dispatch, &base), "AddRefTypeInfo IDispatch");
  Check(info->AddImplType(0, base), "AddImplType IDispatch");
  unsigned index = 0;
  for (const Member& m : itf.members) {
    if (m.kind == Kind::Method) {
      AddFunction(info, m, INVOKE_FUNC, index++);
    } else {
      AddFunction(info, m, INVOKE_PROPERTYGET, index++);
      AddFunction(info, m, INVOKE_PROPERTYPUT, index++);
    }
  }
}

// The event interface __KR40 or __VS90: a dispatch interface with no members.
void FillEventInterface(ICreateTypeInfo* info, const ClassInfo& cls, ITypeInfo* dispatch) {
  Check(info->SetGuid(ToGUID(cls.event_iid)), "SetGuid event interface");
  Check(info->SetTypeFlags(FlagsOf(TKIND_DISPATCH)), "SetTypeFlags event interface");
  HREFTYPE base = 0;
  Check(info->AddRefTypeInfo(dispatch, &base), "AddRefTypeInfo IDispatch");
  Check(info->AddImplType(0, base), "AddImplType IDispatch");
}

// The coclass: a control, not creatable, with its dual interface as default and its
// event interface as default source.
void FillCoclass(ICreateTypeInfo* info, const ClassInfo& cls, ITypeInfo* dual, ITypeInfo* events) {
  Check(info->SetGuid(ToGUID(cls.clsid)), "SetGuid coclass");
  Check(info->SetTypeFlags(FlagsOf(TKIND_COCLASS)), "SetTypeFlags coclass");
  HREFTYPE href = 0;
  Check(info->AddRefTypeInfo(dual, &href), "AddRefTypeInfo default interface");
  Check(info->AddImplType(0, href), "AddImplType default interface");
  Check(info->SetImplTypeFlags(0, IMPLTYPEFLAG_FDEFAULT), "SetImplTypeFlags default");
  Check(info->AddRefTypeInfo(events, &href), "AddRefTypeInfo event interface");
  Check(info->AddImplType(1, href), "AddImplType event interface");
  Check(info->SetImplTypeFlags(1, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE),
        "SetImplTypeFlags source");
}

}  // namespace

HRESULT WriteTypeLib(const Library& library, const wchar_t* path, std::string& step) {
  try {
    Ref<ITypeLib> stdole;
    Check(LoadTypeLib(L"stdole2.tlb", stdole.out()), "LoadTypeLib stdole2.tlb");
    Ref<ITypeInfo> dispatch;
    Check(stdole->GetTypeInfoOfGuid(IID_IDispatch, dispatch.out()), "IDispatch of stdole2");

    const SYSKIND kind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
    Ref<ICreateTypeLib2> lib;
    Check(CreateTypeLib2(kind, path, lib.out()), "CreateTypeLib2");
    std::wstring name = Wide(library.typelib_name);
    std::wstring help = Wide(library.typelib_help);
    Check(lib->SetName(&name[0]), "SetName");
    Check(lib->SetGuid(ToGUID(library.libid)), "SetGuid library");
    Check(lib->SetLcid(0x0409), "SetLcid");
    Check(lib->SetVersion(library.typelib_major, library.typelib_minor), "SetVersion");
    Check(lib->SetDocString(&help[0]), "SetDocString");
    Check(lib->SetLibFlags(LIBFLAG_FCONTROL), "SetLibFlags");

    // The six types, created in their order in the library.
    struct TypeSpec {
      const char* name;
      TYPEKIND kind;
    };
    const TypeSpec specs[] = {
        {"_KR40", TKIND_INTERFACE}, {"KR40", TKIND_COCLASS},    {"_VS90", TKIND_INTERFACE},
        {"VS90", TKIND_COCLASS},    {"__KR40", TKIND_DISPATCH}, {"__VS90", TKIND_DISPATCH},
    };
    Ref<ICreateTypeInfo> types[6];
    for (int i = 0; i < 6; ++i) {
      std::wstring type_name = Wide(specs[i].name);
      Check(lib->CreateTypeInfo(&type_name[0], specs[i].kind, types[i].out()),
            std::string("CreateTypeInfo ") + specs[i].name);
    }
    // Type infos of the interfaces, for the coclasses' references.
    Ref<ITypeInfo> infos[6];
    for (int i = 0; i < 6; ++i) {
      Check(types[i]->QueryInterface(IID_ITypeInfo, reinterpret_cast<void**>(infos[i].out())),
            std::string("ITypeInfo of ") + specs[i].name);
    }

    const members::Interface& kr40 = members::InterfaceOf(library.edition, ControlClass::KR40);
    const members::Interface& vs90 = members::InterfaceOf(library.edition, ControlClass::VS90);
    FillDualInterface(types[0].get(), library.kr40, kr40, dispatch.get());
    FillDualInterface(types[2].get(), library.vs90, vs90, dispatch.get());
    FillEventInterface(types[4].get(), library.kr40, dispatch.get());
    FillEventInterface(types[5].get(), library.vs90, dispatch.get());
    FillCoclass(types[1].get(), library.kr40, infos[0].get(), infos[4].get());
    FillCoclass(types[3].get(), library.vs90, infos[2].get(), infos[5].get());

    for (int i = 0; i < 6; ++i) {
      Check(types[i]->LayOut(), std::string("LayOut ") + specs[i].name);
    }
    // Laying out one type may add flags to another (Wine's LayOut has been seen to mark a
    // coclass dispatchable), so each type's flags are set once more, as they must end up.
    for (int i = 0; i < 6; ++i) {
      Check(types[i]->SetTypeFlags(FlagsOf(specs[i].kind)),
            std::string("SetTypeFlags ") + specs[i].name);
    }
    Check(lib->SaveAllChanges(), "SaveAllChanges");
    return S_OK;
  } catch (const Failure& f) {
    step = f.step;
    return f.hr;
  }
}

}  // namespace fiscal::packaging
