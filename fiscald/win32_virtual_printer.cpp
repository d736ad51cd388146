#include <stdexcept>

#include "fiscald/virtual_printer.h"

namespace fiscald {

struct VirtualPrinter::Parts {};

VirtualPrinter::VirtualPrinter(const VirtualOptions&) {
  throw std::runtime_error(
      "--virtual runs a printer on a pty, which Windows has not: give --config with the "
      "printer's COM port");
}

VirtualPrinter::~VirtualPrinter() = default;

}  // namespace fiscald
