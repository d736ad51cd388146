// fiscal-demo-native: a KR40 talking to the simulated printer over a pty.
//
// Starts the simulator, points port 1 of a KR40 (newer library) at the simulator's pty,
// sends two command bodies through Salida and Enviar, decodes each reply and prints what
// went over the line both ways. Then shows the link error for a port with no device.
#include <iostream>
#include <memory>
#include <string>

#include "base/automation_error.h"
#include "commands/kr40.h"
#include "link/frame.h"
#include "platform/posix_port.h"
#include "sim/simulator.h"

int main() {
  using fiscal::Printable;
  fiscal::sim::Simulator printer;
  printer.SetFields('8', {"0080", "0600", "Z1F0012345", "0042"});
  printer.SetLog([](const std::string& line) { std::cout << "  printer: " << line << "\n"; });
  std::cout << "simulated printer on " << printer.slave_path() << "\n";

  // Port 1 is the simulator's pty; every other port number is a device that does not exist.
  const std::string pty = printer.slave_path();
  auto port = std::make_unique<fiscal::PosixPort>(
      [pty](int16_t n) { return n == 1 ? pty : "/nonexistent/fiscal-port-" + std::to_string(n); });
  fiscal::KR40 kr40(fiscal::Edition::Newer, std::move(port));

  const std::string bodies[] = {std::string("8") + fiscal::kFS + "N", "E"};
  for (const std::string& body : bodies) {
    std::cout << "\nbody      " << Printable(body) << "\n";
    kr40.Salida = body;
    kr40.Enviar();
    std::cout << "Salida    " << Printable(kr40.Salida) << "   checksum "
              << fiscal::Checksum(kr40.Salida) << "\n";
    std::cout << "Entrada   " << Printable(kr40.Entrada) << "\n";
    kr40.RepartirRespuesta();
    kr40.DecodificarEstados();
    for (int n = 1; n <= 15 && !kr40.Resp_(n).empty(); ++n)
      std::cout << "Resp_" << n << (n < 10 ? "    " : "   ") << kr40.Resp_(n) << "\n";
    std::string flags;
    for (int n = 0; n <= 15; ++n) {
      if (kr40.EstadoImpresora(n)) flags += " EstadoImpresora_" + std::to_string(n);
      if (kr40.EstadoFiscal(n)) flags += " EstadoFiscal_" + std::to_string(n);
    }
    std::cout << "flags set" << (flags.empty() ? " none" : flags) << "\n";
  }

  std::cout << "\nport 2 has no device:\n";
  kr40.SetNPuerto(2);
  kr40.Salida = "E";
  try {
    kr40.Enviar();
  } catch (const fiscal::AutomationError& e) {
    std::cout << "error " << e.number() << ", Source \"" << e.source() << "\", Description \""
              << e.description() << "\"; Entrada " << Printable(kr40.Entrada) << "\n";
  }
  return 0;
}
