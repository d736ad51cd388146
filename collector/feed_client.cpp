/*
 * Asks one store for pages of events and tells it which number was kept, with a new HTTP client
 * for each request. Events publishes its client in current_ under the mutex while the request
 * runs, so that Interrupt can stop it from another thread.
 */
#include "collector/feed_client.h"

#include <httplib.h>

namespace fiscal::collector {

namespace {

using nlohmann::json;

// Parses without exceptions, so a body that is not JSON gives just the status, such as "answered
// 502".
std::string Said(const httplib::Result& r) {
  if (!r) return httplib::to_string(r.error());
  std::string detail;
  const json body = json::parse(r->body, nullptr, false);
  if (body.is_object() && body.contains("detail") && body["detail"].is_string())
    detail = ": " + body["detail"].get<std::string>();
  return "answered " + std::to_string(r->status) + detail;
}

}  // namespace

FeedClient::FeedClient(const StoreConfig& store) : store_(store) {}

FeedClient::~FeedClient() = default;

std::unique_ptr<httplib::Client> FeedClient::Connect(int read_seconds) const {
  auto client = std::make_unique<httplib::Client>(store_.url);
  client->set_connection_timeout(10, 0);
  client->set_read_timeout(read_seconds, 0);
  client->set_write_timeout(10, 0);
  if (store_.url.rfind("https://", 0) == 0) {
    if (!store_.ca_file.empty()) client->set_ca_cert_path(store_.ca_file.c_str());
    client->enable_server_certificate_verification(true);
  }
  if (!store_.token.empty()) client->set_bearer_token_auth(store_.token);
  return client;
}

FeedPage FeedClient::Events(int64_t after, int limit, int wait_seconds) {
  // Reads may take 30 seconds longer than the hold, so a wait of 20 allows 50 and an empty page is
  // not taken for a timeout.
  auto client = Connect(wait_seconds + 30);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Catches an Interrupt that came before there was a client to stop; the flag is not reset, so
    // later calls throw too.
    if (interrupted_) throw FeedError("stopping");
    current_ = client.get();
  }
  const std::string path = "/v1/events?after=" + std::to_string(after) +
                           "&limit=" + std::to_string(limit) +
                           "&wait=" + std::to_string(wait_seconds);
  const httplib::Result r = client->Get(path.c_str());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before the client is destroyed, or Interrupt could call stop on one that is gone.
    current_ = nullptr;
  }
  if (!r || r->status != 200) throw FeedError("GET /v1/events " + Said(r));
  const json body = json::parse(r->body, nullptr, false);
  if (!body.is_object() || !body.contains("events") || !body["events"].is_array() ||
      !body.contains("last") || !body["last"].is_number_integer()) {
    throw FeedError("GET /v1/events answered what is no page of the feed");
  }
  FeedPage page;
  page.events = body["events"];
  page.last = body["last"].get<int64_t>();
  page.acknowledged = body.value("acknowledged", int64_t{0});
  return page;
}

void FeedClient::Acknowledge(int64_t seq) {
  auto client = Connect(30);
  const httplib::Result r =
      client->Post("/v1/events/acknowledged", json{{"seq", seq}}.dump(), "application/json");
  if (!r || r->status != 200) throw FeedError("POST /v1/events/acknowledged " + Said(r));
}

void FeedClient::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = true;
  // The lock keeps Events from clearing and destroying the client during this call.
  if (current_ != nullptr) current_->stop();
}

}  // namespace fiscal::collector
