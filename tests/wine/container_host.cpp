// container_host: a container of its own that hosts the controls of one library as a
// form designer and a running form do, with strict, counting fakes of the client site
// (and its ambient properties), the property-notify sink, the event sink and the
// property bag.
//
//   container_host.exe PATH\TO\DAVEZAD.OCX DAVEZAD
//   container_host.exe PATH\TO\TRUVOFISCAL.OCX TRUVOFISCAL
//
// The library is loaded from its file (no registration needed). COM1 must be mapped to
// a simulated printer that answers every command (the driver script starts one).
//
// Checked for both classes: the interfaces a control offers and the one it must not
// (IObjectSafety); misc status; design mode (setters refuse with 387 as an automation
// error, NPuerto is allowed); ambient UserMode re-read on change; property-change
// notices with the right DISPIDs in order; the property-bag key order and values of a
// save and of a load, and a load that fails part-way; the stream round trip; the size
// forced to 480 by 480 twips; in-place activation and the design picture; DISPID
// 0x6003003C (DescuentopF on KR40, Item on VS90 in the newer library); the event
// interface receiving no calls; the standard dispatch errors; calls through the dual
// interface's function table; and that every reference the control took is given back.
#include <windows.h>

#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "control/design_picture.h"
#include "control/edition.h"
#include "packaging/library.h"
#include "packaging/server/win32_guid.h"
#include "tests/wine/check.h"

namespace {

using namespace fiscal;
using namespace fiscal::packaging;
using fiscal::wine_test::Hex;
using fiscal::wine_test::Wide;

// ---------------------------------------------------------------------------------------
// Small helpers

// Text with control characters shown as <hh>, for messages.
std::string Show(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) {
    // Printable ASCII passes as it is; the rest becomes hexadecimal, 0x7F included, since the
    // upper bound is exclusive. L"D\x1C\x7F" comes out as D<1C><7F>, and U+00F1 as <F1>, so two
    // bodies that differ in a separator differ visibly in a failure message.
    if (c >= 0x20 && c < 0x7F) {
      s.push_back(static_cast<char>(c));
    } else {
      char buf[12];
      std::snprintf(buf, sizeof buf, "<%02X>", static_cast<unsigned>(c));
      s += buf;
    }
  }
  return s;
}

std::wstring FromBstr(BSTR b) {
  // A null BSTR is the empty string in Automation, so it maps to one here. The length comes from
  // the BSTR's own prefix rather than from a terminator, which keeps embedded zero characters.
  return b ? std::wstring(b, SysStringLen(b)) : std::wstring();
}

// Owns one VARIANT: the destructor clears it and copies duplicate its string. The suites hand out
// plain VARIANT copies of v, or references to it, for the length of a call; those own nothing, so
// the Var has to outlive the call.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  explicit Var(const std::wstring& text) {
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  static Var I2(SHORT n) {
    Var x;
    x.v.vt = VT_I2;
    x.v.iVal = n;
    return x;
  }
  static Var I4(LONG n) {
    Var x;
    x.v.vt = VT_I4;
    x.v.lVal = n;
    return x;
  }
  static Var Bool(bool b) {
    Var x;
    x.v.vt = VT_BOOL;
    x.v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return x;
  }
  static Var Missing() {
    Var x;
    x.v.vt = VT_ERROR;
    // VT_ERROR with this code is how Automation marks an argument left out in the middle of a
    // list, where it cannot simply be dropped from the end.
    x.v.scode = DISP_E_PARAMNOTFOUND;
    return x;
  }
  Var(const Var& o) {
    // VariantCopy clears its destination first, so v must be a valid empty VARIANT before the
    // copy. Without this line it would try to free whatever the uninitialised memory seems to
    // hold.
    VariantInit(&v);
    VariantCopy(&v, const_cast<VARIANT*>(&o.v));
  }
  Var& operator=(const Var& o) {
    if (this != &o) VariantCopy(&v, const_cast<VARIANT*>(&o.v));
    return *this;
  }
  ~Var() { VariantClear(&v); }

  std::wstring Text() const {
    VARIANT t;
    VariantInit(&t);
    std::wstring out = L"(not text)";
    // The conversion goes into a temporary, so v keeps its type. With flags 0 a Boolean becomes
    // "-1" or "0", not "True" or "False"; the expected texts of the property-bag save depend on
    // that.
    if (SUCCEEDED(VariantChangeType(&t, const_cast<VARIANT*>(&v), 0, VT_BSTR))) {
      out = FromBstr(t.bstrVal);
    }
    VariantClear(&t);
    return out;
  }
};

// A strict fake records every call; calls it does not expect are failures.
struct CallLog {
  std::map<std::string, int> counts;
  std::vector<std::string> unexpected;
  void Hit(const char* name) { ++counts[name]; }
  void Unexpected(const char* name) {
    Hit(name);
    unexpected.push_back(name);
  }
  // Looks a count up without inserting it, so asking about a call that did not happen gives 0 and
  // leaves the map as it was.
  int operator[](const char* name) const {
    const auto it = counts.find(name);
    return it == counts.end() ? 0 : it->second;
  }
  // Starts the counts again for the next step of a suite but keeps the list of unexpected calls,
  // so a failure noted before a reset is still reported at the end.
  void Reset() { counts.clear(); }
};

// The count starts at 1 for the test's own hold and Release does not delete, so a fake can live on
// the stack and still be inspected afterwards. Once the control is gone, refs must be 1 again:
// more means a reference was kept, less means one was released twice.
#define FAKE_IUNKNOWN                       \
  STDMETHODIMP_(ULONG) AddRef() override {  \
    return static_cast<ULONG>(++refs);      \
  }                                         \
  STDMETHODIMP_(ULONG) Release() override { \
    return static_cast<ULONG>(--refs);      \
  }                                         \
  LONG refs = 1; /* owned by the test: never deleted through Release */

// ---------------------------------------------------------------------------------------
// The client site: IOleClientSite, IOleInPlaceSite and the ambient properties.

class FakeSite final : public IOleClientSite, public IOleInPlaceSite, public IDispatch {
 public:
  // This one pair of functions overrides AddRef and Release of all three base interfaces, so
  // references taken through any of them land in the same counter.
  FAKE_IUNKNOWN
  bool user_mode = false;
  HWND window = nullptr;
  // Left, top, right and bottom: 40 - 8 gives a square of 32 by 32 pixels, the size at which
  // CheckHosting also compares the design picture.
  RECT position{8, 8, 40, 40};
  CallLog log;

  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    // Each of the three bases carries an IUnknown of its own. Answering IID_IUnknown through
    // IOleClientSite each time gives the site one identity, as COM requires, and the casts select
    // the function table that belongs to the interface asked for.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite)) {
      *out = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(riid, IID_IOleInPlaceSite) || IsEqualIID(riid, IID_IOleWindow)) {
      *out = static_cast<IOleInPlaceSite*>(this);
    } else if (IsEqualIID(riid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }

  // IOleClientSite
  STDMETHODIMP SaveObject() override {
    log.Unexpected("SaveObject");
    return E_NOTIMPL;
  }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** m) override {
    *m = nullptr;
    // Counted but not held against the control: asking for a moniker or a container is legitimate,
    // and the refusal is an answer it has to cope with. Calls that would be wrong here go through
    // Unexpected instead.
    log.Hit("GetMoniker");
    return E_NOTIMPL;
  }
  STDMETHODIMP GetContainer(IOleContainer** c) override {
    *c = nullptr;
    log.Hit("GetContainer");
    return E_NOINTERFACE;
  }
  STDMETHODIMP ShowObject() override {
    log.Hit("ShowObject");
    return S_OK;
  }
  STDMETHODIMP OnShowWindow(BOOL) override {
    log.Hit("OnShowWindow");
    return S_OK;
  }
  STDMETHODIMP RequestNewObjectLayout() override {
    log.Hit("RequestNewObjectLayout");
    return S_OK;
  }

  // IOleWindow, IOleInPlaceSite
  STDMETHODIMP GetWindow(HWND* w) override {
    log.Hit("GetWindow");
    *w = window;
    return window ? S_OK : E_FAIL;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override {
    log.Unexpected("ContextSensitiveHelp");
    return E_NOTIMPL;
  }
  STDMETHODIMP CanInPlaceActivate() override {
    log.Hit("CanInPlaceActivate");
    return S_OK;
  }
  STDMETHODIMP OnInPlaceActivate() override {
    log.Hit("OnInPlaceActivate");
    return S_OK;
  }
  STDMETHODIMP OnUIActivate() override {
    log.Unexpected("OnUIActivate");  // the controls have no user interface to activate
    return S_OK;
  }
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos,
                                LPRECT clip, LPOLEINPLACEFRAMEINFO) override {
    // The site names no frame or document window, and it gives the same rectangle for position and
    // clipping, so no part of the control is cut off.
    log.Hit("GetWindowContext");
    *frame = nullptr;
    *doc = nullptr;
    *pos = position;
    *clip = position;
    return S_OK;
  }
  STDMETHODIMP Scroll(SIZE) override {
    log.Unexpected("Scroll");
    return E_NOTIMPL;
  }
  STDMETHODIMP OnUIDeactivate(BOOL) override {
    log.Unexpected("OnUIDeactivate");
    return S_OK;
  }
  STDMETHODIMP OnInPlaceDeactivate() override {
    log.Hit("OnInPlaceDeactivate");
    return S_OK;
  }
  STDMETHODIMP DiscardUndoState() override {
    log.Unexpected("DiscardUndoState");
    return S_OK;
  }
  STDMETHODIMP DeactivateAndUndo() override {
    log.Unexpected("DeactivateAndUndo");
    return S_OK;
  }
  STDMETHODIMP OnPosRectChange(LPCRECT) override {
    log.Hit("OnPosRectChange");
    return S_OK;
  }

  // IDispatch: the ambient properties. Only UserMode is known.
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** t) override {
    *t = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    // Ambient properties have fixed DISPIDs, so a control has no reason to look one up by name;
    // doing so counts as a failure.
    log.Unexpected("ambient GetIDsOfNames");
    return E_NOTIMPL;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    // Ambients other than UserMode are answered as unknown and merely counted. The control must
    // carry on with values of its own, as it would in a host that supports few of them.
    if (id != DISPID_AMBIENT_USERMODE) {
      log.Hit("ambient other");
      return DISP_E_MEMBERNOTFOUND;
    }
    log.Hit("ambient UserMode");
    // Only a property read with somewhere to put the value is answered; a write, or a call without
    // a result, gets the same error as an unknown member.
    if ((flags & DISPATCH_PROPERTYGET) == 0 || result == nullptr) return DISP_E_MEMBERNOTFOUND;
    VariantInit(result);
    result->vt = VT_BOOL;
    result->boolVal = user_mode ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
};

