/*
 * Decides what a port text means and builds the matching Port. PortNumber is the single test for a
 * number, and its -1 sends the other two functions on to device paths or COM names, so messages
 * and the opened port agree.
 */
#include "cli/system_port.h"

#include "cli/command_line.h"

#ifndef _WIN32
#include "platform/posix_port.h"
#endif

namespace fiscal::cli {

int PortNumber(const std::string& text) {
  // Three digits at most keep the sum within 999, so it cannot overflow. Leading zeros pass: "007"
  // is 7.
  if (text.empty() || text.size() > 3) return -1;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n >= kMinCommPort && n <= kMaxCommPort ? n : -1;
}

std::string PortName(const std::string& spec, int number) {
#ifndef _WIN32
  if (PortNumber(spec) < 0) return spec;
#else
  (void)spec;
#endif
  return "port " + std::to_string(number);
}

PortChoice MakePortFor(const std::string& spec) {
  PortChoice choice;
  int n = PortNumber(spec);
#ifdef _WIN32
  std::string name = spec;
  if (name.rfind("\\\\.\\", 0) == 0) name = name.substr(4);
  if (n < 0 && name.size() > 3 && EqualsIgnoringCase(name.substr(0, 3), "COM")) {
    n = PortNumber(name.substr(3));
  }
  if (n < 0)
    throw UsageError("--port takes a port number from 1 to 255 or COMn, not \"" + spec + "\"");
#else
  if (n < 0) {
    if (spec.find('/') == std::string::npos) {
      throw UsageError("--port takes a port number from 1 to 255 or a device path, not \"" + spec +
                       "\"");
    }
    const std::string device = spec;
    // The callback ignores the number it is given and holds its own copy of the path, since it can
    // outlive spec.
    choice.port = std::make_unique<PosixPort>([device](int16_t) { return device; });
    return choice;
  }
#endif
  choice.port = MakeSystemPort();
  choice.number = static_cast<int16_t>(n);
  return choice;
}

}  // namespace fiscal::cli
