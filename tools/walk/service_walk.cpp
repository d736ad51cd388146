// service_walk: how one receipt's handling walks through the source files of service/.
//
//   service_walk RECEIPT.json [--functions]
//
// Built and run by tools/service-walk.sh, which gives the whole definition; its build
// (tools/walk/CMakeLists.txt) compiles the sources of service/, and nothing else, with
// -finstrument-functions, so that every function they define calls
// __cyg_profile_func_enter below, which records its address and thread.
//
// The receipt is posted once to a ReceiptService on 127.0.0.1 in front of a virtual
// printer on a pty, after the service answered one GET. The walk is the entries from the
// moment the POST is sent until its answer has come and the printer's worker sleeps again
// (it goes back to wait for its next job while the answer is on its way; waiting for it
// keeps the figures from depending on which thread was faster). The worker is the thread
// that opened the printer's port during the POST. Each address is mapped to its source
// file by addr2line over this program's debug information; the entries of functions
// defined in a service/*.cpp file are kept, consecutive entries of one file merged into one
// position. Printed for every thread together, then for the worker alone: the file
// sequence, the distinct files entered and the positions whose file came earlier in the
// sequence (returns to a file already left). --functions lists each position's functions.
#include <dirent.h>
#include <dlfcn.h>
#include <httplib.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/posix_port.h"
#include "service/config.h"
#include "service/receipt_service.h"
#include "tests/support/service_rig.h"

namespace {

// The recorder: every function entry of the instrumented code from the start on, in the
// order the entries took the lock.
struct Entry {
  void* function;
  pthread_t thread;
};
constexpr std::size_t kCapacity = std::size_t{1} << 22;
Entry entries[kCapacity];
std::size_t recorded = 0;
bool overflowed = false;
pthread_mutex_t recorder = PTHREAD_MUTEX_INITIALIZER;

__attribute__((no_instrument_function)) std::size_t Recorded() {
  pthread_mutex_lock(&recorder);
  const std::size_t n = recorded;
  pthread_mutex_unlock(&recorder);
  return n;
}

}  // namespace

extern "C" {

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* function, void*) {
  pthread_mutex_lock(&recorder);
  if (recorded < kCapacity) {
    entries[recorded++] = {function, pthread_self()};
  } else {
    overflowed = true;
  }
  pthread_mutex_unlock(&recorder);
}

__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void*, void*) {}

}  // extern "C"

namespace {

struct Place {
  std::string file;  // "service/plan.cpp"; "" when not defined in a service/*.cpp file
  std::string function;
};

// A line of `in` without its newline; "" at the end.
std::string Line(FILE* in) {
  std::string line;
  for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in))
    line.push_back(static_cast<char>(c));
  return line;
}

// The source file and name of each function address of this program, from addr2line.
std::map<void*, Place> Places(const std::set<void*>& functions, const std::string& scratch) {
  std::map<void*, Place> places;
  std::vector<void*> order;  // those of this program, as written to `scratch`
  if (functions.empty()) return places;
  Dl_info self{};
  if (dladdr(*functions.begin(), &self) == 0 || self.dli_fname == nullptr)
    throw std::runtime_error("dladdr does not know the instrumented code");
  {
    std::ofstream out(scratch);
    for (void* f : functions) {
      Dl_info info{};
      places[f] = {};
      if (dladdr(f, &info) == 0 || info.dli_fbase != self.dli_fbase) continue;
      out << std::hex << "0x"
          << (reinterpret_cast<std::uintptr_t>(f) -
              reinterpret_cast<std::uintptr_t>(info.dli_fbase))
          << "\n";
      order.push_back(f);
    }
  }
  char program[4096];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) throw std::runtime_error("cannot find this program's file");
  const std::string command = "addr2line -f -C -e '" +
                              std::string(program, static_cast<std::size_t>(length)) + "' < '" +
                              scratch + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run addr2line");
  const std::string root = std::string(WALK_ROOT) + "/";
  for (void* f : order) {
    Place& place = places[f];
    place.function = Line(pipe);
    std::string where = Line(pipe);  // FILE:LINE, maybe " (discriminator N)" after it
    where = where.substr(0, where.find(" (discriminator"));
    where = where.substr(0, where.rfind(':'));
    if (where.compare(0, root.size(), root) != 0) continue;
    const std::string relative = where.substr(root.size());
    if (relative.compare(0, 8, "service/") == 0 && relative.find('/', 8) == std::string::npos &&
        relative.size() > 12 && relative.compare(relative.size() - 4, 4, ".cpp") == 0)
      place.file = relative;
  }
  if (pclose(pipe) != 0) throw std::runtime_error("addr2line failed");
  return places;
}

