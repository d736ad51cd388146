// The journal's size: the space of the jobs a closing prunes is given back to the file
// system and the log cut after the pruning, so that day after day the journal ends the
// same size; its log has a limit.
#include "service/journal_size.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "service/journal.h"
#include "support/service_rig.h"

namespace fiscal::service {
namespace {

using fiscal::testing::TempDir;

long SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// One figure of the file, read by another connection as a person's sqlite3 would.
int64_t Pragma(const std::string& path, const std::string& pragma) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* stmt = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, ("PRAGMA " + pragma).c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    n = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return n;
}

// A day of `count` printed receipts on "till", each with its request and five steps.
void Day(Journal& journal, int day, int count) {
  const std::string request = "POST /v1/printers/till/receipts\n" + std::string(600, 'r');
  for (int i = 0; i < count; ++i) {
    const int64_t job = journal.AddJob("d" + std::to_string(day) + "-" + std::to_string(i), "till",
                                       "receipt", request);
    ASSERT_TRUE(journal.Apply(job, Transition::kStart));
    const int first =
        journal.AddSteps(job, std::vector<Step>(5, Step{"Item", {"Bread", "0", "2.000", "1.25"}}));
    for (int n = first; n < first + 5; ++n) {
      journal.StepWritten(job, n, 0x20 + n, std::string(40, 'b'));
      journal.StepEnded(job, n, ExchangeOutcome::kAnswered, std::string(30, 'a'), 0, true);
    }
    ASSERT_TRUE(journal.Apply(job, Transition::kPrint, std::string(200, 'p')));
  }
}

TEST(JournalSizeTest, APruningGivesItsSpaceBackAndCutsTheLog) {
  TempDir dir;
  const std::string path = dir / "journal.db";
  Journal journal(path);
  std::vector<long> before_closing, after_closing;
  for (int day = 1; day <= 6; ++day) {
    Day(journal, day, 100);
    before_closing.push_back(SizeOf(path));
    journal.ClosingDone("till");
    EXPECT_EQ(SizeOf(path + "-wal"), 0) << "day " << day << ": the log cut after the pruning";
    EXPECT_EQ(Pragma(path, "freelist_count"), 0) << "day " << day << ": no page left free";
    after_closing.push_back(SizeOf(path));
  }
  EXPECT_FALSE(journal.FindByKey("d4-0")) << "pruned at its third closing";
  EXPECT_TRUE(journal.FindByKey("d5-0"));
  // From the third closing on, the pruning takes away about what a day added, and the
  // file is shorter for it.
  for (std::size_t day = 2; day < after_closing.size(); ++day) {
    EXPECT_LT(after_closing[day], before_closing[day]) << "day " << day + 1;
    EXPECT_LE(std::labs(after_closing[day] - after_closing[1]), after_closing[1] / 10)
        << "day " << day + 1 << " against day 2";
  }
}

TEST(JournalSizeTest, ItsLogHasALimit) {
  TempDir dir;
  Journal journal(dir / "journal.db");
  EXPECT_EQ(journal.Mode().journal_size_limit, kLogLimitBytes);
}

}  // namespace
}  // namespace fiscal::service
