// soak_bench: many exchanges through one control against a printer that misbehaves at
// random, with the control's open descriptors and resident memory at the start, after a
// warm-up and at the end (not part of the test run: it takes minutes).
//
//   soak_bench [--exchanges N] [--timeouts N] [--seed N]
//
// Defaults: 100,000 exchanges, 10 of them timing out, seed 1. The printer (the simulator
// library, sim/simulator.h) runs in a child process of its own on a pty, so that the
// figures are the control's alone (the simulator keeps a record of every request); before
// each exchange the child is told how to answer it:
//   - at once, or 1 to 5 ms late;
//   - garbage before the STX (letters and DC2) and after the checksum (letters);
//   - split into 2 to 4 pieces, 0 to 2 ms apart;
//   - 1 to 8 busy bytes (DC2), 0 to 2 ms apart, before the reply;
//   - mixtures of these;
//   - and, for the `--timeouts` exchanges spread at random over the run, silence or only
//     one to three characters, each of which costs the ten seconds of the deadline.
// Every exchange must end as its case says: the printer's reply in Entrada, or error 200
// with the placeholder reply for the cases that time out.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/automation_error.h"
#include "control/control.h"
#include "link/frame.h"
#include "platform/posix_port.h"
#include "sim/simulator.h"

namespace {

using namespace std::chrono_literals;
using fiscal::Text;

// How the printer answers one request, as it goes down the pipe to the child.
struct Plan {
  int delay_ms = 0;
  int busy_count = 0;
  int busy_every_ms = 0;
  int split_count = 0;
  int split_at[3] = {};
  int split_pause_ms = 0;
  int truncate = -1;
  bool silent = false;
  char before[16] = {};
  char after[16] = {};
};

bool ReadAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The child: a simulator that takes a Plan before each request, until the pipe closes.
[[noreturn]] void RunPrinter(int plans, int answers) {
  fiscal::sim::Simulator printer;
  const std::string& path = printer.slave_path();
  const auto length = static_cast<uint32_t>(path.size());
  WriteAll(answers, &length, sizeof length);
  WriteAll(answers, path.data(), path.size());
  Plan plan;
  while (ReadAll(plans, &plan, sizeof plan)) {
    fiscal::sim::Behaviour b;
    b.delay = std::chrono::milliseconds(plan.delay_ms);
    b.busy_count = plan.busy_count;
    b.busy_every = std::chrono::milliseconds(plan.busy_every_ms);
    for (int i = 0; i < plan.split_count; ++i)
      b.split_at.push_back(static_cast<std::size_t>(plan.split_at[i]));
    b.split_pause = std::chrono::milliseconds(plan.split_pause_ms);
    b.truncate = plan.truncate;
    b.silent = plan.silent;
    b.before = plan.before;
    b.after = plan.after;
    printer.SetBehaviour(b);
    const char ack = 1;
    WriteAll(answers, &ack, 1);
  }
  std::_Exit(0);
}

int OpenDescriptors() {
  int count = -3;  // ".", ".." and the directory's own descriptor
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

long ResidentKiB() {
  long kib = -1;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
    }
    std::fclose(f);
  }
  return kib;
}

// The reply the simulator gives to "Y" with sequence byte `sequence`.
// The reply to the soak's request "Y" when nothing goes wrong.
Text ExpectedReply(int sequence) {
  return fiscal::sim::Simulator::Frame("Y", sequence, {"0000", "0000"});
}

std::string Garbage(std::mt19937& random, bool with_busy) {
  const std::string letters = with_busy ? "abcxyz\x12" : "abcxyz";
  std::string text(std::uniform_int_distribution<std::size_t>(1, 15)(random), ' ');
  for (char& c : text) c = letters[random() % letters.size()];
  return text;
}

// A plan drawn at random (one that times out when `times_out`).
Plan Draw(std::mt19937& random, bool times_out) {
  const auto pick = [&](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(random);
  };
  Plan plan;
  if (times_out) {
    if (pick(0, 1) == 0) {
      plan.silent = true;
    } else {
      plan.truncate = pick(1, 3);
    }
    return plan;
  }
  const int kind = pick(0, 99);
  const bool late = kind >= 30 && kind < 40;
  const bool garbage = (kind >= 40 && kind < 55) || kind >= 90;
  const bool split = (kind >= 55 && kind < 75) || kind >= 90;
  const bool busy = (kind >= 75 && kind < 90) || kind >= 90;
  if (late) plan.delay_ms = pick(1, 5);
  if (garbage) {
    std::snprintf(plan.before, sizeof plan.before, "%s", Garbage(random, true).c_str());
    std::snprintf(plan.after, sizeof plan.after, "%s", Garbage(random, false).c_str());
  }
  if (split) {
    plan.split_count = pick(1, 3);
    for (int i = 0; i < plan.split_count; ++i) plan.split_at[i] = pick(1, 40);
    plan.split_pause_ms = pick(0, 2);
  }
  if (busy) {
    plan.busy_count = pick(1, 8);
    plan.busy_every_ms = pick(0, 2);
  }
  return plan;
}

