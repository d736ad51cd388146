/*
 * Serves the journal's outbox over HTTP and lets a reader wait for new events. A request for
 * events goes from its route to EventFeed::Read, which answers at once through Page or puts the
 * responder in held_, sorted by deadline. The feed's thread runs Loop, woken by Appended, by Stop,
 * by a new held request or by the nearest deadline, and answers what is due. mutex_ is let go
 * before the journal is read for a page or an answer is sent, because the journal calls Appended
 * under its own lock. The outbox and acknowledgement routes go to the journal directly.
 */
#include "service/event_routes.h"

#include <string>
#include <utility>
#include <vector>

#include "base/utc_time.h"
#include "service/admission.h"
#include "service/json_body.h"
#include "service/problem.h"

namespace fiscal::service {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A whole number of the query from `low` to `high`, `fallback` when absent; 400 otherwise.
int64_t QueryNumber(const HttpRequest& request, const char* name, int64_t low, int64_t high,
                    int64_t fallback) {
  const std::string text = request.Query(name);
  if (text.empty()) return fallback;
  int64_t n = 0;
  // Eighteen digits stay below 10^18, so n cannot overflow an int64_t. After the first character
  // that is no digit, n is left alone and the text is refused below.
  bool digits = text.size() <= 18;
  for (char c : text) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) n = n * 10 + (c - '0');
  }
  if (!digits || n < low || n > high) {
    throw ProblemError(Problem{400, ProblemType::kBadRequest,
                               std::string("the query's ") + name + " is a whole number from " +
                                   std::to_string(low) + " to " + std::to_string(high),
                               "", nullptr});
  }
  return n;
}

}  // namespace

// Members are initialised in the order of their declaration and thread_ is the last, so Loop
// starts with the mutex, the list and appended_ ready. Taking appended_ from the journal lets a
// reader behind it be answered at once after a start.
EventFeed::EventFeed(Journal& journal)
    : journal_(journal), appended_(journal.Outbox().last), thread_([this] { Loop(); }) {}

EventFeed::~EventFeed() {
  Stop();
  // A std::thread destroyed while still joinable ends the process, so the join must follow Stop,
  // which makes Loop return.
  thread_.join();
}

void EventFeed::Appended(int64_t last) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps the highest number told: 5 arriving after 7 leaves 7.
    if (last > appended_) appended_ = last;
  }
  changed_.notify_all();
}

std::size_t EventFeed::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.size();
}

Answer EventFeed::Page(int64_t after, int limit) {
  // The state is read first: an event committed between the two calls may then be listed with a
  // number above `last`, rather than be counted in `last` and be missing from the list.
  const OutboxState state = journal_.Outbox();
  json events = json::array();
  for (const EventRecord& e : journal_.Events(after, limit)) {
    try {
      events.push_back(json::parse(e.body));
    } catch (const json::exception&) {
      // Every body was written by the journal as JSON; one that is not is answered as what
      // it is, its number kept, so that the sequence shows no gap.
      events.push_back(json{{"seq", e.seq}, {"at", e.at}, {"unreadable", e.body}});
    }
  }
  return Answer::Json(
      200, json{{"events", events}, {"last", state.last}, {"acknowledged", state.acknowledged}});
}

void EventFeed::Read(int64_t after, int limit, Clock::time_point until, Respond respond) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Test and insertion share one lock, so Appended cannot slip in between and leave the request
    // asleep until its deadline. With after at 7, a last number of 7 is held and 8 is answered
    // now.
    if (!stopping_ && appended_ <= after && Clock::now() < until) {
      held_.emplace(until, Held{after, limit, std::move(respond)});
      // The new request may be due before the one Loop is sleeping for, so Loop must work out its
      // wait again.
      changed_.notify_all();
      return;
    }
  }
  respond(Page(after, limit));
}

void EventFeed::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // From here on Read holds nothing more, so the list can only shrink.
    stopping_ = true;
  }
  changed_.notify_all();
  // The loop answers what is held before it returns; wait for it to have.
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return held_.empty(); });
}

