/*
 * Keeps jobs, their steps, snapshots, settlements and outgoing events in one SQLite database, and
 * changes a job's state only from the state its transition starts in. Reading and writing methods
 * lock mutex_, then call helpers such as JobOf, StepsOf, Move and AppendEvent, which expect it
 * held. Changes go through Write, which gives each operation a savepoint inside a transaction that
 * may stay open across calls; a write with Durability::kNow commits it together with what was held
 * before. The event of a state change is added in the same savepoint as the change, and its number
 * is announced after the commit.
 */
#include "service/journal.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <unordered_map>

#include "service/journal_schema.h"
#include "service/journal_size.h"

namespace fiscal::service {

// The journal's statements, each prepared once for the connection's life: the jobs run the
// same few dozen statements command after command, and preparing one costs more than
// running it. One held while the same text is asked for again (a reader inside a reader)
// is prepared anew for the second, and finalized when it goes.
class StatementCache {
 public:
  explicit StatementCache(sqlite3* db) : db_(db) {}
  ~StatementCache() { Clear(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  sqlite3* db() const { return db_; }
  // A statement of `sql` no one holds; nullptr when it cannot be prepared.
  sqlite3_stmt* Take(const std::string& sql) {
    // The SQL text is the key, so values belong in bindings: text with values written into it
    // would add an entry for each value.
    const auto kept = kept_.find(sql);
    if (kept != kept_.end() && !kept->second.held) {
      kept->second.held = true;
      return kept->second.stmt;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(stmt);
      return nullptr;
    }
    // When the text is already kept but held, the new statement stays out of the map, and Give
    // tells it from the kept one by its pointer.
    if (kept == kept_.end()) kept_.emplace(sql, Kept{stmt, true});
    return stmt;
  }
  // Back from its holder: reset, its bindings cleared, for the next one.
  void Give(const std::string& sql, sqlite3_stmt* stmt) {
    const auto kept = kept_.find(sql);
    if (kept == kept_.end() || kept->second.stmt != stmt) {
      sqlite3_finalize(stmt);
      return;
    }
    // The reset also ends a read that was not stepped to its end, as FindByKey leaves one after
    // its first row.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    kept->second.held = false;
  }
  // Every statement finalized (before the connection closes).
  void Clear() {
    // Held statements are finalized too, so no Statement may outlive this call.
    for (auto& [sql, kept] : kept_) sqlite3_finalize(kept.stmt);
    kept_.clear();
  }

 private:
  struct Kept {
    sqlite3_stmt* stmt;
    bool held;
  };
  sqlite3* db_;
  std::unordered_map<std::string, Kept> kept_;
};

namespace {

// How long a statement waits for a lock another connection holds (a reader's, a backup's).
constexpr int kBusyMilliseconds = 5000;

// A statement of the journal, taken from the connection's cache (prepared the first time
// its text is run, reset and kept for the next one when it goes).
class Statement {
 public:
  Statement(StatementCache& cache, const std::string& sql) : cache_(cache), sql_(sql) {
    // When Take gives nothing the constructor throws, and as the destructor then does not run,
    // Give is not called with a null statement.
    stmt_ = cache.Take(sql_);
    if (stmt_ == nullptr) Fail("prepare");
  }
  ~Statement() { cache_.Give(sql_, stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1, while the columns read by Text, Int and IsNull are numbered
  // from 0.
  Statement& Bind(int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary such as
    // UtcNow() may be gone by the time the statement runs.
    Check(
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& BindBlob(int i, const std::string& bytes) {
    Check(sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Statement& Bind(int i, int64_t n) {
    Check(sqlite3_bind_int64(stmt_, i, n));
    return *this;
  }
  Statement& BindNull(int i) {
    Check(sqlite3_bind_null(stmt_, i));
    return *this;
  }
  // True while a row is there.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Everything but a row or the end throws, including a lock still held by another connection
    // when the busy timeout runs out.
    Fail("step");
  }
  void Run() {
    while (Step()) {
    }
  }
  // Runs it through; SQLITE_DONE, or the error (sqlite3_errmsg says which).
  int RunCode() {
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt_);
    return rc;
  }
  bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string Text(int col) {
    // The blob is asked for before its length, so that the length is that of the form just
    // fetched. Building the string from pointer and length keeps zero bytes inside it, and NULL
    // becomes an empty string.
    const void* p = sqlite3_column_blob(stmt_, col);
    const int n = sqlite3_column_bytes(stmt_, col);
    return p == nullptr ? std::string()
                        : std::string(static_cast<const char*>(p), static_cast<std::size_t>(n));
  }
  // NULL reads as 0, so a caller that must tell the two apart asks IsNull first.
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail("bind");
  }
  [[noreturn]] void Fail(const char* what) {
    throw JournalError(std::string("journal: ") + what + ": " + sqlite3_errmsg(cache_.db()));
  }
  StatementCache& cache_;
  std::string sql_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Reads columns 0 to 9 in the order kJobColumns selects them, so the two change together. It
// either returns a record or throws, which is why callers may dereference the result unchecked.
std::optional<JobRecord> JobFrom(Statement& s, const std::string& path) {
  JobRecord r;
  r.id = s.Int(0);
  if (!s.IsNull(1)) r.key = s.Text(1);
  r.printer = s.Text(2);
  r.kind = s.Text(3);
  r.request = s.Text(4);
  const std::string state = s.Text(5);
  const std::optional<JobState> known = JobStateNamed(state);
  if (!known) {
    throw JournalError("journal " + path + ": job " + std::to_string(r.id) + " has the state \"" +
                       state + "\", which this build does not know");
  }
  r.state = *known;
  r.http_status = static_cast<int>(s.Int(6));
  r.response = s.Text(7);
  r.received_at = s.Text(8);
  r.finished_at = s.Text(9);
  return r;
}

const char* const kJobColumns =
    "SELECT id, key, printer, kind, request, state, http_status, response, received_at, "
    "finished_at FROM jobs ";

std::string Name(JobState state) {
  return JobStateName(state);
}

}  // namespace

std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  // The part of the second that %S-style fields leave out: 1234567 ms since the epoch gives 567.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[96];
  // Zero-padded fields give 24 characters for a four-digit year, so comparing two of these strings
  // as text compares their times.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buffer;
}

// A job without a key has no "key" member at all, rather than a null one.
nlohmann::json JobMembers(const JobRecord& r) {
  nlohmann::json members{{"job", r.id}, {"printer", r.printer}, {"kind", r.kind}};
  if (r.key) members["key"] = *r.key;
  return members;
}

// Gives back the answer saved when the job ended, with any status from 400 up marked as a problem.
JobOutcome StoredOutcome(const JobRecord& r) {
  JobOutcome o{r.state, r.http_status, nlohmann::json::object(), r.http_status >= 400};
  try {
    o.body = nlohmann::json::parse(r.response);
  } catch (const nlohmann::json::exception&) {
    // A NULL or damaged response does not parse. The answer then becomes a 500 problem that still
    // names the job and its state, so the caller learns which job it was.
    nlohmann::json members = JobMembers(r);
    members["state"] = JobStateName(r.state);
    o = JobOutcome{
        r.state, 500,
        Problem{500, ProblemType::kJournalFailed,
                "the journal holds no answer of this job that can be read", "", std::move(members)}
            .Body(),
        true};
  }
  return o;
}

Journal::Journal(const std::string& path) : path_(path) {
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // The message belongs to the connection and is copied before the close. A failed open can
    // still leave a handle that has to be closed; only when none could be allocated is db_ null,
    // and closing null does nothing.
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw JournalError("journal " + path + ": cannot open: " + message);
  }
  statements_ = std::make_unique<StatementCache>(db_);
  try {
    sqlite3_busy_timeout(db_, kBusyMilliseconds);
    // Before any setting: a file that is not a journal is refused as it is.
    PrepareJournalSchema(db_, path);
    // These settings are made before the first Write opens a transaction, since SQLite ignores a
    // change of foreign_keys inside one. With synchronous=FULL the log is synced at every commit,
    // which is what Durability::kNow rests on.
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
    Exec("PRAGMA foreign_keys=ON");
    LimitTheLog(db_);
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the cleanup is repeated here.
    // The statements go first because sqlite3_close refuses a connection that still has some.
    statements_.reset();
    sqlite3_close(db_);
    throw;
  }
}

Journal::~Journal() {
  // What is held for the next write becomes durable now.
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  statements_.reset();
  sqlite3_close(db_);
}

// Stored without taking mutex_, so it has to be set before other threads use the journal; the same
// goes for WatchPoints and RecordEvents.
void Journal::WatchRefusals(RefusedTransition watch) {
  refused_ = std::move(watch);
}

// The watch is called from Write with mutex_ held, so it must not call a method of the journal
// that locks it again.
void Journal::WatchPoints(std::function<void(int point)> watch) {
  points_watch_ = std::move(watch);
}

void Journal::Exec(const char* sql) {
  Statement statement(*statements_, sql);
  if (statement.RunCode() != SQLITE_DONE)
    throw JournalError("journal " + path_ + ": " + sqlite3_errmsg(db_));
}

// Asks the connection what is in force instead of repeating what the constructor set: SQLite can
// keep another journal mode without reporting an error.
JournalMode Journal::Mode() {
  std::lock_guard<std::mutex> lock(mutex_);
  JournalMode mode;
  Statement journal_mode(*statements_, "PRAGMA journal_mode");
  if (journal_mode.Step()) mode.journal_mode = journal_mode.Text(0);
  Statement synchronous(*statements_, "PRAGMA synchronous");
  if (synchronous.Step()) mode.synchronous = static_cast<int>(synchronous.Int(0));
  Statement foreign_keys(*statements_, "PRAGMA foreign_keys");
  if (foreign_keys.Step()) mode.foreign_keys = foreign_keys.Int(0) != 0;
  Statement size_limit(*statements_, "PRAGMA journal_size_limit");
  if (size_limit.Step()) mode.journal_size_limit = size_limit.Int(0);
  return mode;
}

void Journal::CheckWritable() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Inside the journal's open transaction the write lock is held already.
  if (sqlite3_get_autocommit(db_) == 0) return;
  // BEGIN IMMEDIATE takes the write lock at once, so a journal that cannot be written fails here,
  // with a JournalError, before anything is changed; the rollback then gives the lock back.
  Exec("BEGIN IMMEDIATE");
  Exec("ROLLBACK");
}

std::optional<JobRecord> Journal::FindByKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s(*statements_, std::string(kJobColumns) + "WHERE key = ?");
  s.Bind(1, key);
  if (!s.Step()) return std::nullopt;
  return JobFrom(s, path_);
}

std::optional<JobRecord> Journal::FindById(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return JobOf(id);
}

// Expects mutex_ held. FindById is the locking form, and AppendEvent needs this one because
// std::mutex cannot be locked twice by the same thread.
std::optional<JobRecord> Journal::JobOf(int64_t id) {
  Statement s(*statements_, std::string(kJobColumns) + "WHERE id = ?");
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return JobFrom(s, path_);
}

// With kWithNext the transaction is left open, and later writes join it until one with kNow
// commits them all. For example, a StepEnded followed by a StepWritten with kNow costs one commit,
// and both become durable together.
void Journal::Write(Durability durability, const std::function<void()>& write) {
  // One savepoint an operation inside the journal's transaction: an operation that fails
  // leaves nothing of itself and takes nothing held before it with it.
  if (sqlite3_get_autocommit(db_) != 0) Exec("BEGIN IMMEDIATE");
  Exec("SAVEPOINT operation");
  // Remembered because AppendEvent may raise it inside write(), and a rollback takes that event
  // away again.
  const int64_t events_before = uncommitted_event_;
  try {
    write();
  } catch (...) {
    // ROLLBACK TO undoes the operation but leaves its savepoint standing, so RELEASE has to
    // follow. Both skip Exec, whose own exception would replace the one being passed on. The outer
    // transaction stays open with what it held before.
    sqlite3_exec(db_, "ROLLBACK TO operation", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "RELEASE operation", nullptr, nullptr, nullptr);
    uncommitted_event_ = events_before;
    throw;
  }
  Exec("RELEASE operation");
  if (durability == Durability::kNow) {
    // Commits everything held since the last commit, not only this operation.
    Exec("COMMIT");
    // Events are given out only once they are on the disk.
    if (uncommitted_event_ != 0 && events_appended_) events_appended_(uncommitted_event_);
    // Only the highest number is announced: if events 41 and 42 were held, the callback runs once,
    // with 42. It runs under mutex_, so it must not call back into a locking method.
    uncommitted_event_ = 0;
  }
  // Counts operations that succeeded, committed or not; a failed one has left by the throw above.
  ++points_;
  if (points_watch_) points_watch_(points_);
}

// Writes a job as received and returns its new id. No event is appended for it, unlike for a
// change made through Apply.
int64_t Journal::AddJob(const std::optional<std::string>& key, const std::string& printer,
                        const std::string& kind, const std::string& request,
                        Durability durability) {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t id = 0;
  Write(durability, [&] {
    Statement s(*statements_,
                "INSERT INTO jobs (key, printer, kind, request, state, received_at) "
                "VALUES (?, ?, ?, ?, ?, ?)");
    if (key) {
      s.Bind(1, *key);
    } else {
      s.BindNull(1);
    }
    s.Bind(2, printer).Bind(3, kind).Bind(4, request);
    // The state comes from the kReceive row, so the table stays the one place that says where a
    // job begins.
    s.Bind(5, Name(RowOf(Transition::kReceive).to)).Bind(6, UtcNow()).Run();
    // Read before any other insert on this connection can replace it.
    id = sqlite3_last_insert_rowid(db_);
  });
  return id;
}

// Runs the UPDATE that fits the transition and returns how many rows changed. Every form demands
// the row's from state in its WHERE, so 0 means the job is missing or in another state. Expects to
// run inside Write.
int Journal::Move(int64_t job, Transition transition, const std::string& answer) {
  const TransitionRow& row = RowOf(transition);
  const std::string from = row.from ? Name(*row.from) : std::string();
  const std::string to = Name(row.to);
  if (transition == Transition::kRequeue) {
    Statement s(*statements_,
                "UPDATE jobs SET state = ?, http_status = NULL, response = NULL, "
                "finished_at = NULL WHERE id = ? AND state = ?");
    s.Bind(1, to).Bind(2, job).Bind(3, from).Run();
    // Read before the deletes below, which would replace the count with their own.
    const int changed = sqlite3_changes(db_);
    if (changed > 0) {
      // Nothing of it reached the printer: it goes again from its plan.
      for (const char* table : {"steps", "snapshots", "resumptions"}) {
        // The table names come from the fixed list above, so this adds three texts to the
        // statement cache at most.
        Statement(*statements_, std::string("DELETE FROM ") + table + " WHERE job_id = ?")
            .Bind(1, job)
            .Run();
      }
    }
    return changed;
  }
  // A status other than 0 marks an ending: the answer, its status and the finishing time are
  // written in the same UPDATE as the state, so no reader sees one without the others.
  if (row.status != 0) {
    Statement(*statements_,
              "UPDATE jobs SET state = ?, http_status = ?, response = ?, finished_at = ? "
              "WHERE id = ? AND state = ?")
        .Bind(1, to)
        .Bind(2, int64_t{row.status})
        .Bind(3, answer)
        .Bind(4, UtcNow())
        .Bind(5, job)
        .Bind(6, from)
        .Run();
  } else if (transition == Transition::kWaitForPrinter) {
    // A waiting job has no status yet, but what it waits for is kept in response, where the final
    // answer later overwrites it.
    Statement(*statements_, "UPDATE jobs SET state = ?, response = ? WHERE id = ? AND state = ?")
        .Bind(1, to)
        .Bind(2, answer)
        .Bind(3, job)
        .Bind(4, from)
        .Run();
  } else {
    // Start, end_wait and resume change the state alone; a response stored earlier stays until an
    // ending replaces it, and the answer passed in is not used.
    Statement(*statements_, "UPDATE jobs SET state = ? WHERE id = ? AND state = ?")
        .Bind(1, to)
        .Bind(2, job)
        .Bind(3, from)
        .Run();
  }
  return sqlite3_changes(db_);
}

// Change and event share one savepoint, so either both are kept or neither is. Returns false when
// the job was not in the state the transition starts from.
bool Journal::Apply(int64_t job, Transition transition, const std::string& answer,
                    Durability durability) {
  int changed = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Write(durability, [&] {
      changed = Move(job, transition, answer);
      if (changed > 0) AppendEvent(job, transition, nullptr);
    });
  }
  // Called after the inner block has released mutex_, because Refused looks the job up with
  // FindById, which locks it.
  if (changed == 0) Refused(job, transition);
  return changed > 0;
}

// Records a person's decision along with the change it causes. The transition must have a from
// state, which is dereferenced below; every one but kPersonPrinted is recorded as "not_printed".
bool Journal::ApplySettlement(int64_t job, Transition transition, const Settlement& settlement,
                              const std::string& answer) {
  int changed = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Write(Durability::kNow, [&] {
      // The decision and the answer it replaces, before the transition writes over it.
      Statement(*statements_,
                "INSERT INTO settlements (job_id, key, printer, decision, settled_at, "
                "answer_before, settled_by, peer) "
                "SELECT id, key, printer, ?, ?, response, ?, ? FROM jobs WHERE id = ? AND "
                "state = ?")
          .Bind(1,
                std::string(transition == Transition::kPersonPrinted ? "printed" : "not_printed"))
          .Bind(2, settlement.at)
          .Bind(3, settlement.by)
          .Bind(4, settlement.peer)
          .Bind(5, job)
          .Bind(6, Name(*RowOf(transition).from))
          .Run();
      // The INSERT selects from jobs by id and state, so 0 rows means the job is not there or no
      // longer in the expected state. Nothing is then moved, and the refusal is reported below.
      if (sqlite3_changes(db_) == 0) return;
      // Move overwrites response, so it has to come after the INSERT that saved it as
      // answer_before.
      changed = Move(job, transition, answer);
      if (changed > 0) AppendEvent(job, transition, &settlement);
    });
  }
  if (changed == 0) Refused(job, transition);
  return changed > 0;
}

// Tells the watch which state the job really had, or none if it does not exist. The lookup happens
// after the lock was released, so the state may have moved on since the refusal.
void Journal::Refused(int64_t job, Transition transition) {
  if (!refused_) return;
  std::optional<JobState> found;
  if (const std::optional<JobRecord> r = FindById(job)) found = r->state;
  refused_(job, transition, found);
}

// Keeps the finding for step n of a job in doubt; ReadsInDoubt gives it back, and a requeue
// deletes it.
void Journal::ReadInDoubt(int64_t job, int n, bool carried_out) {
  std::lock_guard<std::mutex> lock(mutex_);
  Write(Durability::kWithNext, [&] {
    Statement(*statements_,
              "INSERT OR REPLACE INTO resumptions (job_id, n, carried_out, read_at) "
              "VALUES (?, ?, ?, ?)")
        .Bind(1, job)
        .Bind(2, int64_t{n})
        .Bind(3, int64_t{carried_out ? 1 : 0})
        .Bind(4, UtcNow())
        .Run();
  });
}

// A number missing from the map has no finding yet, which is different from one mapped to false.
std::map<int, bool> Journal::ReadsInDoubt(int64_t job) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s(*statements_, "SELECT n, carried_out FROM resumptions WHERE job_id = ?");
  s.Bind(1, job);
  std::map<int, bool> read;
  while (s.Step()) read[static_cast<int>(s.Int(0))] = s.Int(1) != 0;
  return read;
}

