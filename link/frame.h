#pragma once
// The frames of the serial protocol.
//
// Request, as the control writes it in one piece:
//   STX, sequence byte (32..70), command body, ETX, four checksum characters.
// The checksum is the sum of the byte values from the STX to the ETX (both included,
// bytes counted 0..255), modulo 65536, as four upper-case hexadecimal digits.
//
// Reply, as it is cut out of everything received after the request: from the first
// STX up to the fourth character after the first ETX. Nothing of the reply is checked:
// neither its sequence byte nor its checksum.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/text.h"

namespace fiscal {

// Byte values of the protocol.
inline constexpr char kSTX = 0x02;
inline constexpr char kETX = 0x03;
inline constexpr char kDC2 = 0x12;
inline constexpr char kFS = 0x1C;
inline constexpr char kDEL = 0x7F;  // empty-field mark

// Longest text the link handles: lengths and positions are 16-bit signed.
inline constexpr std::size_t kMaxLinkText = 32767;

// Lowest and highest sequence numbers a request may carry (" " to "F").
inline constexpr int kMinSequence = 32;
inline constexpr int kMaxSequence = 70;

// The byte sum of `frame` modulo 65536, each byte counted unsigned.
uint16_t ByteSum(const Text& frame);

// Four upper-case hexadecimal digits of ByteSum(frame), most significant first.
Text Checksum(const Text& frame);

// STX, the character with code `sequence`, `body`, ETX (without the checksum).
Text RequestFrame(const Text& body, int sequence);

// The sequence number that follows `current`: current + 1 when that is from 32 to 70;
// otherwise, repeatedly, add `seconds()` (the seconds of the current time of day, 0..59),
// add 35 to a result below 35 and halve a result above 70 (half to even) until it is
// from 32 to 70. `seconds` is asked once per round, as the clock may move meanwhile.
int16_t NextSequence(int16_t current, const std::function<int()>& seconds);

// The seconds (0..59) of a time of day given in seconds since midnight.
int SecondsOfMinute(double time_of_day);

// True when `text` holds the byte `c`.
inline bool Holds(const Text& text, char c) {
  return text.find(c) != Text::npos;
}

// The tail of a block: the number of characters after its first ETX, or, when it holds
// no ETX, its whole length.
std::size_t BlockTail(const Text& block);

// The reply cut out of everything received: `received` up to the fourth character after
// its first ETX (all of it when it holds no ETX), then from the first STX of that on
// (nothing dropped when there is no STX).
Text CutReply(const Text& received);

// `bytes` made readable: printable ASCII as it is, every other byte (and "<" itself) as
// <hh> in upper-case hexadecimal, so "<02>$E<03>006E".
Text Printable(const Text& bytes);
// The bytes that Printable's notation stands for: every <hh> (hexadecimal, either case)
// is the byte hh, everything else stands for itself.
Text FromPrintable(const std::string& text);

}  // namespace fiscal
