// fiscal-sim: a simulated fiscal printer on a pseudo-terminal, for demos and for tests
// that drive a control from another process (Wine included).
//
// It prints one line "ready <slave path>" once it listens, logs every request and
// answer (printable ASCII as it is, other bytes as <hh>), and runs until SIGTERM or
// SIGINT. It starts a session of its own with the pty as its controlling terminal and
// ignores SIGHUP, so that no other program (wineserver, say) adopts the pty.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/frame.h"
#include "platform/stop_signals.h"
#include "sim/fiscal_host.h"
#include "sim/simulator.h"

namespace {

const char kUsage[] =
    "usage: fiscal-sim [options]\n"
    "  --link PATH            make PATH a symbolic link to the pty's slave side\n"
    "  --status P,F           status words of every answer (default 0000,0000)\n"
    "  --reply C=F1,F2,...    fields answered to command byte C (status words first);\n"
    "                         C is one character or <hh>; repeatable\n"
    "  --delay MS             time before answering (default 0)\n"
    "  --baud N               take the request and send the answer at the rate of an\n"
    "                         N baud line (8,n,1)\n"
    "  --busy N[,MS]          send N DC2 busy bytes, one every MS ms (default 100)\n"
    "  --split OFF[,OFF...]   write the answer in pieces cut at these offsets\n"
    "  --split-pause MS       pause between the pieces (default 50)\n"
    "  --before TEXT          garbage before the STX\n"
    "  --after TEXT           garbage after the checksum\n"
    "  --truncate N           send only the first N bytes of each answer\n"
    "  --silent               never answer\n"
    "  --no-echo              head every reply with the sequence byte \"$\", not the\n"
    "                         request's (a printer that does not echo it)\n"
    "  --fixed-head N[,N...]  head the replies to these requests (counted from 1) with\n"
    "                         \"$\" (a printer that echoes on most replies, not on all)\n"
    "  --answer-with-next N[,N...]\n"
    "                         hold the answers to these requests back until the next\n"
    "                         request comes, and send them before it is read\n"
    "  --held-head K          send the first K bytes of a held answer at once (the next\n"
    "                         opening of the port discards them)\n"
    "  --log FILE             log to FILE instead of standard output\n"
    "Texts and fields may hold <hh> for the byte hh; a comma in a field is <2C>.\n"
    "\n"
    "The virtual fiscal printer (docs/virtual-printer.md), in place of fixed answers:\n"
    "  --fiscal               answer as a fiscal printer with receipts, a fiscal day and\n"
    "                         a fiscal memory (implied by every option below)\n"
    "  --state FILE           keep the printer's memory in FILE across runs\n"
    "  --roll FILE            append the receipt station's paper to FILE\n"
    "  --slip FILE            append the slip station's paper to FILE\n"
    "  --show                 show the paper live on standard output\n"
    "  --control FILE         conditions switched from outside: paper-low, paper-out,\n"
    "                         cover-open, mechanical-error (read before each request)\n"
    "  --unanswered C[,N]     carry out the Nth request (default 1) of command byte C\n"
    "                         and do not answer it\n"
    "  --unanswered-late MS   answer that request MS ms late instead of never\n"
    "  --hold-after C[,N]     answer the Nth request (default 1) of command byte C, then\n"
    "                         read no further request until the --control file changes\n"
    "                         (for ever without one)\n"
    "  --serial TEXT          serial number of a new fiscal memory (default VFP0000001)\n"
    "  --rates A,B,C          its three tax rates in percent (default 16,8,12)\n"
    "  --memory-size N        closings its fiscal memory holds (default 2000)\n";

// Exit code 2 sets a bad command line apart from the failures in main that return 1. Because it
// never returns, callers can use a checked value on the next line without an else branch.
[[noreturn]] void Usage(const std::string& problem) {
  std::cerr << "fiscal-sim: " << problem << "\n" << kUsage;
  std::exit(2);
}

// The result holds at least one part and empty parts are kept: "" gives one empty string, "5,"
// gives "5" and "". Callers therefore read parts[0] without a size check. Splitting comes before
// <hh> is decoded, which is how <2C> can put a comma inside a field.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

long Number(const std::string& text, const char* option) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would make a good number look bad.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The empty text needs its own test: strtol reads nothing from it and leaves end at the
  // terminator, which would pass as 0. "12x" stops at the x, "-" stops at its first character, and
  // an overflow shows in errno.
  if (text.empty() || *end != '\0' || errno != 0 || value < 0) {
    Usage(std::string("bad number for ") + option + ": " + text);
  }
  return value;
}