// Returns the number of the first step added, which callers need for StepWritten and StepEnded.
int Journal::AddSteps(int64_t job, const std::vector<Step>& steps) {
  std::lock_guard<std::mutex> lock(mutex_);
  int first = 1;
  Write(Durability::kWithNext, [&] {
    // Numbering goes on where the job's steps stop: with none the first is 1; with three already
    // there, two more get 4 and 5 and the method returns 4.
    Statement next(*statements_, "SELECT coalesce(max(n), 0) + 1 FROM steps WHERE job_id = ?");
    next.Bind(1, job);
    first = next.Step() ? static_cast<int>(next.Int(0)) : 1;
    int n = first;
    for (const Step& step : steps) {
      // The temporary goes at the end of each round and hands its statement back, so one prepared
      // INSERT serves all the steps.
      Statement(*statements_, "INSERT INTO steps (job_id, n, member, params) VALUES (?, ?, ?, ?)")
          .Bind(1, job)
          .Bind(2, n++)
          .Bind(3, step.member)
          .Bind(4, ParamsJson(step.params).dump())
          .Run();
    }
  });
  return first;
}

std::vector<StepRecord> Journal::Steps(int64_t job) {
  std::lock_guard<std::mutex> lock(mutex_);
  return StepsOf(job);
}

