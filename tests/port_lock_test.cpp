// The lock file of the POSIX port: taken before the device opens, removed when it
// closes, a live owner's lock refusing the line, a stale one taken over.
//
// So that no test of this program touches the system's lock folder, every port keeps
// its lock files in a folder of this program's own (FISCAL_LOCK_DIR), made before any
// test runs and removed at the end.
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
  EXPECT_TRUE(std::filesystem::is_empty(kLockFolder.path));
}

TEST_F(LockFileTest, ALiveOwnerOrAnUnreadableLockRefusesTheLine) {
  // Process 1 always lives; the refusal names the lock file and its owner.
  for (const std::string& text : {TenDigits(1), std::string("1\n"), std::string("  1")}) {
    Plant(lock, text);
    std::string description;
    EXPECT_EQ(OpenError(port, &description), kErrPortAlreadyOpen) << text;
    EXPECT_EQ(description, lock + ": the line is locked by process 1");
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(Contents(lock), text);
  }
  for (const std::string& text : {std::string(), std::string("pid"), std::string("12x\n")}) {
    Plant(lock, text);
    EXPECT_EQ(OpenError(port), kErrPortAlreadyOpen) << text;
    EXPECT_EQ(Contents(lock), text);
  }
  std::filesystem::remove(lock);
  EXPECT_EQ(OpenError(port), 0);
}

TEST_F(LockFileTest, AStaleLockIsTakenOver) {
  Plant(lock, TenDigits(GoneProcess()));
  EXPECT_EQ(OpenError(port), 0);
  EXPECT_EQ(Contents(lock), TenDigits(::getpid()));
  port.SetPortOpen(false);
  EXPECT_FALSE(std::filesystem::exists(lock));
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
  EXPECT_TRUE(std::filesystem::is_empty(kLockFolder.path));
}

}  // namespace
}  // namespace fiscal
