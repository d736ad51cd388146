/*
 * Keeps the sinks connected to a control object and hands out COM enumerators over points and
 * connections. A sink given to Advise is queried for the point's interface and stored under a
 * cookie, by which Unadvise finds it again; Sinks gives a notifier its own copy of the list. A
 * point has no reference count: AddRef and Release go to its container, which must therefore
 * outlive it. Both enumerations use one template that copies its items when made, so later
 * connects and disconnects do not show in an enumerator already handed out.
 */
#include "packaging/object/connection.h"

#include <algorithm>
#include <memory>
#include <new>

#include "packaging/object/boundary.h"
#include "packaging/server/module.h"

namespace fiscal::packaging {

namespace {

// What an enumerator holds of an item, with its reference.
struct PointItem {
  using Item = IConnectionPoint*;
  static void Copy(Item& to, const Item& from) noexcept {
    to = from;
    if (to != nullptr) to->AddRef();
  }
  static void Drop(Item& item) noexcept {
    if (item != nullptr) item->Release();
  }
};

// Only pUnk is counted in a CONNECTDATA; the cookie travels along as a plain number.
struct ConnectionItem {
  using Item = CONNECTDATA;
  static void Copy(Item& to, const Item& from) noexcept {
    to = from;
    if (to.pUnk != nullptr) to.pUnk->AddRef();
  }
  static void Drop(Item& item) noexcept {
    if (item.pUnk != nullptr) item.pUnk->Release();
  }
};

// IEnumConnectionPoints or IEnumConnections over a snapshot of items. `owner` (when
// given) is kept alive as long as the enumerator, and so is the library.
template <class Enum, class Traits>
class Enumerator final : public Enum {
 public:
  using Item = typename Traits::Item;

  // A new enumerator with one reference, in `*out`. Throws std::bad_alloc, leaving
  // nothing held.
  static void Create(const IID& iid, IUnknown* owner, const Item* first, const Item* last,
                     std::size_t pos, Enum** out) {
    // The unique_ptr destroys the new enumerator if reserve throws. Reserving must come before the
    // loop: the destructor drops only what is in items_, so a push_back that threw after Copy
    // would lose that reference.
    auto made = std::make_unique<Enumerator>(iid, owner, pos);
    made->items_.reserve(static_cast<std::size_t>(last - first));
    for (const Item* item = first; item != last; ++item) {
      Item copy;
      Traits::Copy(copy, *item);
      made->items_.push_back(copy);  // reserved: does not throw
    }
    *out = made.release();
  }

