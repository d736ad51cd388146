// service_bench: the receipt service against a virtual printer on a pty.
//
//   service_bench [--receipts N] [--baud B] [--clients C] [--requests R] [--commands K]
//
// receipts   N receipts (open, two items, a payment and the close, with whatever the
//            service sends besides) posted one after the other through HTTP on loopback,
//            against a printer that takes its requests and sends its answers at B baud.
//            Receipts per second; the limit of the line, the receipts' own commands alone
//            one after the other; and the wire time as a share of the time the receipts
//            took: of the receipts' own commands, and of every exchange sent. An exchange's
//            wire time is every byte of its request and of its reply, busy bytes
//            included, ten bits a byte over the rate; wire time counted above the time taken
//            is a fault of the bench, never a result, and fails it.
// journal    K commands journaled as the worker journals them (a job, its steps planned,
//            then per command its body before and its outcome after), on the disk of the
//            system's temporary folder: the cost per command.
// status     C clients at once, each asking for the status R times, against the printer
//            answering at once: the latency of a status request, p50 and p99.
//
// The host's time between two answers is shown too, before a job and within one.
// Measured twice: against a printer that keeps its state in memory (the service's own
// cost) and against one that syncs its state file before each answer that changed it.
// Defaults: 50 receipts at 9600 baud, 2000 commands, 50 clients of 10 requests.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "service/journal.h"
#include "tests/support/service_rig.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using nlohmann::json;

double Seconds(SteadyClock::duration d) {
  return std::chrono::duration<double>(d).count();
}

int Usage() {
  std::fprintf(stderr,
               "usage: service_bench [--receipts N] [--baud B] [--clients C] [--requests R] "
               "[--commands K]\n");
  return 2;
}

const json& Receipt() {
  static const json receipt{
      {"items",
       {{{"text", "Bread"}, {"quantity", "2"}, {"unit_price", "1.25"}, {"rate", "16.00"}},
        {{"text", "Milk"}, {"unit_price", "0.99"}, {"rate", "8.00"}}}},
      {"payments", {{{"amount", "10.00"}}}}};
  return receipt;
}

// The receipt's own commands, by command byte: open, item, payment, close.
bool ReceiptCommand(const fiscal::sim::Request& request) {
  return !request.body.empty() && std::string("@BDE").find(request.body[0]) != std::string::npos;
}

// The printer's busy bytes before each answer, by request from the first one after the
// bench began to count (the simulator logs a line a request and a line a busy byte). The
// counts are shared with the simulator's log, which may still be called after this ends.
class BusyBytes {
 public:
  // Counts from the requests after the ones `line` has answered by now; the line must be
  // quiet (every request it took answered).
  explicit BusyBytes(fiscal::sim::Simulator& line)
      : from_(line.requests().size()), counts_(std::make_shared<Counts>()) {
    line.SetLog([counts = counts_](const std::string& logged) {
      std::lock_guard<std::mutex> lock(counts->mutex);
      if (logged.rfind("request ", 0) == 0) counts->busy.push_back(0);
      if (logged.rfind("busy ", 0) == 0 && !counts->busy.empty()) ++counts->busy.back();
    });
  }
  std::size_t from() const { return from_; }
  std::size_t Before(std::size_t request) const {
    std::lock_guard<std::mutex> lock(counts_->mutex);
    return counts_->busy.at(request - from_);
  }
  std::size_t Counted() const {
    std::lock_guard<std::mutex> lock(counts_->mutex);
    return counts_->busy.size();
  }

 private:
  struct Counts {
    std::mutex mutex;
    std::vector<std::size_t> busy;  // a count a request logged
  };
  const std::size_t from_;
  const std::shared_ptr<Counts> counts_;
};

