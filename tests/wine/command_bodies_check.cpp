// command_bodies_check: the table of command bodies (tests/conformance/command_bodies.h)
// through a real control library, as hosts call it.
//
//   command_bodies_check.exe PATH\TO\DAVEZAD.OCX DAVEZAD PORT
//
// The library is loaded from its file (no registration needed); COMn (n = PORT) must
// lead to a printer that answers every request with status words that report nothing
// (tests/wine/test_command_bodies.sh maps it to a simulated one). Every row of the table
// for both classes of the library is called in three ways, each on a new object whose
// NPuerto is PORT:
//   - IDispatch::Invoke with each argument a VT_BYREF|VT_VARIANT (what a script passes
//     for its variables);
//   - IDispatch::Invoke with each argument a reference of the declared type (VT_BYREF|
//     VT_BSTR, VT_BYREF|VT_I2: a compiled host's declared variables, bound late);
//   - the member's function in the dual interface's table (a compiled host bound early).
// An optional argument left out is missing from the end of the list, or VT_ERROR with
// DISP_E_PARAMNOTFOUND before one that is given, or a null pointer in the table. After
// each call: the result, the body of the request (Salida: the request without its
// checksum) or that nothing was sent, and the host's variables. A member that the table
// says the control lacks must be unknown to GetIDsOfNames.
//
// Texts cross the interface in the system's ANSI code page, one character a byte, as the
// controls convert them. The last line says how many requests went out ("requests
// sent: N"), for the test to compare with the printer's log.
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "link/frame.h"
#include "packaging/com_support.h"
#include "packaging/library.h"
#include "packaging/members.h"
#include "packaging/server/win32_guid.h"
#include "tests/conformance/command_bodies.h"
#include "tests/wine/check.h"

namespace {

using namespace fiscal;
using namespace fiscal::packaging;
using conformance::Arg;
using conformance::Outcome;
using conformance::Row;

int g_requests = 0;  // requests the calls were expected to send

// Line bytes as UTF-16 and back, through the ANSI code page, one character a byte.
BSTR BstrOf(const Text& bytes) {
  std::wstring w;
  for (char c : bytes) {
    wchar_t out = L'?';
    MultiByteToWideChar(CP_ACP, 0, &c, 1, &out, 1);
    w.push_back(out);
  }
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}
Text BytesOf(BSTR text) {
  Text bytes;
  const UINT n = SysStringLen(text);
  for (UINT i = 0; i < n; ++i) {
    char out = '?';
    WideCharToMultiByte(CP_ACP, 0, &text[i], 1, &out, 1, nullptr, nullptr);
    bytes.push_back(out);
  }
  return bytes;
}

std::string Shown(const Text& bytes) {
  return Printable(bytes);
}
// A table text in the form Shown gives.
std::string Normal(const std::string& printable) {
  return Printable(FromPrintable(printable));
}

std::string Label(const Row& row) {
  std::string label = std::string(row.member) + "(";
  for (std::size_t i = 0; i < row.args.size(); ++i) {
    if (i) label += ", ";
    if (row.args[i].kind == Arg::Kind::Text) label += "\"" + row.args[i].text + "\"";
    if (row.args[i].kind == Arg::Kind::Number) label += std::to_string(row.args[i].number);
  }
  return label + ")";
}

enum class Way { ScriptVariables, TypedReferences, FunctionTable };
const char* NameOf(Way way) {
  switch (way) {
    case Way::ScriptVariables:
      return "Invoke, VT_BYREF|VT_VARIANT";
    case Way::TypedReferences:
      return "Invoke, typed references";
    case Way::FunctionTable:
      return "function table";
  }
  return "";
}

// The host's variable for one argument: the VARIANT a script holds, or a BSTR or SHORT
// of the declared type.
struct Variable {
  VARIANT variant;
  BSTR bstr = nullptr;
  SHORT i2 = 0;
  bool given = false;
  bool text = false;

  Variable() { VariantInit(&variant); }
  ~Variable() {
    VariantClear(&variant);
    SysFreeString(bstr);
  }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

  void Set(const Arg& arg) {
    given = arg.kind != Arg::Kind::Omitted;
    text = arg.kind == Arg::Kind::Text;
    if (!given) return;
    if (text) {
      bstr = BstrOf(FromPrintable(arg.text));
      variant.vt = VT_BSTR;
      variant.bstrVal = BstrOf(FromPrintable(arg.text));
    } else {
      i2 = arg.number;
      variant.vt = VT_I2;
      variant.iVal = arg.number;
    }
  }