// The property-notify sink: the DISPIDs of OnChanged in order.
class NotifySink final : public IPropertyNotifySink {
 public:
  FAKE_IUNKNOWN
  std::vector<DISPID> changed;
  int requests = 0;

  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IPropertyNotifySink))
      return E_NOINTERFACE;
    *out = static_cast<IPropertyNotifySink*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP OnChanged(DISPID id) override {
    // The order of arrival is kept, duplicates included, because CheckHosting and CheckPropertyBag
    // compare the sequence of notices and not just the set of them.
    changed.push_back(id);
    return S_OK;
  }
  STDMETHODIMP OnRequestEdit(DISPID) override {
    ++requests;
    return S_OK;
  }
};

// A sink of the (empty) event interface: any call is a failure.
class EventSink final : public IDispatch {
 public:
  FAKE_IUNKNOWN
  explicit EventSink(const GUID& iid) : iid_(iid) {}
  CallLog log;

  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    // A connection point asks the sink for the event interface's own IID, which differs from class
    // to class and is therefore a constructor argument. Since that interface is reached through
    // IDispatch alone, the same pointer serves for all three IIDs.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) &&
        !IsEqualIID(riid, iid_))
      return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    log.Unexpected("event GetTypeInfoCount");
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** t) override {
    log.Unexpected("event GetTypeInfo");
    *t = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    log.Unexpected("event GetIDsOfNames");
    return E_NOTIMPL;
  }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    log.Unexpected("event Invoke");
    return S_OK;
  }

 private:
  GUID iid_;
};

// A property bag that keeps its values in order and records the keys read and written.
class FakeBag final : public IPropertyBag {
 public:
  FAKE_IUNKNOWN
  std::vector<std::pair<std::wstring, Var>> values;
  std::vector<std::wstring> reads;
  std::vector<std::wstring> writes;

  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IPropertyBag))
      return E_NOINTERFACE;
    *out = static_cast<IPropertyBag*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP Read(LPCOLESTR name, VARIANT* v, IErrorLog*) override {
    // The key is recorded before the lookup, so a key the bag does not hold counts as read too.
    // The load test relies on this: it stores 7 values for KR40 and 8 for VS90, yet expects the
    // complete key list in reads.
    reads.push_back(name);
    const Var* found = Find(name);
    // Tells the control that the bag has no such key; the load must then go on with the property's
    // default instead of failing.
    if (found == nullptr) return E_INVALIDARG;
    // The stored type is returned whatever type the caller asked for in v, so the control has to
    // convert. An EstadoImpresora_14 stored as VT_I4 1, for example, must still load as True.
    // VariantCopy clears v first, so the caller must pass it initialised.
    return VariantCopy(v, const_cast<VARIANT*>(&found->v));
  }
  STDMETHODIMP Write(LPCOLESTR name, VARIANT* v) override {
    writes.push_back(name);
    Var copy;
    VariantCopy(&copy.v, v);
    // A key written again replaces its value in place and keeps its position, while writes grows
    // by one each time. A control that saves a key twice therefore shows up in the number of keys
    // written.
    for (auto& e : values) {
      if (e.first == name) {
        e.second = copy;
        return S_OK;
      }
    }
    values.emplace_back(name, copy);
    return S_OK;
  }
  // The match is exact, case included. The pointer refers into values, so it holds only until the
  // next Set, or Write of a new key.
  const Var* Find(const std::wstring& name) const {
    for (const auto& e : values)
      if (e.first == name) return &e.second;
    return nullptr;
  }
  // Appends without looking for an earlier entry. Find returns the first match, so a second Set of
  // one name would have no effect on reads.
  void Set(const std::wstring& name, const Var& v) { values.emplace_back(name, v); }
};

// ---------------------------------------------------------------------------------------
// The control under test

template <class T>
T* As(IUnknown* unk, REFIID iid) {
  // The pointer returned is borrowed: callers must not release it, and must not use it after the
  // object's last reference is gone. Null means the interface is not offered. T has to be the C++
  // type that belongs to iid, since the cast is not checked.
  T* p = nullptr;
  if (FAILED(unk->QueryInterface(iid, reinterpret_cast<void**>(&p)))) return nullptr;
  p->Release();  // the control's identity reference keeps it alive
  return p;
}

// What one Invoke gives back. Use a new one for each call: the strings in excep are freed in the
// destructor alone, so a second call into the same object would lose the first one's strings.
struct Call {
  HRESULT hr = S_OK;
  Var result;
  EXCEPINFO excep{};
  // Starts at a value that is no argument index, so that an arg_err of 0 after a call proves the
  // control reported the argument at fault.
  UINT arg_err = 0xFFFFFFFF;
  ~Call() {
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
  }
};

