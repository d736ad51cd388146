#pragma once
// The head office's database (PostgreSQL, through libpq): its schema, brought to this
// build's version by the numbered files of collector/schema/ (built into the program),
// each in one transaction with its number; and the one write of the collector, a store's
// batch of events with its cursor in one transaction.
//
// The schema's version is the table collector_schema (one row a version applied). Two
// collectors starting at once take turns (an advisory lock held by each migration); a
// database of a newer version is refused.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct pg_conn;

namespace fiscal::collector {

class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The version this build writes: the number of the last file of collector/schema/.
int CollectorSchemaVersion();

// What one batch kept.
struct Kept {
  int64_t events = 0;  // new to the database (a batch sent again keeps none)
  int64_t cursor = 0;  // the store's cursor after it
};

class EventStore {
 public:
  // Up to `connections` connections to `conninfo`, made as they are needed.
  EventStore(std::string conninfo, int connections);
  ~EventStore();
  EventStore(const EventStore&) = delete;
  EventStore& operator=(const EventStore&) = delete;

  // Brings the schema to CollectorSchemaVersion(); returns the version it found.
  int Migrate();
  // The last number kept of `store` (0 for a store never written), the store's row made
  // where there is none.
  int64_t Cursor(const std::string& store);
  // Keeps `events` (the feed's objects, each with its seq) of `store` and raises its
  // cursor to the last of them, in one transaction; an event kept before is kept once
  // (ON CONFLICT DO NOTHING on store and seq). `store_last` is the store's last number as
  // its feed said.
  Kept Keep(const std::string& store, const nlohmann::json& events, int64_t store_last);
  // The store was reached (an empty page): its last number and the time; or it failed.
  void Reached(const std::string& store, int64_t store_last);
  void Failed(const std::string& store, const std::string& error);

 private:
  class Lease;
  pg_conn* Borrow();
  void Return(pg_conn* connection, bool broken);

  std::string conninfo_;
  std::size_t most_;
  std::mutex mutex_;  // guards idle_ and open_
  std::condition_variable returned_;
  std::vector<pg_conn*> idle_;
  std::size_t open_ = 0;
};

}  // namespace fiscal::collector
