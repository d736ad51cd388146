// fiscald: the receipt service (service/receipt_service.h, docs/service.md).
//
//   fiscald --config FILE [--listen HOST:PORT]
//       serves the printers FILE lists;
//   fiscald --virtual DIR [--listen HOST:PORT] [--id NAME] [--class KR40|VS90] [--edition ...]
//       serves one virtual fiscal printer of its own on a pty (docs/virtual-printer.md),
//       with its state file, paper roll, conditions file and log, and the journal, in DIR.
//
// Once it listens it prints one line "ready http://HOST:PORT" on standard output (a
// port of 0 picks a free one). It runs until SIGTERM or SIGINT. It holds its journal's
// lock (service/journal_lock.h) from before anything of the journal is touched to its
// end: a second fiscald on the same journal exits at once with 1 and one line naming
// the first.
//
// Its log (service/job_log.h) goes to standard error, a level on every line: first a
// line with its version, address and printers, then the service's. Under systemd
// (service/systemd_notify.h) it tells the unit READY=1 once it listens, what it serves
// as STATUS, WATCHDOG=1 at half the interval the unit asks for while its main loop runs,
// and STOPPING=1 at SIGTERM; the main loop ends, and with it the watchdog, also when the
// HTTP server stops by itself (fiscald then exits with 1, for the unit to restart it).
//
// The tests build this program a second time as fiscald-faults (FISCALD_FAULTS), which
// kills itself (SIGKILL) right after the journal's Nth write when the environment holds
// FISCALD_KILL_AT_JOURNAL_POINT=N: the proof that every receipt prints once through a kill
// at each of its points. The program that ships has no such switch.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/posix_lock_file.h"
#include "service/config.h"
#include "service/job_log.h"
#include "service/journal.h"
#include "service/journal_lock.h"
#include "service/printer_worker.h"
#include "service/receipt_service.h"
#include "service/systemd_notify.h"
#include "sim/fiscal_host.h"
#include "sim/simulator.h"

namespace {

using Level = fiscal::service::JobLog::Level;

// The project's version (CMakeLists.txt), given by the build.
const char kVersion[] = FISCALD_VERSION;

const char kUsage[] =
    "usage: fiscald --config FILE [--listen HOST:PORT]\n"
    "       fiscald --virtual DIR [--listen HOST:PORT] [--id NAME] [--class KR40|VS90]\n"
    "               [--edition newer|older] [--baud N]\n"
    "  --config FILE          the printers, journal and listening address (JSON)\n"
    "  --virtual DIR          one virtual fiscal printer of its own, its files in DIR\n"
    "  --listen HOST:PORT     where to listen (default 127.0.0.1:8765; port 0: any free)\n"
    "  --id NAME              the virtual printer's id in the API's paths (default till)\n"
    "  --class, --edition     the virtual printer's control class and library\n"
    "  --baud N               the virtual printer sends its answers at N baud\n"
    "  --version              print the version and exit\n";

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
    } else if (arg == "--version") {
      std::cout << "fiscald " << kVersion << "\n";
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

// Whether the service speaks TLS: its configuration names a certificate.
bool TlsOn(const fiscal::service::ServiceConfig& config) {
  return !config.tls_certificate.empty();
}

std::string Url(const fiscal::service::ServiceConfig& config, int port) {
  const bool v6 = config.listen_host.find(':') != std::string::npos;
  return std::string(TlsOn(config) ? "https" : "http") + "://" + (v6 ? "[" : "") +
         config.listen_host + (v6 ? "]" : "") + ":" + std::to_string(port);
}

std::string Printers(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " printer" : " printers");
}

// The first line of the log: what runs, where, and on which printers.
std::string StartLine(const fiscal::service::ServiceConfig& config, int port) {
  std::string line = std::string("fiscald ") + kVersion + " listening on " + Url(config, port) +
                     " (TLS " + (TlsOn(config) ? "on" : "off") + "), journal " +
                     config.journal_path + ", " + Printers(config.printers.size()) + ":";
  const char* separator = " ";
  for (const fiscal::service::PrinterConfig& p : config.printers) {
    line += separator + p.id + " " + (p.cls == fiscal::ControlClass::KR40 ? "KR40" : "VS90") + " " +
            (p.edition == fiscal::Edition::Newer ? "newer" : "older") + " on " + p.port;
    separator = ", ";
  }
  return line;
}

// Where the port's notices of stale lock files taken over go: fiscald's log, as warnings.
fiscal::service::JobLog* lock_notices = nullptr;

void LockNotice(const std::string& message) {
  if (lock_notices != nullptr) lock_notices->Service(Level::kWarning, message);
}

// A start that failed: logged, and shown by `systemctl status`.
int Failed(fiscal::service::JobLog& log, const fiscal::service::SystemdNotifier& systemd,
           const std::string& what) {
  log.Service(Level::kError, what);
  systemd.Status("failed: " + what);
  return 1;
}

