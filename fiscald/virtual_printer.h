#pragma once
// fiscald --virtual DIR: one virtual fiscal printer of fiscald's own on a pty (sim/,
// docs/virtual-printer.md), with its state file, paper roll, conditions file and log in
// DIR, and the service's configuration for it, the journal in DIR too. A pty is POSIX's:
// on Windows (fiscald/win32_virtual_printer.cpp) the printer cannot be made and says so.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace fiscald {

struct VirtualOptions {
  std::string dir;
  std::string id = "till";
  std::string cls = "KR40";
  std::string edition = "newer";
  int baud = 0;  // the printer's answers at this rate (0: at once)
};

class VirtualPrinter {
 public:
  // Makes DIR when it is not there and starts the printer. Throws std::runtime_error
  // saying why when it cannot.
  explicit VirtualPrinter(const VirtualOptions& options);
  ~VirtualPrinter();
  VirtualPrinter(const VirtualPrinter&) = delete;
  VirtualPrinter& operator=(const VirtualPrinter&) = delete;

  // The service's configuration: the printer on its pty, the journal in DIR.
  const nlohmann::json& config() const { return config_; }

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  nlohmann::json config_;
};

}  // namespace fiscald
