#pragma once
// The receipt service on loopback in front of virtual printers on ptys, for the tests
// that talk to it over HTTP: each printer is the simulator with the virtual printer's
// host (state and paper roll in a folder of the rig's own), the service listens on an
// ephemeral port of 127.0.0.1 and serves on a thread of the rig's; the constructor
// returns once the service has answered a request. In the tests (built with the API's
// description, FISCAL_OPENAPI_PATH) every answer the service gives is held to
// docs/openapi.json, and one that breaks it fails the test; the benchmarks measure the
// service alone.
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/posix_port.h"
#include "service/receipt_service.h"
#include "sim/fiscal_host.h"
#include "sim/simulator.h"

#ifdef FISCAL_OPENAPI_PATH
#include <gtest/gtest.h>

#include "tests/support/contract.h"
#endif

namespace fiscal::testing {

// A folder of its own under the system's temporary folder, removed with what it holds.
class TempDir {
 public:
  explicit TempDir(const char* name = "fiscal-service") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One virtual printer on a pty.
struct VirtualPrinter {
  VirtualPrinter(const TempDir& dir, const std::string& id, char unanswered = 0,
                 bool state_file = true)
      : host(Options(dir, id, unanswered, state_file), {}, nullptr) {
    line.SetResponder([this](const sim::Request& r) {
      bool lost = false;
      bool withheld = false;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (fault.command != 0 && !r.body.empty() && r.body[0] == fault.command &&
            --fault.nth == 0) {
          fault.command = 0;
          (fault.carried_out ? withheld : lost) = true;
        }
      }
      if (lost) {
        sim::Answer none;
        none.withhold = true;
        return none;
      }
      sim::Answer answer = host.Respond(r);
      if (withheld) answer.withhold = true;
      std::lock_guard<std::mutex> lock(mutex);
      if (after) after(r);
      return answer;
    });
  }
  // The `nth` request of the command byte `command` from now on is not answered: the
  // printer carries it out (`carried_out`), or never takes it, as a frame lost on the line.
  void Unanswered(char command, int nth, bool carried_out) {
    std::lock_guard<std::mutex> lock(mutex);
    fault = {command, nth, carried_out};
  }
  // Called with each request once the printer carried it out, before it answers.
  void After(std::function<void(const sim::Request&)> f) {
    std::lock_guard<std::mutex> lock(mutex);
    after = std::move(f);
  }
  static sim::HostOptions Options(const TempDir& dir, const std::string& id, char unanswered,
                                  bool state_file) {
    sim::HostOptions o;
    o.unanswered = unanswered;  // carried out, never answered (its first request)
    if (state_file) o.state_path = dir / (id + ".state");
    o.roll_path = dir / (id + ".roll");
    o.control_path = dir / (id + ".conditions");
    return o;
  }
  // Before the simulator, which calls them until it stops.
  std::mutex mutex;
  std::function<void(const sim::Request&)> after;
  struct Fault {
    char command = 0;
    int nth = 0;
    bool carried_out = false;
  } fault;
  sim::FiscalHost host;
  sim::Simulator line;
};

struct ServiceRigOptions {
  std::vector<std::string> printers{"till"};
  std::vector<std::string> unreachable;  // printers whose port cannot be opened
  char unanswered = 0;  // the first request of this command byte is carried out, not answered
  // The printers keep their state in a file, synced before each answer that changed it
  // (as a printer writes its fiscal memory); false keeps it in memory.
  bool state_files = true;
  std::string cls = "KR40";
  std::string token;
  std::vector<std::string> allowed_origins;
  nlohmann::json profile;             // the printers' profile; null: the defaults
  int wait_for_printer_seconds = -1;  // -1: the default
  // A folder whose journal (journal.db and its write-ahead log) and printers' state files
  // the rig starts from, as a service killed left them; "": new ones.
  std::string start_from;
  // Serves HTTPS only, with a certificate of its own for 127.0.0.1 (made with openssl);
  // Client() then speaks HTTPS and trusts that certificate alone.
  bool tls = false;
  std::string read_token;                 // the token that only reads
  std::string ack_token;                  // the head office's: reads and acknowledges events
  std::string store;                      // the store's id in the events
  std::vector<std::string> server_names;  // further names the service answers to
};

class ServiceRig {
 public:
  explicit ServiceRig(const ServiceRigOptions& options = {}) {
    nlohmann::json printers = nlohmann::json::array();
    std::map<std::string, std::unique_ptr<Port>> ports;
    if (!options.start_from.empty()) {
      std::vector<std::string> files{"journal.db", "journal.db-wal"};
      for (const std::string& id : options.printers) files.push_back(id + ".state");
      for (const std::string& name : files) {
        const std::string from = options.start_from + "/" + name;
        if (std::filesystem::exists(from)) std::filesystem::copy_file(from, dir_ / name);
      }
    }
    for (const std::string& id : options.printers) {
      auto& p = printers_[id] =
          std::make_unique<VirtualPrinter>(dir_, id, options.unanswered, options.state_files);
      const std::string pty = p->line.slave_path();
      printers.push_back({{"id", id}, {"port", pty}, {"class", options.cls}});
      if (!options.profile.is_null()) printers.back()["profile"] = options.profile;
      ports[id] = std::make_unique<PosixPort>([pty](int16_t) { return pty; });
    }
    for (const std::string& id : options.unreachable) {
      const std::string none = dir_ / (id + ".no-such-tty");
      printers.push_back({{"id", id}, {"port", none}, {"class", options.cls}});
    }
    nlohmann::json config{{"listen", "127.0.0.1:0"},
                          {"journal", dir_ / "journal.db"},
                          {"printers", printers},
                          {"allowed_origins", options.allowed_origins}};
    if (!options.token.empty()) config["token"] = options.token;
    if (!options.read_token.empty()) config["read_token"] = options.read_token;
    if (!options.ack_token.empty()) config["ack_token"] = options.ack_token;
    if (!options.store.empty()) config["store"] = options.store;
    if (!options.server_names.empty()) config["server_names"] = options.server_names;
    if (options.tls) {
      certificate_ = dir_ / "box.crt";
      const std::string key = dir_ / "box.key";
      const std::string command =
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
          "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
          key + "' -out '" + certificate_ + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed");
      config["tls_certificate"] = certificate_;
      config["tls_key"] = key;
    }
    if (options.wait_for_printer_seconds >= 0)
      config["wait_for_printer_seconds"] = options.wait_for_printer_seconds;
    service_ = std::make_unique<service::ReceiptService>(service::ParseConfig(config, ""),
                                                         std::move(ports));
    service_->SetLog([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mutex_);
      log_.push_back(line);
      logged_.notify_all();
    });
    HoldAnswersToTheDescription(*service_);
    port_ = service_->Bind();
    serving_ = std::thread([this] { service_->Serve(); });
    // The listening socket is there since Bind: this waits for the first answer.
    auto first = Client().Get("/v1/printers");
    if (!first) throw std::runtime_error("the service did not answer");
    // Each printer is asked its status first, at the service's start: what the tests send
    // comes after it.
    service_->WaitForStart();
    for (const auto& [id, printer] : printers_) started_[id] = printer->line.requests().size();
  }
  ~ServiceRig() {
    service_->Stop();
    serving_.join();
    service_.reset();
  }
  ServiceRig(const ServiceRig&) = delete;
  ServiceRig& operator=(const ServiceRig&) = delete;

