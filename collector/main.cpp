// fiscal-collect: the head office's collector. Follows the feed of events of every store
// its configuration lists and keeps them in PostgreSQL (collector/collector.h):
//
//   fiscal-collect --config FILE [--listen HOST:PORT]
//
// Prints "metrics http://HOST:PORT" once its metrics listen, and "ready" once the
// database's schema is this build's and the followers run; until the database answers it
// tries again, doubling the wait up to retry_max_seconds. Stops on SIGTERM or SIGINT,
// each follower once its current step is undone or done.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "collector/collect_config.h"
#include "collector/collector.h"
#include "collector/event_store.h"
#include "platform/stop_signals.h"

namespace {

[[noreturn]] void Usage(const std::string& problem) {
  std::cerr << "fiscal-collect: " << problem
            << "\nusage: fiscal-collect --config FILE [--listen HOST:PORT]\n";
  std::exit(2);
}

std::mutex log_mutex;

void Log(const std::string& line) {
  std::lock_guard<std::mutex> lock(log_mutex);
  std::cerr << "fiscal-collect: " << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace fiscal::collector;
  std::string config_path, listen;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--config" || arg == "--listen") && i + 1 < argc) {
      (arg == "--config" ? config_path : listen) = argv[++i];
    } else {
      Usage("unknown option " + arg);
    }
  }
  if (config_path.empty()) Usage("give --config");
  CollectConfig config;
  try {
    config = LoadCollectConfig(config_path);
    if (!listen.empty()) {
      const std::size_t colon = listen.rfind(':');
      config.listen_host = listen.substr(0, colon);
      config.listen_port = std::stoi(listen.substr(colon + 1));
    }
  } catch (const std::exception& e) {
    Log(e.what());
    return 1;
  }

  fiscal::BlockStopSignals();

  EventStore store(config.database, config.connections);
  Collector collector(config, store, Log);

  httplib::Server metrics;
  metrics.Get("/metrics", [&collector](const httplib::Request&, httplib::Response& res) {
    res.set_content(collector.MetricsText(), "text/plain; version=0.0.4; charset=utf-8");
  });
  const int port =
      config.listen_port == 0
          ? metrics.bind_to_any_port(config.listen_host)
          : (metrics.bind_to_port(config.listen_host, config.listen_port) ? config.listen_port
                                                                          : -1);
  if (port < 0) {
    Log("cannot listen on " + config.listen_host + ":" + std::to_string(config.listen_port));
    return 1;
  }
  std::thread serving([&metrics] { metrics.listen_after_bind(); });
  std::cout << "metrics http://" << config.listen_host << ":" << port << std::endl;

  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  std::thread starter([&] {
    double backoff = 0.5;
    while (true) {
      try {
        const int found = store.Migrate();
        if (found != CollectorSchemaVersion()) {
          Log("the database's schema brought from version " + std::to_string(found) + " to " +
              std::to_string(CollectorSchemaVersion()));
        }
        break;
      } catch (const std::exception& e) {
        Log(std::string("the database: ") + e.what());
        std::unique_lock<std::mutex> lock(mutex);
        if (changed.wait_for(lock, std::chrono::duration<double>(backoff),
                             [&] { return stopping; }))
          return;
        backoff = std::min(backoff * 2, static_cast<double>(config.retry_max_seconds));
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return;
    collector.Start();
    std::cout << "ready, following " << config.stores.size() << " stores" << std::endl;
  });

  fiscal::AwaitStopSignal();
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  starter.join();
  collector.Stop();
  metrics.stop();
  serving.join();
  Log("stopped");
  return 0;
}
