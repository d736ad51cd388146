// The receive rules (link/receiver.h) over arbitrary sequences of passes and blocks at
// arbitrary times. The input: two bytes for the time of day of the write (anywhere in the
// day, midnight included), then steps, each an operation byte and a time byte:
//   operation bits 0..1: 0 a Check, 1 to 3 a block taken;
//   operation bits 2..5: the block's length (0 to 15 bytes, taken from the input; 15 with
//                        kind 3 stands for a filler block of 16384 bytes instead);
//   operation bit 6:     the time byte counts steps of 200 ms instead of 1 ms;
//   the time byte:       how far the clock moves on before the step.
//
// Checked after every step, against the rules as the header states them:
// - the state is one of the named ones; a final state never changes again, and nothing
//   is taken in one;
// - received() is "0" and every block taken, never longer than kMaxLinkText;
// - complete only with an ETX received and at least four characters after the first one;
// - out of time only 9.5 s or more after the ten seconds began (the write, or the first
//   block without DC2 read after busy blocks); busy too long only 30 s or more after the
//   last busy block;
// - a wait never outlasts its bounds: still waiting means less than 10.5 s since the ten
//   seconds began, or, while busy, less than 30 s since the last busy block, and a wait
//   for more characters is then always given some time;
// - wanted() is 4 for a block and 0 to 4 for the checksum.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/text.h"
#include "link/frame.h"
#include "link/receiver.h"
#include "tests/fuzz/fuzz_check.h"

using namespace fiscal;
using fiscal::fuzz::AsText;

namespace {

constexpr auto kTolerance = std::chrono::microseconds(1);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const double written_tod = ((data[0] << 8) | data[1]) * 86400.0 / 65536.0;
  const Clock::Instant written{};
  size_t at = 2;

  Receiver receiver(written, written_tod);
  Clock::Instant now = written;
  Text expected = "0";
  Clock::Instant ten_seconds_from = written;  // when the current ten seconds began
  Clock::Instant last_busy_block{};
  bool busy = false;  // the first-phase block read last held DC2

  while (at + 2 <= size) {
    const uint8_t op = data[at];
    const uint8_t step = data[at + 1];
    at += 2;
    now += std::chrono::milliseconds(step * ((op & 0x40) != 0 ? 200 : 1));
    const double tod =
        std::fmod(written_tod + std::chrono::duration<double>(now - written).count(), 86400.0);

    const ReceiveState before = receiver.state();
    const int kind = op & 3;
    const size_t length = (op >> 2) & 0x0F;
    if (kind == 0) {
      receiver.Check(now, tod);
    } else {
      Text block;
      if (kind == 3 && length == 15) {
        block.assign(16384, 'j');
      } else {
        const size_t n = std::min(length, size - at);
        block = AsText(data + at, n);
        at += n;
      }
      receiver.Take(block, now, tod);
      if (!IsFinal(before) && receiver.state() != ReceiveState::kTooLong) {
        expected += block;
        if (AwaitsBlock(before)) {
          const bool dc2 = Holds(block, kDC2);
          if (dc2) {
            last_busy_block = now;
          } else if (busy) {
            ten_seconds_from = now;
          }
          busy = dc2;
        }
      }
    }
    const ReceiveState state = receiver.state();
    FUZZ_CHECK(std::strcmp(ReceiveStateName(state), "unknown") != 0);
    FUZZ_CHECK(!IsFinal(before) || state == before);
    FUZZ_CHECK(receiver.received() == expected);
    FUZZ_CHECK(receiver.received().size() <= kMaxLinkText);

    if (state == ReceiveState::kComplete) {
      const size_t etx = receiver.received().find(kETX);
      FUZZ_CHECK(etx != Text::npos && receiver.received().size() >= etx + 5);
    }
    if (state != before && state == ReceiveState::kOutOfTime) {
      FUZZ_CHECK(kind == 0 && !busy);
      FUZZ_CHECK(now + kTolerance >= ten_seconds_from + std::chrono::milliseconds(9500));
    }
    if (state != before && state == ReceiveState::kBusyTooLong) {
      FUZZ_CHECK(kind == 0 && busy);
      FUZZ_CHECK(now >= last_busy_block + Receiver::kBusyLimit);
    }
    if (kind == 0 && !IsFinal(state)) {
      FUZZ_CHECK(IsBusy(state) == busy);
      if (busy) {
        FUZZ_CHECK(now < last_busy_block + Receiver::kBusyLimit);
      } else {
        FUZZ_CHECK(now < ten_seconds_from + std::chrono::milliseconds(10500) + kTolerance);
      }
      FUZZ_CHECK(receiver.WaitLimit(now).count() > 0);
    }
    if (AwaitsBlock(state)) FUZZ_CHECK(receiver.wanted() == 4);
    if (AwaitsChecksum(state)) FUZZ_CHECK(receiver.wanted() >= 0 && receiver.wanted() <= 4);
  }
  return 0;
}
