// The journal's schema versions: every schema a build ever wrote comes out as a new
// journal's, its rows intact; a stop between any two statements of a step leaves the
// version before it or after it, from which the next start goes on; a file it must not
// read, or a journal it cannot carry over, is refused and left as it was.
#include "service/journal_schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "service/job_states.h"
#include "service/journal.h"
#include "support/service_rig.h"

namespace fiscal::service {
namespace {

using fiscal::testing::ReadFile;
using fiscal::testing::TempDir;

// The journal's tables as the builds wrote them (journal.cpp of the commit named), each
// with a few rows: jobs in several states, their steps, a snapshot, settlements.

// What every journal of version 1 holds beside steps.
const char kVersion1[] = R"sql(
CREATE TABLE meta (name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE jobs (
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
);
CREATE INDEX jobs_by_printer ON jobs (printer, state);
CREATE TABLE snapshots (
  job_id INTEGER PRIMARY KEY REFERENCES jobs (id) ON DELETE CASCADE,
  taken_at TEXT NOT NULL,
  fields TEXT NOT NULL
);
INSERT INTO meta (name, value) VALUES ('writer', 'fiscald');
PRAGMA application_id=1179210564;
PRAGMA user_version=1;
INSERT INTO jobs VALUES
  (1, 'till1-000123', 'till', 'receipt', 'POST /v1/printers/till/receipts' || char(10) ||
   '{"customer":{"name":"O''Brien"}}', 'printed', 200, '{"state":"printed","number":"1"}',
   '2026-12-24T10:00:00.000Z', '2026-12-24T10:00:01.512Z', 1),
  (2, 'till1-000124', 'till', 'receipt', 'POST /v1/printers/till/receipts' || char(10) || '{}',
   'in_doubt', 502, '{"state":"in_doubt"}', '2026-12-24T10:01:00.000Z',
   '2026-12-24T10:01:10.300Z', 0),
  (3, NULL, 'till', 'status', 'GET /v1/printers/till/status', 'printed', 200, '{}',
   '2026-12-24T10:02:00.000Z', '2026-12-24T10:02:00.040Z', 0),
  (4, 'till1-000125', 'till', 'receipt', 'POST /v1/printers/till/receipts' || char(10) || '{}',
   'not_sent', 503, '{"state":"not_sent"}', '2026-12-24T10:03:00.000Z',
   '2026-12-24T10:03:00.001Z', 0),
  (5, 'till2-000001', 'office', 'receipt', 'POST /v1/printers/office/receipts' || char(10) ||
   '{}', 'refused', 409, '{"type":"refused"}', '2026-12-24T10:04:00.000Z',
   '2026-12-24T10:04:00.090Z', 0),
  (6, 'till1-000126', 'till', 'receipt', 'POST /v1/printers/till/receipts' || char(10) || '{}',
   'queued', NULL, NULL, '2026-12-24T10:05:00.000Z', NULL, 0);
INSERT INTO snapshots VALUES
  (2, '2026-12-24T10:01:00.010Z', '{"last_receipt":"1","receipts_today":"1"}');
)sql";

// steps as the first journal wrote them, before the late answers were counted (b979ef8).
const char kFirstSteps[] = R"sql(
CREATE TABLE steps (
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
);
INSERT INTO steps VALUES
  (1, 1, 'AbrirCF', '["","","","","","",""]', 33, X'401C1C1C', '2026-12-24T10:00:00.100Z',
   'answered', X'02211C3030303003', 1, '2026-12-24T10:00:00.200Z'),
  (1, 2, 'Item', '["Pan","0","2.000","1.50","16.00","0"]', 34, X'421C50616EF11C',
   '2026-12-24T10:00:00.300Z', 'answered', X'02221C3030303003', 1, '2026-12-24T10:00:00.400Z'),
  (2, 1, 'AbrirCF', '["","","","","","",""]', 35, X'401C1C1C', '2026-12-24T10:01:00.100Z',
   'no-answer', X'', NULL, '2026-12-24T10:01:10.100Z'),
  (6, 1, 'AbrirCF', '["","","","","","",""]', NULL, NULL, NULL, NULL, NULL, NULL, NULL);
)sql";

// steps with the late answers each command dropped (dc3bde4).
const char kSteps[] = R"sql(
CREATE TABLE steps (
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
);
INSERT INTO steps VALUES
  (1, 1, 'AbrirCF', '["","","","","","",""]', 33, X'401C1C1C', '2026-12-24T10:00:00.100Z',
   'answered', 0, X'02211C3030303003', 1, '2026-12-24T10:00:00.200Z'),
  (1, 2, 'Item', '["Pan","0","2.000","1.50","16.00","0"]', 34, X'421C50616EF11C',
   '2026-12-24T10:00:00.300Z', 'late-answer-dropped', 2, X'02221C3030303003', 1,
   '2026-12-24T10:00:00.400Z'),
  (2, 1, 'AbrirCF', '["","","","","","",""]', 35, X'401C1C1C', '2026-12-24T10:01:00.100Z',
   'no-answer', 0, X'', NULL, '2026-12-24T10:01:10.100Z'),
  (6, 1, 'AbrirCF', '["","","","","","",""]', NULL, NULL, NULL, NULL, 0, NULL, NULL, NULL);
)sql";

