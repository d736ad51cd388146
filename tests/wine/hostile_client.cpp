// hostile_client: a client that calls a control library the way no well-behaved host
// would, and checks that every call comes back with an HRESULT and leaves nothing behind.
//
//   hostile_client.exe PATH\TO\DAVEZAD.OCX DAVEZAD
//
// The library is loaded from its file (no registration needed). Every COM port the
// controls can name must lead nowhere (the test prefixes map COM1 to COM255 to a path
// that does not exist), so that each command that gets as far as sending fails at once.
//
// For both classes: Invoke on every member with every dispatch flag, too few and too
// many arguments, arguments of every type (by value, by reference, VT_BYREF|VT_VARIANT
// chains that loop or run too deep, null by-reference pointers, texts of 100,000
// characters), named arguments in odd orders, and null pointers where COM allows them;
// GetIDsOfNames with odd names; every function of the dual interface's table with null
// pointers; QueryInterface for every interface offered and many that are not; the other
// interfaces with null pointers. Then: a by-reference variable the method leaves alone
// is untouched (type, text and the very BSTR), and at the end every object is released
// and DllCanUnloadNow says S_OK.
#include <windows.h>

#include <objbase.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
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

using wine_test::GetClassObjectFn;

// Invoke calls made through Call. The one direct Invoke in OddParams is not counted.
long g_calls = 0;

// Builds 100,000 characters in which each seventh is taken from a table of 16. As 7 and 16 share
// no factor, the whole table comes up: position 0 gets '0', 7 gets '7', 14 gets \x7F and 21 gets
// '5'.
std::wstring LongText() {
  std::wstring text(100000, L'x');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = L"0123456789.,-\x1C\x7F\xF1"[i % 16];
  return text;
}