bool Receipts(int count, int baud, bool state_file) {
  fiscal::testing::ServiceRigOptions options;
  options.state_files = state_file;
  fiscal::testing::ServiceRig rig(options);
  std::printf("receipts: the printer %s\n",
              state_file ? "syncs its state file before each answer that changed it"
                         : "keeps its state in memory");
  fiscal::sim::Simulator& line = rig.printer().line;
  line.WaitForAnswered(line.requests().size(), std::chrono::seconds(30));
  const BusyBytes busy(line);
  fiscal::sim::Behaviour paced;
  paced.baud = baud;
  line.SetBehaviour(paced);
  httplib::Client client = rig.Client();
  const std::string body = Receipt().dump();
  const std::size_t before = busy.from();
  const auto start = SteadyClock::now();
  for (int i = 0; i < count; ++i) {
    const httplib::Headers key{{"Idempotency-Key", "bench-" + std::to_string(i)}};
    const auto r = client.Post("/v1/printers/till/receipts", key, body, "application/json");
    if (!r || r->status != 200) {
      std::fprintf(stderr, "receipt %d: %s\n", i, r ? r->body.c_str() : "no answer");
      return false;
    }
  }
  const double elapsed = Seconds(SteadyClock::now() - start);
  line.WaitForAnswered(line.requests().size(), std::chrono::seconds(30));  // the last one's time
  const auto requests = line.requests();
  if (busy.Counted() != requests.size() - before) {
    std::printf("receipts: BENCH FAULT: %zu requests logged, %zu taken\n", busy.Counted(),
                requests.size() - before);
    return false;
  }
  const auto wire = [&](std::size_t i) {
    const std::size_t bytes = requests[i].frame.size() + busy.Before(i) + requests[i].answer.size();
    return static_cast<double>(bytes) * 10.0 / baud;
  };
  double all = 0;
  double own = 0;
  for (std::size_t i = before; i < requests.size(); ++i) {
    all += wire(i);
    if (ReceiptCommand(requests[i])) own += wire(i);
  }
  // The host's time between two answers: from the end of one answer to the start of the
  // next request (the end of the next answer less its exchange's wire time), before a
  // job's first exchange (after the close of the one before: the HTTP request, the job
  // journaled) and within a job.
  std::vector<double> gaps_first, gaps_inner;
  for (std::size_t i = before + 1; i < requests.size(); ++i) {
    const double gap = Seconds(requests[i].answered - requests[i - 1].answered) - wire(i);
    const bool first = requests[i - 1].body.rfind("E", 0) == 0;
    (first ? gaps_first : gaps_inner).push_back(gap);
  }
  const auto p = [](const std::vector<double>& gaps, double share) {
    return gaps.empty() ? 0.0 : 1e3 * fiscal::bench::Percentile(gaps, share);
  };
  std::printf(
      "receipts: host time between answers: before a job p50 %.2f ms, within a job "
      "p50 %.2f ms, p90 %.2f ms\n",
      p(gaps_first, 0.5), p(gaps_inner, 0.5), p(gaps_inner, 0.9));
  std::printf(
      "receipts: %d in %.3f s at %d baud: %.2f receipts/s; the line's limit for the receipts' "
      "own commands %.2f receipts/s\n",
      count, elapsed, baud, count / elapsed, count / own);
  std::printf(
      "receipts: %.2f exchanges a receipt; wire time, requests and replies: of every exchange "
      "%.3f s = %.1f %% of the time taken, of the receipts' own commands %.3f s = %.1f %%\n",
      static_cast<double>(requests.size() - before) / count, all, 100.0 * all / elapsed, own,
      100.0 * own / elapsed);
  if (all > elapsed) {
    std::printf(
        "receipts: BENCH FAULT: more wire time than time taken: the bench counts "
        "wrongly or the printer does not pace the line\n");
    return false;
  }
  return true;
}

bool JournalCost(int commands) {
  fiscal::testing::TempDir dir("service-bench");
  fiscal::service::Journal journal(dir / "journal.db");
  const int per_job = 5;
  const std::vector<fiscal::service::Step> steps(
      per_job, fiscal::service::Step{"Item", {"Bread", "0", "2.000", "1.25", "16.00", "0"}});
  const double cpu_start = fiscal::bench::CpuSeconds();
  const auto start = SteadyClock::now();
  for (int done = 0; done < commands;) {
    const int64_t job =
        journal.AddJob("key-" + std::to_string(done), "till", "receipt", "POST /v1/...");
    journal.Apply(job, fiscal::service::Transition::kStart, {},
                  fiscal::service::Durability::kWithNext);
    const int first = journal.AddSteps(job, steps);
    for (int n = first; n < first + per_job; ++n, ++done) {
      journal.StepWritten(job, n, 0x20 + n,
                          "B\x1c"
                          "Bread\x1c"
                          "2000\x1c"
                          "125\x1c"
                          "1600\x1cM");
      journal.StepEnded(job, n, fiscal::ExchangeOutcome::kAnswered,
                        "\x02 B\x1c"
                        "0080\x1c"
                        "1600\x1c"
                        "250\x03"
                        "0A1B",
                        0, true);
    }
    journal.Apply(job, fiscal::service::Transition::kPrint, "{\"state\":\"printed\"}");
  }
  const double elapsed = Seconds(SteadyClock::now() - start);
  const double cpu = fiscal::bench::CpuSeconds() - cpu_start;
  std::printf(
      "journal: %d commands in %.3f s: %.0f us a command (%.0f us of processor time), "
      "WAL, synchronous=FULL, in %s\n",
      commands, elapsed, 1e6 * elapsed / commands, 1e6 * cpu / commands, dir.path().c_str());
  return true;
}

bool StatusLatency(int clients, int requests) {
  fiscal::testing::ServiceRig rig;
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  bool failed = false;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client = rig.Client();
      for (int i = 0; i < requests; ++i) {
        const auto start = SteadyClock::now();
        const auto r = client.Get("/v1/printers/till/status");
        latencies[static_cast<std::size_t>(c)].push_back(Seconds(SteadyClock::now() - start));
        if (!r || r->status != 200) failed = true;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::printf("status: %d clients x %d requests: p50 %.1f ms, p99 %.1f ms%s\n", clients, requests,
              1e3 * fiscal::bench::Percentile(all, 0.5), 1e3 * fiscal::bench::Percentile(all, 0.99),
              failed ? " (some failed)" : "");
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  int receipts = 50, baud = 9600, clients = 50, requests = 10, commands = 2000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const int value = std::atoi(argv[++i]);
    if (value <= 0) return Usage();
    if (arg == "--receipts") {
      receipts = value;
    } else if (arg == "--baud") {
      baud = value;
    } else if (arg == "--clients") {
      clients = value;
    } else if (arg == "--requests") {
      requests = value;
    } else if (arg == "--commands") {
      commands = value;
    } else {
      return Usage();
    }
  }
  bool ok = Receipts(receipts, baud, false);
  ok = Receipts(receipts, baud, true) && ok;
  ok = JournalCost(commands) && ok;
  ok = StatusLatency(clients, requests) && ok;
  return ok ? 0 : 1;
}
