#pragma once
// One store's feed of events over HTTP(S) (fiscald's GET /v1/events and POST
// /v1/events/acknowledged): a page of events after a number, and the acknowledgement of
// the last number kept. A store over HTTPS is trusted by its own certificate when the
// configuration names one, by the system's otherwise; its host name is verified.
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "collector/collect_config.h"

namespace httplib {
class Client;
}

namespace fiscal::collector {

// The store could not be asked, or answered what the feed does not answer.
class FeedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FeedPage {
  nlohmann::json events;  // an array, oldest first
  int64_t last = 0;       // the store's last number
  int64_t acknowledged = 0;
};

class FeedClient {
 public:
  explicit FeedClient(const StoreConfig& store);
  ~FeedClient();
  FeedClient(const FeedClient&) = delete;
  FeedClient& operator=(const FeedClient&) = delete;

  // The events after `after`, at most `limit`, the request held up to `wait_seconds` while
  // the store has none.
  FeedPage Events(int64_t after, int limit, int wait_seconds);
  void Acknowledge(int64_t seq);
  // Ends a request on its way (from another thread): it fails at once.
  void Interrupt();

 private:
  std::unique_ptr<httplib::Client> Connect(int read_seconds) const;

  const StoreConfig& store_;
  std::mutex mutex_;  // guards current_
  httplib::Client* current_ = nullptr;
  bool interrupted_ = false;
};

}  // namespace fiscal::collector