// settlements as first kept, without who decided (83c1d72); its job forgotten since.
const char kFirstSettlements[] = R"sql(
CREATE TABLE IF NOT EXISTS settlements (
  job_id INTEGER NOT NULL,
  key TEXT,
  printer TEXT NOT NULL,
  decision TEXT NOT NULL,
  settled_at TEXT NOT NULL,
  answer_before TEXT
);
INSERT INTO settlements VALUES
  (0, 'till1-000100', 'till', 'printed', '2026-12-23T18:00:00.000Z', '{"state":"in_doubt"}');
)sql";

// settlements naming who decided and from where, made whole (e2d978d).
const char kSettlements[] = R"sql(
CREATE TABLE IF NOT EXISTS settlements (
  job_id INTEGER NOT NULL,
  key TEXT,
  printer TEXT NOT NULL,
  decision TEXT NOT NULL,
  settled_at TEXT NOT NULL,
  answer_before TEXT,
  settled_by TEXT,
  peer TEXT
);
INSERT INTO settlements VALUES
  (4, 'till1-000125', 'till', 'not_printed', '2026-12-24T10:03:00.001Z', '{"state":"in_doubt"}',
   'Ana Rivas', '127.0.0.1');
)sql";

// The two columns added to older settlements (6bd97ad), each statement on its own.
const char kSettledBy[] = "ALTER TABLE settlements ADD COLUMN settled_by TEXT;";
const char kPeer[] = R"sql(
ALTER TABLE settlements ADD COLUMN peer TEXT;
INSERT INTO settlements VALUES
  (4, 'till1-000125', 'till', 'not_printed', '2026-12-24T10:03:00.001Z', '{"state":"in_doubt"}',
   'Ana Rivas', '127.0.0.1');
)sql";

// c35a27b
const char kResumptions[] = R"sql(
CREATE TABLE IF NOT EXISTS resumptions (
  job_id INTEGER NOT NULL REFERENCES jobs (id) ON DELETE CASCADE,
  n INTEGER NOT NULL,
  carried_out INTEGER NOT NULL,
  read_at TEXT NOT NULL,
  PRIMARY KEY (job_id, n)
);
INSERT INTO resumptions VALUES (2, 1, 0, '2026-12-24T10:01:20.000Z');
)sql";

// 6cf1485
const char kLines[] = R"sql(
CREATE TABLE IF NOT EXISTS lines (
  printer TEXT PRIMARY KEY,
  last_sequence INTEGER NOT NULL
);
INSERT INTO lines VALUES ('till', 35);
)sql";

struct Fixture {
  const char* name;  // the build that wrote it, and what it holds
  std::vector<const char*> sql;
};

// Every schema a journal of version 1 can have: as each build made it, and as later builds
// left it after opening it.
const Fixture kFixtures[] = {
    {"b979ef8, the first", {kVersion1, kFirstSteps}},
    {"dc3bde4, late answers counted", {kVersion1, kSteps}},
    {"83c1d72, settlements", {kVersion1, kSteps, kFirstSettlements}},
    {"e2d978d, settlements naming who decided", {kVersion1, kSteps, kSettlements}},
    {"c35a27b, resumptions", {kVersion1, kSteps, kFirstSettlements, kResumptions}},
    {"6cf1485, lines", {kVersion1, kSteps, kFirstSettlements, kLines}},
    {"43bc6ad, made new", {kVersion1, kSteps, kSettlements, kResumptions, kLines}},
    {"43bc6ad, on one of 83c1d72",
     {kVersion1, kSteps, kFirstSettlements, kSettledBy, kPeer, kResumptions, kLines}},
    {"43bc6ad, stopped between the two ALTER TABLEs",
     {kVersion1, kSteps, kFirstSettlements, kSettledBy}},
    {"b979ef8, opened by every build since",
     {kVersion1, kFirstSteps, kFirstSettlements, kResumptions, kLines, kSettledBy, kPeer}},
};