// Expects mutex_ held, as when AppendEvent calls it inside a write. Steps come in the order of
// their numbers.
std::vector<StepRecord> Journal::StepsOf(int64_t job) {
  Statement s(*statements_,
              "SELECT n, member, params, sequence, body, outcome, reply, result, late_replies "
              "FROM steps WHERE job_id = ? ORDER BY n");
  s.Bind(1, job);
  std::vector<StepRecord> steps;
  while (s.Step()) {
    StepRecord r;
    r.n = static_cast<int>(s.Int(0));
    r.step.member = s.Text(1);
    try {
      r.step.params = ParamsFromJson(nlohmann::json::parse(s.Text(2)));
    } catch (const nlohmann::json::exception&) {
      // Unreadable parameters stop the whole read, while an unreadable snapshot merely counts as
      // absent.
      throw JournalError("journal: the parameters of a step cannot be read");
    }
    // NULL columns stay empty optionals: a step without a sequence has not been recorded as
    // written, and a missing result is not the same as a false one.
    if (!s.IsNull(3)) r.sequence = static_cast<int>(s.Int(3));
    r.body = s.Text(4);
    if (!s.IsNull(5)) r.outcome = s.Text(5);
    r.reply = s.Text(6);
    if (!s.IsNull(7)) r.result = s.Int(7) != 0;
    r.late_replies = static_cast<int>(s.Int(8));
    steps.push_back(std::move(r));
  }
  return steps;
}