  // What the variable holds after the call, in the table's notation.
  std::string After(Way way) const {
    if (way == Way::ScriptVariables) {
      if (variant.vt == VT_BSTR) return Shown(BytesOf(variant.bstrVal));
      if (variant.vt == VT_I2) return std::to_string(variant.iVal);
      return "(a variant of type " + std::to_string(variant.vt) + ")";
    }
    return text ? Shown(BytesOf(bstr)) : std::to_string(i2);
  }
};

HRESULT Invoke(IDispatch* d, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
               const std::string& what) {
  EXCEPINFO excep{};
  UINT arg_err = 0;
  const HRESULT hr =
      d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, params, result, &excep, &arg_err);
  if (hr == DISP_E_EXCEPTION) {
    wine_test::Fail(__LINE__, what + ": error " + std::to_string(excep.scode & 0xFFFF) + ", " +
                                  wine_test::Narrow(excep.bstrDescription));
  }
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  return hr;
}

DISPID DispidOf(IDispatch* d, const char* name, HRESULT* hr) {
  std::wstring wide = Wide(name);
  LPOLESTR names[1] = {&wide[0]};
  DISPID id = DISPID_UNKNOWN;
  *hr = d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  return id;
}

void PutPort(IDispatch* d, SHORT port) {
  HRESULT hr = S_OK;
  const DISPID id = DispidOf(d, "NPuerto", &hr);
  if (!WT_OK(hr, "NPuerto's DISPID")) return;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = port;
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&v, &put, 1, 1};
  WT_OK(Invoke(d, id, DISPATCH_PROPERTYPUT, &params, nullptr, "NPuerto"), "NPuerto put");
}

// Salida after the call: the request without its checksum, "" when nothing was sent.
Text Salida(IDispatch* d) {
  HRESULT hr = S_OK;
  const DISPID id = DispidOf(d, "Salida", &hr);
  if (!WT_OK(hr, "Salida's DISPID")) return "";
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  OwnedVariant v;
  if (!WT_OK(Invoke(d, id, DISPATCH_PROPERTYGET, &none, v.out(), "Salida"), "Salida get") ||
      v->vt != VT_BSTR) {
    return "";
  }
  return BytesOf(v->bstrVal);
}

// The body of a request: without STX, sequence byte and ETX.
std::string BodyOf(const Text& request) {
  if (request.size() < 3 || request.front() != '\x02' || request.back() != '\x03') {
    return "(not a request: " + Shown(request) + ")";
  }
  return Shown(request.substr(2, request.size() - 3));
}

// Function `fn` of an interface's table, called with `args` (each one pointer-sized
// slot, as every function of the dual interface takes them).
template <std::size_t>
using Word = void*;
template <std::size_t... I>
HRESULT CallWith(void* fn, IDispatch* self, [[maybe_unused]] void* const* args,
                 std::index_sequence<I...>) {
  using Fn = HRESULT(STDMETHODCALLTYPE*)(IDispatch*, Word<I>...);
  return reinterpret_cast<Fn>(fn)(self, args[I]...);
}
template <std::size_t N = 0>
HRESULT CallTableFunction(void* fn, IDispatch* self, const std::vector<void*>& args) {
  if constexpr (N > 9) {
    return E_NOTIMPL;
  } else {
    if (args.size() == N) return CallWith(fn, self, args.data(), std::make_index_sequence<N>{});
    return CallTableFunction<N + 1>(fn, self, args);
  }
}

// The position of member `m` in the dual interface's table: the seven functions of
// IDispatch, then each member in table order (a property's get and put).
std::size_t TableSlotOf(const members::Interface& itf, const members::Member& m) {
  std::size_t slot = 7;
  for (const members::Member& other : itf.members) {
    if (&other == &m) break;
    slot += other.kind == members::Kind::Property ? 2 : 1;
  }
  return slot;
}

