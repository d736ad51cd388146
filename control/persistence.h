#pragma once
// Saving and restoring a control in the host's property bag or stream, and its fixed
// design-time size.
//
// The COM layer backs PropertyBag with the host's IPropertyBag, Frame with the client
// site's extent, and the stream functions with IPersistStreamInit.
#include <optional>

#include "control/control.h"
#include "control/value.h"

namespace fiscal {

class PropertyBag {
 public:
  virtual ~PropertyBag() = default;
  // The value saved under `key`, or nullopt when the bag holds no such key.
  // A failure of the bag throws AutomationError.
  virtual std::optional<Value> Read(const char* key) = 0;
  // Saves `value` under `key`. `default_value` is passed beside it: a bag may leave out
  // a value equal to its default, since the load supplies the default again.
  virtual void Write(const char* key, const Value& value, const Value& default_value) = 0;
};

// The frame that holds the control at design time.
class Frame {
 public:
  virtual ~Frame() = default;
  virtual void SetHeight(int twips) = 0;
  virtual void SetWidth(int twips) = 0;
};

inline constexpr int kControlSizeTwips = 480;

// A new instance with no saved state: line settings "9600,n,8,1", every text "", every
// flag false, VS90's totals -1. The port number stays as the port component starts.
void InitProperties(Control& control);
// Every key of the class, in the class's order; stops at the first key that fails.
void ReadProperties(Control& control, PropertyBag& bag);
// Every key of the class, in the same order, each with its default beside it.
void WriteProperties(Control& control, PropertyBag& bag);
// Height 480, then width 480 twips, whatever was asked for.
void Resize(Frame& frame);

}  // namespace fiscal
