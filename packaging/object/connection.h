#pragma once
// Connection points of a control object: IPropertyNotifySink and the (empty) event
// interface, their container's enumerator and the enumerator of connections.
#include <windows.h>

#include <ocidl.h>
#include <olectl.h>

#include <utility>
#include <vector>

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
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IConnectionPoint
  STDMETHODIMP GetConnectionInterface(IID* iid) override;
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override;
  STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
  STDMETHODIMP Unadvise(DWORD cookie) override;
  STDMETHODIMP EnumConnections(IEnumConnections** out) override;

  const IID& iid() const { return iid_; }

  // The sinks connected now, each with a reference of its own for the caller to release:
  // a sink may disconnect itself while it is being called.
  std::vector<IUnknown*> Sinks() const;
  void DisconnectAll();

 private:
  IConnectionPointContainer& container_;
  IID iid_;
  bool accept_dispatch_;
  std::vector<std::pair<DWORD, IUnknown*>> sinks_;
  DWORD next_cookie_ = 1;
};

// An enumerator over a container's connection points.
HRESULT MakeConnectionPointEnumerator(IUnknown* owner, const std::vector<IConnectionPoint*>& points,
                                      IEnumConnectionPoints** out);

}  // namespace fiscal::packaging
