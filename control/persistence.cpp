/*
 * Moves a control's stored properties between the control and either a host's property bag or one
 * checksummed byte string. The class's property table drives both routes: it is expanded into keys
 * whose Get and Load reach the control, so the table's order is also the order of the saved data.
 * The bag load stores each value as soon as it is read, while the stream load parses into a list
 * parallel to the keys and stores only after its checks have passed. The little-endian writers
 * build the stream, and Reader takes it apart with the same field widths.
 */
#include "control/persistence.h"

#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "base/automation_error.h"
#include "control/property_table.h"

namespace fiscal {

namespace {

// The keys of a control's class, in the order in which they are read and written.
std::vector<PropertyKey> KeysOf(const Control& control) {
  return Expand(control.Properties());
}

// Converts `value` to the key's type (errors 13 and 6 of the conversion) and stores it
// as a load does.
void StoreValue(Control& control, const PropertyKey& key, const Value& value) {
  // For the families in property_table.cpp the conversion runs before the assignment, so a value
  // that cannot be converted leaves the field as it was.
  key.Load(control, value);
}

// ---------------------------------------------------------------------------------------
// Stream layout (see persistence.h).

constexpr char kMagic[4] = {'F', 'P', 'C', 'S'};

// These numbers are written into saved streams, so renumbering them would make LoadFromStream
// reject states saved earlier.
enum TypeTag : uint8_t { kTagBool = 1, kTagInt16 = 2, kTagInt32 = 3, kTagText = 4 };

uint8_t TagOf(const PropertyKey& key) {
  switch (key.family->type) {
    case PropertyType::kText:
      return kTagText;
    case PropertyType::kBool:
      return kTagBool;
    case PropertyType::kInt16:
      return kTagInt16;
    case PropertyType::kInt32:
      return kTagInt32;
  }
  // No tag has the value 0, so it matches no case in the switches over tags.
  return 0;
}

// Spelled out instead of cast from the enum, so reordering ControlClass does not change the number
// in saved streams.
uint16_t ClassTag(ControlClass cls) {
  return cls == ControlClass::VS90 ? 2 : 1;
}

// Table-driven, reflected CRC-32: the table holds the effect of each byte value, so the loop takes
// one lookup per byte. The register starts as all ones and is inverted at the end; the nine bytes
// "123456789" give 0xCBF43926.
uint32_t Crc32(const std::string& bytes, size_t length) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i)
    crc = table[(crc ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void PutU8(std::string& out, uint8_t v) {
  out += static_cast<char>(v);
}
void PutU16(std::string& out, uint16_t v) {
  PutU8(out, static_cast<uint8_t>(v & 0xFF));
  PutU8(out, static_cast<uint8_t>(v >> 8));
}
// The low half goes first, so 0x00020591 becomes the bytes 91 05 02 00.
void PutU32(std::string& out, uint32_t v) {
  PutU16(out, static_cast<uint16_t>(v & 0xFFFF));
  PutU16(out, static_cast<uint16_t>(v >> 16));
}
// Overwrites four bytes in place without growing the string, so at + 3 must already lie inside it.
void SetU32At(std::string& out, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k)
    out[at + static_cast<size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

[[noreturn]] void RaiseInvalidStream(const char* why) {
  throw AutomationError(kErrInvalidStream, "", std::string("Invalid file format: ") + why);
}

// Reads little-endian fields from a byte string, failing on any read past its end.
class Reader {
 public:
  // Keeps a reference to the bytes, so the string must outlive the reader. `end` may lie before
  // the string's end to fence off what follows.
  Reader(const std::string& bytes, size_t end) : bytes_(bytes), end_(end) {}

  uint8_t U8() {
    Need(1);
    return static_cast<uint8_t>(bytes_[pos_++]);
  }
  uint16_t U16() {
    // The low byte is read in a statement of its own, which fixes the order of the two reads.
    const uint16_t lo = U8();
    return static_cast<uint16_t>(lo | (U8() << 8));
  }
  uint32_t U32() {
    const uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
  }
  std::string Bytes(size_t n) {
    Need(n);
    std::string s = bytes_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  size_t position() const { return pos_; }

 private:
  void Need(size_t n) const {
    // pos_ never exceeds end_, so the subtraction cannot wrap, whereas pos_ + n could overflow for
    // a huge n.
    if (n > end_ - pos_) RaiseInvalidStream("the saved state is truncated");
  }
  const std::string& bytes_;
  size_t end_;
  size_t pos_ = 0;
};

struct Header {
  uint32_t body_size;
  uint16_t records;
};

// Looks at the first 16 bytes only, so it accepts a bare header as well as a whole state. The size
// test must come first, because the reader is given 16 as its end whatever the string holds.
Header ReadHeader(ControlClass cls, const std::string& bytes) {
  if (bytes.size() < kStreamHeaderSize) RaiseInvalidStream("the saved state is truncated");
  if (bytes.compare(0, 4, kMagic, 4) != 0) RaiseInvalidStream("not a saved control state");
  Reader r(bytes, kStreamHeaderSize);
  r.Bytes(4);
  const uint16_t version = r.U16();
  if (version != kStreamVersion) RaiseInvalidStream("unknown version of the saved state");
  if (r.U16() != ClassTag(cls)) RaiseInvalidStream("the saved state is of another control class");
  Header h;
  h.body_size = r.U32();
  h.records = r.U16();
  if (r.U16() != 0) RaiseInvalidStream("corrupt header");
  return h;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Property bag and sizing.

void InitProperties(Control& control) {
  // The line settings are not among the saved keys, so neither load path restores them.
  control.Puerto().SetSettings("9600,n,8,1");
  // One pass per type groups the stores. kInt16 is not in the list and an empty initial value is
  // skipped, so NPuerto is left alone.
  const auto keys = KeysOf(control);
  // The texts first, then the flags, then the totals, each in the class's order.
  for (PropertyType type : {PropertyType::kText, PropertyType::kBool, PropertyType::kInt32})
    for (const PropertyKey& key : keys)
      if (key.family->type == type && !std::holds_alternative<std::monostate>(key.family->initial))
        StoreValue(control, key, key.family->initial);
}

// A missing key gets its saved default through the same conversion, for example the 16-bit 0 of a
// flag becomes False. If a key fails, the keys before it keep their newly loaded values.
void ReadProperties(Control& control, PropertyBag& bag) {
  for (const PropertyKey& key : KeysOf(control)) {
    const std::optional<Value> saved = bag.Read(key.name);
    StoreValue(control, key, saved ? *saved : key.family->saved_default);
  }
}

// Values equal to their default are passed on too; leaving them out is up to the bag.
void WriteProperties(Control& control, PropertyBag& bag) {
  for (const PropertyKey& key : KeysOf(control))
    bag.Write(key.name, key.Get(control), key.family->saved_default);
}

void Resize(Frame& frame) {
  frame.SetHeight(kControlSizeTwips);
  frame.SetWidth(kControlSizeTwips);
}

// ---------------------------------------------------------------------------------------
// Stream.

std::string SaveToStream(Control& control) {
  const auto keys = KeysOf(control);
  std::string out(kMagic, 4);
  PutU16(out, kStreamVersion);
  PutU16(out, ClassTag(control.control_class()));
  PutU32(out, 0);  // body size, filled in below
  PutU16(out, static_cast<uint16_t>(keys.size()));
  PutU16(out, 0);
  for (const PropertyKey& key : keys) {
    const std::string name = key.name;
    // A record is name length, name, tag and value: Resp_1 holding "OK" takes 1 + 6 + 1 + 4 + 2 =
    // 14 bytes.
    PutU8(out, static_cast<uint8_t>(name.size()));
    out += name;
    const uint8_t tag = TagOf(key);
    PutU8(out, tag);
    const Value value = key.Get(control);
    // std::get throws if the getter returned another alternative than the tag names, so a family's
    // Get and its type must agree.
    switch (tag) {
      case kTagBool:
        PutU16(out, std::get<bool>(value) ? 0xFFFF : 0x0000);
        break;
      case kTagInt16:
        PutU16(out, static_cast<uint16_t>(std::get<int16_t>(value)));
        break;
      case kTagInt32:
        PutU32(out, static_cast<uint32_t>(std::get<int32_t>(value)));
        break;
      case kTagText: {
        const Text& text = std::get<Text>(value);
        if (text.size() > std::numeric_limits<uint32_t>::max()) RaiseOverflow();
        PutU32(out, static_cast<uint32_t>(text.size()));
        out += text;
        break;
      }
    }
  }
  // The 4 stands for the checksum, which is not appended yet: with 100 bytes of records out.size()
  // is 116 and the body is 104.
  const size_t body = out.size() + 4 - kStreamHeaderSize;
  if (body > std::numeric_limits<uint32_t>::max()) RaiseOverflow();
  // The size must be in place before the checksum is computed, since the checksum covers the
  // header too.
  SetU32At(out, 8, static_cast<uint32_t>(body));
  PutU32(out, Crc32(out, out.size()));
  return out;
}

// Only the header is checked here; the size it announces is compared with the actual data in
// LoadFromStream.
size_t StreamBodySize(ControlClass cls, const std::string& header) {
  return ReadHeader(cls, header).body_size;
}

void LoadFromStream(Control& control, const std::string& bytes) {
  const auto keys = KeysOf(control);
  const Header header = ReadHeader(control.control_class(), bytes);
  const size_t available = bytes.size() - kStreamHeaderSize;
  if (available < header.body_size) RaiseInvalidStream("the saved state is truncated");
  if (available > header.body_size) RaiseInvalidStream("data after the end of the saved state");
  // With this, crc_at below is at least 16, so the checksum cannot overlap the header.
  if (header.body_size < 4) RaiseInvalidStream("the saved state is truncated");
  if (header.records != keys.size()) RaiseInvalidStream("wrong number of saved properties");

  const size_t crc_at = bytes.size() - 4;
  Reader crc_reader(bytes, bytes.size());
  crc_reader.Bytes(crc_at);
  if (crc_reader.U32() != Crc32(bytes, crc_at)) RaiseInvalidStream("checksum mismatch");

  // Parse and check every record before anything changes.
  Reader r(bytes, crc_at);
  // This reader ends at the checksum, so a record with too long a length fails instead of taking
  // checksum bytes as data.
  r.Bytes(kStreamHeaderSize);
  std::vector<Value> values;
  values.reserve(keys.size());
  for (const PropertyKey& key : keys) {
    const uint8_t name_length = r.U8();
    // Names are compared in sequence, so a state with the right properties in another order is
    // refused.
    if (r.Bytes(name_length) != key.name) RaiseInvalidStream("unexpected property in saved state");
    const uint8_t tag = r.U8();
    if (tag != TagOf(key)) RaiseInvalidStream("property of the wrong type in saved state");
    switch (tag) {
      case kTagBool: {
        const uint16_t raw = r.U16();
        if (raw != 0 && raw != 0xFFFF) RaiseInvalidStream("invalid Boolean in saved state");
        values.emplace_back(raw != 0);
        break;
      }
      case kTagInt16:
        values.emplace_back(static_cast<int16_t>(r.U16()));
        break;
      case kTagInt32:
        values.emplace_back(static_cast<int32_t>(r.U32()));
        break;
      case kTagText: {
        const uint32_t length = r.U32();
        // The length is checked against the remaining bytes before the copy, so a huge count fails
        // without a large allocation.
        values.emplace_back(r.Bytes(length));
        break;
      }
    }
  }
  if (r.position() != crc_at) RaiseInvalidStream("data after the last saved property");

  // The only value the control may still refuse is the port number: hand it over first,
  // so that a refusal leaves every other property as it was.
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i].family->load_first) StoreValue(control, keys[i], values[i]);
  // Keys are stored one at a time, so when one is announced, those after it still hold their old
  // values.
  for (size_t i = 0; i < keys.size(); ++i)
    if (!keys[i].family->load_first) StoreValue(control, keys[i], values[i]);
}

}  // namespace fiscal