// The length is passed explicitly, so an empty text becomes an allocated BSTR of length zero, not
// a null one. The caller owns the result.
BSTR Bstr(const std::wstring& text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// One argument of a hostile call, with whatever it points to; everything is freed in the
// destructor, including what the control wrote back through a reference.
struct Arg {
  // The argument itself. It may point at the other fields of the same Arg or at itself, so an Arg
  // has to stay at its address while the call uses it.
  VARIANT v;
  VARIANT target;  // what a VT_BYREF|VT_VARIANT points to
  BSTR bstr = nullptr;
  SHORT i2 = 0;
  LONG i4 = 0;
  VARIANT_BOOL b = VARIANT_FALSE;
  // Sized once, before any address is taken; growing it later would move the links and leave their
  // pointers dangling.
  std::vector<VARIANT> chain;  // a long VT_BYREF|VT_VARIANT chain
  Arg() {
    // Both start as VT_EMPTY, so the destructor can clear them whichever kind Make builds.
    VariantInit(&v);
    VariantInit(&target);
  }
  ~Arg() {
    // A by-reference BSTR is the caller's: free what it holds now.
    if (v.vt == (VT_BYREF | VT_BSTR) && v.pbstrVal == &bstr) SysFreeString(bstr);
    // A by-reference variant owns nothing. The test also skips kind 21, since its type 0x7FFF
    // contains the VT_BYREF bit 0x4000.
    if ((v.vt & VT_BYREF) == 0) VariantClear(&v);
    VariantClear(&target);
    // In the 20-link chain only the last entry owns something, its text; the links before it are
    // by-reference and are skipped.
    for (VARIANT& link : chain) {
      if ((link.vt & VT_BYREF) == 0) VariantClear(&link);
    }
  }
  // A copy would keep pointers into the original Arg, and both destructors would free the same
  // texts.
  Arg(const Arg&) = delete;
  Arg& operator=(const Arg&) = delete;
};

// Has to match the switch in Make: cases 0 to 32 and the default, which is kind 33. The callers
// take their kinds modulo this number.
constexpr int kKinds = 34;

// Argument kind `k` (0 <= k < kKinds) built into `a`.
void Make(int k, Arg& a) {
  // A reference, not a copy: kinds 31 and 33 store its address and need that to be the address of
  // a.v. The Arg must be fresh, because the cases overwrite its fields without freeing them.
  VARIANT& v = a.v;
  switch (k) {
    case 0:
      v.vt = VT_EMPTY;
      break;
    case 1:
      v.vt = VT_NULL;
      break;
    case 2:
      v.vt = VT_I2;
      v.iVal = 3;
      break;
    case 3:
      v.vt = VT_I2;
      v.iVal = -32768;
      break;
    // 70000 is beyond the 16-bit limit of 32767, so it cannot be narrowed to a VT_I2 without
    // overflow.
    case 4:
      v.vt = VT_I4;
      v.lVal = 70000;
      break;
    case 5:
      v.vt = VT_R8;
      v.dblVal = 12.5;
      break;
    // Neither NaN nor the 1e308 of the next kind can be represented in an integer type.
    case 6:
      v.vt = VT_R8;
      v.dblVal = std::numeric_limits<double>::quiet_NaN();
      break;
    case 7:
      v.vt = VT_R8;
      v.dblVal = 1e308;
      break;
    case 8:
      v.vt = VT_BSTR;
      v.bstrVal = Bstr(L"");
      break;
    // A real BSTR of length zero. Kind 11 is the null BSTR, which by COM convention also means an
    // empty text but has nothing to point at.
    case 9:
      v.vt = VT_BSTR;
      v.bstrVal = Bstr(L"12.5");
      break;
    case 10:
      v.vt = VT_BSTR;
      v.bstrVal = Bstr(LongText());
      break;
    case 11:
      v.vt = VT_BSTR;
      v.bstrVal = nullptr;
      break;
    // The last character is half a surrogate pair, so the text is not valid UTF-16. The letter d
    // is written \x64 because a plain d after \xF3 would be read as one more hex digit.
    case 12:
      v.vt = VT_BSTR;
      v.bstrVal = Bstr(L"\x141\xF3\x64\x17A \x20AC\xD800");
      break;
    case 13:
      v.vt = VT_BOOL;
      v.boolVal = VARIANT_TRUE;
      break;
    // This code is the COM convention for an omitted optional argument; kind 15 carries an
    // ordinary error code, which does not mean that.
    case 14:
      v.vt = VT_ERROR;
      v.scode = DISP_E_PARAMNOTFOUND;
      break;
    case 15:
      v.vt = VT_ERROR;
      v.scode = E_FAIL;
      break;
    case 16:
      v.vt = VT_DISPATCH;
      v.pdispVal = nullptr;
      break;
    case 17:
      v.vt = VT_UNKNOWN;
      v.punkVal = nullptr;
      break;
    case 18:
      v.vt = VT_DATE;
      v.date = 45000.5;
      break;
    case 19:
      v.vt = VT_CY;
      v.cyVal.int64 = 123456789;
      break;
    // The largest unsigned 64-bit value, which no signed 64-bit integer can hold.
    case 20:
      v.vt = VT_UI8;
      v.ullVal = 0xFFFFFFFFFFFFFFFFull;
      break;
    case 21:
      v.vt = 0x7FFF;
      break;  // no such type
    case 22:
      v.vt = VT_VARIANT;
      break;  // not valid by value
    // The callee may free this BSTR and store another in its place, so the destructor frees
    // whatever a.bstr holds after the call.
    case 23:
      a.bstr = Bstr(L"7.25");
      v.vt = VT_BYREF | VT_BSTR;
      v.pbstrVal = &a.bstr;
      break;
    case 24:
      v.vt = VT_BYREF | VT_BSTR;
      v.pbstrVal = nullptr;
      break;
    case 25:
      a.i2 = 2;
      v.vt = VT_BYREF | VT_I2;
      v.piVal = &a.i2;
      break;
    case 26:
      v.vt = VT_BYREF | VT_I2;
      v.piVal = nullptr;
      break;
    case 27:
      v.vt = VT_BYREF | VT_I4;
      v.plVal = &a.i4;
      break;
    case 28:
      v.vt = VT_BYREF | VT_BOOL;
      v.pboolVal = &a.b;
      break;
    case 29:
      a.target.vt = VT_BSTR;
      a.target.bstrVal = Bstr(L"Pan");
      v.vt = VT_BYREF | VT_VARIANT;
      v.pvarVal = &a.target;
      break;
    case 30:
      v.vt = VT_BYREF | VT_VARIANT;
      v.pvarVal = nullptr;
      break;
    // The loop exists only at this address. A caller that copies the variant into rgvarg has to
    // point the copy at itself again.
    case 31:
      v.vt = VT_BYREF | VT_VARIANT;
      v.pvarVal = &v;
      break;    // leads to itself
    case 32: {  // a chain of 20 links, the last a text
      // Twenty links need 21 entries, entry i leading to entry i + 1 and entry 20 holding the
      // text. The argument is one more link in front, so 21 are followed from v.
      a.chain.resize(21);
      for (std::size_t i = 0; i < 20; ++i) {
        a.chain[i].vt = VT_BYREF | VT_VARIANT;
        a.chain[i].pvarVal = &a.chain[i + 1];
      }
      VariantInit(&a.chain[20]);
      a.chain[20].vt = VT_BSTR;
      a.chain[20].bstrVal = Bstr(L"1");
      v.vt = VT_BYREF | VT_VARIANT;
      v.pvarVal = &a.chain[0];
      break;
    }
    default: {  // two variants that lead to each other
      // The path runs v, chain[0], v and so on. A copy of v in rgvarg still enters this loop
      // through chain[0], so unlike kind 31 it needs no repair.
      a.chain.resize(1);
      v.vt = VT_BYREF | VT_VARIANT;
      v.pvarVal = &a.chain[0];
      a.chain[0].vt = VT_BYREF | VT_VARIANT;
      a.chain[0].pvarVal = &v;
      break;
    }
  }
}

// SysFreeString accepts null, so this works whether the control filled in all, some or none of the
// strings. The reset keeps freed pointers from being used again.
void ClearExcep(EXCEPINFO& e) {
  SysFreeString(e.bstrSource);
  SysFreeString(e.bstrDescription);
  SysFreeString(e.bstrHelpFile);
  e = EXCEPINFO{};
}

// One Invoke; the result and the EXCEPINFO are checked for sense and freed.
HRESULT Call(IDispatch* d, DISPID id, WORD flags, DISPPARAMS* params, bool with_result = true,
             bool with_excep = true, UINT* arg_err_out = nullptr) {
  ++g_calls;
  VARIANT result;
  VariantInit(&result);
  result.vt = VT_ERROR;  // garbage the control must not free
  EXCEPINFO excep{};
  // A marker larger than any argument index used here, so a caller can tell an index that was
  // written from one that was not.
  UINT arg_err = 0xFFFF;
  const HRESULT hr =
      d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, params, with_result ? &result : nullptr,
                with_excep ? &excep : nullptr, &arg_err);
  // Runs after failures too. If the control wrote nothing, the variant is still VT_ERROR, which
  // owns nothing, and clearing it is harmless.
  if (with_result) VariantClear(&result);
  if (with_excep) ClearExcep(excep);
  if (arg_err_out != nullptr) *arg_err_out = arg_err;
  return hr;
}

// Sets every port property back to a port where nothing is.
void PortNowhere(IDispatch* d, const members::Interface& itf) {
  // The result is used without a null test, so the interface table must have a member called
  // NPuerto.
  const members::Member* port = itf.FindByName("NPuerto");
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = 9;
  // In a property put the new value has to be passed as a named argument with the name
  // DISPID_PROPERTYPUT; hence one argument, one of them named.
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&v, &put, 1, 1};
  WT_EQ(Call(d, port->dispid, DISPATCH_PROPERTYPUT, &params), S_OK, "NPuerto 9");
}