// Records the bytes and sequence number of a step. The body is bound as a blob, so it is stored
// byte for byte.
void Journal::StepWritten(int64_t job, int n, int sequence, const std::string& body,
                          Durability durability) {
  std::lock_guard<std::mutex> lock(mutex_);
  Write(durability, [&] {
    Statement(*statements_,
              "UPDATE steps SET sequence = ?, body = ?, written_at = ? WHERE job_id = ? AND n = ?")
        .Bind(1, sequence)
        .BindBlob(2, body)
        .Bind(3, UtcNow())
        .Bind(4, job)
        .Bind(5, n)
        .Run();
    // The printer's last number changes in the same savepoint as the step's, so the two cannot
    // disagree after a failure. An unknown job selects no row and leaves lines as it was.
    Statement(*statements_,
              "INSERT OR REPLACE INTO lines (printer, last_sequence) "
              "SELECT printer, ? FROM jobs WHERE id = ?")
        .Bind(1, sequence)
        .Bind(2, job)
        .Run();
  });
}

// Uses kWithNext, so the end of a step is not durable until a later commit takes it along.
void Journal::StepEnded(int64_t job, int n, std::optional<ExchangeOutcome> outcome,
                        const std::string& reply, int late_replies, std::optional<bool> result) {
  std::lock_guard<std::mutex> lock(mutex_);
  Write(Durability::kWithNext, [&] {
    Statement s(*statements_,
                "UPDATE steps SET outcome = ?, reply = ?, late_replies = ?, result = ?, "
                "ended_at = ? WHERE job_id = ? AND n = ?");
    // No outcome and no result are stored as NULL, not as a text or a 0, so that StepsOf can give
    // them back as empty.
    if (outcome) {
      s.Bind(1, std::string(ExchangeOutcomeName(*outcome)));
    } else {
      s.BindNull(1);
    }
    s.BindBlob(2, reply).Bind(3, int64_t{late_replies});
    if (result) {
      s.Bind(4, int64_t{*result ? 1 : 0});
    } else {
      s.BindNull(4);
    }
    s.Bind(5, UtcNow()).Bind(6, job).Bind(7, n).Run();
  });
}