// WATCHDOG=1 at half the interval systemd asks for, from a thread of its own, from its
// start to Stop: for as long as the main loop runs. Nothing without a watchdog.
class WatchdogFeed {
 public:
  explicit WatchdogFeed(const fiscal::service::SystemdNotifier& systemd) {
    const std::chrono::microseconds period =
        std::max(systemd.watchdog_interval() / 2, std::chrono::microseconds(1000));
    if (systemd.watchdog_interval().count() <= 0) return;
    thread_ = std::thread([this, &systemd, period] {
      std::unique_lock<std::mutex> lock(mutex_);
      do {
        lock.unlock();
        systemd.Watchdog();
        lock.lock();
      } while (!changed_.wait_for(lock, period, [this] { return stopped_; }));
    });
  }
  ~WatchdogFeed() { Stop(); }
  WatchdogFeed(const WatchdogFeed&) = delete;
  WatchdogFeed& operator=(const WatchdogFeed&) = delete;

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;  // guards stopped_
  std::condition_variable changed_;
  bool stopped_ = false;
  std::thread thread_;
};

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

  // fiscald's own lines; the service's go to standard error by a log of its own.
  service::JobLog log;
  lock_notices = &log;
  LockFile::SetNotice(&LockNotice);
  const service::SystemdNotifier systemd = service::SystemdNotifier::FromEnvironment();

  std::ofstream printer_log;
  std::mutex log_mutex;
  std::unique_ptr<sim::Simulator> simulator;
  std::unique_ptr<sim::FiscalHost> host;
  // One service a journal, from before anything of it (or of a virtual printer beside
  // it) is touched until the service has stopped.
  std::unique_ptr<service::JournalLock> journal_lock;
  service::ServiceConfig config;
  try {
    if (!options.config_path.empty()) {
      config = service::LoadConfig(options.config_path, options.listen);
      journal_lock = std::make_unique<service::JournalLock>(config.journal_path);
    } else {
      const std::string& dir = options.virtual_dir;
      if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        return Failed(log, systemd, "cannot make " + dir + ": " + std::strerror(errno));
      }
      journal_lock = std::make_unique<service::JournalLock>(dir + "/journal.db");
      printer_log.open(dir + "/printer.log", std::ios::app);
      const auto printer_line = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(log_mutex);
        printer_log << line << std::endl;
      };
      options.host.state_path = dir + "/printer.state";
      options.host.roll_path = dir + "/paper-roll.txt";
      options.host.slip_path = dir + "/slip.txt";
      options.host.control_path = dir + "/printer.conditions";
      simulator = std::make_unique<sim::Simulator>();
      simulator->SetBehaviour(options.behaviour);
      simulator->SetLog(printer_line);
      host = std::make_unique<sim::FiscalHost>(options.host, sim::FiscalState{}, printer_line);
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
    return Failed(log, systemd, e.what());
  }

  std::unique_ptr<service::ReceiptService> receipt_service;
  int port = 0;
  try {
    receipt_service = std::make_unique<service::ReceiptService>(
        config, std::map<std::string, std::unique_ptr<Port>>{}, JournalPoints());
    port = receipt_service->Bind();
    journal_lock->Listening(Url(config, port));
  } catch (const std::exception& e) {
    return Failed(log, systemd, e.what());
  }
  log.Service(Level::kInfo, StartLine(config, port));
  if (const std::optional<long> left_by = journal_lock->left_by()) {
    log.Service(Level::kWarning, "the journal's last service, process " + std::to_string(*left_by) +
                                     ", ended without a stop: its lock " + journal_lock->path() +
                                     " is taken over");
  }
  // What the configuration lets through but should not go unsaid (plain HTTP off
  // loopback), at every start.
  for (const std::string& warning : config.warnings) log.Service(Level::kWarning, warning);
  const auto [not_sent, in_doubt] = receipt_service->settled_at_start();
  if (not_sent + in_doubt > 0) {
    log.Service(in_doubt > 0 ? Level::kWarning : Level::kInfo,
                "jobs left from the last run: " + std::to_string(not_sent) + " not sent, " +
                    std::to_string(in_doubt) + " in doubt");
  }
  const std::string url = Url(config, port);
  std::cout << "ready " << url << std::endl;

  // The server's thread ends the main loop should the server stop by itself.
  std::atomic<bool> stopping{false};
  std::atomic<bool> served_out{false};
  std::thread server([&] {
    receipt_service->Serve();
    if (!stopping) {
      served_out = true;
      kill(getpid(), SIGTERM);
    }
  });
  if (!systemd.Ready() && systemd.enabled()) {
    const int error = errno;
    log.Service(Level::kWarning, "cannot tell systemd READY=1 at " + systemd.address() + ": " +
                                     std::strerror(error));
  }
  systemd.Status("serving " + Printers(config.printers.size()) + " on " + url);
  WatchdogFeed watchdog(systemd);

  const int signal_number = AwaitStop();
  stopping = true;
  if (served_out) {
    log.Service(Level::kError, "the HTTP server stopped by itself");
  } else {
    log.Service(Level::kInfo, std::string("stopping on ") +
                                  (signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
                                  ": the jobs in hand finish first");
  }
  systemd.Stopping();
  systemd.Status("stopping");
  receipt_service->Stop();
  server.join();
  receipt_service.reset();
  simulator.reset();
  watchdog.Stop();
  log.Service(Level::kInfo, "stopped");
  return served_out ? 1 : 0;
}
