#include "service/journal_schema.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "service/job_states.h"
#include "service/journal.h"

namespace fiscal::service {

namespace {

constexpr int kApplicationId = 0x46495344;  // "FISD"

// Version 1, as the first journal wrote it, one statement an entry (meta and snapshots
// keep this text in every journal).
const char* const kFirstSchema[] = {
    "CREATE TABLE meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
    R"sql(CREATE TABLE jobs (
  id INTEGER PRIMARY KEY,
  key TEXT UNIQUE,
  printer TEXT NOT NULL,
  kind TEXT NOT NULL,
  request TEXT NOT NULL,
  state TEXT NOT NULL,
  http_status INTEGER,
  response TEXT,
  received_at TEXT NOT NULL,
  finished_at TEXT,
  closings_since INTEGER NOT NULL DEFAULT 0
))sql",
    "CREATE INDEX jobs_by_printer ON jobs (printer, state)",
    R"sql(CREATE TABLE steps (
  job_id INTEGER NOT NULL REFERENCES jobs (id) ON DELETE CASCADE,
  n INTEGER NOT NULL,
  member TEXT NOT NULL,
  params TEXT NOT NULL,
  sequence INTEGER,
  body BLOB,
  written_at TEXT,
  outcome TEXT,
  reply BLOB,
  result INTEGER,
  ended_at TEXT,
  PRIMARY KEY (job_id, n)
))sql",
    R"sql(CREATE TABLE snapshots (
  job_id INTEGER PRIMARY KEY REFERENCES jobs (id) ON DELETE CASCADE,
  taken_at TEXT NOT NULL,
  fields TEXT NOT NULL
))sql",
    "INSERT INTO meta (name, value) VALUES ('writer', 'fiscald')",
};

const char* const kJobsByPrinter = "CREATE INDEX jobs_by_printer ON jobs (printer, state)";

// Version 2: steps with the late answers each command dropped.
const char* const kStepsColumns = R"sql(
  job_id INTEGER NOT NULL REFERENCES jobs (id) ON DELETE CASCADE,
  n INTEGER NOT NULL,
  member TEXT NOT NULL,
  params TEXT NOT NULL,
  sequence INTEGER,
  body BLOB,
  written_at TEXT,
  outcome TEXT,
  late_replies INTEGER NOT NULL DEFAULT 0,
  reply BLOB,
  result INTEGER,
  ended_at TEXT,
  PRIMARY KEY (job_id, n)
)sql";

// Decisions on jobs in doubt, one row a decision, with who decided and from where (the
// job's row may be run again and forgotten, its settlement stays).
const char* const kSettlementsColumns = R"sql(
  job_id INTEGER NOT NULL,
  key TEXT,
  printer TEXT NOT NULL,
  decision TEXT NOT NULL,
  settled_at TEXT NOT NULL,
  answer_before TEXT,
  settled_by TEXT,
  peer TEXT
)sql";

// What recoveries read of a receipt's step written without an answer, from the printer's
// figures: carried out or not. The text the builds of version 1 wrote, kept where they did.
const char* const kResumptions = R"sql(CREATE TABLE IF NOT EXISTS resumptions (
  job_id INTEGER NOT NULL REFERENCES jobs (id) ON DELETE CASCADE,
  n INTEGER NOT NULL,
  carried_out INTEGER NOT NULL,
  read_at TEXT NOT NULL,
  PRIMARY KEY (job_id, n)
))sql";

// The sequence byte each printer was sent last. The text the builds of version 1 wrote.
const char* const kLines = R"sql(CREATE TABLE IF NOT EXISTS lines (
  printer TEXT PRIMARY KEY,
  last_sequence INTEGER NOT NULL
))sql";

// Version 5: the outbox. One row an event the head office is to receive, numbered without
// gaps by outbox.last_seq, which the transaction that appends an event raises; acknowledged
// events go at a closing, the rest stay whatever becomes of their jobs (no reference to
// jobs: a job forgotten after its third closing leaves its event).
const char* const kEvents = R"sql(CREATE TABLE events (
  seq INTEGER PRIMARY KEY,
  at TEXT NOT NULL,
  job_id INTEGER NOT NULL,
  printer TEXT NOT NULL,
  kind TEXT NOT NULL,
  body TEXT NOT NULL
))sql";
const char* const kOutbox = R"sql(CREATE TABLE outbox (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  last_seq INTEGER NOT NULL,
  acknowledged INTEGER NOT NULL CHECK (acknowledged <= last_seq),
  acknowledged_at TEXT
))sql";

