/*
 * Follows every configured store on a thread of its own and copies its events into the event
 * store. Each thread repeats one round: ask the feed for the events after the cursor, keep them,
 * and only then acknowledge them, so a store is not told that events are kept before Keep has
 * returned. The cursor is read from the database at the start and again after a database failure.
 * mutex_ guards the stop flag and the figures in each Follower, which MetricsText reads from other
 * threads; Start begins the threads and Stop ends and joins them.
 */
#include "collector/collector.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>

#include "base/utc_time.h"

namespace fiscal::collector {

namespace {

using nlohmann::json;

// Wall-clock time and not a steady clock, because it is compared with the UTC times inside the
// events.
double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string Quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

}  // namespace

struct Collector::Follower {
  explicit Follower(const StoreConfig& s) : config(s), feed(s) {}
  // Refers to an element of config_.stores, so that vector must not change while the followers
  // exist.
  const StoreConfig& config;
  FeedClient feed;
  std::thread thread;
  // Under Collector::mutex_.
  int64_t kept_total = 0;
  int64_t last = 0;
  // A copy for the metrics; the cursor that Follow works with is a local variable of its thread.
  int64_t cursor = 0;
  double lag_seconds = 0;
  bool up = false;
  int64_t failures = 0;
  std::string failing;  // the failure logged, "" while it goes well
};

Collector::Collector(const CollectConfig& config, EventStore& store,
                     std::function<void(const std::string& line)> log)
    : config_(config), store_(store), log_(std::move(log)) {
  for (const StoreConfig& s : config_.stores) followers_.push_back(std::make_unique<Follower>(s));
}

Collector::~Collector() {
  Stop();
}

void Collector::Start() {
  // The thread keeps a reference to the vector's element, so followers_ must not grow or shrink
  // once threads run.
  for (auto& f : followers_) f->thread = std::thread([this, &f] { Follow(*f); });
}

void Collector::Stop() {
  {
    // Set under the mutex so that a thread in Pause cannot miss it between testing the flag and
    // going to sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  // All feeds are interrupted before the first join, so the threads wind down together instead of
  // one after another. A second Stop finds nothing joinable.
  for (auto& f : followers_) f->feed.Interrupt();
  for (auto& f : followers_)
    if (f->thread.joinable()) f->thread.join();
}

// Returns true when the whole time has passed and false as soon as stopping_ is set, at once if it
// is set already.
bool Collector::Pause(double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !stopping_changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                     [this] { return stopping_; });
}

void Collector::Follow(Follower& f) {
  const std::string& id = f.config.id;
  std::optional<int64_t> cursor;  // none: read it from the database first
  double backoff = 0.5;
  // How an attempt went: logged when a failure begins and when it ends.
  const auto went = [&](const std::string& failure) {
    std::string logged;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      f.up = failure.empty();
      if (!failure.empty()) ++f.failures;
      if (failure.empty() && !f.failing.empty()) logged = "store " + id + ": reached again";
      if (!failure.empty() && f.failing.empty()) logged = "store " + id + ": " + failure;
      f.failing = failure;
    }
    if (!logged.empty()) log_(logged);
  };
  // Gives false when the collector is stopping, and Follow must then return; on true the caller
  // may try again.
  const auto failed = [&](const std::string& failure) {
    went(failure);
    try {
      store_.Failed(id, failure);
    } catch (const std::exception&) {
      // The database is what failed, or is gone too: the log holds it.
    }
    const bool go_on = Pause(backoff);
    // Doubles after each failure up to the limit: with 60 the pauses are 0.5, 1, 2, 4, 8, 16, 32
    // and then 60 seconds. A round that succeeds sets it back to 0.5.
    backoff = std::min(backoff * 2, static_cast<double>(config_.retry_max_seconds));
    return go_on;
  };
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    try {
      if (!cursor) {
        // The database is asked before the lock is taken, so a slow answer does not block the
        // other threads or the metrics.
        cursor = store_.Cursor(id);
        std::lock_guard<std::mutex> lock(mutex_);
        f.cursor = *cursor;
      }
    } catch (const std::exception& e) {
      if (!failed(std::string("the database: ") + e.what())) return;
      continue;
    }
    FeedPage page;
    try {
      page = f.feed.Events(*cursor, config_.batch, config_.wait_seconds);
      if (page.acknowledged < *cursor) f.feed.Acknowledge(*cursor);  // kept before a stop
    } catch (const std::exception& e) {
      if (!failed(std::string("unreachable: ") + e.what())) return;
      continue;
    }
    for (const json& e : page.events) {
      // An event that names no store is accepted; only a different name counts as a mismatch.
      const std::string store = e.value("store", std::string());
      if (!store.empty() && store != id) {
        if (!failed("the store at " + f.config.url + " says it is \"" + store + "\", not \"" + id +
                    "\"; nothing of it is kept"))
          return;
        page.events = json::array();
        break;
      }
    }
    // The newest event must lie beyond the cursor: with a cursor of 120, a page that ends at 90 is
    // turned away. An event without "seq" counts as 0.
    if (!page.events.empty() && page.events.back().value("seq", int64_t{0}) <= *cursor) {
      if (!failed("the store's feed went back to numbers kept before")) return;
      continue;
    }
    try {
      if (page.events.empty()) {
        if (!page.events.is_array() || page.last < *cursor) {
          // A store whose numbers are behind the cursor: a journal started afresh.
          if (!failed("the store's last number " + std::to_string(page.last) +
                      " is behind the cursor " + std::to_string(*cursor)))
            return;
          continue;
        }
        // An empty page is a success as well: the store was reached and simply had nothing new
        // within the wait.
        store_.Reached(id, page.last);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          f.last = page.last;
        }
        went("");
        backoff = 0.5;
        continue;
      }
      const Kept kept = store_.Keep(id, page.events, page.last);
      // Taken as soon as Keep returns, so that the lag runs up to the commit and leaves out the
      // acknowledgement.
      const double committed = Now();
      const std::optional<double> newest =
          EpochOfUtc(page.events.back().value("at", std::string()));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        f.kept_total += kept.events;
        f.cursor = kept.cursor;
        // Events may be kept beyond the last number the page gave; the maximum stops the metrics
        // from showing a store behind its own cursor.
        f.last = std::max(page.last, kept.cursor);
        // A store whose clock runs ahead would give a negative lag, which is shown as 0. Without a
        // readable time the previous lag stays.
        if (newest) f.lag_seconds = std::max(0.0, committed - *newest);
      }
      // Moved on before the acknowledgement, so if that fails the next round asks for the
      // following events and not for the same page.
      cursor = kept.cursor;
    } catch (const std::exception& e) {
      cursor.reset();  // read again from the database, whatever it kept
      if (!failed(std::string("the database: ") + e.what())) return;
      continue;
    }
    try {
      f.feed.Acknowledge(*cursor);
    } catch (const std::exception& e) {
      // Kept: acknowledged with the next page.
      if (!failed(std::string("unreachable: ") + e.what())) return;
      continue;
    }
    went("");
    backoff = 0.5;
  }
}

