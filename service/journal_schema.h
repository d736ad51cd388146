#pragma once
// The journal's schema, version by version, and the one way a journal file is made ready
// to be read: a new file gets every version in turn, an older journal is brought up one
// version at a time, and a file this build must not read is refused and left as it is.
//
// The version is PRAGMA user_version; application_id marks the file as this service's
// journal. What each version added:
//
//   1  meta, jobs, steps and snapshots as the first journal wrote them: what every
//      journal of version 1 has at least.
//   2  what builds of version 1 added beside it without raising the version, so that
//      every journal of version 1 ends the same whichever builds opened it: steps with
//      late_replies, settlements with settled_by and peer (also where a stop between the
//      two ALTER TABLEs that added them left only the first), resumptions and lines.
//      steps and settlements are rebuilt whole rather than given columns by ALTER TABLE,
//      which would place them where a table written whole does not have them.
//   3  jobs.state takes only the names of kJobStates (a CHECK). A journal holding another
//      text there is refused, naming the text and its job, before anything is changed.
//   4  printer_identity (the serial and counters each printer last answered, against
//      which the next opening is checked) and printer_changes (a person's word that the
//      printer behind a port is another one: who, when, from where, what it was and is).
//   5  the outbox: events (one row a fiscal event for the head office, service/journal.h)
//      and outbox (one row: the last number given and the last one acknowledged).
//
// Each version is one step: one transaction (BEGIN IMMEDIATE ... COMMIT) that also raises
// user_version to its number, so that a stop anywhere leaves the journal at the version
// before the step or at its own, never in between, and the next start goes on from there.
// Tables are rebuilt as SQLite's ALTER TABLE documentation prescribes: foreign keys off
// outside the step's transaction, a new table, the rows copied, the old table dropped,
// the new one renamed, its indexes made again, PRAGMA foreign_key_check before the commit,
// foreign keys back as they were. A journal in which a row names a job that is not there
// is refused before any step runs, as that check would refuse it at the commit.
//
// A state added to kJobStates, or one renamed, needs a step of its own that rebuilds jobs
// with the new names: journals already at version 3 keep the names they were given.
#include <functional>
#include <string>

struct sqlite3;

namespace fiscal::service {

// The version this build writes, and the newest it reads.
inline constexpr int kJournalSchemaVersion = 5;

// Told after each statement a step runs: the version the step brings the journal to, and
// the statement's number in the step, from 1.
using SchemaStatementObserver = std::function<void(int version, int statement)>;

// Makes the journal open on `db` (the file at `path`, as messages name it) ready to be
// read at kJournalSchemaVersion: a new, empty file gets the whole schema, a journal of an
// older version is brought up step by step, a current one is left alone. Throws
// JournalError, the file left as it is, for a file that is not a database, a database of
// another program, a journal of a newer version (naming its version and the one this
// build reads) and a journal holding what the steps it needs cannot carry over; a step
// that fails leaves the journal at the version before it. Called first once the file is
// open: outside a transaction (foreign keys cannot be switched inside one), and before
// PRAGMAs that read the file (journal_mode, synchronous), which would fail on a file that
// is not a database before it is refused in these words. A journal keeps WAL mode in the
// file, and SQLite's default synchronous is FULL, so that each step's commit is on the
// disk when it returns; foreign keys are left as they were.
void PrepareJournalSchema(sqlite3* db, const std::string& path,
                          const SchemaStatementObserver& after_statement = {});

}  // namespace fiscal::service
