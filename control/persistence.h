#pragma once
// Saving and restoring a control in the host's property bag or stream, and its fixed
// design-time size.
//
// The COM layer backs PropertyBag with the host's IPropertyBag, Frame with the client
// site's extent, and the stream functions with IPersistStreamInit.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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

// ---------------------------------------------------------------------------------------
// Saved state in a stream (hosts that save through IPersistStreamInit)
//
// The stream carries the same keys, values and order as the property bag, in a versioned
// binary layout (docs/stream-layout.md). All integers are little-endian.
//
//   offset size  field
//   0      4     magic: the bytes 'F' 'P' 'C' 'S'
//   4      2     layout version: 1
//   6      2     class: 1 = KR40, 2 = VS90
//   8      4     body size: the number of bytes after this 16-byte header, that is
//                the records and the checksum
//   12     2     record count: 49 (KR40) or 51 (VS90)
//   14     2     reserved, 0
//   16     ...   one record per key, in the class's key order:
//                  1 byte    name length L, 1 to 255
//                  L bytes   the key, spelled exactly as the property ("Resp_12")
//                  1 byte    type: 1 Boolean, 2 16-bit integer, 3 32-bit integer, 4 text
//                  value     Boolean: 2 bytes, 0xFFFF (True, -1) or 0x0000 (False)
//                            16-bit integer: 2 bytes, two's complement
//                            32-bit integer: 4 bytes, two's complement
//                            text: 4-byte byte count N, then N bytes as the property
//                            holds them (one byte per character, ANSI code page)
//   end-4  4     CRC-32 (the zlib/IEEE polynomial) of every byte before it
//
// Types per key: Resp and Resp_1..Resp_15 text, the 32 flags Boolean, NPuerto 16-bit
// integer, TotalBases and TotalImpuestos (VS90) 32-bit integer.
//
// Loading parses and checks the whole stream before it changes anything. A stream that
// is truncated, too long, of another class or an unknown version, whose checksum does
// not match, or whose records are not exactly the class's keys with their types, fails
// with kErrInvalidStream and changes nothing. A valid stream hands NPuerto to the port
// component first (a refusal there is reported as the component's error, before any
// other value changed), then stores the other values in the class's key order, each
// telling the container, as a property-bag load does.
// ---------------------------------------------------------------------------------------

// Error number of a saved state that cannot be loaded ("Invalid file format").
inline constexpr int32_t kErrInvalidStream = 321;

inline constexpr size_t kStreamHeaderSize = 16;
inline constexpr uint16_t kStreamVersion = 1;

// The whole saved state of `control`, header to checksum.
std::string SaveToStream(Control& control);
// Loads a saved state: `bytes` is exactly what SaveToStream returned (header to checksum).
void LoadFromStream(Control& control, const std::string& bytes);
// From the first kStreamHeaderSize bytes of a saved state, the number of bytes that
// follow them (so that a host stream can be read up to the end of this state and no
// further). A header that is not a state of `cls` fails with kErrInvalidStream.
size_t StreamBodySize(ControlClass cls, const std::string& header);

}  // namespace fiscal