void Journal::Snapshot(int64_t job, const nlohmann::json& fields) {
  std::lock_guard<std::mutex> lock(mutex_);
  Write(Durability::kWithNext, [&] {
    Statement(*statements_,
              "INSERT OR REPLACE INTO snapshots (job_id, taken_at, fields) VALUES (?, ?, ?)")
        .Bind(1, job)
        .Bind(2, UtcNow())
        .Bind(3, fields.dump())
        .Run();
  });
}

std::optional<nlohmann::json> Journal::SnapshotOf(int64_t job) {
  std::lock_guard<std::mutex> lock(mutex_);
  return SnapshotHeld(job);
}

// Expects mutex_ held. A snapshot that does not parse is given as none, so callers have a single
// case to handle.
std::optional<nlohmann::json> Journal::SnapshotHeld(int64_t job) {
  Statement s(*statements_, "SELECT fields FROM snapshots WHERE job_id = ?");
  s.Bind(1, job);
  if (!s.Step()) return std::nullopt;
  try {
    return nlohmann::json::parse(s.Text(0));
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Oldest first, as ids grow with the order in which jobs were received.
std::vector<int64_t> Journal::InDoubt(const std::string& printer) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s(*statements_, "SELECT id FROM jobs WHERE printer = ? AND state = ? ORDER BY id");
  s.Bind(1, printer).Bind(2, Name(JobState::kInDoubt));
  std::vector<int64_t> ids;
  while (s.Step()) ids.push_back(s.Int(0));
  return ids;
}

// Empty when no step has been recorded as written for this printer, which is not the same as a
// last number of 0.
std::optional<int> Journal::LastSequence(const std::string& printer) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s(*statements_, "SELECT last_sequence FROM lines WHERE printer = ?");
  s.Bind(1, printer);
  if (!s.Step()) return std::nullopt;
  return static_cast<int>(s.Int(0));
}

