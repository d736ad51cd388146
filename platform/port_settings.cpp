/*
 * Turns a Settings text into a LineSettings and derives from that the timings a port waits by.
 * Parsing raises at the first bad field, so a caller gets a complete result or an exception.
 * QuietTime builds on CharacterTime, which builds on BitsPerCharacter; none of them keeps state.
 */
#include "platform/port_settings.h"

#include <algorithm>

#include <cstdlib>
#include <string>

#include "base/automation_error.h"
#include "platform/port.h"

namespace fiscal {

namespace {

// Strips spaces only: a tab stays in the field and gets it refused.
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

void RaiseInvalidPropertyValue() {
  throw AutomationError(kErrInvalidPropertyValue, "", "Invalid property value");
}

void CheckCommPort(int16_t port) {
  if (port < kMinCommPort || port > kMaxCommPort)
    throw AutomationError(kErrInvalidPort, "", "Invalid Port Number");
}

LineSettings ParseLineSettings(const Text& settings) {
  std::string parts[4];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = settings.find(',', start);
    // Checked before the store, so a fifth field, even the empty one after "9600,n,8,1,", raises
    // instead of writing past parts.
    if (count == 4) RaiseInvalidPropertyValue();
    parts[count++] = Trim(settings.substr(start, comma == Text::npos ? Text::npos : comma - start));
    if (comma == Text::npos) break;
    start = comma + 1;
  }
  if (count != 4) RaiseInvalidPropertyValue();

  LineSettings line{};
  const std::string& baud = parts[0];
  // Digits only, so a sign or an inner space is refused; seven of them always fit uint32_t. A
  // speed of 0 passes here.
  if (baud.empty() || baud.size() > 7 || baud.find_first_not_of("0123456789") != std::string::npos)
    RaiseInvalidPropertyValue();
  line.baud = static_cast<uint32_t>(std::strtoul(baud.c_str(), nullptr, 10));

  if (parts[1].size() != 1) RaiseInvalidPropertyValue();
  switch (parts[1][0]) {
    case 'n':
    case 'N':
      line.parity = Parity::None;
      break;
    case 'e':
    case 'E':
      line.parity = Parity::Even;
      break;
    case 'o':
    case 'O':
      line.parity = Parity::Odd;
      break;
    case 'm':
    case 'M':
      line.parity = Parity::Mark;
      break;
    case 's':
    case 'S':
      line.parity = Parity::Space;
      break;
    default:
      RaiseInvalidPropertyValue();
  }

  if (parts[2].size() != 1 || parts[2][0] < '5' || parts[2][0] > '8') RaiseInvalidPropertyValue();
  line.data_bits = parts[2][0] - '0';

  if (parts[3] == "1") {
    line.stop_bits = StopBits::One;
  } else if (parts[3] == "1.5") {
    line.stop_bits = StopBits::OneAndHalf;
  } else if (parts[3] == "2") {
    line.stop_bits = StopBits::Two;
  } else {
    RaiseInvalidPropertyValue();
  }
  return line;
}

int BitsPerCharacter(const LineSettings& line) {
  // "9600,n,8,1" gives 1 + 8 + 0 + 1 = 10 bits.
  return 1 + line.data_bits + (line.parity != Parity::None ? 1 : 0) +
         (line.stop_bits == StopBits::One ? 1 : 2);
}

std::chrono::nanoseconds CharacterTime(const LineSettings& line) {
  // A zero speed counts as 1, which keeps the division below defined.
  const long long baud = line.baud > 0 ? line.baud : 1;
  // Rounded down: 10 bits at 9600 baud take 1041666 ns.
  return std::chrono::nanoseconds(BitsPerCharacter(line) * 1'000'000'000LL / baud);
}

std::chrono::nanoseconds QuietTime(const LineSettings& line) {
  // At 9600 baud four characters (about 4.2 ms) decide; at 115200 they take about 0.35 ms, so
  // kMinQuiet does.
  return std::max<std::chrono::nanoseconds>(4 * CharacterTime(line), kMinQuiet);
}

}  // namespace fiscal