// One position of the walk: a file and the functions entered there, in order.
struct Stay {
  std::string file;
  std::vector<std::string> functions;
};

void Report(const char* title, const std::vector<const Entry*>& walk,
            const std::map<void*, Place>& places, bool functions) {
  std::vector<Stay> stays;
  for (const Entry* e : walk) {
    const Place& p = places.at(e->function);
    if (p.file.empty()) continue;
    if (stays.empty() || stays.back().file != p.file) stays.push_back({p.file, {}});
    stays.back().functions.push_back(p.function);
  }
  std::set<std::string> seen;
  int returns = 0;
  std::size_t kept = 0;
  std::string line = " ";
  std::printf("%s: the file sequence (service/NAME.cpp as NAME)\n", title);
  for (std::size_t i = 0; i < stays.size(); ++i) {
    const Stay& s = stays[i];
    const bool again = !seen.insert(s.file).second;
    returns += again;
    kept += s.functions.size();
    if (functions) {
      std::printf("  %3zu %s %-28s %4zu entries\n", i + 1, again ? "<" : " ", s.file.c_str(),
                  s.functions.size());
      std::vector<std::string> listed;  // in order, a run of the same function once
      for (const std::string& f : s.functions)
        if (listed.empty() || listed.back() != f) listed.push_back(f);
      for (const std::string& f : listed) std::printf("          %s\n", f.c_str());
      continue;
    }
    const std::string name = s.file.substr(8, s.file.size() - 12);
    if (line.size() + name.size() + 3 > 100) {
      std::printf("%s\n", line.c_str());
      line = " ";
    }
    line += (i == 0 ? " " : " > ") + name;
  }
  if (!functions) std::printf("%s\n", line.c_str());
  std::printf("  (%zu positions; %zu function entries recorded, %zu of them in service/*.cpp)\n",
              stays.size(), walk.size(), kept);
  std::printf("files entered: %zu\n", seen.size());
  std::printf("returns to files already left: %d\n\n", returns);
}

