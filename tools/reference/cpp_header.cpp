#include "tools/reference/cpp_header.h"

#include <sstream>

#include "packaging/library.h"
#include "packaging/members.h"
#include "tools/reference/hex.h"

namespace fiscal::reference {

namespace {

using fiscal::ControlClass;
using fiscal::Edition;
using fiscal::members::Interface;
using fiscal::members::Kind;
using fiscal::members::Member;
using fiscal::members::Type;
using fiscal::packaging::Guid;
using fiscal::packaging::Library;
using fiscal::packaging::LibraryOf;

const char* CType(Type t) {
  switch (t) {
    case Type::Bstr:
      return "BSTR";
    case Type::Short:
      return "short";
    case Type::Long:
      return "long";
    case Type::Bool:
      return "VARIANT_BOOL";
    case Type::None:
      break;
  }
  return "void";
}

std::string GuidInit(const Guid& g) {
  std::string s =
      "{0x" + Hex(g.data1, 8) + ", 0x" + Hex(g.data2, 4) + ", 0x" + Hex(g.data3, 4) + ", {";
  for (int i = 0; i < 8; ++i) s += (i > 0 ? ", 0x" : "0x") + Hex(g.data4[i], 2);
  return s + "}}";
}

std::string GuidString(const Guid& g) {
  std::string s = Hex(g.data1, 8) + "-" + Hex(g.data2, 4) + "-" + Hex(g.data3, 4) + "-";
  for (int i = 0; i < 8; ++i) s += (i == 2 ? "-" : "") + Hex(g.data4[i], 2);
  return "{" + s + "}";
}

}  // namespace

std::string CppHeader() {
  std::ostringstream out;
  out << "// The dual interfaces of both control libraries, for C++ programs that bind early\n"
         "// (through the interface's table of functions rather than IDispatch::Invoke).\n"
         "// Written by tools/reference/make_reference from the member tables; do not edit.\n"
         "//\n"
         "// Every method parameter is passed by reference and may be written back; an optional\n"
         "// one that is left out is passed as nullptr. A method's last parameter receives its\n"
         "// Boolean result. A failure is an HRESULT 0x800A0000 + error number, with Source and\n"
         "// Description in the thread's IErrorInfo.\n"
         "#pragma once\n#include <windows.h>\n\n#include <oaidl.h>\n\n// clang-format off\n\n";
  for (Edition e : {Edition::Newer, Edition::Older}) {
    const Library& library = LibraryOf(e);
    out << "namespace " << library.typelib_name << " {\n\n";
    out << "// Type library " << library.typelib_name << " " << library.typelib_major << "."
        << library.typelib_minor << " " << GuidString(library.libid) << ", in " << library.file_name
        << "\n";
    out << "inline const GUID LIBID_" << library.typelib_name << " = " << GuidInit(library.libid)
        << ";\n\n";
    for (ControlClass cls : {ControlClass::KR40, ControlClass::VS90}) {
      const auto& info = library.ClassOf(cls);
      const Interface& iface = fiscal::members::InterfaceOf(e, cls);
      out << "// " << info.prog_id << "\n";
      out << "inline const GUID CLSID_" << info.name << " = " << GuidInit(info.clsid) << ";\n";
      out << "inline const GUID IID_" << iface.name << " = " << GuidInit(info.default_iid)
          << ";\n\n";
      out << "struct " << iface.name << " : public IDispatch {\n";
      for (const Member& m : iface.members) {
        if (m.kind == Kind::Property) {
          out << "  virtual HRESULT STDMETHODCALLTYPE get_" << m.name << "(" << CType(m.type)
              << "* value) = 0;\n";
          out << "  virtual HRESULT STDMETHODCALLTYPE put_" << m.name << "(" << CType(m.type)
              << " value) = 0;\n";
          continue;
        }
        out << "  virtual HRESULT STDMETHODCALLTYPE " << m.name << "(";
        std::string args;
        for (const auto& p : m.params) {
          if (!args.empty()) args += ", ";
          args += std::string(CType(p.type)) + "* " + p.name;
          if (p.optional) args += " /* optional */";
        }
        if (m.type != Type::None) {
          if (!args.empty()) args += ", ";
          args += std::string(CType(m.type)) + "* result";
        }
        out << args << ") = 0;\n";
      }
      out << "};\n\n";
    }
    out << "}  // namespace " << library.typelib_name << "\n\n";
  }
  out << "// clang-format on\n";
  return out.str();
}

}  // namespace fiscal::reference
