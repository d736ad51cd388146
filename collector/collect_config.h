#pragma once
// What fiscal-collect follows and where it keeps it: the head office's database and the
// stores, read from a JSON file (docs/head-office.md describes every member):
//
//   {
//     "database": "host=/run/postgresql dbname=head_office",
//     "listen": "127.0.0.1:9187",
//     "stores": [
//       {"id": "store-0042", "url": "https://10.20.0.42:8765",
//        "token_file": "tokens/store-0042", "ca_file": "certs/store-0042.pem"}
//     ]
//   }
//
// "database" is a libpq connection string. It holds no password: libpq reads one from
// its password file (~/.pgpass, or PGPASSFILE), so that the configuration can be read by
// whoever runs the collector without the password being written in it. A store's token
// comes from a file of its own (its first line); a store reached over HTTPS is trusted by
// the certificate named for it alone (ca_file) or, without one, by the system's; plain
// HTTP is taken for loopback addresses only, unless the store says "plain_http": true
// (its token then travels in the clear).
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fiscal::collector {

class CollectConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct StoreConfig {
  std::string id;       // letters, digits, -, _ and .; the events' "store" where they give one
  std::string url;      // http(s)://host:port of the store's fiscald
  std::string token;    // from token_file; "" where the store asks for none
  std::string ca_file;  // the certificate (chain) trusted for this store; "" the system's
  bool plain_http = false;
};

struct CollectConfig {
  std::string database;
  std::string listen_host = "127.0.0.1";  // the metrics
  int listen_port = 9187;                 // 0: any free port
  int connections = 4;                    // to the database, shared by every store
  int batch = 500;                        // events asked of a store at once
  int wait_seconds = 20;                  // a feed's request held for this long when idle
  int retry_max_seconds = 60;             // the longest back-off after a failure
  std::vector<StoreConfig> stores;
};

// The configuration; paths inside it are taken relative to `base_dir`. Throws
// CollectConfigError naming what is wrong.
CollectConfig ParseCollectConfig(const nlohmann::json& config, const std::string& base_dir);
CollectConfig LoadCollectConfig(const std::string& path);

}  // namespace fiscal::collector