// Every member, every flag, every count of arguments from none to two more than
// declared, each kind of argument in every position in turn.
void InvokeEveryMember(IDispatch* d, const members::Interface& itf) {
  // The last two sets are no flag at all and every bit at once, neither of which an ordinary
  // caller sends.
  const WORD flag_sets[] = {DISPATCH_METHOD,
                            DISPATCH_PROPERTYGET,
                            DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                            DISPATCH_PROPERTYPUT,
                            DISPATCH_PROPERTYPUTREF,
                            0,
                            0xFFFF};
  for (const members::Member& m : itf.members) {
    const bool is_port = std::string(m.name) == "NPuerto";
    const UINT declared = static_cast<UINT>(m.params.size());
    for (WORD flags : flag_sets) {
      // A member with 2 declared parameters gets counts 0 to 4, so 7 flag sets times 5 counts
      // times 34 kinds make 1190 calls.
      for (UINT count = 0; count <= declared + 2; ++count) {
        for (int k = 0; k < kKinds; ++k) {
          // Built anew for each call, since the control may have written through the references of
          // the previous one. The vector gets its final size at once because an Arg can be neither
          // copied nor moved.
          std::vector<Arg> args(count);
          // Neighbouring positions get neighbouring kinds: k = 33 with three arguments gives kinds
          // 33, 0 and 1. Over the whole loop each position sees each kind.
          for (UINT i = 0; i < count; ++i) Make((k + static_cast<int>(i)) % kKinds, args[i]);
          std::vector<VARIANT> rg(count);
          // A shallow copy: the texts still belong to args, so rg must not be cleared or they
          // would be freed twice.
          for (UINT i = 0; i < count; ++i) rg[i] = args[i].v;
          // The copies in rgvarg point where the arguments do; a self-loop is rebuilt.
          for (UINT i = 0; i < count; ++i) {
            if (args[i].v.vt == (VT_BYREF | VT_VARIANT) && args[i].v.pvarVal == &args[i].v) {
              rg[i].pvarVal = &rg[i];
            }
          }
          DISPID put = DISPID_PROPERTYPUT;
          // True for the two put flags and for 0xFFFF, which contains them. Only then is rgvarg[0]
          // named as the new value, and only if there is an argument to name.
          const bool putting = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
          DISPPARAMS params{count ? rg.data() : nullptr, putting && count ? &put : nullptr, count,
                            putting && count ? 1u : 0u};
          // The two remainders go through all four combinations: k = 0 passes only a result, k = 1
          // only an EXCEPINFO, k = 2 both, k = 3 neither. The HRESULT is not judged; the call only
          // has to come back.
          Call(d, m.dispid, flags, &params, k % 2 == 0, k % 3 != 0);
          // A put may have been accepted, for instance the 3 of kind 2. The port is set back at
          // once so that later members do not run with whatever number was left.
          if (is_port && putting) PortNowhere(d, itf);
        }
      }
    }
  }
}

// Named arguments in odd orders, out of range, repeated, and malformed DISPPARAMS.
void OddParams(IDispatch* d, const members::Interface& itf) {
  // Both members are used without a null test and must have at least two parameters, since the
  // looping case below names the second.
  const members::Member* item = itf.FindByName("Item");
  const members::Member* abrir = itf.FindByName("AbrirCF");
  for (const members::Member* m : {item, abrir}) {
    const UINT n = static_cast<UINT>(m->params.size());
    std::vector<Arg> args(n);
    std::vector<VARIANT> rg(n);
    for (UINT i = 0; i < n; ++i) {
      // Each argument is a by-reference variant holding a text. The same arguments serve all the
      // patterns, so values written back by one call are seen by the next.
      Make(29, args[i]);
      rg[i] = args[i].v;
    }
    std::vector<DISPID> names(n);
    // Reversed, rotated, each repeated, out of range, negative, DISPID_PROPERTYPUT.
    for (int pattern = 0; pattern < 6; ++pattern) {
      for (UINT i = 0; i < n; ++i) {
        // For five parameters the patterns would be 4 3 2 1 0, then 3 4 0 1 2, then 0 0 1 1 2,
        // then 100 to 104, then -2 to -6, and last -3 five times.
        switch (pattern) {
          case 0:
            names[i] = static_cast<DISPID>(n - 1 - i);
            break;
          case 1:
            names[i] = static_cast<DISPID>((i + 3) % n);
            break;
          case 2:
            names[i] = static_cast<DISPID>(i / 2);
            break;
          case 3:
            names[i] = static_cast<DISPID>(i + 100);
            break;
          case 4:
            names[i] = -static_cast<DISPID>(i) - 2;
            break;
          default:
            names[i] = DISPID_PROPERTYPUT;
            break;
        }
      }
      // The first `named` entries of rgvarg take their names from the array and the rest are
      // positional, so this goes from no names to all of them.
      for (UINT named = 0; named <= n; ++named) {
        DISPPARAMS params{rg.data(), names.data(), n, named};
        const HRESULT hr = Call(d, m->dispid, DISPATCH_METHOD, &params);
        // Patterns 0 and 1 use valid names, though they can collide with positional arguments, so
        // their outcome is left open. From pattern 2 on, two names are enough to be wrong: pattern
        // 2 has then used 0 twice.
        if (pattern >= 2 && named >= 2) {
          WT_CHECK(FAILED(hr), std::string(m->name) + ": bad names refused");
        }
      }
    }
    // A loop in a named argument: a type mismatch pointing at that argument.
    Arg loop;
    Make(31, loop);
    VARIANT rg2[2] = {loop.v, args[0].v};
    // The copied pointer still leads to loop.v; this makes the array entry itself the loop.
    rg2[0].pvarVal = &rg2[0];
    DISPID two[1] = {1};  // the second parameter, named
    DISPPARAMS params{rg2, two, 2, 1};
    UINT arg_err = 0;
    WT_EQ(Call(d, m->dispid, DISPATCH_METHOD, &params, true, true, &arg_err), DISP_E_TYPEMISMATCH,
          std::string(m->name) + ": a looping named argument");
    // The index counts entries of rgvarg, not parameters: the second parameter was passed by name
    // in rg2[0], so the answer is 0 rather than 1.
    WT_EQ(arg_err, 0, std::string(m->name) + ": puArgErr at the named argument");
  }
  // Malformed DISPPARAMS.
  const DISPID id = item->dispid;
  VARIANT one;
  VariantInit(&one);
  DISPID none = 0;
  // Claims two names for one argument while the name array holds just one, so the counts have to
  // be compared before the names are read.
  DISPPARAMS more_named{&one, &none, 1, 2};
  WT_CHECK(FAILED(Call(d, id, DISPATCH_METHOD, &more_named)), "more named than given");
  // Three arguments are announced without an array; reading even the first would go through a null
  // pointer.
  DISPPARAMS no_args{nullptr, nullptr, 3, 0};
  WT_CHECK(FAILED(Call(d, id, DISPATCH_METHOD, &no_args)), "null rgvarg");
  DISPPARAMS no_names{&one, nullptr, 1, 1};
  WT_CHECK(FAILED(Call(d, id, DISPATCH_METHOD, &no_names)), "null rgdispidNamedArgs");
  WT_CHECK(FAILED(Call(d, id, DISPATCH_METHOD, nullptr)), "null DISPPARAMS");
  DISPPARAMS empty{nullptr, nullptr, 0, 0};
  // The first three are the reserved DISPID_VALUE, DISPID_UNKNOWN and DISPID_PROPERTYPUT, followed
  // by the largest and the smallest 32-bit values.
  const DISPID unknowns[] = {0, -1, -3, 0x7FFFFFFF, static_cast<DISPID>(0x80000000), 0x60030000};
  for (DISPID unknown : unknowns) {
    WT_EQ(Call(d, unknown, DISPATCH_METHOD, &empty), DISP_E_MEMBERNOTFOUND, "unknown DISPID");
  }
  VARIANT r;
  VariantInit(&r);
  // Goes directly to Invoke because Call always passes IID_NULL. It also leaves out both the
  // EXCEPINFO and the argument index.
  WT_EQ(d->Invoke(id, IID_IDispatch, 0, DISPATCH_METHOD, &empty, &r, nullptr, nullptr),
        DISP_E_UNKNOWNINTERFACE, "Invoke with a riid other than IID_NULL");
}

