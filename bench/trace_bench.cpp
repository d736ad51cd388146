// trace_bench: what the wire trace costs.
//
//   (a) Exchanges per second over the real POSIX port against the simulated printer
//       answering at once, with the trace off and on (alternating rounds, so that load
//       on the machine hits both alike), and the time each exchange takes, median.
//   (b) The trace writer alone: the processor time of the three events of one exchange
//       (request, one block, end) written to a trace file, and the bytes they take.
//
// Usage: trace_bench [exchanges per round] [rounds]   (default 200, 5)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "control/control.h"
#include "link/frame.h"
#include "platform/posix_port.h"
#include "sim/simulator.h"
#include "trace/trace_file.h"
#include "trace/wire_trace.h"

namespace {

using Steady = std::chrono::steady_clock;

using fiscal::bench::CpuSeconds;

double Median(const std::vector<double>& v) {
  return fiscal::bench::Percentile(v, 0.5);
}

// One round of exchanges; the duration of each in milliseconds.
std::vector<double> Round(fiscal::Control& control, int exchanges) {
  std::vector<double> ms;
  for (int i = 0; i < exchanges; ++i) {
    control.Salida = "C";
    const auto t0 = Steady::now();
    control.Enviar();
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int exchanges = argc > 1 ? std::atoi(argv[1]) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (exchanges < 1 || rounds < 1) {
    std::fprintf(stderr, "usage: trace_bench [exchanges per round] [rounds]\n");
    return 2;
  }
  char dir_pattern[] = "/tmp/trace-bench-XXXXXX";
  const std::string dir = ::mkdtemp(dir_pattern);
  const std::string path = dir + "/trace.log";

  fiscal::sim::Simulator printer;
  fiscal::sim::Behaviour prompt;
  prompt.delay = std::chrono::milliseconds(2);  // time to clear the receive buffer
  printer.SetBehaviour(prompt);
  printer.SetFields('C', {"0080", "0600", "7", "4", "100", "200", "7", "16", "0", "10"});
  const std::string pty = printer.slave_path();
  fiscal::Control control(fiscal::ControlClass::KR40, fiscal::Edition::Newer,
                          std::make_unique<fiscal::PosixPort>([pty](int16_t) { return pty; }));
  fiscal::trace::TraceFile file(path);
  fiscal::trace::WireTrace trace(file, {"DAVEZAD", "KR40", fiscal::trace::HostProcess()});

  Round(control, 20);  // warm up
  std::vector<double> off, on;
  double off_seconds = 0, on_seconds = 0;
  for (int r = 0; r < rounds; ++r) {
    for (const bool traced : {false, true}) {
      control.SetObserver(traced ? &trace : nullptr);
      const auto t0 = Steady::now();
      std::vector<double> ms = Round(control, exchanges);
      const double s = std::chrono::duration<double>(Steady::now() - t0).count();
      (traced ? on_seconds : off_seconds) += s;
      (traced ? on : off).insert((traced ? on : off).end(), ms.begin(), ms.end());
    }
  }
  control.SetObserver(nullptr);
  const double total = static_cast<double>(exchanges) * rounds;
  std::printf("(a) %d exchanges each way, simulated printer answering after 2 ms\n",
              static_cast<int>(total));
  std::printf("    trace off: %7.1f exchanges/s, median %.3f ms an exchange\n", total / off_seconds,
              Median(off));
  std::printf("    trace on:  %7.1f exchanges/s, median %.3f ms an exchange\n", total / on_seconds,
              Median(on));
  std::printf("    cost of the trace: %+.3f ms an exchange (median), %+.1f%% throughput\n",
              Median(on) - Median(off), (off_seconds / on_seconds - 1.0) * 100.0);

  // (b) The writer alone.
  const int events = 20000;
  const fiscal::Text request = fiscal::RequestFrame("C", 36) + "0079";
  const fiscal::Text reply = printer.ReplyFor("C", 36);
  const auto at = std::chrono::steady_clock::now();
  std::error_code size_error;
  const auto bytes0 = std::filesystem::file_size(path, size_error);
  const double cpu0 = CpuSeconds();
  const auto w0 = Steady::now();
  for (int i = 0; i < events; ++i) {
    trace.OnRequest(at, 1, 36, request);
    trace.OnBlock(at + std::chrono::milliseconds(20), reply);
    trace.OnEnd(at + std::chrono::milliseconds(21), fiscal::ExchangeOutcome::kAnswered, reply);
  }
  const double cpu = CpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(Steady::now() - w0).count();
  std::printf("(b) the writer alone: %.1f us of processor time, %.1f us elapsed, an exchange\n",
              cpu / events * 1e6, wall / events * 1e6);
  const std::size_t wire_bytes = request.size() + reply.size();
  std::printf(
      "    (a 9600-baud line takes %.1f ms for this exchange's %zu bytes, ten bits a byte)\n",
      static_cast<double>(wire_bytes) * 10.0 / 9600.0 * 1e3, wire_bytes);
  const auto bytes1 = std::filesystem::file_size(path, size_error);
  if (!size_error && bytes1 > bytes0) {
    std::printf("    %.0f bytes of trace an exchange of %zu bytes on the wire (one block)\n",
                static_cast<double>(bytes1 - bytes0) / events, request.size() + reply.size());
  }

  std::remove(path.c_str());
  std::remove((path + ".1").c_str());
  ::rmdir(dir.c_str());
  return 0;
}
