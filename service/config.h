#pragma once
// What the service serves and how: its printers, its journal, where it listens and
// whom it lets in. Read from a JSON file (docs/service.md shows one):
//
//   {
//     "listen": "127.0.0.1:8765",
//     "journal": "/var/lib/fiscald/journal.db",
//     "token": "...",                 required when "listen" is not a loopback address
//     "allowed_origins": ["http://till.example"],
//     "printers": [
//       {"id": "till-1", "port": "/dev/ttyUSB0", "class": "KR40", "edition": "newer",
//        "profile": {...} or "profile.json"}
//     ]
//   }
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "control/edition.h"

namespace fiscal::service {

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The virtual printer's largest total of a receipt: 10^13 cents.
inline constexpr int64_t kDefaultMaxAmount = 10'000'000'000'000;
// The largest `max_amount` a profile may give: the service's sums of a receipt stay far
// within 64 bits below it.
inline constexpr int64_t kLargestMaxAmount = 1'000'000'000'000'000;

// What a printer model answers and takes: where the status request's reply keeps each
// counter (field numbers, 0 for a field the model does not answer), its amounts'
// decimals, its programmed tax rates and the width of its texts. The defaults are the
// virtual printer's (docs/virtual-printer.md).
struct PrinterProfile {
  std::map<std::string, int> status_fields{{"last_receipt", 3},    {"last_credit_note", 4},
                                           {"last_non_fiscal", 5}, {"last_closing", 6},
                                           {"receipts_today", 7},  {"document_open", 8},
                                           {"document_number", 9}, {"amount_to_pay", 10},
                                           {"paid", 11},           {"date", 12},
                                           {"time", 13},           {"serial", 14}};
  int amount_decimals = 2;    // prices, payments and totals
  int quantity_decimals = 3;  // quantities
  int percent_decimals = 2;   // discounts and surcharges
  // Tax rates in hundredths of a percent, the exempt rate 0 included.
  std::vector<int> rates{1600, 800, 1200, 0};
  std::size_t text_width = 40;  // an item's text, the customer's name, a document line
  std::size_t tax_number_width = 20;
  // The model's replies carry the request's sequence byte in their head: the link then
  // tells the reply of another request (a late one, or one meant for a process that
  // was stopped) from the first exchange on, instead of learning it from two replies in
  // a row. Not assumed: a model that puts another byte there would have every reply
  // dropped.
  bool sequence_echo = false;
  int max_whole_digits_price = 8;
  int max_whole_digits_quantity = 5;
  int max_whole_digits_payment = 11;
  // The largest total of a receipt, taxes included, in hundredths as the members send
  // amounts (cents): the printer refuses an item or a surcharge that takes the total past
  // it, and payments that come to more than twice it.
  int64_t max_amount = kDefaultMaxAmount;

  int Field(const std::string& name) const;  // 0 when not answered
};

struct PrinterConfig {
  std::string id;
  std::string port;  // the device path
  ControlClass cls = ControlClass::KR40;
  Edition edition = Edition::Newer;
  PrinterProfile profile;
  // How long a job part-way waits for the printer out of paper or with its cover open
  // before it is cancelled on the printer (0: at once).
  int wait_for_printer_seconds = 300;
};

struct ServiceConfig {
  std::string listen_host = "127.0.0.1";
  int listen_port = 8765;
  std::string journal_path = "journal.db";
  std::string token;                      // "" none: prints, settles and reads
  std::string read_token;                 // "" none: reads only
  std::vector<std::string> server_names;  // further names the service answers to (Host)
  std::vector<std::string> allowed_origins;
  std::string tls_certificate;  // PEM file paths: HTTPS only; "" plain HTTP
  std::string tls_key;
  bool plain_http = false;
  std::size_t max_connections = 1024;
  std::size_t max_connections_per_peer = 128;
  int header_timeout_seconds = 10;
  int idle_timeout_seconds = 60;
  std::vector<std::string> warnings;  // said at every start
  std::vector<PrinterConfig> printers;
  std::size_t max_body_bytes = 64 * 1024;
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_lines = 500;  // items and comments of one receipt, lines of a document

  const PrinterConfig* Printer(const std::string& id) const;
};

// Reads the configuration; paths inside it (journal, profile files) are taken relative
// to `base_dir`. Throws ConfigError naming what is wrong.
ServiceConfig ParseConfig(const nlohmann::json& config, const std::string& base_dir);
ServiceConfig LoadConfig(const std::string& path);

// A profile from its JSON form; members left out keep the defaults.
PrinterProfile ParseProfile(const nlohmann::json& profile);

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& host);

}  // namespace fiscal::service