  Enumerator(const IID& iid, IUnknown* owner, std::size_t pos) noexcept
      : iid_(iid), owner_(owner), pos_(pos) {}
  // The body runs before the members go, so owner_ still holds the container while the items are
  // dropped. Connection points need that, as their Release is the container's Release.
  ~Enumerator() {
    for (Item& item : items_) Traits::Drop(item);
  }
  Enumerator(const Enumerator&) = delete;
  Enumerator& operator=(const Enumerator&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** out) noexcept override {
    if (out == nullptr) return E_POINTER;
    return Guarded(
        [&]() -> HRESULT {
          if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, iid_)) return E_NOINTERFACE;
          *out = static_cast<Enum*>(this);
          AddRef();
          return S_OK;
        },
        out);
  }
  STDMETHODIMP_(ULONG) AddRef() noexcept override {
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
  }
  STDMETHODIMP_(ULONG) Release() noexcept override {
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  STDMETHODIMP Next(ULONG count, Item* items, ULONG* fetched) noexcept override {
    // A null `fetched` is allowed only for a single item, where S_OK or S_FALSE already tells
    // whether it came.
    if (items == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
    return Guarded(
        [&]() -> HRESULT {
          // With two items and pos_ at 1, Next(3) copies one item, reports 1, leaves pos_ at 2 and
          // returns S_FALSE. Each copied item carries a reference that the caller must release.
          ULONG n = 0;
          while (n < count && pos_ < items_.size()) Traits::Copy(items[n++], items_[pos_++]);
          if (fetched != nullptr) *fetched = n;
          return n == count ? S_OK : S_FALSE;
        },
        fetched);
  }
  STDMETHODIMP Skip(ULONG count) noexcept override {
    return Guarded([&]() -> HRESULT {
      // pos_ never passes items_.size(), so the subtraction cannot wrap. With two items and pos_
      // at 1, Skip(5) finds one left, moves pos_ to 2 and returns S_FALSE.
      const std::size_t left = items_.size() - pos_;
      pos_ += std::min<std::size_t>(left, count);
      return count <= left ? S_OK : S_FALSE;
    });
  }
  STDMETHODIMP Reset() noexcept override {
    return Guarded([&]() -> HRESULT {
      pos_ = 0;
      return S_OK;
    });
  }
  STDMETHODIMP Clone(Enum** out) noexcept override {
    if (out == nullptr) return E_POINTER;
    return Guarded(
        [&]() -> HRESULT {
          // The clone copies this snapshot, not the live list, takes its own references and starts
          // at the current position rather than at the first item.
          Create(iid_, owner_.get(), items_.data(), items_.data() + items_.size(), pos_, out);
          return S_OK;
        },
        out);
  }

 private:
  ModuleReference module_;  // first: goes last
  LONG refs_ = 1;
  IID iid_;
  Ref<IUnknown> owner_;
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

STDMETHODIMP ConnectionPoint::QueryInterface(REFIID riid, void** out) noexcept {
  if (out == nullptr) return E_POINTER;
  return Guarded(
      [&]() -> HRESULT {
        // A point answers with its own identity and does not offer the container's interfaces; a
        // client gets to those through GetConnectionPointContainer.
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionPoint)) {
          return E_NOINTERFACE;
        }
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
      },
      out);
}

STDMETHODIMP_(ULONG) ConnectionPoint::AddRef() noexcept {
  return container_.AddRef();
}
STDMETHODIMP_(ULONG) ConnectionPoint::Release() noexcept {
  return container_.Release();
}

STDMETHODIMP ConnectionPoint::GetConnectionInterface(IID* iid) noexcept {
  if (iid == nullptr) return E_POINTER;
  return Guarded([&]() -> HRESULT {
    *iid = iid_;
    return S_OK;
  });
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(
    IConnectionPointContainer** out) noexcept {
  if (out == nullptr) return E_POINTER;
  return Guarded(
      [&]() -> HRESULT { return Ref<IConnectionPointContainer>(&container_).CopyTo(out); }, out);
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) noexcept {
  if (cookie == nullptr) return E_POINTER;
  return Guarded(
      [&]() -> HRESULT {
        if (sink == nullptr) return E_POINTER;
        Ref<IUnknown> held;
        // The point's own interface is tried first, and IDispatch only where accept_dispatch_
        // allows it. Without that flag a stored pointer is surely of type iid_, which
        // PropertyChanged relies on when it casts a sink.
        if (FAILED(Ref<IUnknown>(sink).Query(iid_, held)) &&
            (!accept_dispatch_ || FAILED(Ref<IUnknown>(sink).Query(IID_IDispatch, held)))) {
          return CONNECT_E_CANNOTCONNECT;
        }
        // The sink is stored before the counter moves, so a failed allocation leaves both the list
        // and next_cookie_ as they were.
        sinks_.emplace_back(next_cookie_, std::move(held));
        *cookie = next_cookie_++;
        // After cookie 4294967295 the counter wraps to 0 and is set to 1, so that no connection is
        // ever given cookie 0.
        if (next_cookie_ == 0) next_cookie_ = 1;
        return S_OK;
      },
      cookie);
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD cookie) noexcept {
  return Guarded([&]() -> HRESULT {
    const auto it = std::find_if(sinks_.begin(), sinks_.end(),
                                 [cookie](const auto& s) { return s.first == cookie; });
    if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
    // Dropping the last reference runs the sink's own code, which may call back into this point;
    // the list has to be whole again by then.
    const Ref<IUnknown> sink = std::move(it->second);  // released after the erase
    sinks_.erase(it);
    return S_OK;
  });
}

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** out) noexcept {
  if (out == nullptr) return E_POINTER;
  return Guarded(
      [&]() -> HRESULT {
        std::vector<CONNECTDATA> items;
        items.reserve(sinks_.size());
        // These pointers are borrowed from sinks_; Create takes the enumerator's own references.
        // With no sinks the range is empty and the enumerator simply has no items.
        for (const auto& s : sinks_) items.push_back(CONNECTDATA{s.second.get(), s.first});
        Enumerator<IEnumConnections, ConnectionItem>::Create(
            IID_IEnumConnections, &container_, items.data(), items.data() + items.size(), 0, out);
        return S_OK;
      },
      out);
}

std::vector<Ref<IUnknown>> ConnectionPoint::Sinks() const {
  std::vector<Ref<IUnknown>> sinks;
  sinks.reserve(sinks_.size());
  for (const auto& s : sinks_) sinks.push_back(s.second);
  return sinks;
}

// A sink that calls Unadvise while it is being released finds an empty list and gets
// CONNECT_E_NOCONNECTION, instead of changing a list that is being destroyed.
void ConnectionPoint::DisconnectAll() noexcept {
  std::vector<std::pair<DWORD, Ref<IUnknown>>> sinks;
  sinks.swap(sinks_);  // released here, after the list is empty
}

HRESULT MakeConnectionPointEnumerator(IUnknown& owner,
                                      std::initializer_list<IConnectionPoint*> points,
                                      IEnumConnectionPoints** out) noexcept {
  if (out == nullptr) return E_POINTER;
  return Guarded(
      [&]() -> HRESULT {
        // The array behind `points` lasts only for the caller's call, so the enumerator has to
        // copy the pointers out of it here.
        Enumerator<IEnumConnectionPoints, PointItem>::Create(IID_IEnumConnectionPoints, &owner,
                                                             points.begin(), points.end(), 0, out);
        return S_OK;
      },
      out);
}

}  // namespace fiscal::packaging
