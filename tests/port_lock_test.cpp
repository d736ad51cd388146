// The lock file of the POSIX port: taken before the device opens, removed when it
// closes, a live owner's lock refusing the line, a stale one taken over.
//
// So that no test of this program touches the system's lock folder, every port keeps
// its lock files in a folder of this program's own (FISCAL_LOCK_DIR), made before any
// test runs and removed at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/automation_error.h"
#include "platform/posix_lock_file.h"
#include "platform/posix_port.h"
#include "sim/simulator.h"

namespace fiscal {
namespace {

struct LockFolder {
  std::string path;
  LockFolder() {
    char name[] = "/tmp/fiscal-test-locks-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    path = name;
    ::setenv("FISCAL_LOCK_DIR", path.c_str(), 1);
  }
  ~LockFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};
const LockFolder kLockFolder;

// The files in the lock folder but the records of what lines owe ("OWED.."), which the
// exchanges of other tests of this program leave there.
std::vector<std::string> LocksLeft() {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(kLockFolder.path)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("OWED..", 0) != 0) left.push_back(name);
  }
  return left;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Plant(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string TenDigits(pid_t pid) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%10d\n", static_cast<int>(pid));
  return buffer;
}

// The id of a process that has ended.
pid_t GoneProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// Lock files that hold no process id a process can have.
std::vector<std::string> UnreadableLocks() {
  return {std::string(),         "pid", "12x\n", "-5\n", "99999999999\n", std::string("\0\1\2", 3),
          std::string(4, '\xff')};
}

// Sets the file's time back by a minute.
void MakeOld(const std::string& path) {
  timespec times[2]{};
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 60;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Collects the lock notices while it lives.
struct Notices {
  static inline std::vector<std::string>* sink = nullptr;
  std::vector<std::string> lines;
  LockFile::Notice before;
  Notices() : before(LockFile::SetNotice([](const std::string& m) { sink->push_back(m); })) {
    sink = &lines;
  }
  ~Notices() {
    LockFile::SetNotice(before);
    sink = nullptr;
  }
};

int OpenError(PosixPort& port, std::string* description = nullptr) {
  try {
    port.SetPortOpen(true);
  } catch (const AutomationError& e) {
    if (description != nullptr) *description = e.description();
    return e.number();
  }
  return 0;
}

class LockFileTest : public ::testing::Test {
 protected:
  sim::Simulator printer;
  PosixPort port{[this](int16_t) { return printer.slave_path(); }};
  // The pty's lock file: LCK.. and the device's base name.
  std::string lock = kLockFolder.path + "/LCK.." +
                     printer.slave_path().substr(printer.slave_path().find_last_of('/') + 1);
};

TEST_F(LockFileTest, HeldWhileThePortIsOpenWithThisProcessId) {
  EXPECT_EQ(LockFile::PathFor(kLockFolder.path, printer.slave_path()), lock);
  EXPECT_EQ(LockFile::PathFor(printer.slave_path()), lock);
  port.SetPortOpen(true);
  EXPECT_EQ(Contents(lock), TenDigits(::getpid()));
  struct stat st {};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Another port of this process is refused by the lock file as by the other locks.
  PosixPort other([this](int16_t) { return printer.slave_path(); });
  EXPECT_EQ(OpenError(other), kErrPortAlreadyOpen);
  EXPECT_FALSE(other.PortOpen());
  EXPECT_EQ(Contents(lock), TenDigits(::getpid()));
  port.SetPortOpen(false);
  EXPECT_FALSE(std::filesystem::exists(lock));
  // Nothing else is left in the folder.
  EXPECT_EQ(LocksLeft(), std::vector<std::string>());
}

TEST_F(LockFileTest, ALiveOwnerOrAYoungUnreadableLockRefusesTheLine) {
  // Process 1 always lives; the refusal names the lock file and its owner.
  const int32_t one = 1;
  const std::string binary_one(reinterpret_cast<const char*>(&one), sizeof one);
  for (const std::string& text :
       {TenDigits(1), std::string("1\n"), std::string("  1"), binary_one}) {
    Plant(lock, text);
    std::string description;
    EXPECT_EQ(OpenError(port, &description), kErrPortAlreadyOpen) << text;
    // Its name too, where the system tells it ("systemd", "init", ... for process 1).
    const std::string named = lock + ": the line is locked by process 1 (";
    EXPECT_EQ(description.substr(0, named.size()), named) << description;
    EXPECT_EQ(description.back(), ')') << description;
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(Contents(lock), text);
  }
  // Its owner may be writing it still.
  for (const std::string& text : UnreadableLocks()) {
    Plant(lock, text);
    EXPECT_EQ(OpenError(port), kErrPortAlreadyOpen) << text;
    EXPECT_EQ(Contents(lock), text);
  }
  std::filesystem::remove(lock);
  EXPECT_EQ(OpenError(port), 0);
}

TEST_F(LockFileTest, AStaleLockIsTakenOverAndReported) {
  Notices notices;
  const pid_t gone = GoneProcess();
  Plant(lock, TenDigits(gone));
  EXPECT_EQ(OpenError(port), 0);
  EXPECT_EQ(Contents(lock), TenDigits(::getpid()));
  port.SetPortOpen(false);
  EXPECT_FALSE(std::filesystem::exists(lock));
  ASSERT_EQ(notices.lines.size(), 1u);
  EXPECT_EQ(notices.lines[0], lock + ": stale lock file taken over: its process " +
                                  std::to_string(gone) + " is gone");

  // A lock file that holds no process id, older than a few seconds, is stale too.
  for (const std::string& text : UnreadableLocks()) {
    notices.lines.clear();
    Plant(lock, text);
    MakeOld(lock);
    EXPECT_EQ(OpenError(port), 0) << text;
    EXPECT_EQ(Contents(lock), TenDigits(::getpid()));
    port.SetPortOpen(false);
    ASSERT_EQ(notices.lines.size(), 1u) << text;
    EXPECT_NE(notices.lines[0].find(lock + ": stale lock file taken over: it holds no process id"),
              std::string::npos);
  }
}

TEST_F(LockFileTest, ALockTakenOverMeanwhileIsNotRemoved) {
  port.SetPortOpen(true);
  Plant(lock, TenDigits(1));
  port.SetPortOpen(false);
  EXPECT_EQ(Contents(lock), TenDigits(1));
  std::filesystem::remove(lock);
}

TEST_F(LockFileTest, NamedAfterTheDeviceALinkLeadsTo) {
  const std::string link = kLockFolder.path + "/by-id-printer";
  ASSERT_EQ(::symlink(printer.slave_path().c_str(), link.c_str()), 0);
  PosixPort by_link([&](int16_t) { return link; });
  by_link.SetPortOpen(true);
  EXPECT_TRUE(std::filesystem::exists(lock));
  EXPECT_EQ(OpenError(port), kErrPortAlreadyOpen);
  by_link.SetPortOpen(false);
  std::filesystem::remove(link);
}

TEST_F(LockFileTest, ALinkPointedAtAnotherDeviceLocksThatDevice) {
  // A printer back on another pty behind the same link (or a by-id link moved): the lock
  // is the device's it leads to now, not the one it led to before.
  const std::string link = kLockFolder.path + "/printer-link";
  ASSERT_EQ(::symlink(printer.slave_path().c_str(), link.c_str()), 0);
  PosixPort by_link([&](int16_t) { return link; });
  by_link.SetPortOpen(true);
  EXPECT_TRUE(std::filesystem::exists(lock));
  by_link.SetPortOpen(false);

  sim::Simulator moved;
  const std::string moved_lock =
      kLockFolder.path + "/LCK.." +
      moved.slave_path().substr(moved.slave_path().find_last_of('/') + 1);
  ASSERT_NE(moved_lock, lock);
  std::filesystem::remove(link);
  ASSERT_EQ(::symlink(moved.slave_path().c_str(), link.c_str()), 0);
  by_link.SetPortOpen(true);
  EXPECT_TRUE(std::filesystem::exists(moved_lock));
  EXPECT_FALSE(std::filesystem::exists(lock)) << "the device it led to before is free";
  EXPECT_EQ(OpenError(port), 0) << "and another program may have it";
  port.SetPortOpen(false);
  PosixPort direct([&](int16_t) { return moved.slave_path(); });
  EXPECT_EQ(OpenError(direct), kErrPortAlreadyOpen);
  by_link.SetPortOpen(false);
  std::filesystem::remove(link);
}

TEST_F(LockFileTest, NoLockFolderNoLockFile) {
  const std::string missing = kLockFolder.path + "/missing";
  ::setenv("FISCAL_LOCK_DIR", missing.c_str(), 1);
  EXPECT_EQ(OpenError(port), 0);
  EXPECT_FALSE(std::filesystem::exists(missing));
  port.SetPortOpen(false);
  ::setenv("FISCAL_LOCK_DIR", kLockFolder.path.c_str(), 1);
}

TEST_F(LockFileTest, AFailedOpenLeavesNoLockFile) {
  PosixPort nowhere([](int16_t) { return std::string("/nonexistent/fiscal-test-port"); });
  EXPECT_EQ(OpenError(nowhere), kErrPortNotAvailable);
  EXPECT_EQ(LocksLeft(), std::vector<std::string>());
}

}  // namespace
}  // namespace fiscal