// A connection of the test's own, as another program opens the file; or, `as_the_journal`,
// in WAL mode with synchronous=FULL, as the service opens it.
class Db {
 public:
  explicit Db(const std::string& path, bool as_the_journal = false) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("open");
    if (as_the_journal) Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL");
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  sqlite3* get() const { return db_; }

  // Empty when it ran, else SQLite's words.
  std::string TryExec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = rc == SQLITE_OK ? "" : error != nullptr ? error : "failed";
    sqlite3_free(error);
    return message;
  }
  void Exec(const std::string& sql) {
    const std::string error = TryExec(sql);
    if (!error.empty()) throw std::runtime_error(error + ": " + sql);
  }
  // The first column of every row, as text.
  std::vector<std::string> Rows(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) Fail(sql.c_str());
    std::vector<std::string> rows;
    while (sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(s, 0);
      rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(s);
    return rows;
  }
  int64_t Number(const std::string& sql) { return std::stoll(Rows(sql).at(0)); }

 private:
  [[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db_));
  }
  sqlite3* db_ = nullptr;
};

void WriteFixture(const std::string& path, const std::vector<const char*>& sql) {
  Db db(path);
  db.Exec("PRAGMA journal_mode=WAL");
  for (const char* piece : sql) db.Exec(piece);
}

// A journal made from nothing, as the service makes one.
void WriteNewJournal(const std::string& path) {
  Db db(path, true);
  PrepareJournalSchema(db.get(), path);
}

// sqlite_master as text, one line a table or index (the pages they start at left out).
std::vector<std::string> SchemaOf(Db& db) {
  return db.Rows(
      "SELECT type || ' ' || name || ' ' || tbl_name || ': ' || ifnull(sql, '') "
      "FROM sqlite_master ORDER BY type, name");
}

std::vector<std::string> ColumnsOf(Db& db, const std::string& table) {
  return db.Rows("SELECT name FROM pragma_table_info('" + table + "')");
}

