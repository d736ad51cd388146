#pragma once
// The port `--port` names: a number (the control's NPuerto), or a device. On POSIX a
// device path is opened whatever the number (the number stays 1); on Windows "COM3" and
// "\\.\COM3" stand for port 3.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/port.h"

namespace fiscal::cli {

struct PortChoice {
  std::unique_ptr<Port> port;
  int16_t number = 1;
};

// Throws UsageError for a text that names no port.
PortChoice MakePortFor(const std::string& spec);

// A port number 1 to 255 from its decimal digits; -1 when `text` is not one.
int PortNumber(const std::string& text);

// How messages name the port of a run given `--port spec` whose control has port
// number `number`: the device path when `spec` is one, else "port N".
std::string PortName(const std::string& spec, int number);

}  // namespace fiscal::cli
