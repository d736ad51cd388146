#include "service/journal_size.h"

#include <sqlite3.h>

#include "service/journal.h"

namespace fiscal::service {

namespace {

void Run(sqlite3* db, const std::string& sql, const std::string& path) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error != nullptr ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    throw JournalError("journal " + path + ": " + message);
  }
}

int64_t Number(sqlite3* db, const char* sql, const std::string& path) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
    throw JournalError("journal " + path + ": " + sqlite3_errmsg(db));
  const int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  return n;
}

constexpr int64_t kIncremental = 2;  // PRAGMA auto_vacuum's INCREMENTAL

// Everything of the log into the database, and the log cut to nothing; SQLITE_BUSY when a
// reader is on the log (what could be is in the database all the same).
void CheckpointAndCut(sqlite3* db) {
  sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

}  // namespace

void BoundJournalSize(sqlite3* db, const std::string& path) {
  Run(db, "PRAGMA journal_size_limit=" + std::to_string(kLogLimitBytes), path);
  if (Number(db, "PRAGMA auto_vacuum", path) == kIncremental) return;
  try {
    Run(db, "PRAGMA auto_vacuum=INCREMENTAL", path);
    Run(db, "VACUUM", path);
  } catch (const JournalError& e) {
    throw JournalError(std::string(e.what()) +
                       "; converting it to give back the space of pruned jobs (VACUUM, which "
                       "needs room for one more copy of it) failed, it was left as it was");
  }
  // The rewritten file went through the log.
  CheckpointAndCut(db);
}

void GiveBackFreedPages(sqlite3* db) {
  Run(db, "PRAGMA incremental_vacuum", sqlite3_db_filename(db, "main"));
}

void CutLogAfterPruning(sqlite3* db, int busy_ms) {
  sqlite3_busy_timeout(db, 0);
  CheckpointAndCut(db);
  sqlite3_busy_timeout(db, busy_ms);
}

}  // namespace fiscal::service
