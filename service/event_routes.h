#pragma once
// The head office's feed of fiscal events (service/fiscal_event.h), from the journal's
// outbox:
//
//   GET  /v1/events?after=SEQ&limit=N&wait=S   the events numbered after SEQ (0: from the
//        first kept), oldest first, at most N (1 to 1000, 100 unless given); with wait,
//        a request that finds none is held until one comes or S seconds (up to 60) have
//        passed, and then answered with what there is (perhaps none). A held request holds
//        no thread: it waits in the feed's list, answered by the feed's one thread.
//   GET  /v1/outbox   where the outbox stands: the last event, the last acknowledged, how
//        many wait and since when, and whether the oldest waits past
//        events_unacknowledged_days (the operator's page shows it)
//   POST /v1/events/acknowledged {"seq": N}     the head office kept every event up to N;
//        they may go at the next closing. With the ack_token only (service/admission.h).
//
// An answer to the feed carries the events and where the outbox stands: the last number
// given and the last acknowledged, so that a reader tells an empty answer from one that
// is behind.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "service/config.h"
#include "service/journal.h"
#include "service/router.h"

namespace fiscal::service {

inline constexpr int kEventsDefaultLimit = 100;
inline constexpr int kEventsLargestLimit = 1000;
inline constexpr int kEventsLongestWait = 60;  // seconds

class EventFeed {
 public:
  explicit EventFeed(Journal& journal);
  ~EventFeed();
  EventFeed(const EventFeed&) = delete;
  EventFeed& operator=(const EventFeed&) = delete;

  // The journal committed events up to `last`: the held requests are answered. Takes note
  // only (the journal calls it under its lock).
  void Appended(int64_t last);
  // Answers `respond` with the events after `after`, now when there are some (or `until`
  // is now), otherwise once some come or at `until`.
  void Read(int64_t after, int limit, std::chrono::steady_clock::time_point until, Respond respond);
  // Answers every held request with what there is, and holds no more.
  void Stop();
  // Requests held now.
  std::size_t held() const;

 private:
  struct Held {
    int64_t after;
    int limit;
    Respond respond;
  };
  Answer Page(int64_t after, int limit);
  void Loop();

  Journal& journal_;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::multimap<std::chrono::steady_clock::time_point, Held> held_;  // by when they are due
  int64_t appended_ = 0;  // the last number the journal told
  bool stopping_ = false;
  std::thread thread_;
};

// Serves the feed, its acknowledgement and the outbox's state on `router`.
void AddEventRoutes(Router& router, Journal& journal, EventFeed& feed, const ServiceConfig& config);

// How far the outbox is behind, for the metrics and the operator's page: the events not
// acknowledged, the age of the oldest of them, and whether it passed the configured days.
struct OutboxAge {
  OutboxState state;
  double oldest_seconds = 0;  // 0 when none waits
  bool overdue = false;       // older than events_unacknowledged_days
};
OutboxAge AgeOfOutbox(Journal& journal, const ServiceConfig& config);

}  // namespace fiscal::service