// Chains of VT_BYREF|VT_VARIANT: eight links are read, longer ones and loops are a type
// mismatch with puArgErr at the argument, on the method and the property-put path.
void ByReferenceChains(IDispatch* d, const members::Interface& itf) {
  const members::Member* entrada = itf.FindByName("Entrada");
  const members::Member* extra = itf.FindByName("ExtraItem");
  // 8 and 9 sit on either side of the limit; 1 is the everyday case and 40 is far beyond it.
  for (int depth : {1, 8, 9, 40}) {
    // One entry more than there are links, for the text at the end. With depth 1, chain[0] leads
    // straight to the text in chain[1].
    std::vector<VARIANT> chain(static_cast<std::size_t>(depth) + 1);
    for (int i = 0; i < depth; ++i) {
      chain[static_cast<std::size_t>(i)].vt = VT_BYREF | VT_VARIANT;
      chain[static_cast<std::size_t>(i)].pvarVal = &chain[static_cast<std::size_t>(i) + 1];
    }
    VARIANT& end = chain.back();
    VariantInit(&end);
    end.vt = VT_BSTR;
    end.bstrVal = Bstr(L"abc");
    DISPID put = DISPID_PROPERTYPUT;
    // The argument is chain[0] itself, so it counts as the first link and the number followed is
    // exactly `depth`.
    DISPPARAMS params{&chain[0], &put, 1, 1};
    UINT arg_err = 0xFFFF;
    const HRESULT hr =
        Call(d, entrada->dispid, DISPATCH_PROPERTYPUT, &params, true, true, &arg_err);
    const std::string what = "property put through " + std::to_string(depth) + " links";
    if (depth <= 8) {
      WT_EQ(hr, S_OK, what);
    } else {
      WT_EQ(hr, DISP_E_TYPEMISMATCH, what);
      WT_EQ(arg_err, 0, what + ": puArgErr");
    }
    // As ExtraItem's second argument (rgvarg[0]).
    VARIANT efecto;
    VariantInit(&efecto);
    efecto.vt = VT_I2;
    // rgvarg lists the parameters last to first: efecto in rg[0] is the second parameter and the
    // chain in rg[1] the first, which is why the index expected below is 1. The copy of chain[0]
    // leads to chain[1] as before, so the depth is unchanged.
    VARIANT rg[2] = {efecto, chain[0]};
    DISPPARAMS call{rg, nullptr, 2, 0};
    const HRESULT hr2 = Call(d, extra->dispid, DISPATCH_METHOD, &call, true, true, &arg_err);
    if (depth > 8) {
      WT_EQ(hr2, DISP_E_TYPEMISMATCH, "method argument through " + std::to_string(depth));
      WT_EQ(arg_err, 1, "method argument through " + std::to_string(depth) + ": puArgErr");
    } else {
      // Only a type mismatch is ruled out. The command may still fail for another reason, as the
      // port leads nowhere.
      WT_CHECK(hr2 != DISP_E_TYPEMISMATCH, "method argument through " + std::to_string(depth));
    }
    // The end of the chain owns the only text, or whatever was written back over it; the links own
    // nothing.
    VariantClear(&end);
  }
  // A variant that leads to itself, put as a property: refused at once.
  VARIANT self;
  self.vt = VT_BYREF | VT_VARIANT;
  // The argument array below is this very variant, so the loop needs no repair as it does where a
  // variant is copied.
  self.pvarVal = &self;
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&self, &put, 1, 1};
  WT_EQ(Call(d, entrada->dispid, DISPATCH_PROPERTYPUT, &params), DISP_E_TYPEMISMATCH,
        "property put of a variant that leads to itself");
}