// The rows of `table` in `columns`, each value as SQL writes it (its type told), sorted.
std::vector<std::string> RowsOf(Db& db, const std::string& table,
                                const std::vector<std::string>& columns) {
  std::string values;
  for (const std::string& column : columns)
    values += (values.empty() ? "quote(" : " || ',' || quote(") + column + ")";
  std::vector<std::string> rows = db.Rows("SELECT " + values + " FROM " + table);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The whole of a journal: its version, schema and rows.
struct State {
  int64_t version = 0;
  std::string text;
};

State StateOf(const std::string& path) {
  Db db(path);
  State state{db.Number("PRAGMA user_version"), ""};
  for (const std::string& line : SchemaOf(db)) state.text += line + "\n";
  for (const std::string& table :
       db.Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    state.text += table + ":\n";
    for (const std::string& row : RowsOf(db, table, ColumnsOf(db, table)))
      state.text += "  " + row + "\n";
  }
  return state;
}

std::string RefusalOf(const std::string& path) {
  Db db(path);
  db.Exec("PRAGMA foreign_keys=ON");
  try {
    PrepareJournalSchema(db.get(), path);
  } catch (const JournalError& e) {
    EXPECT_EQ(db.Number("PRAGMA foreign_keys"), 1) << "foreign keys back as they were";
    return e.what();
  }
  return "";
}

TEST(JournalSchemaTest, EveryEarlierSchemaComesOutAsANewJournalsWithItsRows) {
  TempDir dir;
  const std::string fresh = dir / "new.db";
  WriteNewJournal(fresh);
  Db made(fresh);
  const std::vector<std::string> current = SchemaOf(made);
  EXPECT_EQ(made.Number("PRAGMA user_version"), kJournalSchemaVersion);
  EXPECT_EQ(made.Number("PRAGMA application_id"), 0x46495344);

  int n = 0;
  for (const Fixture& fixture : kFixtures) {
    SCOPED_TRACE(fixture.name);
    const std::string path = dir / ("fixture-" + std::to_string(++n) + ".db");
    WriteFixture(path, fixture.sql);
    // What the fixture holds, table by table in its own columns.
    std::map<std::string, std::vector<std::string>> columns;
    std::map<std::string, std::vector<std::string>> rows;
    {
      Db old(path);
      for (const std::string& table :
           old.Rows("SELECT name FROM sqlite_master WHERE type = 'table'")) {
        columns[table] = ColumnsOf(old, table);
        rows[table] = RowsOf(old, table, columns[table]);
      }
    }
    {
      Db db(path, true);
      db.Exec("PRAGMA foreign_keys=ON");
      PrepareJournalSchema(db.get(), path);
      EXPECT_EQ(db.Number("PRAGMA foreign_keys"), 1) << "foreign keys back as they were";
    }
    Db db(path);
    EXPECT_EQ(db.Number("PRAGMA user_version"), kJournalSchemaVersion);
    EXPECT_EQ(db.Number("PRAGMA application_id"), 0x46495344);
    EXPECT_EQ(SchemaOf(db), current);
    for (const auto& [table, had] : columns) {
      SCOPED_TRACE(table);
      EXPECT_EQ(RowsOf(db, table, had), rows[table]);
      // A column the table did not have holds its default in every row.
      const std::vector<std::string> has = ColumnsOf(db, table);
      const std::vector<std::string> defaults =
          db.Rows("SELECT ifnull(dflt_value, 'NULL') FROM pragma_table_info('" + table + "')");
      for (std::size_t i = 0; i < has.size(); ++i) {
        if (std::find(had.begin(), had.end(), has[i]) != had.end()) continue;
        EXPECT_EQ(db.Number("SELECT count(*) FROM " + table + " WHERE " + has[i] + " IS NOT " +
                            defaults[i]),
                  0)
            << has[i];
      }
    }
    // What the journal writes now goes in: a person's settlement, a step's late answers.
    EXPECT_EQ(db.TryExec("INSERT INTO settlements (job_id, key, printer, decision, settled_at, "
                         "answer_before, settled_by, peer) VALUES (2, 'till1-000124', 'till', "
                         "'printed', '2026-12-24T11:00:00.000Z', '{}', 'Ana Rivas', '::1')"),
              "");
    EXPECT_EQ(db.TryExec("UPDATE steps SET late_replies = 1 WHERE job_id = 2 AND n = 1"), "");
    // Prepared again, it runs nothing.
    int statements = 0;
    PrepareJournalSchema(db.get(), path, [&](int, int) { ++statements; });
    EXPECT_EQ(statements, 0);
  }
}

TEST(JournalSchemaTest, AJobsStateIsOneOfTheStatesOfAJob) {
  TempDir dir;
  const std::string path = dir / "journal.db";
  WriteNewJournal(path);
  Db db(path);
  const std::string insert =
      "INSERT INTO jobs (key, printer, kind, request, state, received_at) VALUES ";
  int n = 0;
  for (JobState state : kJobStates) {
    EXPECT_EQ(db.TryExec(insert + "('k" + std::to_string(++n) + "', 'till', 'receipt', 'r', '" +
                         JobStateName(state) + "', 'now')"),
              "")
        << JobStateName(state);
  }
  for (const char* text : {"lost", "Printed", "printed ", ""}) {
    EXPECT_NE(db.TryExec(insert + "('x', 'till', 'receipt', 'r', '" + text + "', 'now')")
                  .find("CHECK constraint failed"),
              std::string::npos)
        << "'" << text << "'";
  }
}

// The child stops dead after the statement, as a kill would stop the service there.
constexpr int kStopped = 70;

TEST(JournalSchemaTest, AStopBetweenAnyTwoStatementsLeavesTheVersionBeforeOrAfter) {
  const struct {
    const char* name;
    const Fixture* fixture;  // none: a new journal
  } starts[] = {{"a new journal", nullptr}, {kFixtures[0].name, &kFixtures[0]}};
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    TempDir dir;
    const std::string origin = dir / "origin.db";
    if (start.fixture != nullptr) WriteFixture(origin, start.fixture->sql);
    const int64_t from = start.fixture != nullptr ? 1 : 0;
    // Every statement of its steps, and what it comes to.
    const std::string whole = dir / "whole.db";
    if (start.fixture != nullptr) std::filesystem::copy_file(origin, whole);
    std::vector<std::pair<int, int>> statements;
    {
      Db db(whole, true);
      PrepareJournalSchema(db.get(), whole, [&](int version, int statement) {
        statements.emplace_back(version, statement);
      });
    }
    ASSERT_FALSE(statements.empty());
    EXPECT_EQ(statements.front().first, from + 1);
    EXPECT_EQ(statements.back().first, kJournalSchemaVersion);
    // Each version is one state only: the one it starts from, the one it ends with, and
    // whatever a step in between leaves.
    std::map<int64_t, std::string> states{{from, StateOf(origin).text},
                                          {kJournalSchemaVersion, StateOf(whole).text}};
    std::map<int, std::set<int64_t>> found;  // by step: the versions a stop in it left
    for (const auto& [version, statement] : statements) {
      SCOPED_TRACE("step " + std::to_string(version) + ", statement " + std::to_string(statement));
      const std::string path =
          dir / ("stopped-" + std::to_string(version) + "-" + std::to_string(statement) + ".db");
      if (start.fixture != nullptr) std::filesystem::copy_file(origin, path);
      const pid_t child = fork();
      ASSERT_NE(child, -1);
      if (child == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr,
                     nullptr);
        try {
          PrepareJournalSchema(db, path, [&, v = version, s = statement](int at, int after) {
            if (at == v && after == s) _exit(kStopped);
          });
        } catch (...) {
          _exit(kStopped + 1);
        }
        _exit(kStopped + 2);  // it never ran that statement
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kStopped) << status;

      const State stopped = StateOf(path);
      EXPECT_TRUE(stopped.version == version - 1 || stopped.version == version) << stopped.version;
      found[version].insert(stopped.version);
      const auto known = states.emplace(stopped.version, stopped.text).first;
      EXPECT_EQ(stopped.text, known->second) << "stopped in between";
      // The next start goes on from there.
      {
        Db db(path, true);
        PrepareJournalSchema(db.get(), path);
      }
      const State then = StateOf(path);
      EXPECT_EQ(then.version, kJournalSchemaVersion);
      EXPECT_EQ(then.text, states[kJournalSchemaVersion]);
    }
    // Stops in each step left both: the version before it (its first statements) and its
    // own (after its commit).
    for (const auto& [version, versions] : found)
      EXPECT_EQ(versions, (std::set<int64_t>{version - 1, version})) << "step " << version;
  }
}

