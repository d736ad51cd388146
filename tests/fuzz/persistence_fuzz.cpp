// Loading a control from an arbitrary stream. The first byte chooses the class and
// whether the target repairs the header's body size and the checksum first, so that the
// records behind them are reached as well. A stream either loads, and then saving gives
// back exactly its bytes, or fails with error 321 (or the port component's refusal of
// the port number) and leaves the control as it was.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "commands/kr40.h"
#include "control/persistence.h"
#include "platform/port.h"
#include "slip/vs90.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_port.h"

using namespace fiscal;
using fiscal::fuzz::AsText;
using fiscal::fuzz::ErrorOf;

namespace {

// CRC-32 with the zlib/IEEE polynomial, as the stream carries it.
uint32_t Crc32(const std::string& bytes, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= static_cast<uint8_t>(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutU32At(std::string& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A body size that matches the length, and a checksum that matches the bytes before it.
void Repair(std::string& bytes) {
  if (bytes.size() < kStreamHeaderSize + 4) return;
  PutU32At(bytes, 8, static_cast<uint32_t>(bytes.size() - kStreamHeaderSize));
  PutU32At(bytes, bytes.size() - 4, Crc32(bytes, bytes.size() - 4));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string bytes = AsText(data + 1, size - 1);
  if ((data[0] & 2) != 0) Repair(bytes);

  fiscal::testing::FakeClock clock;
  std::unique_ptr<Control> control;
  if ((data[0] & 1) != 0) {
    control = std::make_unique<VS90>(Edition::Newer,
                                     std::make_unique<fiscal::testing::MemoryPort>(clock), clock);
  } else {
    control = std::make_unique<KR40>(Edition::Newer,
                                     std::make_unique<fiscal::testing::MemoryPort>(clock), clock);
  }
  const std::string before = SaveToStream(*control);

  if (bytes.size() >= kStreamHeaderSize) {
    const std::string header = bytes.substr(0, kStreamHeaderSize);
    size_t body = 0;
    const int32_t error = ErrorOf([&] { body = StreamBodySize(control->control_class(), header); });
    FUZZ_CHECK(error == 0 || error == kErrInvalidStream);
    (void)body;
  }

  const int32_t error = ErrorOf([&] { LoadFromStream(*control, bytes); });
  FUZZ_CHECK(error == 0 || error == kErrInvalidStream || error == kErrInvalidPort);
  if (error == 0) {
    FUZZ_CHECK(SaveToStream(*control) == bytes);
  } else {
    FUZZ_CHECK(SaveToStream(*control) == before);
  }
  return 0;
}
