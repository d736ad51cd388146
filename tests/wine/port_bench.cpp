// port_bench: the two waiting figures of the Win32 port layer, against a printer on a
// serial port (fiscal-sim on a pty mapped to that port, under Wine).
//
//   port_bench [--port N] [--rounds N]           reply round trip (printer answering at once)
//   port_bench [--port N] [--rounds N] --enviar  whole Enviar calls (printer with a delay)
//   port_bench [--port N] --idle                 processor use while the printer is silent
//
// Round trip: the port is opened once; each round writes a request frame and takes the
// reply the way the exchange does (InBufferCount, WaitForInput, Input) until its ETX
// and four checksum characters are in. The round trip includes the printer's own work,
// so it bounds the time from the reply's last byte to the moment it is taken.
//
// Enviar: whole exchanges (port opened, configured and closed each time), against a
// printer that answers after a delay (subtract it).
//
// Idle: one Enviar to a printer that never answers (about ten seconds, ending in error
// 200), with the process's processor time over the wall time of the wait.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/automation_error.h"
#include "commands/kr40.h"
#include "link/frame.h"
#include "platform/port.h"

namespace {

double Seconds() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency;
}

double ProcessorSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto value = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                               t.dwLowDateTime) /
           1e7;
  };
  return value(kernel) + value(user);
}

void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  std::printf("%s: n=%zu min=%.3f ms median=%.3f ms p99=%.3f ms max=%.3f ms\n", what, ms.size(),
              ms.front(), at(0.5), at(0.99), ms.back());
}

// One reply taken as the exchange takes it: blocks of 4 or more until one holds an ETX,
// then the rest of the four checksum characters.
bool TakeReply(fiscal::Port& port, double limit_seconds) {
  const double until = Seconds() + limit_seconds;
  std::string received;
  while (Seconds() < until) {
    if (port.InBufferCount() > 0) received += port.Input();
    const std::size_t etx = received.find(fiscal::kETX);
    if (etx != std::string::npos && received.size() >= etx + 5) return true;
    port.WaitForInput(
        std::chrono::milliseconds(static_cast<long long>((until - Seconds()) * 1000) + 1));
  }
  return false;
}

int RoundTrip(int16_t port_number, int rounds) {
  auto port = fiscal::MakeSystemPort();
  port->SetCommPort(port_number);
  port->SetPortOpen(true);
  std::vector<double> round_trips;
  for (int i = 0; i < rounds; ++i) {
    const fiscal::Text frame = fiscal::RequestFrame("8", 32 + i % 39);
    port->SetInBufferCount(0);
    const double start = Seconds();
    port->Output(frame + fiscal::Checksum(frame));
    if (!TakeReply(*port, 5.0)) {
      std::printf("no reply in round %d\n", i);
      return 1;
    }
    round_trips.push_back((Seconds() - start) * 1000.0);
  }
  port->SetPortOpen(false);
  Report("reply round trip (write to complete reply taken)", round_trips);
  return 0;
}

int Exchanges(int16_t port_number, int rounds) {
  fiscal::KR40 control(fiscal::Edition::Newer);
  control.SetNPuerto(port_number);
  std::vector<double> exchanges;
  for (int i = 0; i < rounds; ++i) {
    control.Salida = "8";
    const double start = Seconds();
    control.Enviar();
    exchanges.push_back((Seconds() - start) * 1000.0);
  }
  Report("Enviar (open, write, printer delay, reply, close)", exchanges);
  return 0;
}

int Idle(int16_t port_number) {
  fiscal::KR40 control(fiscal::Edition::Newer);
  control.SetNPuerto(port_number);
  control.Salida = "8";
  const double wall0 = Seconds();
  const double cpu0 = ProcessorSeconds();
  int error = 0;
  try {
    control.Enviar();
  } catch (const fiscal::AutomationError& e) {
    error = e.number();
  }
  const double wall = Seconds() - wall0;
  const double cpu = ProcessorSeconds() - cpu0;
  std::printf("silent printer: error %d after %.3f s; processor %.3f s = %.3f%% of one core\n",
              error, wall, cpu, 100.0 * cpu / wall);
  return error == fiscal::kErrCommunication ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int16_t port = 1;
  int rounds = 200;
  bool idle = false;
  bool enviar = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = static_cast<int16_t>(std::atoi(argv[++i]));
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--idle") {
      idle = true;
    } else if (arg == "--enviar") {
      enviar = true;
    } else {
      std::fprintf(stderr, "usage: port_bench [--port N] [--rounds N] [--enviar | --idle]\n");
      return 2;
    }
  }
  try {
    if (idle) return Idle(port);
    return enviar ? Exchanges(port, rounds) : RoundTrip(port, rounds);
  } catch (const fiscal::AutomationError& e) {
    std::printf("error %d: %s\n", e.number(), e.what());
    return 1;
  }
}