struct Figures {
  int descriptors;
  long resident_kib;
};

Figures Measure(const char* when, int done, double seconds) {
  const Figures f{OpenDescriptors(), ResidentKiB()};
  std::printf("%-9s %7d exchanges, %7.1f s: %d open descriptors, %ld KiB resident\n", when, done,
              seconds, f.descriptors, f.resident_kib);
  std::fflush(stdout);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int exchanges = 100000;
  int timeouts = 10;
  unsigned seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const long value = std::atol(argv[i + 1]);
    if (arg == "--exchanges") {
      exchanges = static_cast<int>(value);
    } else if (arg == "--timeouts") {
      timeouts = static_cast<int>(value);
    } else if (arg == "--seed") {
      seed = static_cast<unsigned>(value);
    } else {
      argc = -1;
    }
  }
  if (argc < 0 || argc % 2 == 0 || exchanges < 1 || timeouts < 0 || timeouts > exchanges) {
    std::fprintf(stderr, "usage: soak_bench [--exchanges N] [--timeouts N] [--seed N]\n");
    return 2;
  }

  int plans[2];
  int answers[2];
  if (::pipe(plans) != 0 || ::pipe(answers) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(plans[1]);
    ::close(answers[0]);
    RunPrinter(plans[0], answers[1]);
  }
  ::close(plans[0]);
  ::close(answers[1]);
  uint32_t length = 0;
  std::string device;
  if (!ReadAll(answers[0], &length, sizeof length)) return 1;
  device.resize(length);
  if (!ReadAll(answers[0], device.data(), length)) return 1;

  std::mt19937 random(seed);
  std::set<int> timing_out;
  while (static_cast<int>(timing_out.size()) < timeouts)
    timing_out.insert(std::uniform_int_distribution<int>(0, exchanges - 1)(random));

  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const Figures at_start = Measure("start", 0, 0);
  Figures warm = at_start;
  int unexpected = 0;
  int timed_out = 0;
  {
    fiscal::Control control(
        fiscal::ControlClass::KR40, fiscal::Edition::Newer,
        std::make_unique<fiscal::PosixPort>([device](int16_t) { return device; }));
    for (int i = 0; i < exchanges; ++i) {
      const bool times_out = timing_out.count(i) != 0;
      const Plan plan = Draw(random, times_out);
      char ack = 0;
      if (!WriteAll(plans[1], &plan, sizeof plan) || !ReadAll(answers[0], &ack, 1)) {
        std::fprintf(stderr, "the printer is gone\n");
        return 1;
      }
      control.Salida = "Y";
      int error = 0;
      try {
        control.Enviar();
      } catch (const fiscal::AutomationError& e) {
        error = e.number();
      }
      const Text want = times_out ? Text{fiscal::kSTX, fiscal::kFS, fiscal::kFS, fiscal::kETX}
                                  : ExpectedReply(control.work().Secuencia);
      if (error != (times_out ? fiscal::kErrCommunication : 0) || control.Entrada != want) {
        ++unexpected;
        std::printf("exchange %d: error %d, Entrada %s\n", i, error,
                    fiscal::Printable(control.Entrada).c_str());
      }
      if (times_out) ++timed_out;
      if (i + 1 == std::min(1000, exchanges)) warm = Measure("warm", i + 1, elapsed());
      if ((i + 1) % 10000 == 0) Measure("running", i + 1, elapsed());
    }
  }
  const Figures at_end = Measure("end", exchanges, elapsed());
  ::close(plans[1]);
  int status = 0;
  ::waitpid(child, &status, 0);

  std::printf(
      "%d exchanges (%d timing out as planned) in %.1f s: %d ended otherwise than planned; "
      "descriptors %d -> %d, resident memory %ld KiB after the warm-up -> %ld KiB\n",
      exchanges, timed_out, elapsed(), unexpected, at_start.descriptors, at_end.descriptors,
      warm.resident_kib, at_end.resident_kib);
  return unexpected == 0 && at_end.descriptors == at_start.descriptors ? 0 : 1;
}