// One control under test. unk_ holds the sole counted reference, taken at creation and released in
// the destructor; disp_ and whatever Q returns are borrowed under it. The helpers call through
// IDispatch as a late-bound host does.
class Hosted {
 public:
  Hosted(IClassFactory* factory, const ClassInfo& info) : info_(info) {
    IUnknown* unk = nullptr;
    const HRESULT hr =
        factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk));
    if (FAILED(hr) || unk == nullptr) {
      wine_test::Fail(
          __LINE__, std::string("CreateInstance returned ") + Hex(static_cast<unsigned long>(hr)));
      // The failure is already recorded, so the object is simply left empty. Each suite asks ok()
      // first and returns, since the helpers use disp_ without a test.
      return;
    }
    unk_ = unk;
    disp_ = As<IDispatch>(unk_, IID_IDispatch);
  }
  ~Hosted() {
    if (unk_ != nullptr) unk_->Release();
  }
  Hosted(const Hosted&) = delete;
  Hosted& operator=(const Hosted&) = delete;

  bool ok() const { return unk_ != nullptr && disp_ != nullptr; }
  IUnknown* unk() const { return unk_; }
  template <class T>
  T* Q(REFIID iid) const {
    return As<T>(unk_, iid);
  }

  DISPID Id(const std::string& name) const {
    std::wstring w = Wide(name);
    LPOLESTR names[] = {&w[0]};
    // An unknown name leaves or sets DISPID_UNKNOWN and records no failure here; it surfaces in
    // the Invoke that uses the result.
    DISPID id = DISPID_UNKNOWN;
    disp_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return id;
  }

  // args in their natural order; rgvarg holds them reversed.
  void Invoke(DISPID id, WORD flags, std::vector<VARIANT> args, Call& c) const {
    // Arguments {a, b, c} are passed as {c, b, a}, the order DISPPARAMS requires, so an index in
    // arg_err counts from the last argument. The VARIANTs are plain copies without ownership:
    // destroying the vector frees no string, and the caller's Var still does.
    std::vector<VARIANT> rev(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{rev.empty() ? nullptr : rev.data(), nullptr, static_cast<UINT>(rev.size()),
                      0};
    // Automation wants the new value of a property put passed as an argument named
    // DISPID_PROPERTYPUT. Without the name a control may refuse the call. The positional count
    // stays 1, as the named argument is counted in cArgs too.
    if (flags == DISPATCH_PROPERTYPUT) {
      params.rgdispidNamedArgs = &put;
      params.cNamedArgs = 1;
    }
    c.hr = disp_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &c.result.v, &c.excep,
                         &c.arg_err);
  }
  Var Get(const std::string& name) const {
    Call c;
    Invoke(Id(name), DISPATCH_PROPERTYGET, {}, c);
    // A failed read is recorded and an empty Var comes back, whose Text is "". The comparison that
    // follows then reports a difference and the suite goes on.
    if (c.hr != S_OK)
      wine_test::Fail(__LINE__,
                      "get " + name + " returned " + Hex(static_cast<unsigned long>(c.hr)));
    return c.result;
  }
  std::wstring Text(const std::string& name) const { return Get(name).Text(); }
  HRESULT Put(const std::string& name, const Var& value, Call& c) const {
    Invoke(Id(name), DISPATCH_PROPERTYPUT, {value.v}, c);
    return c.hr;
  }
  HRESULT Put(const std::string& name, const Var& value) const {
    Call c;
    return Put(name, value, c);
  }
  // A method with every argument passed by reference to a variable (VT_BYREF|VT_VARIANT),
  // as a scripting host passes variables.
  HRESULT Method(DISPID id, std::vector<Var>& vars, Call& c) const {
    std::vector<VARIANT> args;
    // Each reference points into an element of vars, so the vector must not grow until the call
    // returns. What the control writes back lands in those same elements, which is how the tests
    // see scaled amounts and prefixed texts.
    for (Var& v : vars) {
      VARIANT ref;
      VariantInit(&ref);
      ref.vt = VT_BYREF | VT_VARIANT;
      ref.pvarVal = &v.v;
      args.push_back(ref);
    }
    // Both flags together are what scripting hosts send when a call's result is used, because they
    // cannot tell a method from a property read; the control has to accept the combination for a
    // method.
    Invoke(id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, c);
    return c.hr;
  }
  // The command body of the last exchange: Salida without STX, sequence byte and ETX.
  std::wstring Body() const {
    const std::wstring s = Text("Salida");
    // The shortest frame is STX, sequence byte and ETX, which gives an empty body. For 02 20 41 1C
    // 42 03 the size is 6, so substr(2, 3) returns 41 1C 42. Anything else comes back with a mark
    // in front, which makes the comparison fail and shows the text.
    if (s.size() < 3 || s[0] != 0x02 || s.back() != 0x03) return L"(not a frame) " + s;
    return s.substr(2, s.size() - 3);
  }

 private:
  const ClassInfo& info_;
  IUnknown* unk_ = nullptr;
  IDispatch* disp_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// What the controls must show, written out from their description.

std::vector<std::string> Run(const char* prefix, std::initializer_list<int> numbers) {
  std::vector<std::string> out;
  // The numbers keep the order given, so Run("Resp_", {2, 1}) yields Resp_2 and then Resp_1. The
  // lists below depend on it, because several of them are deliberately out of numerical order.
  for (int n : numbers) out.push_back(prefix + std::to_string(n));
  return out;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

std::vector<std::string> FiscalFlags() {
  // Sixteen flags, of which 0 to 8 and 11 to 15 ascend and 10 and 9 come last, in that order.
  // Sorting this list would break the checks of saved keys, loaded keys and notices.
  return Run("EstadoFiscal_", {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 10, 9});
}
std::vector<std::string> PrinterFlags() {
  // Sixteen flags again, ascending except that 14 comes before 13.
  return Run("EstadoImpresora_", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 13, 15});
}

// The property-bag keys of a class, in the order of saving and loading.
std::vector<std::string> KeyOrder(ControlClass cls) {
  // KR40 has 10 + 16 + 16 + 5 + 2 = 49 keys, VS90 has 2 + 32 + 15 + 2 = 51. The position of
  // NPuerto matters beyond the order itself: it is next to last for KR40 and first for VS90, which
  // decides how much a load that fails at this key has already stored.
  std::vector<std::string> keys;
  if (cls == ControlClass::KR40) {
    Append(keys, Run("Resp_", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    Append(keys, FiscalFlags());
    Append(keys, PrinterFlags());
    Append(keys, Run("Resp_", {11, 12, 13, 14, 15}));
    keys.push_back("NPuerto");
    keys.push_back("Resp");
  } else {
    keys.push_back("NPuerto");
    keys.push_back("Resp");
    Append(keys, FiscalFlags());
    Append(keys, PrinterFlags());
    Append(keys, Run("Resp_", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 12}));
    keys.push_back("TotalBases");
    keys.push_back("TotalImpuestos");
  }
  return keys;
}

// A few DISPIDs, as the interfaces number them.
struct Ids {
  DISPID resp, resp_5, fiscal_3, npuerto;
};
Ids IdsOf(ControlClass cls) {
  // Literal numbers, not the control's own answers: a notice compared with c.Id() would still
  // match if both were renumbered together, while a notice compared with these would not.
  if (cls == ControlClass::KR40) return {0x68030000, 0x6803002C, 0x68030023, 0x68030001};
  return {0x68030031, 0x6803000C, 0x6803002D, 0x68030032};
}

VARTYPE SavedType(const std::string& key) {
  // rfind with position 0 is a test for a prefix. Keys that match none of the three cases are the
  // Resp texts, saved as strings.
  if (key.rfind("Estado", 0) == 0) return VT_BOOL;
  if (key == "NPuerto") return VT_I2;
  if (key.rfind("Total", 0) == 0) return VT_I4;
  return VT_BSTR;
}

// ---------------------------------------------------------------------------------------
// The suites

struct Setup {
  // The pointers are borrowed from main, which keeps the library and window for the whole run and
  // releases the factory after the last suite of a class.
  const Library* library;
  const ClassInfo* info;
  IClassFactory* factory;
  HWND window;
  bool newer() const { return library->edition == Edition::Newer; }
  std::string name() const {
    return std::string(library->version.internal_name) + "." + info->name;
  }
};

// Interfaces, misc status, class information.
void CheckInterfaces(const Setup& s) {
  Hosted c(s.factory, *s.info);
  if (!c.ok()) return;
  const GUID default_iid = ToGUID(s.info->default_iid);
  const GUID event_iid = ToGUID(s.info->event_iid);
  const IID wanted[] = {IID_IDispatch,          default_iid,
                        IID_IOleObject,         IID_IOleControl,
                        IID_IOleInPlaceObject,  IID_IOleInPlaceActiveObject,
                        IID_IOleWindow,         IID_IViewObject,
                        IID_IViewObject2,       IID_IPersistPropertyBag,
                        IID_IPersistStreamInit, IID_IPersist,
                        IID_IProvideClassInfo,  IID_IProvideClassInfo2,
                        IID_ISupportErrorInfo,  IID_IConnectionPointContainer};
  for (const IID& iid : wanted)
    WT_CHECK(c.Q<IUnknown>(iid) != nullptr, s.name() + " offers an interface");
  WT_CHECK(c.Q<IUnknown>(IID_IObjectSafety) == nullptr,
           s.name() + " claims no safety for scripting");
  // COM identity: asking any interface of an object for IUnknown must give the same pointer. Here
  // the question goes through the dual interface and is compared with the pointer from creation.
  // This reference is a counted one, hence the Release.
  IUnknown* identity = nullptr;
  c.Q<IDispatch>(default_iid)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  WT_CHECK(identity == c.unk(), "one identity");
  if (identity) identity->Release();

  DWORD misc = 0;
  WT_OK(c.Q<IOleObject>(IID_IOleObject)->GetMiscStatus(DVASPECT_CONTENT, &misc), "misc status");
  // The value is the sum of the OLEMISC flags RECOMPOSEONRESIZE 0x1, CANTLINKINSIDE 0x10,
  // INSIDEOUT 0x80, ACTIVATEWHENVISIBLE 0x100, INVISIBLEATRUNTIME 0x400 and SETCLIENTSITEFIRST
  // 0x20000. CheckHosting exercises two of them: the site is set before InitNew, and there is no
  // window at run time.
  WT_EQ(misc, 0x20591, s.name() + " misc status");

  IProvideClassInfo2* pci = c.Q<IProvideClassInfo2>(IID_IProvideClassInfo2);
  GUID source{};
  WT_OK(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), "default source");
  WT_CHECK(IsEqualGUID(source, event_iid), "the default source is the event interface");
  ITypeInfo* coclass = nullptr;
  if (WT_OK(pci->GetClassInfo(&coclass), "class info")) {
    TYPEATTR* attr = nullptr;
    coclass->GetTypeAttr(&attr);
    WT_EQ(attr->typekind, TKIND_COCLASS, "class info is the coclass");
    WT_CHECK(IsEqualGUID(attr->guid, ToGUID(s.info->clsid)), "class info has the class identifier");
    coclass->ReleaseTypeAttr(attr);
    coclass->Release();
  }
  IDispatch* disp = c.Q<IDispatch>(IID_IDispatch);
  UINT count = 0;
  disp->GetTypeInfoCount(&count);
  WT_EQ(count, 1, "type info count");
  ITypeInfo* dual = nullptr;
  if (WT_OK(disp->GetTypeInfo(0, LOCALE_USER_DEFAULT, &dual), "type info")) {
    TYPEATTR* attr = nullptr;
    dual->GetTypeAttr(&attr);
    WT_CHECK(IsEqualGUID(attr->guid, default_iid), "type info of the dual interface");
    dual->ReleaseTypeAttr(attr);
    dual->Release();
  }
  IEnumConnectionPoints* points = nullptr;
  if (WT_OK(c.Q<IConnectionPointContainer>(IID_IConnectionPointContainer)
                ->EnumConnectionPoints(&points),
            "enumerate connection points")) {
    // Room for three although two are expected, so that a surplus connection point makes got 3 and
    // fails the check. The loop accepts the two in either order and releases each one it received.
    IConnectionPoint* p[3] = {};
    ULONG got = 0;
    points->Next(3, p, &got);
    WT_EQ(got, 2, "two connection points");
    bool notify = false, events = false;
    for (ULONG i = 0; i < got; ++i) {
      IID iid{};
      p[i]->GetConnectionInterface(&iid);
      notify = notify || IsEqualIID(iid, IID_IPropertyNotifySink);
      events = events || IsEqualIID(iid, event_iid);
      p[i]->Release();
    }
    WT_CHECK(notify && events, "property notification and events");
    points->Release();
  }
}

