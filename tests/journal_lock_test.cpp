// One service a journal: the journal's lock is refused to a second holder with the first's
// process id and address, through every path that leads to the journal; a lock whose
// holder ended without a stop is taken over and said to be; a clean stop leaves none.
#include "service/journal_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/service_rig.h"

namespace fiscal::service {
namespace {

using fiscal::testing::ReadFile;
using fiscal::testing::TempDir;

std::string RefusalOf(const std::string& journal) {
  try {
    JournalLock second(journal);
  } catch (const JournalLockError& e) {
    return e.what();
  }
  return "";
}

TEST(JournalLockTest, ASecondHolderIsRefusedWithTheFirstsProcessAndAddress) {
  TempDir dir;
  const std::string journal = dir / "journal.db";
  JournalLock first(journal);
  const std::string process = "fiscald process " + std::to_string(getpid());
  EXPECT_EQ(RefusalOf(journal), "journal " + journal + " is in use by " + process +
                                    ", which is starting (lock " + first.path() + ")");
  first.Listening("http://127.0.0.1:8765");
  EXPECT_EQ(RefusalOf(journal), "journal " + journal + " is in use by " + process +
                                    " listening on http://127.0.0.1:8765 (lock " + first.path() +
                                    ")");
  EXPECT_EQ(ReadFile(first.path()), std::to_string(getpid()) + "\nhttp://127.0.0.1:8765\n");
  EXPECT_FALSE(std::filesystem::exists(journal)) << "the lock touches nothing of the journal";
}

// Two configurations may name one journal by two paths: each leads to its one lock.
TEST(JournalLockTest, EveryPathToTheJournalLeadsToItsOneLock) {
  TempDir dir;
  std::filesystem::create_directory(dir / "state");
  std::ofstream(dir / "state/journal.db") << "";
  std::filesystem::create_directory_symlink(dir / "state", dir / "folder-link");
  std::filesystem::create_symlink(dir / "state/journal.db", dir / "journal-link.db");
  JournalLock first(dir / "state/journal.db");
  for (const std::string& other : {dir / "folder-link/journal.db", dir / "journal-link.db",
                                   dir / "state/../state/journal.db"}) {
    EXPECT_NE(RefusalOf(other).find(" is in use by fiscald process "), std::string::npos) << other;
  }
}

TEST(JournalLockTest, ALockLeftByAServiceThatDidNotStopIsTakenOver) {
  TempDir dir;
  const std::string journal = dir / "journal.db";
  std::ofstream(JournalLockPath(journal)) << "4194303\nhttp://127.0.0.1:8765\n";
  {
    JournalLock lock(journal);
    EXPECT_EQ(lock.left_by(), 4194303);
    EXPECT_EQ(ReadFile(lock.path()), std::to_string(getpid()) + "\n");
  }
  EXPECT_EQ(ReadFile(JournalLockPath(journal)), "") << "a clean stop empties it";
  JournalLock after_a_stop(journal);
  EXPECT_FALSE(after_a_stop.left_by());
}

TEST(JournalLockTest, ALockThatCannotBeMadeNamesItsFile) {
  TempDir dir;
  const std::string journal = dir / "no-such-folder/journal.db";
  EXPECT_EQ(RefusalOf(journal), "journal " + journal + ": cannot make its lock " +
                                    JournalLockPath(journal) + ": No such file or directory");
  // A link put where the lock goes is not followed (its target would be emptied).
  std::ofstream(dir / "other-file") << "kept";
  std::filesystem::create_symlink(dir / "other-file", dir / "journal.db.lock");
  EXPECT_NE(RefusalOf(dir / "journal.db").find("cannot make its lock"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "other-file"), "kept");
}

}  // namespace
}  // namespace fiscal::service