TEST(JournalSchemaTest, AFileItMustNotReadOrCannotCarryOverIsRefusedAndLeftAsItWas) {
  const std::string newer = std::to_string(kJournalSchemaVersion + 1);
  const std::string reads = std::to_string(kJournalSchemaVersion);
  const struct {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::vector<std::string> words;  // the refusal names them all
  } cases[] = {
      {"text, not a database",
       [](const std::string& path) {
         std::ofstream(path) << "these are not the pages of a database, just some text\n";
       },
       {"is not a journal of this service", "left as it is"}},
      {"another program's database",
       [](const std::string& path) {
         Db(path).Exec("CREATE TABLE jobs (id INTEGER); INSERT INTO jobs VALUES (7)");
       },
       {"is a database of another program", "left as it is"}},
      {"a journal of a newer build",
       [&](const std::string& path) {
         WriteNewJournal(path);
         Db(path).Exec("PRAGMA user_version=" + newer);
       },
       {"newer build (schema version " + newer + "; this build reads " + reads + ")",
        "left as it is"}},
      {"a journal of ours without a version",
       [](const std::string& path) {
         WriteFixture(path, {kVersion1, kSteps, "PRAGMA user_version=0"});
       },
       {"schema version 0", "cannot read or convert", "left as it is"}},
      {"a job in a state of no job",
       [](const std::string& path) {
         WriteFixture(path, {kVersion1, kFirstSteps,
                             "INSERT INTO jobs (id, key, printer, kind, request, state, "
                             "received_at) VALUES (9, 'till1-000130', 'till', 'receipt', 'r', "
                             "'lost', '2026-12-24T10:09:00.000Z')"});
       },
       {"job 9 (key till1-000130)", "'lost'", "left as it is"}},
      {"a step of a job that is not there",
       [](const std::string& path) {
         WriteFixture(path, {kVersion1, kFirstSteps,
                             "INSERT INTO steps (job_id, n, member, params) VALUES (99, 1, "
                             "'AbrirCF', '[]')"});
       },
       {"of steps names a row of jobs that is not there", "left as it is"}},
      {"a step that fails part-way",
       [](const std::string& path) {
         WriteNewJournal(path);
         Db(path).Exec("PRAGMA user_version=2; CREATE TABLE jobs_new (id INTEGER)");
       },
       {"jobs_new already exists", "schema version 3 failed, it stays at version 2"}},
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("refused-" + std::to_string(++n) + ".db");
    c.make(path);
    const std::string before = ReadFile(path);
    const std::string refusal = RefusalOf(path);
    for (const std::string& word : c.words)
      EXPECT_NE(refusal.find(word), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(path), std::string::npos) << refusal;
    EXPECT_EQ(ReadFile(path), before);
    // Refused again at the next start, in the same words.
    EXPECT_EQ(RefusalOf(path), refusal);
  }
}

}  // namespace
}  // namespace fiscal::service