  httplib::Client Client() const {
    if (!certificate_.empty()) {
      httplib::Client c("https://127.0.0.1:" + std::to_string(port_));
      c.set_ca_cert_path(certificate_.c_str());
      c.enable_server_certificate_verification(true);
      c.set_read_timeout(60, 0);
      return c;
    }
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    return c;
  }
  int port() const { return port_; }
  const service::ReceiptService& service() const { return *service_; }
  service::ReceiptService& service() { return *service_; }
  const TempDir& dir() const { return dir_; }
  // Waits until the service has logged `count` lines holding `text` (a job's state change
  // is logged once it can be seen through the API); false after a minute without them.
  bool WaitForLog(const std::string& text, std::size_t count = 1) const {
    std::unique_lock<std::mutex> lock(log_mutex_);
    return logged_.wait_for(lock, std::chrono::minutes(1), [&] {
      std::size_t n = 0;
      for (const std::string& line : log_) n += line.find(text) != std::string::npos;
      return n >= count;
    });
  }
  VirtualPrinter& printer(const std::string& id = "till") { return *printers_.at(id); }
  // What the printer received since the service's start had asked its status.
  std::vector<sim::Request> Requests(const std::string& id = "till") const {
    std::vector<sim::Request> all = printers_.at(id)->line.requests();
    all.erase(all.begin(),
              all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), started_.at(id))));
    return all;
  }
  std::string Roll(const std::string& id = "till") const { return ReadFile(dir_ / (id + ".roll")); }
  // Switches conditions of the printer's mechanism ("paper-out", "cover-open", ...).
  void Conditions(const std::string& words, const std::string& id = "till") const {
    std::ofstream(dir_ / (id + ".conditions"), std::ios::trunc) << words << "\n";
  }

 private:
  // Every answer that breaks docs/openapi.json fails the test (the watcher runs on the
  // service's threads, once each answer is written).
  static void HoldAnswersToTheDescription(service::ReceiptService& service) {
#ifdef FISCAL_OPENAPI_PATH
    service.WatchAnswers([](const service::ReceiptService::AnswerSeen& answer) {
      const std::string mismatch = AnswerMismatch(answer);
      if (!mismatch.empty()) {
        ADD_FAILURE() << answer.method << " " << answer.path << " answered " << answer.status << " "
                      << answer.body.substr(0, 4000)
                      << "\nwhich docs/openapi.json does not describe: " << mismatch;
      }
    });
#else
    (void)service;
#endif
  }

  TempDir dir_;
  std::map<std::string, std::unique_ptr<VirtualPrinter>> printers_;
  std::map<std::string, std::size_t> started_;  // requests of the service's start
  std::unique_ptr<service::ReceiptService> service_;
  mutable std::mutex log_mutex_;
  mutable std::condition_variable logged_;
  std::vector<std::string> log_;  // what the service logged, a line each
  int port_ = 0;
  std::string certificate_;  // HTTPS: the service's certificate, the one trusted
  std::thread serving_;
};

}  // namespace fiscal::testing