// Design mode, run mode, notices, extent, in-place activation, the design picture, and
// the references given back.
void CheckHosting(const Setup& s) {
  const Ids ids = IdsOf(s.info->cls);
  // The site and the sink are declared outside the block that holds the control, so they outlive
  // it and their counts can be read after its destructor has run.
  FakeSite site;
  site.window = s.window;
  NotifySink sink;
  {
    Hosted c(s.factory, *s.info);
    if (!c.ok()) return;
    IOleObject* ole = c.Q<IOleObject>(IID_IOleObject);

    // Design mode.
    site.user_mode = false;
    // The site must already answer UserMode with design mode here, since the control reads it when
    // it receives the site. The site also comes before InitNew, as the misc status asks of a host.
    WT_OK(ole->SetClientSite(&site), "SetClientSite");
    WT_CHECK(site.log["ambient UserMode"] >= 1, "the control reads the ambient UserMode");
    WT_OK(c.Q<IPersistPropertyBag>(IID_IPersistPropertyBag)->InitNew(), "InitNew");
    IConnectionPoint* cp = nullptr;
    DWORD cookie = 0;
    WT_OK(c.Q<IConnectionPointContainer>(IID_IConnectionPointContainer)
              ->FindConnectionPoint(IID_IPropertyNotifySink, &cp),
          "find IPropertyNotifySink");
    if (cp == nullptr) return;
    WT_OK(cp->Advise(&sink, &cookie), "advise the notify sink");

    struct Refused {
      const char* name;
      Var value;
    };
    const Refused refused[] = {{"Resp_3", Var(L"x")},
                               {"Resp", Var(L"x")},
                               {"EstadoFiscal_3", Var::Bool(true)},
                               {"EstadoImpresora_15", Var::Bool(true)}};
    for (const Refused& r : refused) {
      Call call;
      c.Put(r.name, r.value, call);
      // Through Invoke a refusal arrives in two parts: DISP_E_EXCEPTION as the result and the
      // actual error in excep. In 0x800A0183 the low word 0x183 is 387. wCode has to be 0, because
      // a caller expects either wCode or scode to carry the error, not both.
      WT_EQ(call.hr, DISP_E_EXCEPTION, std::string("design mode refuses ") + r.name);
      WT_EQ(call.excep.scode, 0x800A0183, std::string(r.name) + ": error 387");
      WT_EQ(call.excep.wCode, 0, std::string(r.name) + ": wCode");
    }
    if (s.info->cls == ControlClass::VS90) {
      Call call;
      c.Put("TotalBases", Var::I4(5), call);
      WT_EQ(call.excep.scode, 0x800A0183, "design mode refuses TotalBases");
      WT_STREQ(Show(c.Text("TotalBases")), "-1", "TotalBases unchanged");
    }
    WT_STREQ(Show(c.Text("Resp_3")), "", "Resp_3 unchanged");
    WT_EQ(c.Get("EstadoFiscal_3").v.boolVal, VARIANT_FALSE, "EstadoFiscal_3 unchanged");
    // Checked after the whole round of refused writes and before the first permitted one, so a
    // notice sent ahead of the mode test in any of those setters would show here.
    WT_EQ(sink.changed.size(), 0, "a refused setter tells nobody");

    WT_OK(c.Put("NPuerto", Var::I2(2)), "design mode allows NPuerto");
    WT_EQ(sink.changed.size(), 1, "one notice for NPuerto");
    if (!sink.changed.empty()) WT_EQ(sink.changed[0], ids.npuerto, "NPuerto's DISPID");
    WT_STREQ(Show(c.Text("NPuerto")), "2", "NPuerto reads back");

    // In-place activation at design time: the design picture in a window of its own.
    site.log.Reset();
    WT_OK(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, s.window, &site.position),
          "in-place activation in design mode");
    // The log was reset just before the verb, so exactly 1 means this activation told the site
    // once.
    WT_EQ(site.log["OnInPlaceActivate"], 1, "OnInPlaceActivate");
    HWND w = nullptr;
    WT_OK(c.Q<IOleInPlaceObject>(IID_IOleInPlaceObject)->GetWindow(&w), "design window");
    WT_CHECK(w != nullptr && GetParent(w) == s.window, "the design window is a child of the form");
    WT_OK(c.Q<IOleInPlaceObject>(IID_IOleInPlaceObject)->InPlaceDeactivate(), "deactivate");
    WT_EQ(site.log["OnInPlaceDeactivate"], 1, "OnInPlaceDeactivate");
    // w still holds the old handle on purpose: the window must be destroyed by the deactivation,
    // not merely hidden.
    WT_CHECK(w == nullptr || !IsWindow(w), "the design window is gone");

    // The design picture painted into a 32 by 32 bitmap.
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    // The negative height makes the rows run from the top down, so pixel (x, y) is at bits[y * 32
    // + x]. At 32 bits a pixel the rows need no padding; with a positive height the comparison
    // would see the picture upside down.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 32, -32, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bmp);
    const RECTL area{0, 0, 32, 32};
    WT_OK(
        c.Q<IViewObject2>(IID_IViewObject2)
            ->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &area, nullptr, nullptr, 0),
        "Draw");
    // GDI may hold drawing calls back in a batch. They must be finished before the bitmap's memory
    // is read directly, or the loop could compare pixels that are not painted yet.
    GdiFlush();
    const Picture& picture = DesignPicture(s.library->edition, s.info->cls);
    int wrong = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const uint32_t px = static_cast<const uint32_t*>(bits)[y * 32 + x];
        const Rgb& want = picture.at(x, y);
        // A 32-bit BI_RGB pixel is 0x00RRGGBB: 0x00FF8000 gives red FF, green 80, blue 00. The top
        // byte is ignored, as GDI gives it no meaning.
        if (((px >> 16) & 0xFF) != want.r || ((px >> 8) & 0xFF) != want.g || (px & 0xFF) != want.b)
          ++wrong;
      }
    }
    WT_EQ(wrong, 0, "pixels of the drawn design picture that differ");
    // The bitmap has to leave the device context before it is deleted, because GDI does not delete
    // an object that is still selected.
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);

    // The size: always the 480-twip square, 847 HIMETRIC.
    site.log.Reset();
    // Far from the forced size in both directions. The expected figure comes from 480 twips at
    // 1440 to the inch, a third of an inch; 2540 HIMETRIC / 3 = 846.67, rounded to 847.
    SIZEL asked{5000, 3000};
    WT_OK(ole->SetExtent(DVASPECT_CONTENT, &asked), "SetExtent");
    SIZEL got{};
    WT_OK(ole->GetExtent(DVASPECT_CONTENT, &got), "GetExtent");
    WT_EQ(got.cx, 847, "width forced");
    WT_EQ(got.cy, 847, "height forced");
    WT_EQ(site.log["RequestNewObjectLayout"], 1, "the host is asked to lay the control out again");
    SIZEL same{847, 847};
    WT_OK(ole->SetExtent(DVASPECT_CONTENT, &same), "SetExtent 847");
    // The log is not reset between the two calls, so a count that stays at 1 shows that the second
    // SetExtent caused no request.
    WT_EQ(site.log["RequestNewObjectLayout"], 1, "no new layout when the size is kept");
    got = {};
    WT_OK(c.Q<IViewObject2>(IID_IViewObject2)->GetExtent(DVASPECT_CONTENT, -1, nullptr, &got),
          "view extent");
    WT_EQ(got.cx, 847, "view width");
    WT_EQ(got.cy, 847, "view height");

    // Run mode, once the host says its UserMode changed.
    site.user_mode = true;
    // The site's answer changes first and the notice follows, because the control asks for
    // UserMode again when told. The other way round it would read design mode once more, and the
    // writes below would be refused.
    WT_OK(c.Q<IOleControl>(IID_IOleControl)->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE),
          "OnAmbientPropertyChange");
    sink.changed.clear();
    WT_OK(c.Put("Resp_5", Var(L"X")), "run mode: Resp_5");
    WT_OK(c.Put("EstadoFiscal_3", Var::Bool(true)), "run mode: EstadoFiscal_3");
    // Besides testing the notice, this moves the port from 2, set in design mode, to 1, where the
    // simulated printer answers. CutPaper below depends on it.
    WT_OK(c.Put("NPuerto", Var::I2(1)), "run mode: NPuerto");
    WT_OK(c.Put("Resp", Var(L"R")), "run mode: Resp");
    // The same order as the four writes above. Each write must tell exactly once, under the DISPID
    // of its own property.
    const std::vector<DISPID> want = {ids.resp_5, ids.fiscal_3, ids.npuerto, ids.resp};
    WT_EQ(sink.changed.size(), want.size(), "one notice per write");
    for (std::size_t i = 0; i < want.size() && i < sink.changed.size(); ++i)
      WT_EQ(sink.changed[i], want[i], "notice " + std::to_string(i));
    WT_STREQ(Show(c.Text("Resp_5")), "X", "Resp_5 reads back");
    WT_EQ(c.Q<IPersistStreamInit>(IID_IPersistStreamInit)->IsDirty(), S_OK, "dirty after writes");

    // At run time the control is invisible: active, but with no window.
    WT_OK(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, s.window, &site.position),
          "in-place activation at run time");
    WT_CHECK(c.Q<IOleInPlaceObject>(IID_IOleInPlaceObject)->GetWindow(&w) != S_OK,
             "no window at run time");
    c.Q<IOleInPlaceObject>(IID_IOleInPlaceObject)->InPlaceDeactivate();

    // A command: the reply properties are written and each write is told: Resp_1 and
    // Resp_2 first, then Resp and the fifteen fields, the flags, and Resp once more last.
    sink.changed.clear();
    std::vector<Var> none;
    Call cut;
    c.Method(c.Id("CutPaper"), none, cut);
    WT_OK(cut.hr, "CutPaper with the printer");
    // These first 18 notices (3, then Resp_1 to Resp_15) are compared one by one. The flags that
    // follow are covered just by the total being larger, and the closing Resp by the check of the
    // last element.
    std::vector<DISPID> first = {c.Id("Resp_1"), c.Id("Resp_2"), ids.resp};
    for (int n = 1; n <= 15; ++n) first.push_back(c.Id("Resp_" + std::to_string(n)));
    WT_CHECK(sink.changed.size() > first.size(), "every reply property written is told");
    for (std::size_t i = 0; i < first.size() && i < sink.changed.size(); ++i)
      WT_EQ(sink.changed[i], first[i], "notice " + std::to_string(i) + " of a command");
    if (!sink.changed.empty()) WT_EQ(sink.changed.back(), ids.resp, "last notice of a command");

    // The order of taking leave: the sink is disconnected while its connection point is still
    // held, then the control is closed and made to drop the site. After that the block ends and
    // the last reference to the control goes.
    WT_OK(cp->Unadvise(cookie), "unadvise");
    cp->Release();
    WT_OK(ole->Close(OLECLOSE_NOSAVE), "Close");
    WT_OK(ole->SetClientSite(nullptr), "SetClientSite(nullptr)");
  }
  WT_EQ(site.refs, 1, "the control gave back every reference to the site");
  WT_EQ(sink.refs, 1, "the control gave back every reference to the sink");
  for (const std::string& u : site.log.unexpected)
    wine_test::Fail(__LINE__, "unexpected site call " + u);
}

