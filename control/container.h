#pragma once
// What the control needs of the container that hosts it.
//
// The COM packaging implements this over the client site (ambient UserMode) and the
// connection point of IPropertyNotifySink; tests implement it with counting fakes.
// With no container attached the control is in run mode and tells nobody.
namespace fiscal {

class Container {
 public:
  virtual ~Container() = default;
  // The host's ambient UserMode: false means design mode.
  virtual bool UserMode() = 0;
  // A property changed; `name` is spelled exactly as the member on the interface.
  virtual void PropertyChanged(const char* name) = 0;
};

}  // namespace fiscal