// One call of the row's member in one way, on a new object, and its checks.
void CallOnce(IClassFactory* factory, SHORT port, const members::Interface& itf, const Row& row,
              const Outcome& want, Way way, const std::string& what) {
  Ref<IDispatch> d;
  if (!WT_OK(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(d.out())),
             what + ": object")) {
    return;
  }
  PutPort(d.get(), port);
  HRESULT hr = S_OK;
  const DISPID id = DispidOf(d.get(), row.member, &hr);
  const members::Member* m = itf.FindByName(row.member);
  if (!WT_OK(hr, what + ": DISPID") || m == nullptr) return;
  WT_EQ(id, m->dispid, what + ": DISPID of the member table");
  const std::size_t n = m->params.size();
  if (row.args.size() > n) {
    wine_test::Fail(__LINE__, what + ": more arguments than parameters");
    return;
  }

  std::vector<Variable> vars(n);
  for (std::size_t i = 0; i < row.args.size(); ++i) vars[i].Set(row.args[i]);
  bool result = false;
  if (way == Way::FunctionTable) {
    std::vector<void*> args;
    for (std::size_t i = 0; i < n; ++i) {
      void* p = nullptr;
      if (vars[i].given) p = vars[i].text ? static_cast<void*>(&vars[i].bstr) : &vars[i].i2;
      args.push_back(p);
    }
    VARIANT_BOOL returned = VARIANT_FALSE;
    if (m->type != members::Type::None) args.push_back(&returned);
    void** table = *reinterpret_cast<void***>(d.get());
    hr = CallTableFunction(table[TableSlotOf(itf, *m)], d.get(), args);
    WT_OK(hr, what + ": call");
    result = returned == VARIANT_TRUE;
  } else {
    // Arguments in reverse order; those left out at the end are not passed at all.
    std::size_t count = n;
    while (count > 0 && !vars[count - 1].given) --count;
    std::vector<VARIANT> refs(count);
    for (std::size_t i = 0; i < count; ++i) {
      VARIANT& r = refs[count - 1 - i];
      VariantInit(&r);
      Variable& v = vars[i];
      if (!v.given) {
        r.vt = VT_ERROR;
        r.scode = DISP_E_PARAMNOTFOUND;
      } else if (way == Way::ScriptVariables) {
        r.vt = VT_BYREF | VT_VARIANT;
        r.pvarVal = &v.variant;
      } else if (v.text) {
        r.vt = VT_BYREF | VT_BSTR;
        r.pbstrVal = &v.bstr;
      } else {
        r.vt = VT_BYREF | VT_I2;
        r.piVal = &v.i2;
      }
    }
    DISPPARAMS params{refs.data(), nullptr, static_cast<UINT>(count), 0};
    OwnedVariant returned;
    hr = Invoke(d.get(), id, DISPATCH_METHOD, &params, returned.out(), what);
    WT_OK(hr, what + ": Invoke");
    WT_EQ(returned->vt, VT_BOOL, what + ": type of the result");
    result = returned->vt == VT_BOOL && returned->boolVal == VARIANT_TRUE;
  }
  if (FAILED(hr)) return;

  const Text request = Salida(d.get());
  if (want.kind == Outcome::Kind::Sends) {
    ++g_requests;
    WT_CHECK(result, what + ": returns True");
    WT_STREQ(BodyOf(request), Normal(want.body), what + ": body");
  } else {
    WT_CHECK(!result, what + ": returns False");
    WT_STREQ(Shown(request), "", what + ": nothing sent");
  }
  std::vector<std::string> after;
  for (const Variable& v : vars) {
    if (v.given) after.push_back(v.After(way));
  }
  if (after.size() != want.after.size()) {
    wine_test::Fail(__LINE__, what + ": " + std::to_string(after.size()) +
                                  " variables after the call, the table has " +
                                  std::to_string(want.after.size()));
    return;
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    WT_STREQ(after[i], Normal(want.after[i]), what + ": variable " + std::to_string(i + 1));
  }
}

void CheckClass(wine_test::GetClassObjectFn get_class_object, const Library& library,
                const ClassInfo& cls, SHORT port) {
  Ref<IClassFactory> factory;
  if (!WT_OK(get_class_object(ToGUID(cls.clsid), IID_IClassFactory,
                              reinterpret_cast<void**>(factory.out())),
             std::string(cls.name) + " factory")) {
    return;
  }
  const members::Interface& itf = members::InterfaceOf(library.edition, cls.cls);
  const conformance::Library column =
      library.edition == Edition::Older ? conformance::Library::Older : conformance::Library::Newer;
  const conformance::Class klass =
      cls.cls == ControlClass::VS90 ? conformance::Class::VS90 : conformance::Class::KR40;
  int rows = 0;
  for (const Row& row : conformance::CommandBodies()) {
    const Outcome& want = row.For(column, klass);
    const std::string what = std::string(cls.name) + "." + Label(row);
    if (want.kind == Outcome::Kind::Elsewhere) continue;
    ++rows;
    if (want.kind == Outcome::Kind::NoMember) {
      Ref<IDispatch> d;
      if (WT_OK(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(d.out())),
                what + ": object")) {
        HRESULT hr = S_OK;
        DispidOf(d.get(), row.member, &hr);
        WT_EQ(hr, DISP_E_UNKNOWNNAME, what + ": GetIDsOfNames of a member the control lacks");
      }
      continue;
    }
    for (Way way : {Way::ScriptVariables, Way::TypedReferences, Way::FunctionTable}) {
      CallOnce(factory.get(), port, itf, row, want, way, what + " [" + NameOf(way) + "]");
    }
  }
  std::printf("  %s: %d rows, each in three ways\n", cls.name, rows);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: command_bodies_check PATH.OCX DAVEZAD|TRUVOFISCAL PORT\n");
    return 2;
  }
  const Library* library = wine_test::LibraryNamed(argv[2]);
  if (library == nullptr) return 2;
  const SHORT port = static_cast<SHORT>(std::atoi(argv[3]));
  wine_test::WithLibraryFile(argv[1], [&](const wine_test::Exports& dll) {
    CheckClass(dll.get_class_object, *library, library->kr40, port);
    CheckClass(dll.get_class_object, *library, library->vs90, port);
  });
  std::printf("requests sent: %d\n", g_requests);
  return wine_test::Finish(argv[2]);
}