// What the command line asked for, filled by Parse and then handed on by main: the fixed answers
// and the behaviour to the Simulator, host and fresh to the FiscalHost when fiscal is set.
struct Options {
  std::string link;
  std::string log_file;
  std::string status_printer = "0000";
  std::string status_fiscal = "0000";
  // Kept in command-line order. main passes them on one by one and SetFields overwrites, so the
  // last --reply for a command byte wins.
  std::vector<std::pair<char, std::vector<std::string>>> replies;
  fiscal::sim::Behaviour behaviour;
  bool fixed_answers = false;  // --status or --reply given
  bool fiscal = false;
  fiscal::sim::HostOptions host;
  // Identity for a fiscal memory that does not exist yet. When a state file is resumed, main just
  // compares these values with the ones kept there.
  fiscal::sim::FiscalState fresh;
  bool identity_given = false;  // --serial, --rates or --memory-size
};

// A command byte: one character or <hh>.
char CommandByte(const std::string& text, const char* option) {
  // The length is checked after decoding, so the four characters "<41>" count as one byte, while
  // "AB" is refused.
  const std::string command = fiscal::FromPrintable(text);
  if (command.size() != 1) Usage(std::string(option) + ": the command must be one byte");
  return command[0];
}

// A rate in percent with up to two decimals, in hundredths.
int Rate(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || value < 0 || value >= 100) Usage("bad rate " + text);
  // Adding 0.5 rounds to the nearest hundredth. 0.29 * 100 is 28.999999999999996 in binary
  // floating point, which the cast alone would cut to 28; with the half added it becomes 29.
  return static_cast<int>(value * 100 + 0.5);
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
    } else if (arg == "--link") {
      o.link = value();
    } else if (arg == "--log") {
      o.log_file = value();
    } else if (arg == "--status") {
      const auto parts = SplitCommas(value());
      if (parts.size() != 2) Usage("--status wants P,F");
      o.fixed_answers = true;
      o.status_printer = fiscal::FromPrintable(parts[0]);
      o.status_fiscal = fiscal::FromPrintable(parts[1]);
    } else if (arg == "--reply") {
      const std::string v = value();
      const std::size_t eq = v.find('=', 1);
      if (eq == std::string::npos) Usage("--reply wants C=F1,F2,...");
      const char command = CommandByte(v.substr(0, eq), "--reply");
      std::vector<std::string> fields;
      for (const auto& f : SplitCommas(v.substr(eq + 1)))
        fields.push_back(fiscal::FromPrintable(f));
      o.replies.emplace_back(command, fields);
      o.fixed_answers = true;
    } else if (arg == "--delay") {
      o.behaviour.delay = std::chrono::milliseconds(Number(value(), "--delay"));
    } else if (arg == "--baud") {
      o.behaviour.baud = static_cast<int>(Number(value(), "--baud"));
    } else if (arg == "--busy") {
      const auto parts = SplitCommas(value());
      o.behaviour.busy_count = static_cast<int>(Number(parts[0], "--busy"));
      if (parts.size() > 1)
        o.behaviour.busy_every = std::chrono::milliseconds(Number(parts[1], "--busy"));
    } else if (arg == "--split") {
      for (const auto& p : SplitCommas(value()))
        o.behaviour.split_at.push_back(static_cast<std::size_t>(Number(p, "--split")));
    } else if (arg == "--split-pause") {
      o.behaviour.split_pause = std::chrono::milliseconds(Number(value(), "--split-pause"));
    } else if (arg == "--before") {
      o.behaviour.before = fiscal::FromPrintable(value());
    } else if (arg == "--after") {
      o.behaviour.after = fiscal::FromPrintable(value());
    } else if (arg == "--truncate") {
      o.behaviour.truncate = static_cast<int>(Number(value(), "--truncate"));
    } else if (arg == "--silent") {
      o.behaviour.silent = true;
    } else if (arg == "--no-echo") {
      o.behaviour.echo = false;
    } else if (arg == "--fixed-head" || arg == "--answer-with-next") {
      std::vector<int>& numbers =
          arg == "--fixed-head" ? o.behaviour.fixed_head_on : o.behaviour.answer_with_next;
      for (const auto& p : SplitCommas(value()))
        numbers.push_back(static_cast<int>(Number(p, arg.c_str())));
    } else if (arg == "--held-head") {
      o.behaviour.held_head_sent = static_cast<std::size_t>(Number(value(), "--held-head"));
    } else if (arg == "--fiscal") {
      o.fiscal = true;
    } else if (arg == "--state") {
      o.fiscal = true;
      o.host.state_path = value();
    } else if (arg == "--roll") {
      o.fiscal = true;
      o.host.roll_path = value();
    } else if (arg == "--slip") {
      o.fiscal = true;
      o.host.slip_path = value();
    } else if (arg == "--show") {
      o.fiscal = true;
      o.host.show = &std::cout;
    } else if (arg == "--control") {
      o.fiscal = true;
      o.host.control_path = value();
    } else if (arg == "--unanswered") {
      o.fiscal = true;
      const auto parts = SplitCommas(value());
      o.host.unanswered = CommandByte(parts[0], "--unanswered");
      if (parts.size() > 1) o.host.unanswered_nth = static_cast<int>(Number(parts[1], arg.c_str()));
      if (parts.size() > 2 || o.host.unanswered_nth < 1) Usage("--unanswered wants C[,N]");
    } else if (arg == "--hold-after") {
      o.fiscal = true;
      const auto parts = SplitCommas(value());
      o.host.hold_after = CommandByte(parts[0], "--hold-after");
      if (parts.size() > 1) o.host.hold_after_nth = static_cast<int>(Number(parts[1], arg.c_str()));
      if (parts.size() > 2 || o.host.hold_after_nth < 1) Usage("--hold-after wants C[,N]");
    } else if (arg == "--unanswered-late") {
      o.fiscal = true;
      o.host.unanswered_late = std::chrono::milliseconds(Number(value(), "--unanswered-late"));
    } else if (arg == "--serial") {
      o.fiscal = o.identity_given = true;
      o.fresh.serial = value();
      if (o.fresh.serial.empty() || o.fresh.serial.find_first_of(" \t\n") != std::string::npos)
        Usage("--serial wants a word");
    } else if (arg == "--rates") {
      o.fiscal = o.identity_given = true;
      const auto parts = SplitCommas(value());
      if (parts.size() != 3) Usage("--rates wants three rates A,B,C");
      for (int g = 0; g < 3; ++g) o.fresh.rates[g] = Rate(parts[g]);
    } else if (arg == "--memory-size") {
      o.fiscal = o.identity_given = true;
      const long size = Number(value(), "--memory-size");
      if (size < 1 || size > fiscal::sim::kMaxMemorySize) {
        Usage("--memory-size wants 1 to " + std::to_string(fiscal::sim::kMaxMemorySize));
      }
      o.fresh.memory_size = static_cast<int>(size);
    } else {
      Usage("unknown option " + arg);
    }
  }
  if (o.fiscal && o.fixed_answers) {
    Usage("--status and --reply give fixed answers; the virtual fiscal printer makes its own");
  }
  return o;
}