// The property bag: the keys of a save and of a load, in order, with their values.
void CheckPropertyBag(const Setup& s) {
  const std::vector<std::string> keys = KeyOrder(s.info->cls);
  FakeSite site;
  site.user_mode = true;
  {
    Hosted c(s.factory, *s.info);
    if (!c.ok()) return;
    // A site in run mode comes first, since the writes below would be refused in design mode and
    // the save would then hold nothing but defaults.
    c.Q<IOleObject>(IID_IOleObject)->SetClientSite(&site);
    c.Q<IPersistPropertyBag>(IID_IPersistPropertyBag)->InitNew();
    c.Put("Resp_5", Var(L"X"));
    c.Put("EstadoFiscal_3", Var::Bool(true));
    c.Put("NPuerto", Var::I2(2));
    if (s.info->cls == ControlClass::VS90) c.Put("TotalImpuestos", Var::I4(12345));

    FakeBag bag;
    // The first TRUE asks the control to count itself as saved, which the IsDirty check below
    // looks at. The second asks for properties at their default too; without it a control could
    // leave those keys out and the list would be shorter.
    WT_OK(c.Q<IPersistPropertyBag>(IID_IPersistPropertyBag)->Save(&bag, TRUE, TRUE), "save");
    WT_EQ(bag.writes.size(), keys.size(), s.name() + ": keys written");
    for (std::size_t i = 0; i < keys.size() && i < bag.writes.size(); ++i)
      WT_STREQ(wine_test::Narrow(bag.writes[i].c_str()), keys[i], "key " + std::to_string(i + 1));
    for (const std::string& key : keys) {
      const Var* v = bag.Find(Wide(key));
      if (v == nullptr) continue;
      WT_EQ(v->v.vt, SavedType(key), key + " saved type");
      // Expected texts as Var::Text gives them: a Boolean that is False reads "0", and
      // EstadoFiscal_3, set to True, reads "-1". TotalBases was not written, so its "-1" is the
      // default of the control and not a Boolean.
      std::wstring want = SavedType(key) == VT_BSTR ? L"" : L"0";
      if (key == "Resp_5") want = L"X";
      if (key == "EstadoFiscal_3") want = L"-1";
      if (key == "NPuerto") want = L"2";
      if (key == "TotalBases") want = L"-1";
      if (key == "TotalImpuestos") want = L"12345";
      WT_STREQ(Show(v->Text()), Show(want), key + " saved value");
    }
    WT_EQ(c.Q<IPersistStreamInit>(IID_IPersistStreamInit)->IsDirty(), S_FALSE, "clean after save");
    c.Q<IOleObject>(IID_IOleObject)->SetClientSite(nullptr);
  }

  // A load in design mode: every key read in order, each value stored in the property of
  // its own name, each told in that order.
  site.user_mode = false;
  {
    Hosted c(s.factory, *s.info);
    if (!c.ok()) return;
    c.Q<IOleObject>(IID_IOleObject)->SetClientSite(&site);
    NotifySink sink;
    IConnectionPoint* cp = nullptr;
    DWORD cookie = 0;
    c.Q<IConnectionPointContainer>(IID_IConnectionPointContainer)
        ->FindConnectionPoint(IID_IPropertyNotifySink, &cp);
    cp->Advise(&sink, &cookie);

    FakeBag bag;
    // The entries are in another order than the control's keys, and several have another type than
    // the property: Booleans arrive as VT_I4 1, VT_I2 -1 and the text "True". The load must follow
    // its own order and convert each value.
    bag.Set(L"NPuerto", Var::I2(3));
    bag.Set(L"Resp", Var(L"uno"));
    bag.Set(L"Resp_12", Var(L"doce"));
    bag.Set(L"EstadoImpresora_14", Var::I4(1));
    bag.Set(L"EstadoFiscal_0", Var::I2(-1));
    bag.Set(L"EstadoFiscal_9", Var::I2(0));
    bag.Set(L"EstadoFiscal_10", Var(L"True"));
    if (s.info->cls == ControlClass::VS90) bag.Set(L"TotalBases", Var::I2(77));
    // The site is in design mode, where the Resp and Estado setters refuse with 387. The load must
    // store these values all the same, or a form could not be opened in its designer.
    WT_OK(c.Q<IPersistPropertyBag>(IID_IPersistPropertyBag)->Load(&bag, nullptr), "load");
    WT_EQ(bag.reads.size(), keys.size(), s.name() + ": keys read");
    for (std::size_t i = 0; i < keys.size() && i < bag.reads.size(); ++i)
      WT_STREQ(wine_test::Narrow(bag.reads[i].c_str()), keys[i],
               "key read " + std::to_string(i + 1));
    // Keys the bag lacks are told too, so the number of notices is that of the complete key list,
    // 49 or 51, and not that of the few values set above.
    WT_EQ(sink.changed.size(), keys.size(), "one notice per key loaded");
    for (std::size_t i = 0; i < keys.size() && i < sink.changed.size(); ++i)
      WT_EQ(sink.changed[i], c.Id(keys[i]), "notice of " + keys[i]);
    for (const std::string& key : keys) {
      // What a key missing from the bag must load as: empty text, False, or -1 for a number.
      // NPuerto would fall in the last case but is in the bag, so its line below replaces the -1.
      std::wstring want = SavedType(key) == VT_BSTR   ? L""
                          : SavedType(key) == VT_BOOL ? L"False"
                                                      : L"-1";
      if (key == "NPuerto") want = L"3";
      if (key == "Resp") want = L"uno";
      if (key == "Resp_12") want = L"doce";
      if (key == "EstadoImpresora_14" || key == "EstadoFiscal_0" || key == "EstadoFiscal_10")
        want = L"True";
      if (key == "TotalBases") want = L"77";
      Var got = c.Get(key);
      std::wstring text = got.Text();
      // Text() would render a Boolean as "-1" or "0", so it is turned into a word here to match
      // the expected texts of this part.
      if (got.v.vt == VT_BOOL) text = got.v.boolVal ? L"True" : L"False";
      WT_STREQ(Show(text), Show(want), key + " loaded");
    }
    cp->Unadvise(cookie);
    cp->Release();
    c.Q<IOleObject>(IID_IOleObject)->SetClientSite(nullptr);
  }

  // A port number that does not fit in 16 bits ends the load at that key: the keys
  // before it are loaded, the later ones are not.
  {
    Hosted c(s.factory, *s.info);
    if (!c.ok()) return;
    FakeBag bag;
    // 70000 is above 32767, the largest SHORT. The error 0x800A0006 has 6 in its low word, the
    // number of an overflow, and it must come out of Load itself.
    bag.Set(L"NPuerto", Var::I4(70000));
    bag.Set(L"Resp_1", Var(L"a"));
    bag.Set(L"Resp", Var(L"b"));
    const HRESULT hr = c.Q<IPersistPropertyBag>(IID_IPersistPropertyBag)->Load(&bag, nullptr);
    WT_EQ(hr, 0x800A0006, "load of a port number beyond 16 bits fails with overflow");
    const bool kr40 = s.info->cls == ControlClass::KR40;
    // For KR40 Resp_1 is the first key and NPuerto the 48th, so "a" is already stored when the
    // load stops. For VS90 NPuerto is the first key, so nothing has been stored.
    WT_STREQ(Show(c.Text("Resp_1")), kr40 ? "a" : "", "a key before NPuerto is loaded (KR40 only)");
    WT_STREQ(Show(c.Text("Resp")), "", "Resp, after NPuerto, is not loaded");
    WT_STREQ(Show(c.Text("NPuerto")), "1", "the port number stays");
  }
}

