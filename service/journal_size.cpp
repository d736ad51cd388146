#include "service/journal_size.h"

#include <sqlite3.h>

#include <string>

namespace fiscal::service {

void LimitTheLog(sqlite3* db) {
  const std::string limit = "PRAGMA journal_size_limit=" + std::to_string(kLogLimitBytes);
  sqlite3_exec(db, limit.c_str(), nullptr, nullptr, nullptr);
}

void EmptyTheLog(sqlite3* db, int busy_ms) {
  sqlite3_busy_timeout(db, 0);
  // SQLITE_BUSY when a reader is on the log: what could be is in the database all the same.
  sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db, busy_ms);
}

void PackAfterPruning(sqlite3* db, int busy_ms) {
  EmptyTheLog(db, busy_ms);
  sqlite3_busy_timeout(db, 0);
  // Left for the next closing when it cannot be done now (SQLite leaves the file as it was).
  sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr);
  EmptyTheLog(db, busy_ms);
}

}  // namespace fiscal::service
