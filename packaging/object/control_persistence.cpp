// A control object's persistence: the host's property bag and stream as the core's
// persistence sees them (IPersistPropertyBag, IPersistStreamInit, IPersistStream).
#include <optional>
#include <string>

#include "control/persistence.h"
#include "packaging/object/ansi_text.h"
#include "packaging/object/control_object.h"
#include "packaging/object/variant_value.h"

namespace fiscal::packaging {

namespace {

// A failure of the host's property bag or stream, carried through the core to the
// method that returns it.
class HostFailure : public AutomationError {
 public:
  explicit HostFailure(HRESULT hr)
      : AutomationError(static_cast<int32_t>(hr), "", "the host's storage failed"), hr_(hr) {}
  HRESULT hr() const { return hr_; }

 private:
  HRESULT hr_;
};

// Runs `body`; a failure of the host's storage inside it gives the host's HRESULT.
template <class Body>
HRESULT WithHostStorage(Body&& body) {
  try {
    return body();
  } catch (const HostFailure& failure) {
    return failure.hr();
  }
}

// The host's IPropertyBag as the core's PropertyBag. A key the bag does not hold
// (E_INVALIDARG, or an empty value) is an absent key.
class BagAdapter final : public PropertyBag {
 public:
  BagAdapter(IPropertyBag& bag, IErrorLog* log) : bag_(bag), log_(log) {}

  std::optional<Value> Read(const char* key) override {
    const std::wstring name = WideFromText(key);
    OwnedVariant value;
    const HRESULT hr = bag_.Read(name.c_str(), value.out(), log_);
    if (hr == E_INVALIDARG) return std::nullopt;
    if (FAILED(hr)) throw HostFailure(hr);
    return ValueFromBagVariant(*value);
  }

  void Write(const char* key, const Value& value, const Value& /*default_value*/) override {
    // Every key is written, so that a bag that cannot know the defaults loses nothing.
    const std::wstring name = WideFromText(key);
    OwnedVariant v;
    BagVariantFromValue(value, v.out());
    const HRESULT hr = bag_.Write(name.c_str(), v.get());
    if (FAILED(hr)) throw HostFailure(hr);
  }

 private:
  IPropertyBag& bag_;
  IErrorLog* log_;
};

// Reads exactly `size` bytes, in pieces, so that a damaged length costs no more memory
// than the stream really holds. S_FALSE when the stream ends first.
HRESULT ReadExactly(IStream& stream, std::size_t size, std::string& out) {
  constexpr std::size_t kPiece = 64 * 1024;
  while (size > 0) {
    const std::size_t want = size < kPiece ? size : kPiece;
    const std::size_t at = out.size();
    out.resize(at + want);
    ULONG got = 0;
    const HRESULT hr = stream.Read(&out[at], static_cast<ULONG>(want), &got);
    if (FAILED(hr)) return hr;
    if (got > want) return E_UNEXPECTED;  // a stream that claims more than it was asked for
    out.resize(at + got);
    if (got == 0) return S_FALSE;
    size -= got;
  }
  return S_OK;
}

}  // namespace

STDMETHODIMP ControlObject::GetClassID(CLSID* clsid) noexcept {
  if (clsid == nullptr) return E_POINTER;
  return Guard([&]() -> HRESULT {
    *clsid = clsid_;
    return S_OK;
  });
}

STDMETHODIMP ControlObject::InitNew() noexcept {
  return Guard([&]() -> HRESULT {
    InitProperties(*control_);
    dirty_ = false;
    return S_OK;
  });
}

STDMETHODIMP ControlObject::Load(IPropertyBag* bag, IErrorLog* log) noexcept {
  if (bag == nullptr) return E_POINTER;
  return Guard([&]() -> HRESULT {
    const Ref<IUnknown> keep(Identity());  // the host's bag may release the control
    return WithHostStorage([&]() -> HRESULT {
      BagAdapter adapter(*bag, log);
      ReadProperties(*control_, adapter);
      dirty_ = false;
      return S_OK;
    });
  });
}

STDMETHODIMP ControlObject::Save(IPropertyBag* bag, BOOL clear_dirty, BOOL /*save_all*/) noexcept {
  if (bag == nullptr) return E_POINTER;
  return Guard([&]() -> HRESULT {
    return WithHostStorage([&]() -> HRESULT {
      BagAdapter adapter(*bag, nullptr);
      WriteProperties(*control_, adapter);
      if (clear_dirty) dirty_ = false;
      return S_OK;
    });
  });
}

STDMETHODIMP ControlObject::IsDirty() noexcept {
  return dirty_ ? S_OK : S_FALSE;
}

STDMETHODIMP ControlObject::Load(LPSTREAM stream) noexcept {
  if (stream == nullptr) return E_POINTER;
  return Guard([&]() -> HRESULT {
    const Ref<IUnknown> keep(Identity());
    std::string bytes;
    HRESULT hr = ReadExactly(*stream, kStreamHeaderSize, bytes);
    // A stream that ends early is a state that cannot be loaded, as the core reports.
    const std::size_t body =
        hr == S_OK ? StreamBodySize(class_info_.cls, bytes) : static_cast<std::size_t>(0);
    if (hr == S_OK) hr = ReadExactly(*stream, body, bytes);
    if (FAILED(hr)) return hr;
    LoadFromStream(*control_, bytes);  // a short state fails here as invalid
    dirty_ = false;
    return S_OK;
  });
}

STDMETHODIMP ControlObject::Save(LPSTREAM stream, BOOL clear_dirty) noexcept {
  if (stream == nullptr) return E_POINTER;
  return Guard([&]() -> HRESULT {
    const std::string bytes = SaveToStream(*control_);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const std::size_t left = bytes.size() - done;
      ULONG written = 0;
      const HRESULT hr = stream->Write(bytes.data() + done, static_cast<ULONG>(left), &written);
      if (FAILED(hr)) return hr;
      if (written == 0 || written > left) return STG_E_MEDIUMFULL;
      done += written;
    }
    if (clear_dirty) dirty_ = false;
    return S_OK;
  });
}

STDMETHODIMP ControlObject::GetSizeMax(ULARGE_INTEGER* size) noexcept {
  if (size == nullptr) return E_POINTER;
  return Guard([&]() -> HRESULT {
    size->QuadPart = SaveToStream(*control_).size();
    return S_OK;
  });
}

}  // namespace fiscal::packaging
