#pragma once
// The values of the serial port component that every backend checks alike: the port
// number and the Settings text. Each backend maps the parsed settings onto its own
// system's terms (termios flags, a DCB).
#include <chrono>
#include <cstdint>

#include "base/text.h"

namespace fiscal {

enum class Parity { None, Even, Odd, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };

// The Settings text "baud,parity,data,stop", parsed.
struct LineSettings {
  uint32_t baud;       // bits per second
  Parity parity;       // n, e, o, m, s (either case)
  int data_bits;       // 5..8
  StopBits stop_bits;  // "1", "1.5", "2"
};

// Parses a Settings text: four fields separated by commas, spaces around a field
// ignored. The speed must be a number of at most seven digits; whether the system has
// that speed is the backend's to check (with RaiseInvalidPropertyValue). Raises
// kErrInvalidPropertyValue when the text is malformed.
LineSettings ParseLineSettings(const Text& settings);

// The bits one character takes on the line: start, data, parity and stop bits (one and a
// half stop bits counted as two).
int BitsPerCharacter(const LineSettings& line);

// The time one character takes on the line.
std::chrono::nanoseconds CharacterTime(const LineSettings& line);

// How long the line must stay silent, once characters have come during a wait for more,
// before the wait gives up on the rest: four characters' time, and never less than
// kMinQuiet (timers of a millisecond or two, a USB adapter's pace). A sender in the
// middle of a frame sends its characters back to back.
inline constexpr std::chrono::milliseconds kMinQuiet{2};
std::chrono::nanoseconds QuietTime(const LineSettings& line);

// kErrInvalidPropertyValue, "Invalid property value": a malformed Settings text or a
// refused value of another member.
[[noreturn]] void RaiseInvalidPropertyValue();

// Raises kErrInvalidPort, "Invalid Port Number", for a port number outside
// kMinCommPort..kMaxCommPort.
void CheckCommPort(int16_t port);

}  // namespace fiscal
