#pragma once
// What the service serves and how: its printers, its journal, where it listens and
// whom it lets in. Read from a JSON file (docs/service.md describes every member):
//
//   {
//     "listen": "127.0.0.1:8765",
//     "journal": "/var/lib/fiscald/journal.db",
//     "token_file": "token",          required when "listen" is not a loopback address
//     "store": "store-0042",          the store's id in the feed of events
//     "ack_token_file": "ack-token",  the head office's: reads and acknowledges events
//     "allowed_origins": ["http://till.example"],
//     "printers": [
//       {"id": "till-1", "port": "/dev/ttyUSB0", "class": "KR40", "edition": "newer",
//        "profile": {...} or "profile.json"}
//     ]
//   }
//
// A configuration is taken whole or refused with a message that names what is wrong: a
// member no object of the configuration knows (with the known name nearest to it), a
// value of the wrong type or out of its range, a token too short, an address to listen
// on that is not an address, a printer's port that cannot be a serial line or is another
// printer's. Nothing is left to a default the reader did not ask for: a misspelt "token"
// would otherwise start the service without authentication.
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

// Where the journal is kept when the configuration names no "journal": the package's
// state folder, the one folder its unit lets the service write.
#ifdef _WIN32
// Beside the configuration (%ProgramData%\fiscald\ where the installer puts it).
inline constexpr const char* kDefaultJournalPath = "journal.db";
#else
inline constexpr const char* kDefaultJournalPath = "/var/lib/fiscald/journal.db";
#endif
// The shortest token taken ("token", "read_token").
inline constexpr std::size_t kMinTokenLength = 16;
inline constexpr std::size_t kLargestBodyBytes = 16 * 1024 * 1024;

struct ServiceConfig {
  std::string listen_host = "127.0.0.1";  // an IP literal (IPv6 without brackets) or localhost
  int listen_port = 8765;                 // 0: any free port
  std::string journal_path = kDefaultJournalPath;
  // The bearer token of every request ("" none: loopback only); the one that only reads
  // (the printers' status, jobs, the day, the metrics), "" none. Either is 16 visible
  // ASCII characters or more, and they differ.
  std::string token;
  std::string read_token;
  // The token of the head office's collector: it reads the feed of events and
  // acknowledges them, and nothing else; "" none. It differs from the other two.
  std::string ack_token;
  // The store's id in every event of the feed ("" none): letters, digits, -, _ and .
  std::string store;
  // Events the head office has not acknowledged for longer than this are shown on the
  // operator's page and in /metrics.
  int events_unacknowledged_days = 3;
  std::vector<std::string> allowed_origins;
  // Host names the service answers to in a request's Host beside the loopback names and
  // the address it listens on: letters, digits, dots and hyphens, lower-cased.
  std::vector<std::string> server_names;
  // The PEM files of the TLS certificate (its chain) and key; both "" for plain HTTP.
  std::string tls_certificate;
  std::string tls_key;
  // Off loopback, plain HTTP is refused unless asked for (the token then travels in the
  // clear); on loopback it needs no word.
  bool plain_http = false;
  int max_connections = 1024;  // open at once, from every peer together
  // Open at once from one address; no more than max_connections, which it follows below
  // 128 when the configuration does not give it.
  int max_connections_per_peer = 128;
  int header_timeout_seconds = 10;  // for a request's headers to arrive
  int idle_timeout_seconds = 60;    // for a keep-alive connection between requests
  // How old what a printer last said may be for its status to be answered from it without
  // asking the printer (0: always asked).
  int status_max_age_seconds = 30;
  std::vector<PrinterConfig> printers;
  std::size_t max_body_bytes = 64 * 1024;
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_lines = 500;  // items and comments of one receipt, lines of a document

  // What the service should say at every start about how it was configured (plain HTTP
  // off loopback).
  std::vector<std::string> warnings;

  const PrinterConfig* Printer(const std::string& id) const;
  bool Tls() const { return !tls_certificate.empty(); }
};

// Reads the configuration; paths inside it (journal, token files, TLS files, profile
// files) are taken relative to `base_dir`. Throws ConfigError naming what is wrong.
ServiceConfig ParseConfig(const nlohmann::json& config, const std::string& base_dir);
// The configuration in the file at `path`; `listen`, when not empty, takes the place of
// the file's "listen" (fiscald --listen) and passes the same rules.
ServiceConfig LoadConfig(const std::string& path, const std::string& listen = "");

// A profile from its JSON form; members left out keep the defaults. `where` names it in
// a refusal (printer "till": profile vs90.json).
PrinterProfile ParseProfile(const nlohmann::json& profile, const std::string& where = "profile");

// True for an IPv4 literal in 127.0.0.0/8, ::1 (however it is written) and "localhost"
// (in any case); nothing else, not even a name that begins with "127.".
bool IsLoopback(const std::string& host);

// The name among `known` nearest to `name` by edit distance (letters compared without
// case), if one is near enough to be what was meant; "" otherwise.
std::string NearestName(const std::string& name, const std::vector<std::string>& known);

}  // namespace fiscal::service