std::string Quoted(const std::string& text, char quote) {
  std::string quoted(1, quote);
  for (char c : text) {
    quoted += c;
    if (c == quote) quoted += quote;
  }
  return quoted + quote;
}

// The names of a job's states, each as an SQL text or as a person reads them.
std::string StateNames(bool as_sql) {
  std::string names;
  for (JobState state : kJobStates) {
    if (!names.empty()) names += ", ";
    names += as_sql ? Quoted(JobStateName(state), '\'') : JobStateName(state);
  }
  return names;
}

// Version 3: jobs as before, their state one of kJobStates.
std::string CheckedJobsColumns() {
  return R"sql(
  id INTEGER PRIMARY KEY,
  key TEXT UNIQUE,
  printer TEXT NOT NULL,
  kind TEXT NOT NULL,
  request TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ()sql" +
         StateNames(true) + R"sql()),
  http_status INTEGER,
  response TEXT,
  received_at TEXT NOT NULL,
  finished_at TEXT,
  closings_since INTEGER NOT NULL DEFAULT 0
)sql";
}

// The journal's connection, its failures as JournalError naming the file.
class Schema {
 public:
  Schema(sqlite3* db, const std::string& path) : db_(db), path_(path) {}

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error != nullptr ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      Fail(message);
    }
  }

  // The rows a query answers, each column as text (NULL as ""), its one parameter bound
  // to `parameter` where it has one.
  std::vector<std::vector<std::string>> Rows(const std::string& sql,
                                             const std::string& parameter = "") {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      Fail(sqlite3_errmsg(db_));
    std::vector<std::vector<std::string>> rows;
    int rc = SQLITE_OK;
    if (sqlite3_bind_parameter_count(stmt) > 0)
      rc = sqlite3_bind_text(stmt, 1, parameter.c_str(), -1, SQLITE_TRANSIENT);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      rc = sqlite3_step(stmt);
      if (rc != SQLITE_ROW) break;
      std::vector<std::string> row;
      for (int col = 0; col < sqlite3_column_count(stmt); ++col) {
        const unsigned char* text = sqlite3_column_text(stmt, col);
        row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
      const std::string message = sqlite3_errmsg(db_);
      sqlite3_finalize(stmt);
      Fail(message);
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  int64_t Number(const std::string& sql) {
    const auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? 0 : std::stoll(rows[0][0]);
  }

  // The columns of `table`, in order; none where there is no such table.
  std::vector<std::string> Columns(const std::string& table) {
    std::vector<std::string> names;
    for (const auto& row : Rows("SELECT name FROM pragma_table_info(?)", table))
      names.push_back(row[0]);
    return names;
  }

  const std::string& path() const { return path_; }
  sqlite3* db() const { return db_; }
  // SQLite's words for the last statement that failed.
  const std::string& last_error() const { return last_error_; }

 private:
  [[noreturn]] void Fail(const std::string& message) {
    last_error_ = message;
    throw JournalError("journal " + path_ + ": " + last_error_);
  }

  sqlite3* db_;
  std::string path_;
  std::string last_error_;
};

// A row that names a row of another table that is not there, in words; "" when none.
std::string BrokenReference(Schema& schema) {
  const auto rows = schema.Rows("PRAGMA foreign_key_check");
  if (rows.empty()) return "";
  return "row " + rows[0][1] + " of " + rows[0][0] + " names a row of " + rows[0][2] +
         " that is not there";
}

// The first job whose state is none of kJobStates, in words; "" when none.
std::string UnknownJobState(Schema& schema) {
  const auto rows =
      schema.Rows("SELECT id, key IS NOT NULL, key, state FROM jobs WHERE state NOT IN (" +
                  StateNames(true) + ") ORDER BY id LIMIT 1");
  if (rows.empty()) return "";
  const auto& job = rows[0];
  return "job " + job[0] + (job[1] == "1" ? " (key " + job[2] + ")" : "") + " has the state " +
         Quoted(job[3], '\'') + ", which is none of a job's states (" + StateNames(false) + ")";
}

// One step's statements, each told to the observer once it ran.
class StepRun {
 public:
  StepRun(Schema& schema, int version, const SchemaStatementObserver& after)
      : schema_(schema), version_(version), after_(after) {}

  void Run(const std::string& sql) {
    schema_.Exec(sql);
    if (after_) after_(version_, ++statements_);
  }

  // PRAGMA foreign_key_check, a statement of the step: throws when a row names another
  // that is not there.
  void CheckReferences() {
    const std::string broken = BrokenReference(schema_);
    if (after_) after_(version_, ++statements_);
    if (!broken.empty()) throw JournalError("journal " + schema_.path() + ": " + broken);
  }

  // Rebuilds `table` as `columns` (what its CREATE TABLE holds between the parentheses):
  // a new table, the rows copied in their order (the columns both have; a column new to
  // the table takes its default), the old table dropped, the new one renamed, `indexes`
  // made again. A table that is not there yet is made in the same way, so that its text in
  // sqlite_master is the same whichever way it came (the rename quotes its name there).
  void Rebuild(const std::string& table, const std::string& columns,
               const std::vector<std::string>& indexes) {
    const std::string scratch = table + "_new";
    const std::vector<std::string> had = schema_.Columns(table);
    Run("CREATE TABLE " + scratch + " (" + columns + ")");
    if (!had.empty()) {
      std::string kept;
      for (const std::string& column : schema_.Columns(scratch)) {
        if (std::find(had.begin(), had.end(), column) == had.end()) continue;
        if (!kept.empty()) kept += ", ";
        kept += Quoted(column, '"');
      }
      Run("INSERT INTO " + scratch + " (" + kept + ") SELECT " + kept + " FROM " + table +
          " ORDER BY rowid");
      Run("DROP TABLE " + table);
    }
    Run("ALTER TABLE " + scratch + " RENAME TO " + table);
    for (const std::string& index : indexes) Run(index);
  }

 private:
  Schema& schema_;
  int version_;
  const SchemaStatementObserver& after_;
  int statements_ = 0;
};

void WriteFirstSchema(StepRun& step) {
  for (const char* sql : kFirstSchema) step.Run(sql);
  step.Run("PRAGMA application_id=" + std::to_string(kApplicationId));
}

void TakeInWhatCameBeside(StepRun& step) {
  step.Rebuild("steps", kStepsColumns, {});
  step.Rebuild("settlements", kSettlementsColumns, {});
  step.Run(kResumptions);
  step.Run(kLines);
}

void CheckJobStates(StepRun& step) {
  step.Rebuild("jobs", CheckedJobsColumns(), {kJobsByPrinter});
}

// Version 4: which printer each printer of the journal is, and every change of it a
// person confirmed.
void KnowThePrinters(StepRun& step) {
  step.Run(R"sql(CREATE TABLE printer_identity (
  printer TEXT PRIMARY KEY,
  serial TEXT NOT NULL,
  counters TEXT NOT NULL,
  answered_at TEXT NOT NULL
))sql");
  step.Run(R"sql(CREATE TABLE printer_changes (
  id INTEGER PRIMARY KEY,
  printer TEXT NOT NULL,
  changed_at TEXT NOT NULL,
  changed_by TEXT NOT NULL,
  peer TEXT NOT NULL,
  was TEXT NOT NULL,
  now TEXT NOT NULL,
  last_job INTEGER NOT NULL
))sql");
}