// Counts a closing against the printer's ended jobs and prunes what is old enough. A job with a
// key goes at the third closing after its end; one without goes at the first, since the count is
// raised before the deletion looks at it.
void Journal::ClosingDone(const std::string& printer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The day's log into the database first (what is held made durable with it), so that
  // the pruning begins a log of its own.
  if (sqlite3_get_autocommit(db_) == 0) Exec("COMMIT");
  // Needs the commit above, because a log cannot be emptied under an open transaction. That commit
  // leaves uncommitted_event_ set, so events it made durable are announced by the Write that
  // follows.
  EmptyTheLog(db_, kBusyMilliseconds);
  Write(Durability::kNow, [&] {
    // Jobs a worker is on have not ended yet: their closings count from their end.
    Statement(*statements_,
              "UPDATE jobs SET closings_since = closings_since + 1 "
              "WHERE printer = ? AND state NOT IN (?, ?, ?)")
        .Bind(1, printer)
        .Bind(2, Name(JobState::kQueued))
        .Bind(3, Name(JobState::kPrinting))
        .Bind(4, Name(JobState::kWaitingForPrinter))
        .Run();
    Statement(*statements_,
              "DELETE FROM jobs WHERE printer = ? AND (closings_since >= 3 OR "
              "(key IS NULL AND closings_since >= 1))")
        .Bind(1, printer)
        .Run();
    // Unacknowledged events stay, whatever their age; Outbox relies on that when it counts what
    // waits.
    Statement(*statements_, "DELETE FROM events WHERE seq <= (SELECT acknowledged FROM outbox)")
        .Run();
  });
  // The space of what went is given back.
  PackAfterPruning(db_, kBusyMilliseconds);
}

// Ends the jobs that a stopped service left unfinished. The first count is of jobs now not_sent,
// the second of jobs now in_doubt: one queued, one printing and one waiting job give {1, 2}.
std::pair<int, int> Journal::AbandonUnfinished() {
  struct Left {
    JobRecord job;
    Transition transition;
    const char* detail;
  };
  // The jobs are collected first and changed afterwards, because Apply locks mutex_ itself and the
  // query should not be running over rows that are being changed.
  std::vector<Left> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(*statements_, std::string(kJobColumns) + "WHERE state IN (?, ?, ?) ORDER BY id");
    s.Bind(1, Name(JobState::kQueued))
        .Bind(2, Name(JobState::kPrinting))
        .Bind(3, Name(JobState::kWaitingForPrinter));
    while (s.Step()) {
      const std::optional<JobRecord> r = JobFrom(s, path_);
      switch (r->state) {
        case JobState::kQueued:
          left.push_back({*r, Transition::kAbandonQueued,
                          "the service stopped before the job ran; the same request may be sent "
                          "again with the same key"});
          break;
        case JobState::kPrinting:
          left.push_back({*r, Transition::kAbandonPrinting,
                          "the service stopped while the job ran; what the printer did is "
                          "settled from its counters"});
          break;
        // The query selects three states, so what is left here is a job waiting for its printer.
        default:
          left.push_back({*r, Transition::kAbandonWaiting,
                          "the service stopped while the job waited for the printer; what the "
                          "printer did is settled from its counters"});
          break;
      }
    }
  }
  std::pair<int, int> counts{0, 0};
  for (const Left& l : left) {
    const JobOutcome answer = OutcomeOf(l.transition, JobMembers(l.job), l.detail);
    // A job that left its state since the query is refused by Apply and not counted.
    if (!Apply(l.job.id, l.transition, answer.body.dump())) continue;
    (answer.state == JobState::kNotSent ? counts.first : counts.second) += 1;
  }
  return counts;
}

// Keyed jobs that no closing has counted yet, newest first. Unfinished jobs are among them, since
// ClosingDone passes over those.
std::vector<JobRecord> Journal::DayJobs(const std::string& printer) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s(*statements_,
              (std::string(kJobColumns) +
               "WHERE printer = ? AND key IS NOT NULL AND closings_since = 0 ORDER BY id DESC"));
  s.Bind(1, printer);
  std::vector<JobRecord> jobs;
  while (s.Step()) jobs.push_back(*JobFrom(s, path_));
  return jobs;
}

