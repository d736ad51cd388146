// fiscald: the receipt service (service/receipt_service.h, docs/service.md).
//
//   fiscald --config FILE [--listen HOST:PORT]
//       serves the printers FILE lists;
//   fiscald --virtual DIR [--listen HOST:PORT] [--id NAME] [--class KR40|VS90] [--edition ...]
//       [--store NAME] [--token-file FILE] [--ack-token-file FILE]
//       serves one virtual fiscal printer of its own on a pty (docs/virtual-printer.md),
//       with its state file, paper roll, conditions file and log, and the journal, in DIR.
//
// Once it listens it prints one line "ready http://HOST:PORT" on standard output (a
// port of 0 picks a free one). It runs until SIGTERM or SIGINT; on Windows until Ctrl+C,
// or as a Windows service until the service control manager stops it (fiscald/host.h:
// there `fiscald install --config FILE` registers the service, `fiscald uninstall`
// removes it). It holds its journal's lock (service/journal_lock.h) from before anything
// of the journal is touched to its end: a second fiscald on the same journal exits at
// once with 1 and one line naming the first.
//
// Its log (service/job_log.h) goes to standard error, a level on every line: first a
// line with its version, address and printers, then the service's. Under systemd
// (service/systemd_notify.h) it tells the unit READY=1 once it listens, what it serves
// as STATUS, WATCHDOG=1 at half the interval the unit asks for while its main loop runs,
// and STOPPING=1 at SIGTERM; the main loop ends, and with it the watchdog, also when the
// HTTP server stops by itself (fiscald then exits with 1, for the unit to restart it).
//
// The tests build this program a second time as fiscald-faults (FISCALD_FAULTS), which
// kills itself (SIGKILL; on Windows TerminateProcess) right after the journal's Nth write when the
// environment holds FISCALD_KILL_AT_JOURNAL_POINT=N: the proof that every receipt prints once
// through a kill at each of its points. The program that ships has no such switch.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fiscald/host.h"
#include "fiscald/virtual_printer.h"
#include "service/config.h"
#include "service/job_log.h"
#include "service/journal.h"
#include "service/journal_lock.h"
#include "service/printer_worker.h"
#include "service/receipt_service.h"
#include "service/systemd_notify.h"

namespace {

using Level = fiscal::service::JobLog::Level;

// The project's version (CMakeLists.txt), given by the build.
const char kVersion[] = FISCALD_VERSION;

const char kUsage[] =
    "usage: fiscald --config FILE [--listen HOST:PORT]\n"
    "       fiscald --virtual DIR [--listen HOST:PORT] [--id NAME] [--class KR40|VS90]\n"
    "               [--edition newer|older] [--baud N] [--store NAME]\n"
    "               [--token-file FILE] [--ack-token-file FILE]\n"
    "  --config FILE          the printers, journal and listening address (JSON)\n"
    "  --virtual DIR          one virtual fiscal printer of its own, its files in DIR\n"
    "  --listen HOST:PORT     where to listen (default 127.0.0.1:8765; port 0: any free)\n"
    "  --id NAME              the virtual printer's id in the API's paths (default till)\n"
    "  --class, --edition     the virtual printer's control class and library\n"
    "  --baud N               the virtual printer sends its answers at N baud\n"
    "  --store NAME           the store's id in the feed of events\n"
    "  --token-file FILE      the token of every request (its first line)\n"
    "  --ack-token-file FILE  the head office's token, which reads and acknowledges events\n"
    "  --version              print the version and exit\n";

// Ends the process with status 2, which sets a bad command line apart from the status 1 of a
// failed start. Callers rely on it not returning: Number would otherwise hand back the rejected
// value.
[[noreturn]] void Usage(const std::string& problem) {
  std::cerr << "fiscald: " << problem << "\n" << kUsage;
  std::exit(2);
}

struct Options {
  std::string config_path;
  std::string listen;
  fiscald::VirtualOptions virtual_printer;  // its dir "" when there is none
  std::string store;
  std::string token_file;
  std::string ack_token_file;
};

long Number(const std::string& text, const std::string& option) {
  char* end = nullptr;
  // strtol reports a number out of range only through errno and never clears it, so an old error
  // would otherwise count against this text. Trailing characters are refused too: 96x stops at the
  // x.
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
      o.virtual_printer.dir = value();
    } else if (arg == "--listen") {
      o.listen = value();
    } else if (arg == "--id") {
      o.virtual_printer.id = value();
    } else if (arg == "--class") {
      o.virtual_printer.cls = value();
    } else if (arg == "--edition") {
      o.virtual_printer.edition = value();
    } else if (arg == "--store") {
      o.store = value();
    } else if (arg == "--token-file") {
      o.token_file = value();
    } else if (arg == "--ack-token-file") {
      o.ack_token_file = value();
    } else if (arg == "--baud") {
      o.virtual_printer.baud = static_cast<int>(Number(value(), arg));
    } else {
      Usage("unknown option " + arg);
    }
  }
  if (o.config_path.empty() == o.virtual_printer.dir.empty()) {
    Usage("give --config or --virtual");
  }
  return o;
}