// Waits until every other thread of this process sleeps (state S in /proc): the service
// has nothing left in hand. False when that has not come within ten seconds.
bool WaitQuiet() {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const std::string self = std::to_string(gettid());
  while (std::chrono::steady_clock::now() < give_up) {
    bool quiet = true;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    while (const dirent* t = readdir(tasks)) {
      if (t->d_name[0] == '.' || self == t->d_name) continue;
      std::ifstream in(std::string("/proc/self/task/") + t->d_name + "/stat");
      const std::string stat((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      const std::size_t name_end = stat.rfind(") ");  // the state follows the name
      if (name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'S')
        quiet = false;
    }
    closedir(tasks);
    if (quiet) return true;
    std::this_thread::yield();
  }
  return false;
}

int Main(const std::string& receipt_path, bool functions) {
  std::string receipt;
  {
    std::ifstream in(receipt_path);
    if (!in) throw std::runtime_error("cannot read " + receipt_path);
    std::ostringstream text;
    text << in.rdbuf();
    receipt = nlohmann::json::parse(text.str()).dump();
  }
  fiscal::testing::TempDir dir("service-walk");
  fiscal::testing::VirtualPrinter printer(dir, "till");
  const std::string pty = printer.line.slave_path();

  // The worker is the thread that opens the printer's port while the POST runs.
  std::atomic<bool> posting{false};
  std::mutex opened_mutex;
  std::set<pthread_t> opened;
  std::map<std::string, std::unique_ptr<fiscal::Port>> ports;
  ports["till"] = std::make_unique<fiscal::PosixPort>([&, pty](int16_t) {
    if (posting) {
      std::lock_guard<std::mutex> lock(opened_mutex);
      opened.insert(pthread_self());
    }
    return pty;
  });
  const nlohmann::json config{{"listen", "127.0.0.1:0"},
                              {"journal", dir / "journal.db"},
                              {"printers", {{{"id", "till"}, {"port", pty}, {"class", "KR40"}}}}};
  auto service = std::make_unique<fiscal::service::ReceiptService>(
      fiscal::service::ParseConfig(config, ""), std::move(ports));
  service->SetLog([](const std::string&) {});
  const int port = service->Bind();
  std::thread serving([&] { service->Serve(); });
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  const bool started = static_cast<bool>(client.Get("/v1/printers"));

  std::size_t begin = 0, end = 0;
  int status = 0;  // 0: no answer
  std::string body;
  bool quiet = false;
  if (started && WaitQuiet()) {
    posting = true;
    begin = Recorded();
    const httplib::Result answer = client.Post(
        "/v1/printers/till/receipts", {{"Idempotency-Key", "walk-1"}}, receipt, "application/json");
    posting = false;
    if (answer) {
      status = answer->status;
      body = answer->body;
    }
    // The worker answers the job, then goes back to wait for the next one while the answer
    // is on its way: the walk ends once every thread sleeps, whichever was faster.
    quiet = WaitQuiet();
    end = Recorded();
  }
  service->Stop();
  serving.join();
  service.reset();

  if (!started) throw std::runtime_error("the service did not answer its first GET");
  if (end == 0) throw std::runtime_error("the service was still busy after its first GET");
  if (status != 200)
    throw std::runtime_error("the receipt was not printed: " +
                             (status != 0 ? std::to_string(status) + " " + body : "no answer"));
  if (overflowed) throw std::runtime_error("more function entries than the recorder holds");
  if (opened.size() != 1)
    throw std::runtime_error(std::to_string(opened.size()) +
                             " threads opened the printer's port during the POST, not one");
  if (!quiet) throw std::runtime_error("the service was still busy after the receipt");
  const pthread_t worker = *opened.begin();
  // The worker's start (its first entries) lies before the POST: it does not count.
  std::size_t first = 0;
  while (first < end && !pthread_equal(entries[first].thread, worker)) ++first;
  if (first >= begin)
    throw std::runtime_error("the worker had not started when the POST was sent; run again");

  std::set<void*> addresses;
  std::vector<const Entry*> all, own;
  std::set<pthread_t> threads;
  for (std::size_t i = begin; i < end; ++i) {
    addresses.insert(entries[i].function);
    all.push_back(&entries[i]);
    if (pthread_equal(entries[i].thread, worker)) own.push_back(&entries[i]);
  }
  const std::map<void*, Place> places = Places(addresses, dir / "addresses.txt");
  for (const Entry* e : all)
    if (!places.at(e->function).file.empty()) threads.insert(e->thread);

  std::printf("one receipt (%s), its answer: %s\n\n", receipt_path.c_str(), body.c_str());
  Report(("every thread (" + std::to_string(threads.size()) + " entered service/*.cpp)").c_str(),
         all, places, functions);
  Report("the printer's worker thread", own, places, functions);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--functions") != 0)) {
    std::fprintf(stderr, "usage: service_walk RECEIPT.json [--functions]\n");
    return 2;
  }
  try {
    return Main(argv[1], argc == 3);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "service_walk: %s\n", e.what());
    return 1;
  }
}
