// Late answers across programs, as a point-of-sale machine meets them: one `fiscal` run a
// call, each a program of its own, one after the other on one port (a pty of the
// simulated printer's), with the lock folder they share. One row a case: how the printer
// answers, and what each run returns and which run's reply it took. Each run starts in a
// second of its own. The cases run at once, each on a printer and a lock folder of its own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "link/frame.h"
#include "sim/simulator.h"

extern char** environ;

namespace fiscal {
namespace {

// What a program wrote on its standard output, and its exit code.
struct Ran {
  int exit = -1;
  std::string out;
};

// Runs `args` with `env` added to this process's environment, to its end.
Ran RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  Ran ran;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return ran;
  std::vector<std::string> environment = env;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
      ran.out.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    ran.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(out[0]);
  return ran;
}

// One run: the body it sends (its command byte names its reply), what it should return
// (the exit code of `fiscal`: 0 answered, 2 no answer), which run's reply it should take
// (0: none) and how many late answers it should drop on the way, cut at the head or not.
struct ProgramRun {
  const char* body;
  int exit;
  int took;
  int dropped;
  int headless;
};

// What a run did, as its JSON tells.
struct Did {
  int exit = -1;
  int took = 0;
  int dropped = -1;
  int headless = -1;
  std::string said;  // its whole output, for a failure's message
};

struct Row {
  const char* printer;
  sim::Behaviour behaviour;
  bool lock_folder = true;  // the programs share a lock folder (where the record is kept)
  std::vector<ProgramRun> runs;
};

std::vector<Did> RunRow(const Row& row) {
  sim::Simulator printer;
  printer.SetBehaviour(row.behaviour);
  char name[] = "/tmp/fiscal-late-programs-XXXXXX";
  if (::mkdtemp(name) == nullptr) return {};
  const std::string folder = name;
  const std::vector<std::string> env = {
      "FISCAL_PORT_1=" + printer.slave_path(),
      "FISCAL_LOCK_DIR=" + (row.lock_folder ? folder : folder + "/missing")};
  std::vector<Did> did;
  std::vector<int> sequence;  // of each run's request
  std::time_t started = 0;
  for (const ProgramRun& run : row.runs) {
    // Each run starts in a second of its own, as programs started by hand do: a fresh
    // control's first sequence byte is the second's, and two programs started in one
    // second both seem to echo a printer whose fixed head is that byte.
    while (std::time(nullptr) == started) {
      const auto now = std::chrono::system_clock::now();
      std::this_thread::sleep_until(std::chrono::time_point_cast<std::chrono::seconds>(now) +
                                    std::chrono::seconds(1));
    }
    started = std::time(nullptr);
    const Ran ran = RunProgram(
        {FISCAL_CLI_PATH, "--json", "--port", "1", std::string("Salida=") + run.body, "Enviar"},
        env);
    Did d;
    d.exit = ran.exit;
    d.said = ran.out;
    const nlohmann::json j = nlohmann::json::parse(ran.out, nullptr, false);
    if (j.is_object() && j["exchanges"].is_array() && j["exchanges"].size() == 1) {
      const nlohmann::json& x = j["exchanges"][0];
      sequence.push_back(x["sequence"].get<int>());
      d.dropped = x["late_replies"].get<int>();
      d.headless = x["headless_replies"].get<int>();
      if (x["reply"].is_string()) {
        // The run whose request's command byte the reply's head carries.
        const Text reply = FromPrintable(x["reply"].get<std::string>());
        for (std::size_t r = 0; r < row.runs.size() && reply.size() > 2; ++r)
          if (reply[2] == row.runs[r].body[0]) d.took = static_cast<int>(r) + 1;
      }
    }
    did.push_back(d);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return did;
}

TEST(LateAnswerProgramsTest, EachRunTakesItsOwnReplyWhereTheLineTellsTheLateOnesApart) {
  sim::Behaviour mixed;
  mixed.fixed_head_on = {3};
  sim::Behaviour held;  // the third answer comes with the fourth run's request
  held.answer_with_next = {3};
  sim::Behaviour held_cut = held;
  held_cut.held_head_sent = 2;
  sim::Behaviour held_unechoed = held;
  held_unechoed.echo = false;
  const std::vector<Row> rows = {
      {"echoes on most replies, the third headed \"$\"",
       mixed,
       true,
       {{"A", 0, 1, 0, 0},
        {"B", 0, 2, 0, 0},
        {"C", 0, 3, 0, 0},
        {"D", 0, 4, 0, 0},
        {"E", 0, 5, 0, 0}}},
      {"echoes, the third answered with the fourth run's request",
       held,
       true,
       {{"A", 0, 1, 0, 0}, {"B", 0, 2, 0, 0}, {"C", 2, 0, 0, 0}, {"D", 0, 4, 1, 0}}},
      {"echoes, the third answered with the fourth run's request, its head lost to the "
       "fourth run's opening",
       held_cut,
       true,
       {{"A", 0, 1, 0, 0}, {"B", 0, 2, 0, 0}, {"C", 2, 0, 0, 0}, {"D", 0, 4, 1, 1}}},
      {"never echoes, the third answered with the fourth run's request: taken, as ever",
       held_unechoed,
       true,
       {{"A", 0, 1, 0, 0}, {"B", 0, 2, 0, 0}, {"C", 2, 0, 0, 0}, {"D", 0, 3, 0, 0}}},
      {"echoes, no lock folder: each program knows only its own exchanges",
       held,
       false,
       {{"A", 0, 1, 0, 0}, {"B", 0, 2, 0, 0}, {"C", 2, 0, 0, 0}, {"D", 0, 3, 0, 0}}},
  };
  std::vector<std::future<std::vector<Did>>> done;
  for (const Row& row : rows) done.push_back(std::async(std::launch::async, RunRow, row));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].printer);
    const std::vector<Did> did = done[i].get();
    ASSERT_EQ(did.size(), rows[i].runs.size());
    for (std::size_t r = 0; r < did.size(); ++r) {
      const ProgramRun& want = rows[i].runs[r];
      SCOPED_TRACE("run " + std::to_string(r + 1) + ": " + did[r].said);
      EXPECT_EQ(did[r].exit, want.exit);
      EXPECT_EQ(did[r].took, want.took);
      EXPECT_EQ(did[r].dropped, want.dropped);
      EXPECT_EQ(did[r].headless, want.headless);
    }
  }
}

}  // namespace
}  // namespace fiscal