// What the journal is told of its writes: nothing, or in the tests' build the kill at a
// journal point.
std::function<void(int point)> JournalPoints() {
#ifdef FISCALD_FAULTS
  if (const char* at = std::getenv("FISCALD_KILL_AT_JOURNAL_POINT")) {
    const int kill_at = std::atoi(at);
    return [kill_at](int point) {
      if (point == kill_at) fiscald::KillNow();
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

int Serve(int argc, char** argv) {
  using namespace fiscal;
  const Options options = Parse(argc, argv);
  fiscald::CatchStopRequests();

  // fiscald's own lines; the service's go to standard error by a log of its own.
  service::JobLog log;
  const std::function<void(const std::string&)> log_sink = fiscald::LogSink();
  if (log_sink) log.SetSink(log_sink);
  lock_notices = &log;
  fiscald::SetPortLockNotice(&LockNotice);
  const service::SystemdNotifier systemd = service::SystemdNotifier::FromEnvironment();

  // One service a journal, from before anything of it (or of a virtual printer beside
  // it) is touched until the service has stopped.
  std::unique_ptr<service::JournalLock> journal_lock;
  // A virtual printer outlives the service that prints on it.
  std::unique_ptr<fiscald::VirtualPrinter> virtual_printer;
  service::ServiceConfig config;
  try {
    if (!options.config_path.empty()) {
      config = service::LoadConfig(options.config_path, options.listen);
      journal_lock = std::make_unique<service::JournalLock>(config.journal_path);
    } else {
      const std::string& dir = options.virtual_printer.dir;
      std::error_code made;
      std::filesystem::create_directories(dir, made);
      if (made) return Failed(log, systemd, "cannot make " + dir + ": " + made.message());
      journal_lock = std::make_unique<service::JournalLock>(dir + "/journal.db");
      virtual_printer = std::make_unique<fiscald::VirtualPrinter>(options.virtual_printer);
      nlohmann::json virtual_config = virtual_printer->config();
      if (!options.listen.empty()) virtual_config["listen"] = options.listen;
      if (!options.store.empty()) virtual_config["store"] = options.store;
      if (!options.token_file.empty()) virtual_config["token_file"] = options.token_file;
      if (!options.ack_token_file.empty())
        virtual_config["ack_token_file"] = options.ack_token_file;
      config = service::ParseConfig(virtual_config, "");
    }
  } catch (const std::exception& e) {
    return Failed(log, systemd, e.what());
  }

  std::unique_ptr<service::ReceiptService> receipt_service;
  int port = 0;
  try {
    fiscald::HoldInstance(config);
    receipt_service = std::make_unique<service::ReceiptService>(
        config, std::map<std::string, std::unique_ptr<Port>>{}, JournalPoints());
    if (log_sink) receipt_service->SetLog(log_sink);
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
      fiscald::StopSelf();
    }
  });
  if (!systemd.Ready() && systemd.enabled()) {
    const int error = errno;
    log.Service(Level::kWarning, "cannot tell systemd READY=1 at " + systemd.address() + ": " +
                                     std::strerror(error));
  }
  systemd.Status("serving " + Printers(config.printers.size()) + " on " + url);
  fiscald::Serving();
  WatchdogFeed watchdog(systemd);

  const std::string asked_by = fiscald::AwaitStop();
  stopping = true;
  if (served_out) {
    log.Service(Level::kError, "the HTTP server stopped by itself");
  } else {
    log.Service(Level::kInfo, "stopping on " + asked_by + ": the jobs in hand finish first");
  }
  systemd.Stopping();
  systemd.Status("stopping");
  fiscald::Stopping();
  receipt_service->Stop();
  server.join();
  receipt_service.reset();
  virtual_printer.reset();
  watchdog.Stop();
  log.Service(Level::kInfo, "stopped");
  return served_out ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  return fiscald::Start(argc, argv, Serve);
}
