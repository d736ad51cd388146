#pragma once
// Connection points of a control object: IPropertyNotifySink and the (empty) event
// interface, their container's enumerator and the enumerator of connections.
#include <windows.h>

#include <ocidl.h>
#include <olectl.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "packaging/com_support.h"

namespace fiscal::packaging {

// One connection point, a part of its container object: its references are the
// container's.
class ConnectionPoint final : public IConnectionPoint {
 public:
  // `accept_dispatch`: for an event dispinterface, a sink that offers only IDispatch is
  // taken as well.
  ConnectionPoint(IConnectionPointContainer& container, const IID& iid, bool accept_dispatch);
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** out) noexcept override;
  STDMETHODIMP_(ULONG) AddRef() noexcept override;
  STDMETHODIMP_(ULONG) Release() noexcept override;
  // IConnectionPoint
  STDMETHODIMP GetConnectionInterface(IID* iid) noexcept override;
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) noexcept override;
  STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) noexcept override;
  STDMETHODIMP Unadvise(DWORD cookie) noexcept override;
  STDMETHODIMP EnumConnections(IEnumConnections** out) noexcept override;

  const IID& iid() const { return iid_; }

  // The sinks connected now, each held by the copy: a sink may disconnect itself while
  // it is being called. Throws std::bad_alloc.
  std::vector<Ref<IUnknown>> Sinks() const;
  void DisconnectAll() noexcept;

 private:
  IConnectionPointContainer& container_;
  IID iid_;
  bool accept_dispatch_;
  std::vector<std::pair<DWORD, Ref<IUnknown>>> sinks_;
  DWORD next_cookie_ = 1;
};

// An enumerator over a container's connection points; it keeps `owner` alive.
HRESULT MakeConnectionPointEnumerator(IUnknown& owner,
                                      std::initializer_list<IConnectionPoint*> points,
                                      IEnumConnectionPoints** out) noexcept;

}  // namespace fiscal::packaging