// Jobs without a key are left out, and a pair of printer and state with no jobs is missing from
// the map instead of being 0.
std::map<std::pair<std::string, std::string>, int64_t> Journal::JobsByState() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::pair<std::string, std::string>, int64_t> counts;
  Statement s(*statements_,
              "SELECT printer, state, COUNT(*) FROM jobs WHERE key IS NOT NULL GROUP BY printer, "
              "state");
  while (s.Step()) counts[{s.Text(0), s.Text(1)}] = s.Int(2);
  return counts;
}

void Journal::RecordEvents(EventOf event_of, std::function<void(int64_t last)> appended) {
  event_of_ = std::move(event_of);
  events_appended_ = std::move(appended);
}

// Runs inside the Write that changed the job and after Move, so the record read here already has
// the new state and answer. Without a callback from RecordEvents nothing is recorded.
void Journal::AppendEvent(int64_t job, Transition transition, const Settlement* settlement) {
  if (!event_of_) return;
  const std::optional<JobRecord> record = JobOf(job);
  if (!record) return;
  const std::vector<StepRecord> steps = StepsOf(job);
  const std::optional<nlohmann::json> snapshot = SnapshotHeld(job);
  std::optional<nlohmann::json> event =
      event_of_(EndedJob{*record, transition, steps, snapshot, settlement});
  // The callback decides which changes are events; leaving before the number is raised keeps the
  // numbering free of gaps.
  if (!event) return;
  // The number is the outbox's, raised in this transaction: a transaction undone gives
  // its number back, so that the numbers given out have no gaps.
  Statement(*statements_, "UPDATE outbox SET last_seq = last_seq + 1").Run();
  Statement next(*statements_, "SELECT last_seq FROM outbox");
  if (!next.Step()) throw JournalError("journal " + path_ + ": the outbox has no row");
  const int64_t seq = next.Int(0);
  // An ended job's event carries the finishing time of its row, so the two agree; a job with none
  // gets the present time.
  const std::string at = record->finished_at.empty() ? UtcNow() : record->finished_at;
  (*event)["seq"] = seq;
  (*event)["at"] = at;
  Statement(*statements_,
            "INSERT INTO events (seq, at, job_id, printer, kind, body) VALUES (?, ?, ?, ?, ?, ?)")
      .Bind(1, seq)
      .Bind(2, at)
      .Bind(3, job)
      .Bind(4, record->printer)
      .Bind(5, record->kind)
      .Bind(6, event->dump())
      .Run();
  // Held for Write, which announces it after the commit or puts the old value back if the
  // operation fails.
  uncommitted_event_ = seq;
}

// Pages through the outbox: a reader passes the last number it received as `after` and gets at
// most `limit` events from the next one on.
std::vector<EventRecord> Journal::Events(int64_t after, int limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s(*statements_, "SELECT seq, at, body FROM events WHERE seq > ? ORDER BY seq LIMIT ?");
  s.Bind(1, after).Bind(2, int64_t{limit});
  std::vector<EventRecord> events;
  while (s.Step()) events.push_back(EventRecord{s.Int(0), s.Text(1), s.Text(2)});
  return events;
}

OutboxState Journal::Outbox() {
  std::lock_guard<std::mutex> lock(mutex_);
  OutboxState state;
  // The numbers have no gaps and only acknowledged events go: what waits is every number
  // after the acknowledged one, the oldest the next (one lookup, however many wait).
  Statement s(*statements_,
              "SELECT o.last_seq, o.acknowledged, "
              "(SELECT at FROM events WHERE seq = o.acknowledged + 1) FROM outbox o");
  // An outbox without its row gives the default state here, while AppendEvent and
  // AcknowledgeEvents throw.
  if (!s.Step()) return state;
  state.last = s.Int(0);
  state.acknowledged = s.Int(1);
  // With last 12 and acknowledged 9, three events wait and the oldest is number 10. When none
  // waits, the subquery gives NULL and the time stays empty.
  state.unacknowledged = state.last - state.acknowledged;
  state.oldest_unacknowledged_at = s.Text(2);
  return state;
}

// Acknowledges every event up to seq. With last 12 and acknowledged 9, 13 returns false, 8 returns
// true and changes nothing, and 11 returns true and is stored.
bool Journal::AcknowledgeEvents(int64_t seq) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool taken = false;
  Write(Durability::kNow, [&] {
    Statement s(*statements_, "SELECT last_seq, acknowledged FROM outbox");
    if (!s.Step()) throw JournalError("journal " + path_ + ": the outbox has no row");
    if (seq > s.Int(0)) return;
    taken = true;
    // A repeated or late acknowledgement is accepted, but the number never goes back. Returning
    // from here still passes through the commit in Write.
    if (seq <= s.Int(1)) return;
    Statement(*statements_, "UPDATE outbox SET acknowledged = ?, acknowledged_at = ?")
        .Bind(1, seq)
        .Bind(2, UtcNow())
        .Run();
  });
  return taken;
}

}  // namespace fiscal::service