std::string Collector::MetricsText() const {
  // Held for the whole text, so all figures come from one moment; followers wait for it only when
  // they update theirs.
  std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream out;
  struct Family {
    const char* name;
    const char* type;
    const char* help;
    std::function<double(const Follower&)> value;
  };
  const Family families[] = {
      {"fiscal_collect_events_total", "counter", "Events kept new in the database.",
       [](const Follower& f) { return static_cast<double>(f.kept_total); }},
      {"fiscal_collect_store_last_seq", "gauge", "The store's last number as its feed said.",
       [](const Follower& f) { return static_cast<double>(f.last); }},
      {"fiscal_collect_store_cursor_seq", "gauge", "The store's last number kept.",
       [](const Follower& f) { return static_cast<double>(f.cursor); }},
      {"fiscal_collect_store_behind_events", "gauge", "Events of the store not kept yet.",
       [](const Follower& f) {
         // Never below 0: a last number of 90 with a cursor of 120 would otherwise give -30.
         return static_cast<double>(std::max<int64_t>(f.last - f.cursor, 0));
       }},
      {"fiscal_collect_store_lag_seconds", "gauge",
       "Of the last page kept: from its newest event's end at the store to its commit.",
       [](const Follower& f) { return f.lag_seconds; }},
      {"fiscal_collect_store_up", "gauge", "1 while the store's last attempt succeeded.",
       [](const Follower& f) { return f.up ? 1.0 : 0.0; }},
      {"fiscal_collect_store_failures_total", "counter", "Attempts that failed.",
       [](const Follower& f) { return static_cast<double>(f.failures); }},
  };
  // Families on the outside and stores on the inside, because the Prometheus text format wants all
  // samples of a metric together after its HELP and TYPE lines.
  for (const Family& family : families) {
    out << "# HELP " << family.name << " " << family.help << "\n# TYPE " << family.name << " "
        << family.type << "\n";
    for (const auto& f : followers_)
      out << family.name << "{store=" << Quoted(f->config.id) << "} " << family.value(*f) << "\n";
  }
  return out.str();
}

}  // namespace fiscal::collector
