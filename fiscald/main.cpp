// fiscald: the receipt service (service/receipt_service.h, docs/service.md).
//
//   fiscald --config FILE [--listen HOST:PORT]
//       serves the printers FILE lists;
//   fiscald --virtual DIR [--listen HOST:PORT] [--id NAME] [--class KR40|VS90] [--edition ...]
//       serves one virtual fiscal printer of its own on a pty (docs/virtual-printer.md),
//       with its state file, paper roll, conditions file and log, and the journal, in DIR.
//
// Once it listens it prints one line "ready http://HOST:PORT" on standard output (a
// port of 0 picks a free one). It runs until SIGTERM or SIGINT.
//
// The tests build this program a second time as fiscald-faults (FISCALD_FAULTS), which
// kills itself (SIGKILL) right after the journal's Nth write when the environment holds
// FISCALD_KILL_AT_JOURNAL_POINT=N: the proof that every receipt prints once through a kill
// at each of its points. The program that ships has no such switch.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "service/config.h"
#include "service/journal.h"
#include "service/printer_worker.h"
#include "service/receipt_service.h"
#include "sim/fiscal_host.h"
#include "sim/simulator.h"

namespace {

const char kUsage[] =
    "usage: fiscald --config FILE [--listen HOST:PORT]\n"
    "       fiscald --virtual DIR [--listen HOST:PORT] [--id NAME] [--class KR40|VS90]\n"
    "               [--edition newer|older] [--baud N]\n"
    "  --config FILE          the printers, journal and listening address (JSON)\n"
    "  --virtual DIR          one virtual fiscal printer of its own, its files in DIR\n"
    "  --listen HOST:PORT     where to listen (default 127.0.0.1:8765; port 0: any free)\n"
    "  --id NAME              the virtual printer's id in the API's paths (default till)\n"
    "  --class, --edition     the virtual printer's control class and library\n"
    "  --baud N               the virtual printer sends its answers at N baud\n";

[[noreturn]] void Usage(const std::string& problem) {
  std::cerr << "fiscald: " << problem << "\n" << kUsage;
  std::exit(2);
}

struct Options {
  std::string config_path;
  std::string virtual_dir;
  std::string listen;
  std::string id = "till";
  std::string cls = "KR40";
  std::string edition = "newer";
  fiscal::sim::Behaviour behaviour;
  fiscal::sim::HostOptions host;  // the virtual printer's files
};

long Number(const std::string& text, const std::string& option) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < 0) {
    Usage("bad number for " + option + ": " + text);
  }
  return value;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (arg == "--config") {
      o.config_path = value();
    } else if (arg == "--virtual") {
      o.virtual_dir = value();
    } else if (arg == "--listen") {
      o.listen = value();
    } else if (arg == "--id") {
      o.id = value();
    } else if (arg == "--class") {
      o.cls = value();
    } else if (arg == "--edition") {
      o.edition = value();
    } else if (arg == "--baud") {
      o.behaviour.baud = static_cast<int>(Number(value(), arg));
    } else {
      Usage("unknown option " + arg);
    }
  }
  if (o.config_path.empty() == o.virtual_dir.empty()) Usage("give --config or --virtual");
  return o;
}

// What the journal is told of its writes: nothing, or in the tests' build the kill at a
// journal point.
std::function<void(int point)> JournalPoints() {
#ifdef FISCALD_FAULTS
  if (const char* at = std::getenv("FISCALD_KILL_AT_JOURNAL_POINT")) {
    const int kill_at = std::atoi(at);
    return [kill_at](int point) {
      if (point == kill_at) std::raise(SIGKILL);
    };
  }
#endif
  return {};
}

int AwaitStop() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace fiscal;
  Options options = Parse(argc, argv);

  signal(SIGPIPE, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  std::ofstream printer_log;
  std::mutex log_mutex;
  std::unique_ptr<sim::Simulator> simulator;
  std::unique_ptr<sim::FiscalHost> host;
  service::ServiceConfig config;
  try {
    if (!options.config_path.empty()) {
      config = service::LoadConfig(options.config_path, options.listen);
    } else {
      const std::string& dir = options.virtual_dir;
      if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::cerr << "fiscald: cannot make " << dir << ": " << std::strerror(errno) << "\n";
        return 1;
      }
      printer_log.open(dir + "/printer.log", std::ios::app);
      const auto log = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(log_mutex);
        printer_log << line << std::endl;
      };
      options.host.state_path = dir + "/printer.state";
      options.host.roll_path = dir + "/paper-roll.txt";
      options.host.slip_path = dir + "/slip.txt";
      options.host.control_path = dir + "/printer.conditions";
      simulator = std::make_unique<sim::Simulator>();
      simulator->SetBehaviour(options.behaviour);
      simulator->SetLog(log);
      host = std::make_unique<sim::FiscalHost>(options.host, sim::FiscalState{}, log);
      simulator->SetResponder(
          [&host](const sim::Request& request) { return host->Respond(request); });
      nlohmann::json printer{{"id", options.id},
                             {"port", simulator->slave_path()},
                             {"class", options.cls},
                             {"edition", options.edition},
                             {"profile", {{"sequence_echo", options.behaviour.echo}}}};
      nlohmann::json virtual_config{{"journal", dir + "/journal.db"}, {"printers", {printer}}};
      if (!options.listen.empty()) virtual_config["listen"] = options.listen;
      config = service::ParseConfig(virtual_config, "");
    }
  } catch (const std::exception& e) {
    std::cerr << "fiscald: " << e.what() << "\n";
    return 1;
  }

  for (const std::string& warning : config.warnings) std::cerr << "fiscald: " << warning << "\n";

  std::unique_ptr<service::ReceiptService> receipt_service;
  int port = 0;
  try {
    receipt_service = std::make_unique<service::ReceiptService>(
        config, std::map<std::string, std::unique_ptr<Port>>{}, JournalPoints());
    port = receipt_service->Bind();
  } catch (const std::exception& e) {
    std::cerr << "fiscald: " << e.what() << "\n";
    return 1;
  }
  const auto [not_sent, in_doubt] = receipt_service->settled_at_start();
  if (not_sent + in_doubt > 0) {
    std::cerr << "fiscald: jobs left from the last run: " << not_sent << " not sent, " << in_doubt
              << " in doubt\n";
  }
  const bool v6 = config.listen_host.find(':') != std::string::npos;
  std::cout << "ready http://" << (v6 ? "[" : "") << config.listen_host << (v6 ? "]" : "") << ":"
            << port << std::endl;

  std::thread server([&] { receipt_service->Serve(); });
  AwaitStop();
  receipt_service->Stop();
  server.join();
  receipt_service.reset();
  simulator.reset();
  return 0;
}