// The stream: saved, loaded into a new control, the same values come back; the load
// reads exactly the saved state; a damaged state changes nothing.
void CheckStream(const Setup& s) {
  const std::vector<std::string> keys = KeyOrder(s.info->cls);
  IStream* stream = nullptr;
  if (!WT_OK(CreateStreamOnHGlobal(nullptr, TRUE, &stream), "stream")) return;
  ULARGE_INTEGER size{};
  std::vector<std::wstring> saved;
  {
    Hosted a(s.factory, *s.info);
    if (!a.ok()) return;
    a.Q<IPersistStreamInit>(IID_IPersistStreamInit)->InitNew();
    a.Put("Resp_5", Var(L"X\xF1"));
    a.Put("Resp", Var(L"R"));
    a.Put("EstadoImpresora_13", Var::Bool(true));
    a.Put("NPuerto", Var::I2(4));
    if (s.info->cls == ControlClass::VS90) a.Put("TotalBases", Var::I4(-7));
    // The first control's own readings serve as the expected values, so the test asks for an
    // identical second control and not for particular texts. The non-ASCII U+00F1 in Resp_5 takes
    // part in the round trip as well.
    for (const std::string& k : keys) saved.push_back(a.Text(k));
    WT_OK(a.Q<IPersistStreamInit>(IID_IPersistStreamInit)->GetSizeMax(&size), "GetSizeMax");
    WT_OK(a.Q<IPersistStreamInit>(IID_IPersistStreamInit)->Save(stream, TRUE), "save to stream");
  }
  const char trailer[] = "after";
  ULONG n = 0;
  // Five bytes of somebody else's data behind the state, as in a file where a host stores several
  // objects in a row. A load that read to the end of the stream would stop 5 bytes beyond the size
  // and fail the position check.
  stream->Write(trailer, 5, &n);
  LARGE_INTEGER zero{};
  ULARGE_INTEGER pos{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  {
    Hosted b(s.factory, *s.info);
    if (!b.ok()) return;
    WT_OK(b.Q<IPersistStreamInit>(IID_IPersistStreamInit)->Load(stream), "load from stream");
    // Moving by zero from the current place changes nothing and just reports the position.
    stream->Seek(zero, STREAM_SEEK_CUR, &pos);
    WT_EQ(pos.QuadPart, size.QuadPart, "the load reads exactly the saved state");
    for (std::size_t i = 0; i < keys.size(); ++i)
      WT_STREQ(Show(b.Text(keys[i])), Show(saved[i]), keys[i] + " after the round trip");
  }
  {
    // The first 20 bytes only: not a state that can be loaded.
    IStream* part = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &part);
    std::vector<char> bytes(20);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    stream->Read(bytes.data(), 20, &n);
    part->Write(bytes.data(), 20, &n);
    part->Seek(zero, STREAM_SEEK_SET, nullptr);
    Hosted c(s.factory, *s.info);
    if (c.ok()) {
      // The low word 0x141 is 321. The control must notice the cut before it stores anything, so
      // the port read next is still the initial 1.
      WT_EQ(c.Q<IPersistStreamInit>(IID_IPersistStreamInit)->Load(part), 0x800A0141,
            "a cut state fails with error 321");
      WT_STREQ(Show(c.Text("NPuerto")), "1", "a failed load changes nothing");
    }
    part->Release();
  }
  stream->Release();
}