// A by-reference variable that the method leaves alone keeps its type, its text and the
// very BSTR; one it changes gets the new value as the declared type.
void UntouchedVariables(IDispatch* d, const members::Interface& itf) {
  const members::Member* texto = itf.FindByName("TextoDNF");
  const std::wstring polish = L"\x141\xF3\x64\x17A";  // outside the Western code page
  VARIANT held;
  VariantInit(&held);
  held.vt = VT_BSTR;
  held.bstrVal = Bstr(polish);
  // Kept because the text alone would not show a BSTR that was freed and replaced by an equal one.
  const BSTR before = held.bstrVal;
  VARIANT arg;
  arg.vt = VT_BYREF | VT_VARIANT;
  arg.pvarVal = &held;
  // The argument refers to `held`, so these params are reused below: giving `held` a new type and
  // value changes what the next call receives.
  DISPPARAMS params{&arg, nullptr, 1, 0};
  // The HRESULT is ignored, since the command is expected to fail on a port that leads nowhere.
  // What counts is the state of the variable afterwards.
  Call(d, texto->dispid, DISPATCH_METHOD, &params);
  WT_EQ(held.vt, VT_BSTR, "TextoDNF left the variable's type");
  WT_CHECK(held.bstrVal == before, "TextoDNF left the very BSTR");
  WT_CHECK(std::wstring(held.bstrVal, SysStringLen(held.bstrVal)) == polish,
           "TextoDNF left a text outside the code page as it was");
  // Leaves `held` as VT_EMPTY, so the number stored in it further down overwrites no text that
  // still has to be freed.
  VariantClear(&held);

  BSTR direct = Bstr(polish);
  const BSTR direct_before = direct;
  // This time the reference is to a bare BSTR with no variant in between, a separate path for
  // writing a value back.
  VARIANT by_bstr;
  by_bstr.vt = VT_BYREF | VT_BSTR;
  by_bstr.pbstrVal = &direct;
  DISPPARAMS direct_params{&by_bstr, nullptr, 1, 0};
  Call(d, texto->dispid, DISPATCH_METHOD, &direct_params);
  WT_CHECK(direct == direct_before, "TextoDNF left a BSTR passed as BSTR*");
  SysFreeString(direct);

  held.vt = VT_I2;
  held.iVal = 5;
  Call(d, texto->dispid, DISPATCH_METHOD, &params);
  WT_EQ(held.vt, VT_I2, "a number passed for a text keeps its type");
  WT_EQ(held.iVal, 5, "and its value");

  const members::Member* pago = itf.FindByName("PagoCF");
  held.vt = VT_R8;
  // The number 12.5 is expected back as the text "1250", which is 100 times the amount. So both
  // the value and the type of the caller's variable change, even though nothing can be sent.
  held.dblVal = 12.5;
  Call(d, pago->dispid, DISPATCH_METHOD, &params);
  WT_EQ(held.vt, VT_BSTR, "PagoCF wrote the scaled amount back as text");
  // The BSTR member of the variant may be read only when the type says so; otherwise it would be a
  // number taken for a pointer.
  if (held.vt == VT_BSTR) {
    WT_STREQ(wine_test::Narrow(held.bstrVal), "1250", "PagoCF's scaled amount");
  }
  VariantClear(&held);
}