// Version 5: the outbox of the head office's feed.
void AddOutbox(StepRun& step) {
  step.Run(kEvents);
  step.Run(kOutbox);
  step.Run("INSERT INTO outbox (id, last_seq, acknowledged) VALUES (1, 0, 0)");
}

struct SchemaStep {
  int version;
  // The statements that bring the journal from the version before to this one, inside the
  // step's transaction.
  void (*run)(StepRun& step);
  // What a journal may hold that the step cannot carry over, in words ("" when nothing):
  // asked of every step a journal needs before the first of them runs.
  std::string (*cannot_carry)(Schema& schema);
};

constexpr SchemaStep kSteps[] = {
    {1, WriteFirstSchema, nullptr},
    {2, TakeInWhatCameBeside, nullptr},
    {3, CheckJobStates, UnknownJobState},
    {4, KnowThePrinters, nullptr},
    {5, AddOutbox, nullptr},
};
static_assert(std::size(kSteps) == kJournalSchemaVersion &&
                  kSteps[std::size(kSteps) - 1].version == kJournalSchemaVersion,
              "one step a version, the last one this build's");

// Runs one step: its transaction, and foreign keys off around it (a rebuild drops a table
// others refer to, and with them on its rows would go and take theirs along).
void RunStep(Schema& schema, const SchemaStep& step, const SchemaStatementObserver& after) {
  const bool keys_were_on = schema.Number("PRAGMA foreign_keys") != 0;
  const char* const keys_back = keys_were_on ? "PRAGMA foreign_keys=ON" : "PRAGMA foreign_keys=OFF";
  const auto undo = [&] {
    if (sqlite3_get_autocommit(schema.db()) == 0)
      sqlite3_exec(schema.db(), "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_exec(schema.db(), keys_back, nullptr, nullptr, nullptr);
  };
  StepRun run(schema, step.version, after);
  try {
    run.Run("PRAGMA foreign_keys=OFF");
    run.Run("BEGIN IMMEDIATE");
    step.run(run);
    run.CheckReferences();
    run.Run("PRAGMA user_version=" + std::to_string(step.version));
    run.Run("COMMIT");
  } catch (const JournalError& e) {
    undo();
    throw JournalError(std::string(e.what()) + "; bringing it to schema version " +
                       std::to_string(step.version) + " failed, it stays at version " +
                       std::to_string(step.version - 1));
  } catch (...) {
    undo();
    throw;
  }
  run.Run(keys_back);
}

}  // namespace