namespace fiscal::service {

namespace {

// The printer's identity from now on: the counters it answered, its serial among them.
void KeepIdentity(StatementCache& statements, const std::string& printer,
                  const nlohmann::json& counters, const std::string& at) {
  // One row a printer: a later answer replaces the earlier one. The counters must be an object,
  // because value() throws on anything else; a missing serial is stored as empty text.
  Statement(statements,
            "INSERT INTO printer_identity (printer, serial, counters, answered_at) "
            "VALUES (?, ?, ?, ?) ON CONFLICT (printer) DO UPDATE SET serial = excluded.serial, "
            "counters = excluded.counters, answered_at = excluded.answered_at")
      .Bind(1, printer)
      .Bind(2, counters.value("serial", std::string()))
      .Bind(3, counters.dump())
      .Bind(4, at)
      .Run();
}

}  // namespace

// Gathers up to three things known of a printer: its last answered counters, those in its newest
// snapshot, and its newest receipt number. Each is optional, and the result is empty only when
// none is found.
std::optional<KnownPrinter> Journal::Known(const std::string& printer) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto parsed = [](const std::string& text) {
    try {
      // Text that does not parse, or is not an object, becomes a null value, on which contains()
      // below is simply false.
      nlohmann::json counters = nlohmann::json::parse(text);
      return counters.is_object() ? counters : nlohmann::json();
    } catch (const nlohmann::json::exception&) {
      return nlohmann::json();
    }
  };
  KnownPrinter known;
  bool found = false;
  Statement identity(*statements_,
                     "SELECT counters, answered_at FROM printer_identity WHERE printer = ?");
  identity.Bind(1, printer);
  if (identity.Step()) {
    known.counters = parsed(identity.Text(0));
    known.answered_at = identity.Text(1);
    found = true;
  }
  // Jobs from before a change a person confirmed were another printer's.
  const char* const since_change =
      "j.printer = ?1 AND j.id > COALESCE((SELECT MAX(last_job) FROM printer_changes "
      "WHERE printer = ?1), 0)";
  // The condition names ?1 twice, so one Bind serves both. If the latest change has last_job 40,
  // only jobs from 41 on count; with no change the bound is 0.
  Statement newest(*statements_,
                   (std::string("SELECT s.fields, s.taken_at FROM snapshots s JOIN jobs j "
                                "ON j.id = s.job_id WHERE ") +
                    since_change + " ORDER BY s.job_id DESC LIMIT 1"));
  newest.Bind(1, printer);
  if (newest.Step()) {
    const nlohmann::json fields = parsed(newest.Text(0));
    // Only the newest snapshot is looked at; if it has no counters, an older one is not tried.
    if (fields.contains("counters") && fields["counters"].is_object()) {
      known.snapshot = fields["counters"];
      known.snapshot_at = newest.Text(1);
      found = true;
    }
  }
  // The number the newest receipt was given, which its snapshot was taken before.
  Statement receipt(*statements_,
                    (std::string("SELECT json_extract(j.response, '$.number') FROM jobs j "
                                 "WHERE ") +
                     since_change +
                     " AND j.kind = 'receipt' AND j.state IN ('printed', 'voided') "
                     "AND json_valid(j.response) ORDER BY j.id DESC LIMIT 1"));
  // json_valid keeps malformed responses away from json_extract, which fails on them. A number or
  // a text both come back as text, and an answer without "number" gives NULL, read as empty and
  // passed over.
  receipt.Bind(1, printer);
  if (receipt.Step() && !receipt.Text(0).empty()) {
    known.last_receipt_number = receipt.Text(0);
    found = true;
  }
  if (!found) return std::nullopt;
  return known;
}

// Uses kWithNext, so an answer read from the printer does not force a commit of its own.
void Journal::Answered(const std::string& printer, const nlohmann::json& counters) {
  std::lock_guard<std::mutex> lock(mutex_);
  Write(Durability::kWithNext, [&] { KeepIdentity(*statements_, printer, counters, UtcNow()); });
}

void Journal::PrinterChanged(const std::string& printer, const Settlement& by,
                             const nlohmann::json& was, const nlohmann::json& now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Write(Durability::kNow, [&] {
    // last_job is the highest job id of any printer at this moment, or 0 with no jobs. It draws
    // the line that Known and ChangedSince use between jobs before and after the change.
    Statement(*statements_,
              "INSERT INTO printer_changes (printer, changed_at, changed_by, peer, was, now, "
              "last_job) VALUES (?, ?, ?, ?, ?, ?, (SELECT COALESCE(MAX(id), 0) FROM jobs))")
        .Bind(1, printer)
        .Bind(2, by.at)
        .Bind(3, by.by)
        .Bind(4, by.peer)
        .Bind(5, was.dump())
        .Bind(6, now.dump())
        .Run();
    // In the same savepoint as the change, so the journal never holds the one without the other.
    KeepIdentity(*statements_, printer, now, by.at);
  });
}

// Tells whether the job was received before a change of its printer: with last_job 40, job 40
// gives true and job 41 gives false.
bool Journal::ChangedSince(const std::string& printer, int64_t job) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s(*statements_,
              "SELECT 1 FROM printer_changes WHERE printer = ? AND last_job >= ? LIMIT 1");
  s.Bind(1, printer).Bind(2, job);
  return s.Step();
}

}  // namespace fiscal::service