// A process group leader cannot start a session: then a child does, and this process
// only passes SIGTERM/SIGINT on and ends as the child ends.
void StartSession() {
  // Returns just in the process that leads the new session. main has to call it with the signals
  // already blocked, since the child inherits the mask, and before the Simulator exists, since
  // fork copies the calling thread alone and would leave the child without the simulator's thread.
  if (setsid() >= 0) return;
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fiscal-sim: fork");
    std::exit(1);
  }
  if (child == 0) {
    if (setsid() < 0) {
      std::perror("fiscal-sim: setsid");
      // _Exit skips the exit handlers and the stream buffers, which are copies of the parent's and
      // belong to it.
      std::_Exit(1);
    }
    return;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // SIGCHLD was blocked before the fork, so a child that ends before this loop starts leaves the
  // signal pending and the parent still wakes up.
  sigaddset(&set, SIGCHLD);
  while (true) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGCHLD) break;
    // The child has not been waited for yet, so its process id cannot have passed to another
    // process.
    kill(child, sig);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The child's exit code becomes this process's own, for example the 2 of a log file that cannot
  // be opened. A child killed by a signal has no exit code and is reported as 1.
  std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

int main(int argc, char** argv) {
  Options options = Parse(argc, argv);

  signal(SIGHUP, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  StartSession();

  std::ofstream log_file;
  if (!options.log_file.empty()) {
    log_file.open(options.log_file, std::ios::app);
    if (!log_file) Usage("cannot open log file " + options.log_file);
  }
  std::ostream& log = options.log_file.empty() ? std::cout : log_file;
  std::mutex log_mutex;

  std::unique_ptr<fiscal::sim::Simulator> sim;
  try {
    sim = std::make_unique<fiscal::sim::Simulator>();
  } catch (const std::exception& e) {
    std::cerr << "fiscal-sim: " << e.what() << "\n";
    return 1;
  }
  if (!sim->MakeControllingTerminal()) {
    std::cerr << "fiscal-sim: warning: cannot make the pty the controlling terminal: "
              << std::strerror(errno) << "\n";
  }
  sim->SetStatus(options.status_printer, options.status_fiscal);
  for (const auto& [command, fields] : options.replies) sim->SetFields(command, fields);
  sim->SetBehaviour(options.behaviour);
  const auto write_log = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log << line << std::endl;
  };
  sim->SetLog(write_log);

  std::unique_ptr<fiscal::sim::FiscalHost> host;
  if (options.fiscal) {
    try {
      host = std::make_unique<fiscal::sim::FiscalHost>(options.host, options.fresh, write_log);
    } catch (const std::exception& e) {
      std::cerr << "fiscal-sim: " << e.what() << "\n";
      return 1;
    }
    const fiscal::sim::FiscalState& kept = host->printer().state();
    if (host->resumed() && options.identity_given &&
        (kept.serial != options.fresh.serial || kept.rates != options.fresh.rates ||
         kept.memory_size != options.fresh.memory_size)) {
      std::cerr << "fiscal-sim: " << options.host.state_path
                << " holds the fiscal memory of printer " << kept.serial
                << "; its serial number, rates and memory size cannot change\n";
      return 1;
    }
    write_log("virtual fiscal printer " + kept.serial +
              (host->resumed() ? ", resumed from " + options.host.state_path : ""));
    sim->SetResponder(
        [&host](const fiscal::sim::Request& request) { return host->Respond(request); });
  }

  if (!options.link.empty()) {
    struct stat st {};
    if (lstat(options.link.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        std::cerr << "fiscal-sim: " << options.link << " exists and is not a symbolic link\n";
        return 1;
      }
      unlink(options.link.c_str());
    }
    if (symlink(sim->slave_path().c_str(), options.link.c_str()) != 0) {
      std::cerr << "fiscal-sim: cannot link " << options.link << ": " << std::strerror(errno)
                << "\n";
      return 1;
    }
  }

  std::cout << "ready " << sim->slave_path() << std::endl;
  fiscal::AwaitStopSignal();  // SIGTERM or SIGINT, blocked in every thread
  // The link goes before the pty: once the pty is closed its number may be given to
  // another program at once, and a client must never reach that one through the link.
  if (!options.link.empty()) unlink(options.link.c_str());
  sim.reset();
  return 0;
}