// DISPID 0x6003003C, the event interface, dispatch errors and the function table.
void CheckCalls(const Setup& s) {
  Hosted c(s.factory, *s.info);
  if (!c.ok()) return;
  const bool kr40 = s.info->cls == ControlClass::KR40;

  if (s.newer()) {
    // 0x6003003C: DescuentopF on KR40, Item on VS90. The body of the command shows which.
    std::vector<Var> vars;
    if (kr40) {
      vars = {Var(L"10")};
    } else {
      vars = {Var(L"Pan"), Var::I2(0), Var(L"2"), Var(L"1.5"), Var(L"12")};
    }
    Call call;
    // Called by number, not by name, as a host compiled against the type library does. The same
    // number leads to different methods in the two classes, which is why the argument list was
    // chosen by class.
    c.Method(0x6003003C, vars, call);
    WT_OK(call.hr, "DISPID 0x6003003C");
    WT_EQ(call.result.v.vt, VT_BOOL, "a Boolean result");
    if (kr40) {
      // "10" goes out with eight implied decimals: 10 x 100000000 = 1000000000. The expected
      // literal is in pieces because a \x escape takes in each hexadecimal digit that follows;
      // \x1C directly before 1000 would be read as one long escape.
      WT_STREQ(Show(c.Body()),
               Show(L"D\x1C\x7F\x1C"
                    L"1000000000\x1C"
                    L"D"),
               "KR40 0x6003003C sends DescuentopF's body");
      WT_STREQ(Show(vars[0].Text()), "1000000000", "Porcentaje written back scaled");
    } else {
      // The amounts are scaled by their own number of decimals: "2" with three gives 2000, "1.5"
      // with two gives 150, "12" with two gives 1200. The final M is what an Item without Tipo
      // sends.
      WT_STREQ(Show(c.Body()),
               Show(L"B\x1CPan\x1C"
                    L"2000\x1C"
                    L"150\x1C"
                    L"1200\x1CM"),
               "VS90 0x6003003C sends Item's body");
      WT_STREQ(Show(vars[2].Text() + L"," + vars[3].Text() + L"," + vars[4].Text()),
               "2000,150,1200", "Cant, Monto, Tasa written back scaled");
      WT_EQ(vars[2].v.vt, VT_BSTR, "a written-back amount is text");
    }
  }

  // AbrirCF with no argument at all and Item with five reach their methods.
  {
    std::vector<Var> none;
    Call call;
    c.Method(c.Id("abrircf"), none, call);
    WT_OK(call.hr, "AbrirCF() (name in another case)");
    // Eight empty fields; the newer VS90 adds a ninth.
    const int fields = !kr40 && s.newer() ? 9 : 8;
    std::wstring body = L"@";
    // Each field is a separator 0x1C and the byte 0x7F for an empty value, so the body is 17
    // characters long with eight fields and 19 with nine.
    for (int i = 0; i < fields; ++i) body += L"\x1C\x7F";
    WT_STREQ(Show(c.Body()), Show(body), "AbrirCF() body");
    std::vector<Var> five = {Var(L"Pan"), Var::I2(0), Var(L"2"), Var(L"1.5"), Var(L"12")};
    Call item;
    c.Method(c.Id("Item"), five, item);
    WT_OK(item.hr, "Item with Tipo left out");
    WT_STREQ(Show(c.Body()),
             Show(L"B\x1CPan\x1C"
                  L"2000\x1C"
                  L"150\x1C"
                  L"1200\x1CM"),
             "Item body");

    // The attribute prefix, byte 0xF1 on the line, comes back into the host's variable as
    // the character of that byte in the ANSI code page: U+00F1 in a Western one.
    std::vector<Var> prefixed = {Var(L"Pan"), Var::I2(1), Var(L"1"), Var(L"1"), Var(L"1")};
    Call bold;
    c.Method(c.Id("Item"), prefixed, bold);
    WT_OK(bold.hr, "Item with efecto 1");
    // The byte 0xF1 becomes U+00F1 only where the ANSI code page says so. On another code page the
    // comparison would fail without any fault of the control, so it is skipped with a message.
    if (GetACP() == 1252) {
      WT_STREQ(Show(prefixed[0].Text()), Show(L"\x00F1Pan"), "Des with its prefix, U+00F1");
      WT_CHECK(c.Body().rfind(L"B\x1C\x00F1Pan\x1C", 0) == 0, "the prefixed Des in Salida");
    } else {
      std::printf("  (ANSI code page %u: the U+00F1 check needs 1252)\n", GetACP());
    }
  }

  // The event interface: connected, it gets no calls.
  {
    GUID event_iid = ToGUID(s.info->event_iid);
    EventSink events(event_iid);
    IConnectionPoint* cp = nullptr;
    DWORD cookie = 0;
    WT_OK(c.Q<IConnectionPointContainer>(IID_IConnectionPointContainer)
              ->FindConnectionPoint(event_iid, &cp),
          "find the event interface");
    if (cp != nullptr) {
      WT_OK(cp->Advise(&events, &cookie), "connect to the events");
      std::vector<Var> none;
      Call call;
      // A command and a property write, both made while the sink is connected, are the occasions
      // on which a control might raise an event.
      c.Method(c.Id("SubTotal"), none, call);
      c.Put("Resp_1", Var(L"e"));
      // The sink is a local object, so the control has to give up its pointer before the block
      // ends; the reference count below confirms that it did.
      WT_OK(cp->Unadvise(cookie), "disconnect");
      cp->Release();
    }
    WT_EQ(events.log.unexpected.size(), 0, "no event reaches the sink");
    WT_EQ(events.refs, 1, "the event sink's references given back");
  }

  // Standard dispatch errors.
  {
    std::wstring bad = L"NoSuchMember";
    LPOLESTR names[] = {&bad[0]};
    // Not DISPID_UNKNOWN, so the second check proves that the failing call wrote the value itself.
    DISPID id = 0;
    IDispatch* d = c.Q<IDispatch>(IID_IDispatch);
    WT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME,
          "unknown name");
    WT_EQ(id, DISPID_UNKNOWN, "unknown name's DISPID");
    Call missing;
    c.Invoke(0x12345, DISPATCH_METHOD, {}, missing);
    WT_EQ(missing.hr, DISP_E_MEMBERNOTFOUND, "unknown DISPID");
    std::vector<Var> three = {Var(L"a"), Var::I2(0), Var(L"1")};
    Call few;
    c.Method(c.Id("Item"), three, few);
    // Too few arguments for the five required ones is an error of the count. It differs from the
    // case further down, where five arrive and one of them is marked as left out.
    WT_EQ(few.hr, DISP_E_BADPARAMCOUNT, "Item with three arguments");
    std::vector<Var> word = {Var(L"abc")};
    Call mismatch;
    c.Method(c.Id("FeedPaper"), word, mismatch);
    WT_EQ(mismatch.hr, DISP_E_TYPEMISMATCH, "FeedPaper(\"abc\")");
    // The index starts at 0xFFFFFFFF in Call, so 0 here was written by the control and names the
    // single argument.
    WT_EQ(mismatch.arg_err, 0, "the argument at fault");
    Call put_method;
    c.Invoke(c.Id("CutPaper"), DISPATCH_PROPERTYPUT, {Var::I2(1).v}, put_method);
    WT_EQ(put_method.hr, DISP_E_MEMBERNOTFOUND, "put on a method");
    std::vector<Var> gap = {Var::Missing(), Var::I2(0), Var(L"1"), Var(L"1"), Var(L"1")};
    Call required;
    // Method passes each argument as a reference to a variable, so the missing mark sits behind a
    // VT_BYREF|VT_VARIANT. The control has to look through the reference to see that Des was not
    // given.
    c.Method(c.Id("Item"), gap, required);
    WT_EQ(required.hr, DISP_E_PARAMNOTOPTIONAL, "a required argument left out");
    Call args_on_get;
    c.Invoke(c.Id("Resp"), DISPATCH_PROPERTYGET, {Var::I2(1).v}, args_on_get);
    WT_EQ(args_on_get.hr, DISP_E_BADPARAMCOUNT, "a property read with an argument");
    DISPPARAMS none{};
    VARIANT r;
    VariantInit(&r);
    // The riid parameter of Invoke is reserved and must be IID_NULL; another value has to be
    // refused even though the member and the flags are right.
    WT_EQ(d->Invoke(c.Id("Resp"), IID_IDispatch, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr,
                    nullptr),
          DISP_E_UNKNOWNINTERFACE, "Invoke with another riid");
  }

  // The function table of the dual interface, found through the type library.
  {
    IDispatch* d = c.Q<IDispatch>(ToGUID(s.info->default_iid));
    ITypeInfo* dispinfo = nullptr;
    ITypeInfo* info = nullptr;
    HREFTYPE ref = 0;
    if (!WT_OK(d->GetTypeInfo(0, 0, &dispinfo), "type info")) return;
    // Index -1 asks the dispatch half of a dual interface for its function-table half. The offsets
    // of the functions are taken from that description, where each accessor has an entry of its
    // own.
    if (!WT_OK(dispinfo->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), "dual's interface") ||
        !WT_OK(dispinfo->GetRefTypeInfo(ref, &info), "dual's interface info")) {
      dispinfo->Release();
      return;
    }
    auto slot = [&](const char* name, INVOKEKIND kind) -> void* {
      TYPEATTR* attr = nullptr;
      info->GetTypeAttr(&attr);
      const WORD count = attr->cFuncs;
      info->ReleaseTypeAttr(attr);
      const DISPID id = c.Id(name);
      for (UINT i = 0; i < count; ++i) {
        FUNCDESC* f = nullptr;
        info->GetFuncDesc(i, &f);
        // The get and the put of a property share one DISPID, so the invocation kind has to match
        // as well; otherwise a put could be called with the signature of a get.
        const bool match = f->memid == id && f->invkind == kind;
        // Copied out before the description is released. It is a byte offset: the first function
        // after the seven of IDispatch is at 28 with 4-byte pointers and at 56 with 8-byte ones,
        // and the division gives slot 7 in both cases.
        const SHORT offset = f->oVft;
        info->ReleaseFuncDesc(f);
        if (match)
          return (*reinterpret_cast<void***>(d))[offset / static_cast<SHORT>(sizeof(void*))];
      }
      wine_test::Fail(__LINE__, std::string("no function ") + name);
      // The failure is recorded and the callers test the pointer, so that one check is left out
      // and the rest still run.
      return nullptr;
    };
    using GetShort = HRESULT(STDMETHODCALLTYPE*)(IDispatch*, SHORT*);
    using PutShort = HRESULT(STDMETHODCALLTYPE*)(IDispatch*, SHORT);
    using GetText = HRESULT(STDMETHODCALLTYPE*)(IDispatch*, BSTR*);
    using PutText = HRESULT(STDMETHODCALLTYPE*)(IDispatch*, BSTR);
    using ItemFn = HRESULT(STDMETHODCALLTYPE*)(IDispatch*, BSTR*, SHORT*, BSTR*, BSTR*, BSTR*,
                                               SHORT*, VARIANT_BOOL*);
    if (auto put = reinterpret_cast<PutShort>(slot("NPuerto", INVOKE_PROPERTYPUT))) {
      WT_OK(put(d, 1), "put_NPuerto through the table");
    }
    if (auto get = reinterpret_cast<GetShort>(slot("NPuerto", INVOKE_PROPERTYGET))) {
      SHORT port = 0;
      WT_OK(get(d, &port), "get_NPuerto through the table");
      WT_EQ(port, 1, "NPuerto through the table");
    }
    // No client site has been set on this control so far, yet the write is expected to succeed:
    // without a host to ask, the control must behave as in run mode.
    if (auto put = reinterpret_cast<PutText>(slot("Resp_2", INVOKE_PROPERTYPUT))) {
      BSTR value = SysAllocString(L"dos");
      WT_OK(put(d, value), "put_Resp_2 through the table");
      // A BSTR passed in stays the caller's, so it is freed here after the put. In the get below
      // it is the other way round: the control allocates the string and the caller frees it.
      SysFreeString(value);
    }
    if (auto get = reinterpret_cast<GetText>(slot("Resp_2", INVOKE_PROPERTYGET))) {
      BSTR value = nullptr;
      WT_OK(get(d, &value), "get_Resp_2 through the table");
      WT_STREQ(Show(FromBstr(value)), "dos", "Resp_2 through the table");
      SysFreeString(value);
    }
    if (auto item = reinterpret_cast<ItemFn>(slot("Item", INVOKE_FUNC))) {
      // Item takes pointers to the strings and replaces the amounts, so each has to be a real BSTR
      // that the control may free or reallocate. The clean-up after the call frees whatever the
      // variables hold by then, not the original pointers.
      BSTR des = SysAllocString(L"Pan");
      BSTR cant = SysAllocString(L"2");
      BSTR monto = SysAllocString(L"1.5");
      BSTR tasa = SysAllocString(L"12");
      SHORT efecto = 0;
      // Tipo given as 1 ends the body in a lower-case m, where the calls that leave it out end in
      // M.
      SHORT tipo = 1;
      VARIANT_BOOL result = VARIANT_FALSE;
      WT_OK(item(d, &des, &efecto, &cant, &monto, &tasa, &tipo, &result), "Item through the table");
      WT_EQ(result, VARIANT_TRUE, "Item's result through the table");
      WT_STREQ(Show(FromBstr(cant) + L"," + FromBstr(monto) + L"," + FromBstr(tasa)),
               "2000,150,1200", "amounts written back through the table");
      WT_STREQ(Show(c.Body()),
               Show(L"B\x1CPan\x1C"
                    L"2000\x1C"
                    L"150\x1C"
                    L"1200\x1Cm"),
               "Item with Tipo 1 through the table");
      for (BSTR b : {des, cant, monto, tasa}) SysFreeString(b);
    }
    // A refused setter through the table: the error's HRESULT and IErrorInfo.
    FakeSite site;
    site.user_mode = false;
    c.Q<IOleObject>(IID_IOleObject)->SetClientSite(&site);
    if (auto put = reinterpret_cast<PutText>(slot("Resp", INVOKE_PROPERTYPUT))) {
      BSTR value = SysAllocString(L"x");
      // Called through the table there is no EXCEPINFO, so the error number comes back as the
      // HRESULT itself and the details go through the thread's error object. The same refusal
      // through Invoke returned DISP_E_EXCEPTION.
      WT_EQ(put(d, value), 0x800A0183, "design mode through the table");
      SysFreeString(value);
      WT_EQ(c.Q<ISupportErrorInfo>(IID_ISupportErrorInfo)
                ->InterfaceSupportsErrorInfo(ToGUID(s.info->default_iid)),
            S_OK, "error info supported");
      // GetErrorInfo takes the error object off the thread, so it follows the refused call with no
      // other failing call in between, after the control has confirmed that it supplies error
      // information for this interface.
      IErrorInfo* error = nullptr;
      if (WT_OK(GetErrorInfo(0, &error), "GetErrorInfo") && error != nullptr) {
        BSTR text = nullptr;
        error->GetSource(&text);
        WT_STREQ(Show(FromBstr(text)), s.info->prog_id, "error source");
        SysFreeString(text);
        error->Release();
      }
    }
    // The control outlives this block and the site does not. Without this line the control would
    // later release a pointer to a site that no longer exists.
    c.Q<IOleObject>(IID_IOleObject)->SetClientSite(nullptr);
    info->Release();
    dispinfo->Release();
  }
}

