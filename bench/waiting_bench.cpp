// waiting_bench: the two waiting figures of the exchange, measured over the real POSIX
// port against the simulated printer on a pty.
//
//   (a) CPU time the whole process uses while the printer stays silent for a whole
//       exchange (about ten seconds, until error 200). Target: under 1% of one core.
//   (b) The delay from the moment the simulator has written the last byte of a reply
//       to the moment Enviar returns. Target: median at most 1 ms.
//
// Usage: waiting_bench [exchanges]   (default 300 exchanges for (b))

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/automation_error.h"
#include "bench/measure.h"
#include "control/control.h"
#include "platform/posix_port.h"
#include "sim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

using fiscal::bench::CpuSeconds;
using fiscal::bench::Percentile;

}  // namespace

int main(int argc, char** argv) {
  const int exchanges = argc > 1 ? std::atoi(argv[1]) : 300;
  if (exchanges < 1) {
    std::fprintf(stderr, "usage: waiting_bench [exchanges]\n");
    return 2;
  }

  fiscal::sim::Simulator printer;
  const std::string device = printer.slave_path();
  fiscal::Control control(
      fiscal::ControlClass::KR40, fiscal::Edition::Newer,
      std::make_unique<fiscal::PosixPort>([device](int16_t) { return device; }));

  // (a) A silent printer.
  fiscal::sim::Behaviour silent;
  silent.silent = true;
  printer.SetBehaviour(silent);
  control.Salida = "E";
  const double cpu_start = CpuSeconds();
  const auto wall_start = Clock::now();
  bool failed = false;
  try {
    control.Enviar();
  } catch (const fiscal::AutomationError& e) {
    failed = e.number() == fiscal::kErrCommunication;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  const double cpu = CpuSeconds() - cpu_start;
  const double share = 100.0 * cpu / wall;
  std::printf(
      "(a) silent printer: error 200 %s after %.3f s; CPU %.4f s = %.4f%% of one core"
      " (target < 1%%): %s\n",
      failed ? "raised" : "NOT raised", wall, cpu, share, failed && share < 1.0 ? "met" : "MISSED");

  // (b) Replies: from the last byte written by the printer to the return of Enviar.
  printer.SetBehaviour(fiscal::sim::Behaviour());
  std::vector<double> delays;
  delays.reserve(static_cast<std::size_t>(exchanges));
  for (int i = 0; i < exchanges; ++i) {
    control.Salida = "E";
    control.Enviar();
    const auto returned = Clock::now();
    const auto requests = printer.requests();
    const auto written = requests.back().answered;
    if (requests.back().answer != control.Entrada) {
      std::fprintf(stderr, "reply mismatch at exchange %d\n", i);
      return 1;
    }
    delays.push_back(std::chrono::duration<double, std::milli>(returned - written).count());
  }
  const double median = Percentile(delays, 0.5);
  std::printf(
      "(b) %d replies: delay from the last byte written to the return of Enviar:"
      " median %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms (target median <= 1 ms):"
      " %s\n",
      exchanges, median, Percentile(delays, 0.9), Percentile(delays, 0.99),
      *std::max_element(delays.begin(), delays.end()), median <= 1.0 ? "met" : "MISSED");
  return 0;
}