// Every function of the dual interface's table after IDispatch, with null pointers: the
// required ones are refused with E_POINTER, and nothing is sent.
void NullPointersThroughTheTable(IDispatch* d, const members::Interface& itf) {
  // A COM interface pointer leads to an object whose first word is the address of its function
  // table. This relies on the IDispatch pointer being the dual interface as well.
  void** vtable = *reinterpret_cast<void***>(d);
  // The slots before it belong to the base interfaces: three functions of IUnknown and four of
  // IDispatch.
  std::size_t slot = 7;
  for (const members::Member& m : itf.members) {
    std::vector<std::size_t> arg_counts;
    if (m.kind == members::Kind::Property) {
      // The get with a null out-pointer; the put is left alone (it takes a value).
      using Get = HRESULT(STDMETHODCALLTYPE*)(void*, void*);
      const HRESULT hr = reinterpret_cast<Get>(vtable[slot])(d, nullptr);
      WT_EQ(hr, E_POINTER, std::string(m.name) + " get with a null pointer");
      // A property takes two slots, the get and then the put. The walk stays in step only while
      // the members are listed in the order of the table.
      slot += 2;
      continue;
    }
    // A method with a return value has one more pointer at the end, for the result. A method with
    // two parameters and a result therefore has n = 3.
    const std::size_t n = m.params.size() + (m.type == members::Type::None ? 0 : 1);
    // A result pointer or a parameter that is not optional makes the null call an error. Where all
    // are optional, null is acceptable and the HRESULT is not checked.
    bool any_required = m.type != members::Type::None;
    for (const members::Param& p : m.params) any_required = any_required || !p.optional;
    HRESULT hr = S_OK;
    void* f = vtable[slot];
    // The function has to be called with its exact number of arguments, because with the 32-bit
    // stdcall convention the callee removes them from the stack. Each case adds the object pointer
    // in front of its n nulls.
    switch (n) {
      case 0:
        // Not called at all: without a pointer to refuse, the method would carry out its command.
        hr = S_FALSE;
        break;  // Enviar: nothing to pass
      case 1:
        hr = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(void*, void*)>(f)(d, nullptr);
        break;
      case 2:
        hr = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(void*, void*, void*)>(f)(d, nullptr,
                                                                                   nullptr);
        break;
      case 3:
        hr = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(void*, void*, void*, void*)>(f)(
            d, nullptr, nullptr, nullptr);
        break;
      case 4:
        hr = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(void*, void*, void*, void*, void*)>(f)(
            d, nullptr, nullptr, nullptr, nullptr);
        break;
      case 5:
        hr =
            reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(void*, void*, void*, void*, void*, void*)>(
                f)(d, nullptr, nullptr, nullptr, nullptr, nullptr);
        break;
      case 6:
        hr = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(void*, void*, void*, void*, void*, void*,
                                                          void*)>(f)(d, nullptr, nullptr, nullptr,
                                                                     nullptr, nullptr, nullptr);
        break;
      case 7:
        hr = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(void*, void*, void*, void*, void*, void*,
                                                          void*, void*)>(f)(
            d, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        break;
      // Passes eight nulls, so it is right for n = 8 only; a member with more would need a case of
      // its own.
      default:
        hr = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(void*, void*, void*, void*, void*, void*,
                                                          void*, void*, void*)>(f)(
            d, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        break;
    }
    if (n > 0 && any_required) WT_EQ(hr, E_POINTER, std::string(m.name) + " with null pointers");
    slot += 1;
  }
}

// GetIDsOfNames with odd names and counts.
void OddNames(IDispatch* d) {
  // Kept in a variable because the array below holds a pointer into it, which has to stay valid
  // through the loop.
  const std::wstring long_name = LongText();
  const wchar_t* odd[] = {L"",    L"Item\xF1", L"ITEM",           L"item",
                          L"Des", L" Item",    long_name.c_str(), nullptr};
  for (const wchar_t* name : odd) {
    // In GetIDsOfNames the first name is the member and the others are its parameters. With a
    // count of 3 the control also meets the null in the last place.
    LPOLESTR names[3] = {const_cast<LPOLESTR>(name), const_cast<LPOLESTR>(L"Des"), nullptr};
    // Room for the largest count used below, as the control writes one id for each name.
    DISPID ids[3] = {};
    for (UINT count : {0u, 1u, 2u, 3u}) {
      // The outcome varies with the name and is not checked; the call must merely return.
      d->GetIDsOfNames(IID_NULL, names, count, LOCALE_USER_DEFAULT, ids);
    }
    d->GetIDsOfNames(IID_IDispatch, names, 1, LOCALE_USER_DEFAULT, ids);
  }
  DISPID id = 0;
  WT_CHECK(FAILED(d->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id)), "null names");
  LPOLESTR item = const_cast<LPOLESTR>(L"Item");
  WT_CHECK(FAILED(d->GetIDsOfNames(IID_NULL, &item, 1, 0, nullptr)), "null ids");
  UINT count = 0;
  WT_EQ(d->GetTypeInfoCount(nullptr), E_POINTER, "GetTypeInfoCount(null)");
  WT_OK(d->GetTypeInfoCount(&count), "GetTypeInfoCount");
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  // The only valid index is 0, so 1 is the first one out of range.
  WT_EQ(d->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX, "GetTypeInfo(1)");
  WT_CHECK(info == nullptr, "GetTypeInfo(1) cleared its out-parameter");
  WT_EQ(d->GetTypeInfo(0, 0, nullptr), E_POINTER, "GetTypeInfo(null)");
}

// QueryInterface for what the control offers (each answer has the same identity) and for
// much that it does not.
void Interfaces(IUnknown* object) {
  // The reference point for COM's identity rule: asking any interface of one object for IUnknown
  // must give this same pointer.
  Ref<IUnknown> identity;
  WT_OK(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.out())), "IUnknown");
  const IID offered[] = {IID_IDispatch,         IID_IOleObject,
                         IID_IOleControl,       IID_IOleWindow,
                         IID_IOleInPlaceObject, IID_IOleInPlaceActiveObject,
                         IID_IViewObject,       IID_IViewObject2,
                         IID_IPersist,          IID_IPersistStreamInit,
                         IID_IPersistStream,    IID_IPersistPropertyBag,
                         IID_IProvideClassInfo, IID_IProvideClassInfo2,
                         IID_ISupportErrorInfo, IID_IConnectionPointContainer};
  for (const IID& iid : offered) {
    Ref<IUnknown> got;
    if (!WT_OK(object->QueryInterface(iid, reinterpret_cast<void**>(got.out())), "offered"))
      continue;
    Ref<IUnknown> back;
    // Asked through the interface just obtained, not through `object`, so that interface's own
    // QueryInterface is put to the test.
    WT_OK(got->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(back.out())),
          "back to IUnknown");
    WT_CHECK(back.get() == identity.get(), "one identity");
  }
  std::vector<IID> refused = {IID_IObjectSafety,
                              IID_IMarshal,
                              IID_IPersistFile,
                              IID_IOleCache,
                              IID_IRunnableObject,
                              IID_IDataObject,
                              IID_IQuickActivate,
                              IID_IPointerInactive,
                              IID_IClassFactory,
                              IID_IEnumVARIANT,
                              IID_IStream,
                              IID_IPropertyBag,
                              IID_IOleInPlaceSite,
                              IID_IViewObjectEx,
                              IID_IOleInPlaceObjectWindowless,
                              IID_ISpecifyPropertyPages,
                              IID_IPerPropertyBrowsing,
                              IID_NULL};
  // Fresh random ids stand for interfaces that no list could name in advance.
  for (int i = 0; i < 50; ++i) {
    GUID random;
    CoCreateGuid(&random);
    refused.push_back(random);
  }
  for (const IID& iid : refused) {
    void* got = reinterpret_cast<void*>(1);
    WT_EQ(object->QueryInterface(iid, &got), E_NOINTERFACE, "not offered");
    WT_CHECK(got == nullptr, "refused interface cleared");
  }
  WT_EQ(object->QueryInterface(IID_IDispatch, nullptr), E_POINTER, "QueryInterface(null)");
}

