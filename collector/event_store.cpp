/*
 * Keeps the stores' events in PostgreSQL over a small pool of libpq connections that threads
 * share. A method that touches the database first takes a Lease, which borrows a connection and on
 * the way out rolls back a transaction still open, so a throw between BEGIN and COMMIT leaves
 * nothing half written. Statements go through Run, which turns a failed one into DatabaseError.
 * Migrate has to have made the tables before Cursor, Keep, Reached or Failed can work on their
 * rows.
 */
#include "collector/event_store.h"

#include <libpq-fe.h>

#include <cstring>

namespace fiscal::collector {

namespace schema {
// One schema file as bytes in the program; an entry with a null name ends the table.
struct EmbeddedFile {
  const char* name;
  const unsigned char* bytes;
  std::size_t size;
};
extern const EmbeddedFile kEmbeddedFiles[];  // collector_schema_files.cpp, made by the build
}  // namespace schema

namespace {

using nlohmann::json;

// A result of libpq, cleared when it goes.
class Result {
 public:
  // Takes ownership of `r`, so the caller must not clear it as well.
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  PGresult* get() const { return r_; }
  // Copies the text out, so it outlives the result; an SQL NULL reads as an empty string.
  std::string Value(int row, int col) const { return PQgetvalue(r_, row, col); }
  int Rows() const { return PQntuples(r_); }

 private:
  PGresult* r_;
};

// `r` may be null, as for a failed connection; the connection's own message then serves. libpq
// ends its messages with a newline, which is cut so that the text fits in a log line.
std::string ErrorOf(pg_conn* c, PGresult* r) {
  std::string message = r != nullptr ? PQresultErrorMessage(r) : "";
  if (message.empty()) message = PQerrorMessage(c);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

// Runs `sql` with text parameters; throws DatabaseError unless it succeeded.
std::unique_ptr<Result> Run(pg_conn* c, const char* sql,
                            const std::vector<std::string>& params = {}) {
  // These pointers lead into `params`, which stays alive for the whole call.
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  // PQexec accepts several statements in one string, which a schema file may need; PQexecParams
  // accepts only one. Parameters go as text with no types given, so the SQL casts where the server
  // could not infer them.
  PGresult* r = params.empty() ? PQexec(c, sql)
                               : PQexecParams(c, sql, static_cast<int>(values.size()), nullptr,
                                              values.data(), nullptr, nullptr, 0);
  const ExecStatusType status = PQresultStatus(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const std::string message = ErrorOf(c, r);
    PQclear(r);
    throw DatabaseError(message);
  }
  return std::make_unique<Result>(r);
}

// The schema's files in their order: "001_events.sql", "002_views.sql", ...
std::vector<std::pair<int, std::string>> SchemaFiles() {
  std::vector<std::pair<int, std::string>> files;
  for (const schema::EmbeddedFile* f = schema::kEmbeddedFiles; f->name != nullptr; ++f) {
    // atoi stops at the first character that is no digit, so "002_views.sql" gives 2. The size is
    // passed because the bytes need not end in a zero.
    files.emplace_back(std::atoi(f->name),
                       std::string(reinterpret_cast<const char*>(f->bytes), f->size));
  }
  return files;
}

// Every batch goes in through one statement: the events from the array of the feed,
// their rates beside them, only those new to the database.
const char* const kKeepEvents = R"sql(
WITH batch AS (SELECT e FROM jsonb_array_elements($2::jsonb) AS e),
kept AS (
  INSERT INTO fiscal_events (store, seq, at, day, printer, serial, kind, outcome, job, key,
                             number, total, change, body)
  SELECT $1, (e ->> 'seq')::bigint, (e ->> 'at')::timestamptz,
         CASE WHEN e ->> 'date' ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}$' THEN (e ->> 'date')::date
              ELSE ((e ->> 'at')::timestamptz AT TIME ZONE 'UTC')::date END,
         e ->> 'printer', e ->> 'serial', e ->> 'kind', e ->> 'outcome',
         (e ->> 'job')::bigint, e ->> 'key', e ->> 'number',
         coalesce((e -> 'totals' ->> 'total')::numeric, (e -> 'closing' ->> 'total')::numeric),
         (e -> 'totals' ->> 'change')::numeric, e
  FROM batch
  ON CONFLICT (store, seq) DO NOTHING
  RETURNING store, seq, body
),
rates AS (
  INSERT INTO event_rates (store, seq, rate, base, tax)
  SELECT k.store, k.seq, (r ->> 'rate')::numeric, (r ->> 'base')::numeric, (r ->> 'tax')::numeric
  FROM kept k, jsonb_array_elements(coalesce(k.body -> 'totals' -> 'rates', '[]'::jsonb)) AS r
)
SELECT count(*) FROM kept)sql";

}  // namespace

