#pragma once
// The collector: one follower a store, all at once, each on a thread of its own that
// mostly waits in the store's held request. A follower reads its cursor from the
// database, asks the store for the events after it, keeps each page and the cursor in one
// transaction, and then acknowledges the page's last number to the store, so that what
// the store lets go is in the database first. After any stop it goes on from the cursor
// in the database: a page kept but not acknowledged is asked again, kept once, and
// acknowledged then.
//
// A failure (the store unreachable, the database gone) is logged once when it begins and
// once when it ends, counted, written beside the store in the database where the database
// answers, and retried after a back-off that doubles from half a second up to
// retry_max_seconds.
//
// Its metrics (GET /metrics on `listen`, Prometheus text):
//
//   fiscal_collect_events_total{store}           events kept new (counter)
//   fiscal_collect_store_last_seq{store}         the store's last number as its feed said
//   fiscal_collect_store_cursor_seq{store}       the last number kept
//   fiscal_collect_store_behind_events{store}    the difference
//   fiscal_collect_store_lag_seconds{store}      of the last page kept: from the end of its
//                                                newest event at the store to its commit
//   fiscal_collect_store_up{store}               1 while its last attempt succeeded
//   fiscal_collect_store_failures_total{store}   attempts failed (counter)
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collector/collect_config.h"
#include "collector/event_store.h"
#include "collector/feed_client.h"

namespace fiscal::collector {

class Collector {
 public:
  // `log` takes a line of the collector's log.
  Collector(const CollectConfig& config, EventStore& store,
            std::function<void(const std::string& line)> log);
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // Starts a follower for every store.
  void Start();
  // Ends every follower (a request on its way is cut) and returns once they ended.
  void Stop();
  std::string MetricsText() const;

 private:
  struct Follower;
  void Follow(Follower& f);
  // Waits `seconds` unless stopping; false when stopping.
  bool Pause(double seconds);

  const CollectConfig& config_;
  EventStore& store_;
  std::function<void(const std::string&)> log_;
  std::vector<std::unique_ptr<Follower>> followers_;
  mutable std::mutex mutex_;  // guards stopping_ and every follower's figures
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
};

}  // namespace fiscal::collector
