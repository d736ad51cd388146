/*
 * Wires a simulator to a host that computes its answers, then describes the pair as service
 * configuration. Requests pass from the simulator to the host and replies return the same way.
 * Both write to one log under a mutex.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "fiscald/virtual_printer.h"
#include "sim/fiscal_host.h"
#include "sim/simulator.h"

namespace fiscald {

struct VirtualPrinter::Parts {
  std::ofstream printer_log;
  std::mutex log_mutex;  // guards printer_log
  // Members are destroyed in reverse order, which would free host before simulator; the destructor
  // therefore resets simulator explicitly.
  std::unique_ptr<fiscal::sim::Simulator> simulator;
  std::unique_ptr<fiscal::sim::FiscalHost> host;
};

VirtualPrinter::VirtualPrinter(const VirtualOptions& options) : parts_(std::make_unique<Parts>()) {
  using namespace fiscal;
  const std::string& dir = options.dir;
  // An existing DIR is accepted; a missing parent folder is an error.
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot make " + dir + ": " + std::strerror(errno));
  }
  Parts& p = *parts_;
  p.printer_log.open(dir + "/printer.log", std::ios::app);
  // p refers to the heap-held Parts, so the captured reference outlives this constructor.
  const auto printer_line = [&p](const std::string& line) {
    std::lock_guard<std::mutex> lock(p.log_mutex);
    p.printer_log << line << std::endl;
  };
  sim::HostOptions host;
  host.state_path = dir + "/printer.state";
  host.roll_path = dir + "/paper-roll.txt";
  host.slip_path = dir + "/slip.txt";
  host.control_path = dir + "/printer.conditions";
  sim::Behaviour behaviour;
  behaviour.baud = options.baud;
  p.simulator = std::make_unique<sim::Simulator>();
  p.simulator->SetBehaviour(behaviour);
  p.simulator->SetLog(printer_line);
  p.host = std::make_unique<sim::FiscalHost>(host, sim::FiscalState{}, printer_line);
  // Set once p.host exists, since the callback dereferences it.
  p.simulator->SetResponder([&p](const sim::Request& request) { return p.host->Respond(request); });
  nlohmann::json printer{{"id", options.id},
                         {"port", p.simulator->slave_path()},
                         {"class", options.cls},
                         {"edition", options.edition},
                         {"profile", {{"sequence_echo", behaviour.echo}}}};
  // The braces around printer make a JSON array of one object.
  config_ = nlohmann::json{{"journal", dir + "/journal.db"}, {"printers", {printer}}};
}

VirtualPrinter::~VirtualPrinter() {
  // The simulator's thread answers through the host: it goes first.
  parts_->simulator.reset();
}

}  // namespace fiscald