void EventFeed::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    const Clock::time_point now = Clock::now();
    std::vector<Held> due;
    for (auto it = held_.begin(); it != held_.end();) {
      // The whole list is walked, not just its front: a request with a late deadline may already
      // have its events.
      if (stopping_ || it->first <= now || appended_ > it->second.after) {
        due.push_back(std::move(it->second));
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
    if (!due.empty()) {
      // The journal calls Appended under its own lock; reading it with mutex_ held could leave the
      // two threads waiting for each other.
      lock.unlock();
      for (Held& h : due) {
        // An exception that left this thread would end the process, so a page that fails is
        // answered with a 500.
        try {
          h.respond(Page(h.after, h.limit));
        } catch (const std::exception& e) {
          h.respond(Answer::Of(Problem{500, ProblemType::kJournalFailed, e.what(), "", nullptr}));
        }
      }
      lock.lock();
      changed_.notify_all();  // Stop waits for the list to empty
      // Goes round again before any wait: what was appended or held while the lock was free sent
      // its notice when nobody was waiting.
      continue;
    }
    // Reached only with nothing due, so the thread does not leave while requests are still in the
    // list.
    if (stopping_) return;
    if (held_.empty()) {
      changed_.wait(lock);
    } else {
      // The map is sorted by deadline, so its first entry is the next one due. An early wake does
      // no harm, as the list is checked again.
      changed_.wait_until(lock, held_.begin()->first);
    }
  }
}

void AddEventRoutes(Router& router, Journal& journal, EventFeed& feed,
                    const ServiceConfig& config) {
  router.Add("GET", "/v1/outbox",
             [&journal, &config](const HttpRequest&, const Params&, const Respond& respond) {
               const OutboxAge age = AgeOfOutbox(journal, config);
               json body{{"last", age.state.last},
                         {"acknowledged", age.state.acknowledged},
                         {"unacknowledged", age.state.unacknowledged},
                         {"oldest_unacknowledged_seconds", age.oldest_seconds},
                         {"overdue", age.overdue},
                         {"events_unacknowledged_days", config.events_unacknowledged_days},
                         {"recording", !config.store.empty()}};
               if (!age.state.oldest_unacknowledged_at.empty())
                 body["oldest_unacknowledged_at"] = age.state.oldest_unacknowledged_at;
               respond(Answer::Json(200, body));
             });
  router.Add("GET", kEventsPath,
             [&feed](const HttpRequest& req, const Params&, const Respond& respond) {
               // The upper bound, 576460752303423487, has 18 digits, just as many as QueryNumber
               // accepts.
               const int64_t after = QueryNumber(req, "after", 0, INT64_MAX / 16, 0);
               const auto limit = static_cast<int>(
                   QueryNumber(req, "limit", 1, kEventsLargestLimit, kEventsDefaultLimit));
               const int64_t wait = QueryNumber(req, "wait", 0, kEventsLongestWait, 0);
               // With wait at 0 the deadline has passed by the time Read looks, so the request is
               // not held.
               feed.Read(after, limit, Clock::now() + std::chrono::seconds(wait), respond);
             });
  router.Add("POST", kEventsAcknowledgedPath,
             [&journal](const HttpRequest& req, const Params&, const Respond& respond) {
               const json body = ParseBody(req.body);
               if (!body.is_object() || body.size() != 1 || !body.contains("seq"))
                 RefuseField("/", "an acknowledgement is {\"seq\": N}, nothing else");
               const json& seq = body["seq"];
               // The type is tested before the value is taken; 5.0 is a float to the parser and is
               // refused.
               if (!seq.is_number_integer() || seq.get<int64_t>() < 0)
                 RefuseField("/seq", "is the number of the last event kept, a whole number");
               if (!journal.AcknowledgeEvents(seq.get<int64_t>())) {
                 RefuseField("/seq", "is beyond the last event given (" +
                                         std::to_string(journal.Outbox().last) + ")");
               }
               const OutboxState state = journal.Outbox();
               respond(Answer::Json(
                   200, json{{"acknowledged", state.acknowledged}, {"last", state.last}}));
             });
}

OutboxAge AgeOfOutbox(Journal& journal, const ServiceConfig& config) {
  OutboxAge age;
  age.state = journal.Outbox();
  const std::optional<double> oldest = EpochOfUtc(age.state.oldest_unacknowledged_at);
  const std::optional<double> now = EpochOfUtc(UtcNow());
  // When either time does not read, as with nothing waiting, the age stays 0 and nothing is
  // overdue.
  if (oldest && now) {
    // A clock set back since the event would give a negative age, so it is held at 0. With 3 days
    // configured, overdue begins above 259200 seconds.
    age.oldest_seconds = *now > *oldest ? *now - *oldest : 0;
    age.overdue = age.oldest_seconds > config.events_unacknowledged_days * 86400.0;
  }
  return age;
}

}  // namespace fiscal::service