// The other interfaces with null pointers and odd values.
void OtherInterfaces(IUnknown* object) {
  Ref<IOleObject> ole;
  if (WT_OK(object->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(ole.out())), "ole")) {
    WT_OK(ole->SetClientSite(nullptr), "SetClientSite(null)");
    WT_EQ(ole->GetClientSite(nullptr), E_POINTER, "GetClientSite(null)");
    // The verbs run without a site, a message or a parent window, and 1000 and -1000 are arbitrary
    // numbers. Their results are left open.
    ole->DoVerb(OLEIVERB_SHOW, nullptr, nullptr, 0, nullptr, nullptr);
    ole->DoVerb(1000, nullptr, nullptr, 0, nullptr, nullptr);
    ole->DoVerb(-1000, nullptr, nullptr, 0, nullptr, nullptr);
    WT_EQ(ole->GetExtent(DVASPECT_CONTENT, nullptr), E_POINTER, "GetExtent(null)");
    WT_CHECK(FAILED(ole->SetExtent(DVASPECT_CONTENT, nullptr)), "SetExtent(null)");
    // One extreme is positive and the other negative, so arithmetic on the size can overflow
    // either way.
    SIZEL huge{0x7FFFFFFF, -0x7FFFFFFF};
    ole->SetExtent(DVASPECT_CONTENT, &huge);
    WT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, nullptr), E_POINTER, "GetMiscStatus(null)");
    WT_EQ(ole->GetUserClassID(nullptr), E_POINTER, "GetUserClassID(null)");
    WT_EQ(ole->GetUserType(USERCLASSTYPE_FULL, nullptr), E_POINTER, "GetUserType(null)");
    WT_EQ(ole->EnumVerbs(nullptr), E_POINTER, "EnumVerbs(null)");
    WT_EQ(ole->Advise(nullptr, nullptr), E_POINTER, "Advise(null)");
    // No advise call succeeded before, so this cookie was never handed out.
    ole->Unadvise(12345);
    IEnumSTATDATA* stat = reinterpret_cast<IEnumSTATDATA*>(1);
    ole->EnumAdvise(&stat);
    // Three outcomes are possible: cleared, left at the marker, or a real enumerator. Only the
    // last may be released, as the marker 1 is not an object.
    if (stat != nullptr && stat != reinterpret_cast<IEnumSTATDATA*>(1)) stat->Release();
    IMoniker* moniker = reinterpret_cast<IMoniker*>(1);
    ole->GetMoniker(0, 0, &moniker);
    WT_CHECK(moniker == nullptr, "GetMoniker cleared its out-parameter");
    ole->Close(OLECLOSE_SAVEIFDIRTY);
  }
  Ref<IOleControl> control;
  if (WT_OK(object->QueryInterface(IID_IOleControl, reinterpret_cast<void**>(control.out())),
            "ctl")) {
    WT_EQ(control->GetControlInfo(nullptr), E_POINTER, "GetControlInfo(null)");
    control->OnAmbientPropertyChange(DISPID_UNKNOWN);
    control->OnMnemonic(nullptr);
  }
  Ref<IOleInPlaceObject> inplace;
  if (WT_OK(object->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(inplace.out())),
            "inplace")) {
    WT_EQ(inplace->GetWindow(nullptr), E_POINTER, "GetWindow(null)");
    WT_EQ(inplace->SetObjectRects(nullptr, nullptr), E_POINTER, "SetObjectRects(null)");
    inplace->InPlaceDeactivate();
    inplace->UIDeactivate();
  }
  Ref<IViewObject2> view;
  if (WT_OK(object->QueryInterface(IID_IViewObject2, reinterpret_cast<void**>(view.out())),
            "view")) {
    // There is neither a device context nor a rectangle to draw in, so a failure of any kind is
    // accepted.
    WT_CHECK(FAILED(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, 0)),
             "Draw with no device");
    WT_EQ(view->GetColorSet(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, nullptr), E_POINTER,
          "GetColorSet(null)");
    // A null sink is a valid request here, as it ends a notification; that is why success is
    // expected instead of E_POINTER.
    WT_OK(view->SetAdvise(DVASPECT_CONTENT, 0, nullptr), "SetAdvise(null)");
    // The caller may leave out each of the three results, so asking for none of them is still a
    // success.
    WT_OK(view->GetAdvise(nullptr, nullptr, nullptr), "GetAdvise(null)");
    WT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, nullptr), E_POINTER, "GetExtent(null)");
  }
  Ref<IPersistStreamInit> stream;
  if (WT_OK(object->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(stream.out())),
            "stream")) {
    WT_EQ(stream->Load(nullptr), E_POINTER, "Load(null stream)");
    WT_EQ(stream->Save(nullptr, TRUE), E_POINTER, "Save(null stream)");
    WT_EQ(stream->GetSizeMax(nullptr), E_POINTER, "GetSizeMax(null)");
    WT_EQ(stream->GetClassID(nullptr), E_POINTER, "GetClassID(null)");
    // A stream of garbage.
    Ref<IStream> junk;
    // TRUE hands the memory to the stream, which frees it with its last reference.
    if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, junk.out()))) {
      const std::string bytes(5000, '\xFF');
      junk->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
      LARGE_INTEGER zero{};
      // Writing left the position at the end; without going back, Load would find an empty stream
      // instead of the 5000 bytes.
      junk->Seek(zero, STREAM_SEEK_SET, nullptr);
      stream->Load(junk.get());
    }
    // Whatever Load made of the garbage, the object must still be able to start afresh.
    WT_OK(stream->InitNew(), "InitNew after all that");
  }
  Ref<IPersistPropertyBag> bag;
  if (WT_OK(object->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(bag.out())),
            "bag")) {
    WT_EQ(bag->Load(nullptr, nullptr), E_POINTER, "Load(null bag)");
    WT_EQ(bag->Save(nullptr, TRUE, TRUE), E_POINTER, "Save(null bag)");
  }
  Ref<IProvideClassInfo2> info;
  if (WT_OK(object->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(info.out())),
            "classinfo")) {
    WT_EQ(info->GetClassInfo(nullptr), E_POINTER, "GetClassInfo(null)");
    WT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr), E_POINTER, "GetGUID(null)");
    // Only a valid place for the answer, so that the refusal can be due to the kind 77 alone.
    GUID g;
    WT_EQ(info->GetGUID(77, &g), E_INVALIDARG, "GetGUID(77)");
  }
  Ref<IConnectionPointContainer> points;
  if (WT_OK(object->QueryInterface(IID_IConnectionPointContainer,
                                   reinterpret_cast<void**>(points.out())),
            "points")) {
    WT_EQ(points->EnumConnectionPoints(nullptr), E_POINTER, "EnumConnectionPoints(null)");
    WT_EQ(points->FindConnectionPoint(IID_IPropertyNotifySink, nullptr), E_POINTER,
          "FindConnectionPoint(null)");
    IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(1);
    WT_EQ(points->FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION,
          "FindConnectionPoint(IDispatch)");
    WT_CHECK(none == nullptr, "FindConnectionPoint cleared its out-parameter");
    Ref<IConnectionPoint> notify;
    if (SUCCEEDED(points->FindConnectionPoint(IID_IPropertyNotifySink, notify.out()))) {
      // Starts at 1 so that the check for 0 shows the failed Advise really wrote to it.
      DWORD cookie = 1;
      WT_EQ(notify->Advise(nullptr, &cookie), E_POINTER, "Advise(null sink)");
      WT_EQ(cookie, 0, "Advise cleared the cookie");
      // The connection point is passed as its own sink: a live object, but one that is not an
      // IPropertyNotifySink.
      WT_EQ(notify->Advise(notify.get(), &cookie), CONNECT_E_CANNOTCONNECT,
            "a sink of the wrong kind");
      WT_EQ(notify->Unadvise(999), CONNECT_E_NOCONNECTION, "Unadvise of no connection");
      WT_EQ(notify->EnumConnections(nullptr), E_POINTER, "EnumConnections(null)");
      WT_EQ(notify->GetConnectionInterface(nullptr), E_POINTER, "GetConnectionInterface(null)");
      WT_EQ(notify->GetConnectionPointContainer(nullptr), E_POINTER, "GetConnectionPointContainer");
      Ref<IEnumConnections> connections;
      if (SUCCEEDED(notify->EnumConnections(connections.out()))) {
        WT_EQ(connections->Next(2, nullptr, nullptr), E_POINTER, "Next(null)");
        // Both attempts to connect were refused, so the list is empty and any skip runs past its
        // end.
        WT_EQ(connections->Skip(0xFFFFFFFF), S_FALSE, "Skip past the end");
        WT_EQ(connections->Clone(nullptr), E_POINTER, "Clone(null)");
      }
    }
    Ref<IEnumConnectionPoints> all;
    if (SUCCEEDED(points->EnumConnectionPoints(all.out()))) {
      // Zeroed first, because only two of the three places are expected to be filled and the
      // release loop goes by null.
      IConnectionPoint* got[3] = {};
      ULONG fetched = 0;
      WT_EQ(all->Next(3, got, &fetched), S_FALSE, "two points of three asked");
      WT_EQ(fetched, 2, "two points");
      for (IConnectionPoint* p : got) {
        if (p != nullptr) p->Release();
      }
      // COM allows the count to be left out only when a single item is asked for, since otherwise
      // the caller could not tell how many it received.
      WT_EQ(all->Next(2, got, nullptr), E_POINTER, "Next(2) without a count");
    }
  }
  Ref<ISupportErrorInfo> errors;
  if (WT_OK(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(errors.out())),
            "errors")) {
    WT_EQ(errors->InterfaceSupportsErrorInfo(IID_NULL), S_FALSE, "no error info for IID_NULL");
  }
}