// With the user's decimal separator set to "," (and "." grouping) before the library is
// loaded: numbers the control reads follow the user's locale, so "2,4" in the property
// bag is the port number 2 (2.4 rounded), not 24.
void CheckNumberFormat(const Setup& s) {
  Hosted c(s.factory, *s.info);
  if (!c.ok()) return;
  FakeBag bag;
  bag.Set(L"NPuerto", Var(L"2,4"));
  WT_OK(c.Q<IPersistPropertyBag>(IID_IPersistPropertyBag)->Load(&bag, nullptr), "load");
  WT_STREQ(Show(c.Text("NPuerto")), "2", "\"2,4\" read with the user's decimal comma");
}

}  // namespace

int main(int argc, char** argv) {
  // A fourth argument is accepted only if it is exactly this word. The separators themselves have
  // to be set by whoever starts the program; nothing here changes the locale.
  const bool decimal_comma = argc == 4 && std::strcmp(argv[3], "decimal-comma") == 0;
  if (argc != 3 && !decimal_comma) {
    std::printf(
        "usage: container_host PATH\\TO\\LIBRARY.OCX DAVEZAD|TRUVOFISCAL [decimal-comma]\n");
    return 2;
  }
  const Library* library = wine_test::LibraryNamed(argv[2]);
  if (library == nullptr) return 2;
  // OleInitialize, not just CoInitialize: it puts the thread in a single-threaded apartment and
  // prepares the OLE services that embedding and in-place activation belong to. It must come
  // before the library creates an object.
  OleInitialize(nullptr);
  const std::wstring path = Wide(argv[1]);
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    std::printf("cannot load %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  const wine_test::Exports dll = wine_test::ExportsOf(module);
  if (!dll) {
    std::printf("%s lacks its exports\n", argv[1]);
    return 1;
  }
  // Created without WS_VISIBLE, so the form does not appear on screen; it serves as the parent of
  // the design windows. The predefined STATIC class saves registering one.
  HWND form = CreateWindowExW(0, L"STATIC", L"form", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  WT_CHECK(form != nullptr, "the host's form window");

  for (const ClassInfo* info : {&library->kr40, &library->vs90}) {
    IClassFactory* factory = nullptr;
    const GUID clsid = ToGUID(info->clsid);
    if (!WT_OK(dll.get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
               "DllGetClassObject"))
      continue;
    const Setup setup{library, info, factory, form};
    std::printf("%s\n", setup.name().c_str());
    // The number test replaces the other suites for this run, and the factory is released here
    // because the loop's normal end is skipped.
    if (decimal_comma) {
      CheckNumberFormat(setup);
      factory->Release();
      continue;
    }
    const std::pair<const char*, void (*)(const Setup&)> suites[] = {
        {"interfaces", &CheckInterfaces},
        {"hosting", &CheckHosting},
        {"property bag", &CheckPropertyBag},
        {"stream", &CheckStream},
        {"calls", &CheckCalls}};
    for (const auto& suite : suites) {
      // WT checks count failures for the whole program, so the count before a suite is kept and
      // compared: from 2 to 2 prints ok, from 2 to 3 prints FAILED, whatever earlier suites did.
      const int before = wine_test::Failures();
      suite.second(setup);
      std::printf("  %-13s %s\n", suite.first, wine_test::Failures() == before ? "ok" : "FAILED");
    }
    factory->Release();
  }
  if (form != nullptr) DestroyWindow(form);
  // Both factories and the controls of the suites have been released by now, so the library must
  // report that it can go. A reference left behind anywhere above would show here as another
  // result. The question is asked before OLE is shut down.
  WT_EQ(dll.can_unload_now(), S_OK, "DllCanUnloadNow once every object is gone");
  OleUninitialize();
  return wine_test::Finish("container_host");
}