// Takes the last entry's number for the highest, so the embedded table must be in ascending order;
// Migrate relies on the same order.
int CollectorSchemaVersion() {
  const auto files = SchemaFiles();
  return files.empty() ? 0 : files.back().first;
}

// Holds one pooled connection for a scope and gives it back with no transaction open, whether the
// scope ends by return or by throw.
class EventStore::Lease {
 public:
  explicit Lease(EventStore& store) : store_(store), c_(store.Borrow()) {}
  ~Lease() {
    if (PQtransactionStatus(c_) != PQTRANS_IDLE) {
      PGresult* r = PQexec(c_, "ROLLBACK");
      PQclear(r);
    }
    // The status is read after the rollback, so a connection found dead by it is closed instead of
    // going back to the pool.
    store_.Return(c_, PQstatus(c_) != CONNECTION_OK);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  pg_conn* get() const { return c_; }

 private:
  EventStore& store_;
  pg_conn* c_;
};

EventStore::EventStore(std::string conninfo, int connections)
    : conninfo_(std::move(conninfo)), most_(static_cast<std::size_t>(connections)) {}

EventStore::~EventStore() {
  for (pg_conn* c : idle_) PQfinish(c);
}

// Hands out an idle connection or opens a new one while fewer than most_ are open; otherwise waits
// for Return. Throws DatabaseError when the connection cannot be made.
pg_conn* EventStore::Borrow() {
  std::unique_lock<std::mutex> lock(mutex_);
  returned_.wait(lock, [this] { return !idle_.empty() || open_ < most_; });
  if (!idle_.empty()) {
    pg_conn* c = idle_.back();
    idle_.pop_back();
    return c;
  }
  // The place is counted before the lock is dropped, so that other threads cannot open more than
  // most_ meanwhile. Connecting can take long, and without the lock they can still borrow and
  // return.
  ++open_;
  lock.unlock();
  pg_conn* c = PQconnectdb(conninfo_.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    const std::string message = ErrorOf(c, nullptr);
    PQfinish(c);
    lock.lock();
    // Gives the reserved place back and wakes a waiter, which may try to connect itself.
    --open_;
    returned_.notify_one();
    throw DatabaseError("cannot connect: " + message);
  }
  // Days and times read alike whatever the server's zone.
  PGresult* r = PQexec(c, "SET TimeZone = 'UTC'");
  PQclear(r);
  return c;
}

void EventStore::Return(pg_conn* c, bool broken) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (broken) {
    PQfinish(c);
    // Closing one lowers the count, so the waiter woken below opens a fresh connection in its
    // place.
    --open_;
  } else {
    idle_.push_back(c);
  }
  returned_.notify_one();
}

