// throughput_bench: whole commands against a printer that takes its requests and sends
// its answers at the rate of a serial line, as exchanges per second and as a share of the
// exchanges' own wire time (request and reply).
//
//   throughput_bench [--exchanges N] [--baud B]
//       natively: a simulated printer of its own on a pty, pacing both directions at B
//       baud;
//   throughput_bench --port N [--exchanges N] [--baud B]
//       the printer on port N, which must pace both directions at B baud itself
//       (fiscal-sim --baud B mapped to COMn under Wine, as tests/wine/bench_throughput.sh
//       runs it).
//
// Each exchange is one LeeFechaHora: a request of 8 characters ("Y" framed), and a reply
// of 32 characters carrying the date and the time (the printer must answer "Y" with
// 0000,0000,261223,135959). An exchange's wire time is the length of request and reply
// times ten bits (start, 8 data bits, stop) over the rate; the share is the sum of the
// exchanges' wire times over the time they took, so 100% would be a host that costs
// nothing between the end of one reply and the start of the next request. More than
// 100% means the printer does not pace both directions. Targets: at least 99.5%
// natively, 99% under Wine. Defaults: 1000 exchanges at 9600 baud.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/automation_error.h"
#include "commands/kr40.h"
#include "link/frame.h"
#include "platform/port.h"
#ifdef _WIN32
#include <windows.h>
#else
#include "bench/measure.h"
#include "platform/posix_port.h"
#include "sim/simulator.h"
#endif

namespace {

using SteadyClock = std::chrono::steady_clock;

// User and system time of this process so far, in seconds (natively the simulated
// printer's thread included).
double ProcessorSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                               t.dwLowDateTime) /
           1e7;
  };
  return seconds(kernel) + seconds(user);
#else
  return fiscal::bench::CpuSeconds();
#endif
}

int Usage() {
  std::fprintf(stderr, "usage: throughput_bench [--port N] [--exchanges N] [--baud B]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port_number = 0;
  int exchanges = 1000;
  int baud = 9600;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const int value = std::atoi(argv[++i]);
    if (arg == "--port") {
      port_number = value;
    } else if (arg == "--exchanges") {
      exchanges = value;
    } else if (arg == "--baud") {
      baud = value;
    } else {
      return Usage();
    }
  }
  if (exchanges < 1 || baud < 1 || port_number < 0 || port_number > fiscal::kMaxCommPort)
    return Usage();

  std::unique_ptr<fiscal::Port> port;
#ifndef _WIN32
  std::unique_ptr<fiscal::sim::Simulator> printer;
  if (port_number == 0) {
    printer = std::make_unique<fiscal::sim::Simulator>();
    fiscal::sim::Behaviour paced;
    paced.baud = baud;
    printer->SetBehaviour(paced);
    printer->SetFields('Y', {"0000", "0000", "261223", "135959"});
    const std::string device = printer->slave_path();
    port = std::make_unique<fiscal::PosixPort>([device](int16_t) { return device; });
    port_number = 1;
  }
#endif
  if (port == nullptr) {
    if (port_number == 0) return Usage();
    port = fiscal::MakeSystemPort();
  }
  fiscal::KR40 control(fiscal::Edition::Newer, std::move(port));
  control.SetNPuerto(static_cast<int16_t>(port_number));

  // The request on the line: the framed command and its four checksum characters.
  const std::size_t request_size = fiscal::RequestFrame("Y", 32).size() + 4;
  double wire_seconds = 0;
  int failed = 0;
  const double cpu_start = ProcessorSeconds();
  const auto start = SteadyClock::now();
  for (int i = 0; i < exchanges; ++i) {
    try {
      control.LeeFechaHora();
      if (control.Resp_(3) != "261223" || control.Resp_(4) != "135959") ++failed;
      wire_seconds += static_cast<double>(request_size + control.Entrada.size()) * 10.0 / baud;
    } catch (const fiscal::AutomationError&) {
      ++failed;
    }
  }
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  const double cpu = ProcessorSeconds() - cpu_start;
  const double share = 100.0 * wire_seconds / seconds;
  const int done = exchanges - failed;
  std::printf(
      "%d exchanges at %d baud in %.3f s: %.2f exchanges/s; exchanges' wire time %.3f s ="
      " %.2f%% of the time taken; %.3f ms an exchange besides the line\n",
      exchanges, baud, seconds, exchanges / seconds, wire_seconds, share,
      done > 0 ? (seconds - wire_seconds) * 1000.0 / done : 0.0);
  std::printf("processor of this process: %.3f ms an exchange\n", cpu * 1000.0 / exchanges);
  if (failed > 0) std::printf("%d exchanges FAILED\n", failed);
  if (share > 100.0) std::printf("faster than the line: the printer does not pace the line\n");
  return failed == 0 && share <= 100.0 ? 0 : 1;
}