// Creates one object and runs the groups on it in turn, so each group meets the state the earlier
// ones left. The Ref locals let go of the object and its factory on return, which the unload check
// depends on.
void HostileClass(GetClassObjectFn get_class_object, Edition edition, const ClassInfo& cls) {
  std::printf("  %s\n", cls.name);
  Ref<IClassFactory> factory;
  if (!WT_OK(get_class_object(ToGUID(cls.clsid), IID_IClassFactory,
                              reinterpret_cast<void**>(factory.out())),
             std::string(cls.name) + " factory"))
    return;
  Ref<IUnknown> object;
  if (!WT_OK(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(object.out())),
             std::string(cls.name) + " object"))
    return;
  Ref<IDispatch> dispatch;
  if (!WT_OK(object.Query(IID_IDispatch, dispatch), "IDispatch")) return;
  // The member table depends on the edition as well as the class, so the tests use the names, ids
  // and parameters that belong to this library.
  const members::Interface& itf = members::InterfaceOf(edition, cls.cls);
  // Has to come first: the groups that follow call real commands, and the port they use must be
  // one where nothing answers.
  PortNowhere(dispatch.get(), itf);
  UntouchedVariables(dispatch.get(), itf);
  ByReferenceChains(dispatch.get(), itf);
  OddParams(dispatch.get(), itf);
  OddNames(dispatch.get());
  NullPointersThroughTheTable(dispatch.get(), itf);
  Interfaces(object.get());
  OtherInterfaces(object.get());
  // Comes last because it puts odd values into every property that will take them, which could
  // upset the exact results the other groups expect.
  InvokeEveryMember(dispatch.get(), itf);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: hostile_client PATH.OCX DAVEZAD|TRUVOFISCAL\n");
    return 2;
  }
  const Library* library = wine_test::LibraryNamed(argv[2]);
  if (library == nullptr) return 2;
  wine_test::WithLibraryFile(argv[1], [&](const wine_test::Exports& dll) {
    const DWORD started = GetTickCount();
    HostileClass(dll.get_class_object, library->edition, library->kr40);
    HostileClass(dll.get_class_object, library->edition, library->vs90);
    // Both tick counts are unsigned, so the difference stays right even if the counter wraps round
    // once in between.
    std::printf("  %ld calls of Invoke in %lu ms\n", g_calls,
                static_cast<unsigned long>(GetTickCount() - started));
  });
  return fiscal::wine_test::Finish(argv[2]);
}
