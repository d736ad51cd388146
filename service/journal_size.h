#pragma once
// How big the journal may grow: its write-ahead log bounded, and the space of the jobs
// pruned at a closing given back to the file system, so that a journal serving the same
// trade day after day stays the same size.
//
//   the log        PRAGMA journal_size_limit: each time SQLite starts the log over (once
//                  everything in it is in the database: its automatic checkpoint every
//                  1000 pages, about 4 MB) it cuts the file down to kLogLimitBytes, so
//                  that a log made long by one big transaction does not stay long. After
//                  the pruning transaction, the one big transaction of a day, the log is
//                  checkpointed and cut to nothing at once (TRUNCATE) where no reader is on
//                  it; where one is, the next start-over cuts it.
//   the database   auto_vacuum=INCREMENTAL: the pages the pruning frees are given back in
//                  the pruning's own transaction (PRAGMA incremental_vacuum), which moves
//                  the pages at the file's end into them and shortens the file. A journal
//                  made before (auto_vacuum NONE) is converted once, when it is opened: the
//                  setting, then VACUUM, which rewrites the file in one transaction (a stop
//                  during it leaves the journal as it was, and the next opening converts
//                  it); it needs free room on the disk for one more copy of the journal.
//
// Nothing of this touches what the journal's syncs guarantee: every commit is synced as
// before, and a checkpoint syncs the log before it writes the database and the database
// before it cuts the log.
#include <cstdint>
#include <string>

struct sqlite3;

namespace fiscal::service {

// The size the write-ahead log is cut down to when SQLite starts it over: above what it
// reaches between two automatic checkpoints (1000 pages of 4 KiB and their frame heads),
// so that the log of an ordinary day is written in place and never cut and grown again.
inline constexpr int64_t kLogLimitBytes = 8 * 1024 * 1024;

// At the opening, once the schema is ready (service/journal_schema.h) and outside a
// transaction: the log's limit set, and a journal without incremental vacuum converted.
// Throws JournalError naming `path` when the conversion fails (the journal left as it was).
void BoundJournalSize(sqlite3* db, const std::string& path);

// Inside the pruning's transaction, after its deletes: the pages they freed given back.
void GiveBackFreedPages(sqlite3* db);

// After the pruning's commit, outside a transaction: the log checkpointed and cut to
// nothing, without waiting for a reader on it (the next start-over cuts it then); the
// connection's busy timeout is `busy_ms` again afterwards.
void CutLogAfterPruning(sqlite3* db, int busy_ms);

}  // namespace fiscal::service