void PrepareJournalSchema(sqlite3* db, const std::string& path,
                          const SchemaStatementObserver& after_statement) {
  Schema schema(db, path);
  if (sqlite3_get_autocommit(db) == 0)
    throw JournalError("journal " + path + ": the schema is not prepared inside a transaction");
  int64_t tables = 0;
  int64_t application = 0;
  int64_t version = 0;
  try {
    tables = schema.Number("SELECT count(*) FROM sqlite_master");
    application = schema.Number("PRAGMA application_id");
    version = schema.Number("PRAGMA user_version");
  } catch (const JournalError&) {
    throw JournalError("journal " + path + " is not a journal of this service (" +
                       schema.last_error() + "); it was left as it is");
  }
  const std::string left = "; it was left as it is";
  if (tables != 0 || application != 0 || version != 0) {
    if (application != kApplicationId) {
      throw JournalError("journal " + path +
                         " is a database of another program, not a journal of this service" + left);
    }
    if (version < 1) {
      // Every build wrote application_id and user_version in one transaction.
      throw JournalError("journal " + path + " has schema version " + std::to_string(version) +
                         ", which this build (schema " + std::to_string(kJournalSchemaVersion) +
                         ") cannot read or convert" + left);
    }
    if (version > kJournalSchemaVersion) {
      throw JournalError("journal " + path + " was written by a newer build (schema version " +
                         std::to_string(version) + "; this build reads " +
                         std::to_string(kJournalSchemaVersion) +
                         "); run that build or move the journal aside. It was left as it is");
    }
    if (version == kJournalSchemaVersion) return;
    // What a step cannot carry over refuses the journal before any step changed it.
    std::string refusal = BrokenReference(schema);
    for (const SchemaStep& step : kSteps)
      if (refusal.empty() && step.version > version && step.cannot_carry != nullptr)
        refusal = step.cannot_carry(schema);
    if (!refusal.empty()) {
      throw JournalError("journal " + path + ": " + refusal + "; this build (schema " +
                         std::to_string(kJournalSchemaVersion) +
                         ") cannot convert it from schema version " + std::to_string(version) +
                         left);
    }
  }
  for (const SchemaStep& step : kSteps)
    if (step.version > version) RunStep(schema, step, after_statement);
}

}  // namespace fiscal::service
