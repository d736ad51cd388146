#pragma once
// How big the journal may grow: its write-ahead log bounded, and the space of the jobs
// pruned at a closing given back to the file system, so that a journal serving the same
// trade day after day stays the same size.
//
//   the log        PRAGMA journal_size_limit: each time SQLite starts the log over (once
//                  everything in it is in the database: its automatic checkpoint every
//                  1000 pages, about 4 MB) it cuts the file down to kLogLimitBytes, so
//                  that a log made long by one big transaction does not stay long. A
//                  closing's writes, the big ones of a day, each begin an empty log: the
//                  log is checkpointed and cut to nothing (TRUNCATE) before the pruning,
//                  before the packing below and after it, so that the log is never longer
//                  than the longest of them, and each day begins it from nothing. Where a
//                  reader is on the log, the cut waits for the next start-over.
//   the database   VACUUM after the pruning's commit: the file is written anew without the
//                  pages the pruning freed, its tables packed (rows that grow after they
//                  are inserted, as a step's does with its reply, leave pages part empty,
//                  by a share that moves with the rows' sizes). It is one transaction: a
//                  stop during it leaves the journal as it was. It goes through the log
//                  (which then holds about one copy of the database until the checkpoint
//                  after it) and needs room in the temporary folder for one copy; a
//                  journal of any earlier build is compacted so at its first closing, with
//                  nothing to convert.
//
// Nothing of this touches what the journal's syncs guarantee: every commit is synced as
// before, and a checkpoint syncs the log before it writes the database and the database
// before it cuts the log. A VACUUM or checkpoint that cannot be done now (a reader on the
// log, the disk full) is left for the next closing: the journal is only bigger meanwhile.
#include <cstdint>

struct sqlite3;

namespace fiscal::service {

// The size the write-ahead log is cut down to when SQLite starts it over: above what it
// reaches between two automatic checkpoints (1000 pages of 4 KiB and their frame heads),
// so that through a day the log is written over in place, not cut and grown again at
// each start-over.
inline constexpr int64_t kLogLimitBytes = 8 * 1024 * 1024;

// At the opening, outside a transaction: the log's limit.
void LimitTheLog(sqlite3* db);

// Outside a transaction: the log checkpointed and cut to nothing, without waiting for
// another connection; the connection's busy timeout is `busy_ms` again afterwards.
void EmptyTheLog(sqlite3* db, int busy_ms);

// After the pruning's commit, outside a transaction: the database packed (VACUUM), each
// side of it an empty log (EmptyTheLog).
void PackAfterPruning(sqlite3* db, int busy_ms);

}  // namespace fiscal::service
