#include "packaging/object/connection.h"

#include <algorithm>
#include <new>

namespace fiscal::packaging {

namespace {

// What an enumerator holds of an item, with its reference.
struct PointItem {
  using Item = IConnectionPoint*;
  static void Copy(Item& to, const Item& from) {
    to = from;
    if (to != nullptr) to->AddRef();
  }
  static void Drop(Item& item) {
    if (item != nullptr) item->Release();
  }
};

struct ConnectionItem {
  using Item = CONNECTDATA;
  static void Copy(Item& to, const Item& from) {
    to = from;
    if (to.pUnk != nullptr) to.pUnk->AddRef();
  }
  static void Drop(Item& item) {
    if (item.pUnk != nullptr) item.pUnk->Release();
  }
};

// IEnumConnectionPoints or IEnumConnections over a snapshot of items. `owner` (when
// given) is kept alive as long as the enumerator.
template <class Enum, class Traits>
class Enumerator final : public Enum {
 public:
  using Item = typename Traits::Item;

  Enumerator(const IID& iid, IUnknown* owner, const std::vector<Item>& items, std::size_t pos)
      : iid_(iid), owner_(owner), pos_(pos) {
    if (owner_ != nullptr) owner_->AddRef();
    items_.reserve(items.size());
    for (const Item& item : items) {
      Item copy;
      Traits::Copy(copy, item);
      items_.push_back(copy);
    }
  }
  ~Enumerator() {
    for (Item& item : items_) Traits::Drop(item);
    if (owner_ != nullptr) owner_->Release();
  }
  Enumerator(const Enumerator&) = delete;
  Enumerator& operator=(const Enumerator&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Enum*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
  }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  STDMETHODIMP Next(ULONG count, Item* items, ULONG* fetched) override {
    if (items == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
    ULONG n = 0;
    while (n < count && pos_ < items_.size()) Traits::Copy(items[n++], items_[pos_++]);
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    const std::size_t left = items_.size() - pos_;
    pos_ += std::min<std::size_t>(left, count);
    return count <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    pos_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(Enum** out) override {
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) Enumerator(iid_, owner_, items_, pos_);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  LONG refs_ = 1;
  IID iid_;
  IUnknown* owner_;
  std::vector<Item> items_;
  std::size_t pos_;
};

}  // namespace

ConnectionPoint::ConnectionPoint(IConnectionPointContainer& container, const IID& iid,
                                 bool accept_dispatch)
    : container_(container), iid_(iid), accept_dispatch_(accept_dispatch) {}

ConnectionPoint::~ConnectionPoint() {
  DisconnectAll();
}

STDMETHODIMP ConnectionPoint::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ConnectionPoint::AddRef() {
  return container_.AddRef();
}
STDMETHODIMP_(ULONG) ConnectionPoint::Release() {
  return container_.Release();
}

STDMETHODIMP ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (out == nullptr) return E_POINTER;
  *out = &container_;
  container_.AddRef();
  return S_OK;
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (sink == nullptr) return E_POINTER;
  IUnknown* held = nullptr;
  if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&held))) || held == nullptr) {
    held = nullptr;
    if (!accept_dispatch_ ||
        FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&held))) ||
        held == nullptr) {
      return CONNECT_E_CANNOTCONNECT;
    }
  }
  try {
    sinks_.emplace_back(next_cookie_, held);
  } catch (const std::bad_alloc&) {
    held->Release();
    return E_OUTOFMEMORY;
  }
  *cookie = next_cookie_++;
  if (next_cookie_ == 0) next_cookie_ = 1;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD cookie) {
  const auto it = std::find_if(sinks_.begin(), sinks_.end(),
                               [cookie](const auto& s) { return s.first == cookie; });
  if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
  IUnknown* sink = it->second;
  sinks_.erase(it);
  sink->Release();
  return S_OK;
}

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  try {
    std::vector<CONNECTDATA> items;
    for (const auto& s : sinks_) items.push_back(CONNECTDATA{s.second, s.first});
    *out =
        new Enumerator<IEnumConnections, ConnectionItem>(IID_IEnumConnections, nullptr, items, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

std::vector<IUnknown*> ConnectionPoint::Sinks() const {
  std::vector<IUnknown*> sinks;
  sinks.reserve(sinks_.size());
  for (const auto& s : sinks_) {
    s.second->AddRef();
    sinks.push_back(s.second);
  }
  return sinks;
}

void ConnectionPoint::DisconnectAll() {
  std::vector<std::pair<DWORD, IUnknown*>> sinks;
  sinks.swap(sinks_);
  for (auto& s : sinks) s.second->Release();
}

HRESULT MakeConnectionPointEnumerator(IUnknown* owner, const std::vector<IConnectionPoint*>& points,
                                      IEnumConnectionPoints** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  try {
    *out = new Enumerator<IEnumConnectionPoints, PointItem>(IID_IEnumConnectionPoints, owner,
                                                            points, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace fiscal::packaging