// Applies the missing versions one transaction at a time. With files 1 to 3 and a database at 1,
// the first pass notes 1 and skips, the next two apply 2 and 3, and 1 is returned.
int EventStore::Migrate() {
  Lease lease(*this);
  pg_conn* c = lease.get();
  int found = 0;
  bool first = true;
  for (const auto& [version, sql] : SchemaFiles()) {
    Run(c, "BEGIN");
    // One migrating collector at a time; the others find the versions it applied.
    Run(c, "SELECT pg_advisory_xact_lock(4605717)");
    // Runs under the lock, since two sessions creating the same table at once can collide even
    // with IF NOT EXISTS.
    Run(c,
        "CREATE TABLE IF NOT EXISTS collector_schema (version integer PRIMARY KEY, "
        "applied_at timestamptz NOT NULL DEFAULT now())");
    // Read again for each file, after the lock is held, so versions committed by another collector
    // during the wait are seen and skipped.
    const auto now = Run(c, "SELECT coalesce(max(version), 0) FROM collector_schema");
    const int at = std::atoi(now->Value(0, 0).c_str());
    if (first) {
      found = at;
      first = false;
      if (at > CollectorSchemaVersion()) {
        Run(c, "ROLLBACK");
        throw DatabaseError("the database's schema is version " + std::to_string(at) +
                            ", newer than this collector's " +
                            std::to_string(CollectorSchemaVersion()) + "; it was left as it is");
      }
    }
    if (at >= version) {
      // Ending the transaction also releases the advisory lock.
      Run(c, "COMMIT");
      continue;
    }
    try {
      Run(c, sql.c_str());
    } catch (const DatabaseError& e) {
      // The Lease rolls this version back as the exception passes; versions committed earlier
      // stay, and the next call goes on after them.
      throw DatabaseError("schema version " + std::to_string(version) + ": " + e.what());
    }
    Run(c, "INSERT INTO collector_schema (version) VALUES ($1)", {std::to_string(version)});
    Run(c, "COMMIT");
  }
  return found;
}

int64_t EventStore::Cursor(const std::string& store) {
  Lease lease(*this);
  // Makes sure the SELECT below finds a row, so that its first value can be read.
  Run(lease.get(), "INSERT INTO stores (store) VALUES ($1) ON CONFLICT DO NOTHING", {store});
  const auto r = Run(lease.get(), "SELECT cursor_seq FROM stores WHERE store = $1", {store});
  return std::stoll(r->Value(0, 0));
}

// With the cursor at 40 and a batch of 38 to 45 whose first three are already kept, five events
// are new and the cursor becomes 45.
Kept EventStore::Keep(const std::string& store, const json& events, int64_t store_last) {
  int64_t last = 0;
  // An empty batch leaves 0 here, and greatest() in the UPDATE then keeps the cursor where it is.
  for (const json& e : events) last = std::max(last, e.value("seq", int64_t{0}));
  Lease lease(*this);
  pg_conn* c = lease.get();
  Run(c, "BEGIN");
  // FOR UPDATE locks only a row that exists, so the row is made first.
  Run(c, "INSERT INTO stores (store) VALUES ($1) ON CONFLICT DO NOTHING", {store});
  // The store's row is held for the batch: a second collector on the same store waits.
  Run(c, "SELECT cursor_seq FROM stores WHERE store = $1 FOR UPDATE", {store});
  // Events skipped by the conflict clause are not in RETURNING, so they add no rates and are not
  // counted.
  const auto kept = Run(c, kKeepEvents, {store, events.dump()});
  const auto cursor = Run(c,
                          "UPDATE stores SET cursor_seq = greatest(cursor_seq, $2::bigint), "
                          "store_last_seq = greatest($3::bigint, $2::bigint), written_at = now(), "
                          "reached_at = now(), last_error = NULL WHERE store = $1 "
                          "RETURNING cursor_seq",
                          {store, std::to_string(last), std::to_string(store_last)});
  Run(c, "COMMIT");
  // Both results are already in the client's memory, so they can be read after the commit.
  return Kept{std::stoll(kept->Value(0, 0)), std::stoll(cursor->Value(0, 0))};
}

// A single statement, so it needs no BEGIN; the cursor is left alone.
void EventStore::Reached(const std::string& store, int64_t store_last) {
  Lease lease(*this);
  Run(lease.get(),
      "UPDATE stores SET store_last_seq = $2::bigint, reached_at = now(), last_error = NULL "
      "WHERE store = $1",
      {store, std::to_string(store_last)});
}

// The error stays beside the store until Keep or Reached clears it; last_error_at is not cleared
// by them.
void EventStore::Failed(const std::string& store, const std::string& error) {
  Lease lease(*this);
  Run(lease.get(), "UPDATE stores SET last_error = $2, last_error_at = now() WHERE store = $1",
      {store, error});
}

}  // namespace fiscal::collector
