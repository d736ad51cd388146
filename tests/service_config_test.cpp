// The service's configuration, taken whole or refused in words that say what is wrong:
// one table of configurations, each refused with the words its message must hold or
// taken; what a configuration taken holds (its defaults, names lower-cased, a token read
// from its file, the warning of plain HTTP off loopback); the known name offered for a
// misspelt member; loopback told exactly; a configuration file read as a whole.
#include "service/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "service/admission.h"
#include "support/service_rig.h"

namespace fiscal::service {
namespace {

using fiscal::testing::TempDir;
using nlohmann::json;

const char kToken[] = "a-token-of-sixteen-or-more";
const char kReadToken[] = "a-token-that-only-reads";

// A folder with the files configurations name: token files, PEM files, profiles, and
// ports that are no serial line (a regular file, a folder) or /dev/null by another name.
class ConfigFolder {
 public:
  ConfigFolder() {
    Write("token", std::string(kToken) + "\n");
    Write("token-crlf", std::string(kToken) + "\r\nthe rest is not read\n");
    Write("read-token", std::string(kReadToken) + "\n");
    Write("short-token", "short\n");
    Write("empty-token", "");
    Write("blank-first-line", std::string("\n") + kToken + "\n");
    Write("cert.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    Write("key.pem", "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n");
    Write("not-pem.txt", "a certificate, as a person might think\n");
    Write("profile.json", R"({"rates": ["16.00", "0.00"], "sequence_echo": true})");
    Write("profile-misspelt.json", R"({"sequence_ecko": true})");
    Write("regular-file", "");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink("/dev/null", dir / "null-link");
    std::filesystem::create_symlink(dir / "null-link", dir / "null-link-to-link");
    // Links made before their adapters are plugged in.
    std::filesystem::create_symlink("ttyUSB-later", dir / "later-link");
    std::filesystem::create_symlink(dir / "ttyUSB1-later", dir / "other-later-link");
  }
  std::string operator/(const std::string& name) const { return dir / name; }
  const std::string& path() const { return dir.path(); }

 private:
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  TempDir dir{"fiscal-config"};
};

json OnePrinter() {
  return json::array({{{"id", "till"}, {"port", "/dev/null"}}});
}

// A configuration of one printer on /dev/null with `members` beside it.
json With(json members) {
  if (!members.contains("printers")) members["printers"] = OnePrinter();
  return members;
}

// One printer on /dev/null with `members` of its own.
json Printer(json members) {
  json printer = {{"id", "till"}, {"port", "/dev/null"}};
  printer.update(members);
  return {{"printers", {printer}}};
}

json Profile(json profile) {
  return Printer({{"profile", std::move(profile)}});
}

TEST(ServiceConfigTest, AConfigurationIsTakenWholeOrRefusedSayingWhatIsWrong) {
  const ConfigFolder folder;
  const json on_lan = {{"listen", "192.168.1.5:8765"}, {"token", kToken}};
  json plain_on_lan = on_lan;
  plain_on_lan["plain_http"] = true;
  json tls_on_lan = on_lan;
  tls_on_lan.update({{"tls_certificate", "cert.pem"}, {"tls_key", "key.pem"}});
  struct Case {
    const char* what;
    json config;
    std::vector<std::string> refused;  // words the message holds; none: taken
  };
  const std::vector<Case> cases = {
      {"one printer, the rest left to the defaults", With({}), {}},

      // Members no object knows, at every level.
      {"a misspelt token would start the service without authentication",
       With({{"tokn", kToken}}),
       {"unknown member \"tokn\"", "did you mean \"token\"?"}},
      {"a misspelt class would run a KR40",
       Printer({{"clas", "VS90"}}),
       {"printer \"till\"", "unknown member \"clas\"", "did you mean \"class\"?"}},
      {"a misspelt member of a profile",
       Profile({{"sequence_ecko", true}}),
       {"printer \"till\": profile", "unknown member \"sequence_ecko\"", "\"sequence_echo\""}},
      {"a misspelt member of a profile's file",
       Printer({{"profile", "profile-misspelt.json"}}),
       {"profile-misspelt.json", "unknown member \"sequence_ecko\""}},
      {"a member near no known one is refused with the known ones",
       With({{"colour", "blue"}}),
       {"unknown member \"colour\"", "the members here are listen, journal,"}},
      {"an id in capitals",
       Printer({{"ID", "x"}}),
       {"unknown member \"ID\"", "did you mean \"id\"?"}},
      {"the names of status fields are the profile's own",
       Profile({{"status_fields", {{"last_receipt", 3}, {"a_counter_of_this_model", 5}}}}),
       {}},
      {"the configuration is an object", json::array(), {"must be a JSON object"}},
      {"a printer is an object",
       With({{"printers", {"till"}}}),
       {"printer #1 must be a JSON object"}},

      // Tokens, loopback included.
      {"a token of 16", With({{"token", "0123456789abcdef"}}), {}},
      {"a token of 15 on loopback",
       With({{"token", "0123456789abcde"}}),
       {"\"token\" holds 15 characters", "16 or more"}},
      {"a token of 5 on loopback", With({{"token", "short"}}), {"holds 5 characters"}},
      {"an empty token turns nothing off", With({{"token", ""}}), {"\"token\" is empty"}},
      {"a token that is not a string", With({{"token", 1234567890123456789}}), {"is a string"}},
      {"a token with a space",
       With({{"token", "a token of sixteen or more"}}),
       {"visible ASCII only", "at 2"}},
      {"a token with a tab", With({{"token", "a-token-of-sixteen\t"}}), {"visible ASCII only"}},
      {"a token beyond ASCII", With({{"token", "a-t\u00f6ken-of-sixteen"}}), {"visible ASCII"}},
      {"a token from its file", With({{"token_file", "token"}}), {}},
      {"a token file written with CRLF", With({{"token_file", "token-crlf"}}), {}},
      {"an empty token file turns nothing off",
       With({{"token_file", "empty-token"}}),
       {"empty-token", "is empty"}},
      {"a token file whose first line is empty",
       With({{"token_file", "blank-first-line"}}),
       {"blank-first-line", "is empty"}},
      {"a short token in its file",
       With({{"token_file", "short-token"}}),
       {"short-token", "holds 5 characters"}},
      {"an empty token_file", With({{"token_file", ""}}), {"\"token_file\" is empty"}},
      {"a token file that is not there",
       With({{"token_file", "no-such-token"}}),
       {"\"token_file\"", "no-such-token", "cannot be read"}},
      {"a token file that is a folder",
       With({{"token_file", "folder"}}),
       {"folder", "not a regular file"}},
      {"a token and a token file",
       With({{"token", kToken}, {"token_file", "token"}}),
       {"not both"}},
      {"a token that only reads beside the one that prints",
       With({{"token", kToken}, {"read_token", kReadToken}}),
       {}},
      {"the reading token from its file",
       With({{"token", kToken}, {"read_token_file", "read-token"}}),
       {}},
      {"a reading token alone", With({{"read_token", kReadToken}}), {"needs a \"token\""}},
      {"a reading token that is the printing one",
       With({{"token", kToken}, {"read_token_file", "token"}}),
       {"must differ"}},
      {"a short reading token",
       With({{"token", kToken}, {"read_token", "short"}}),
       {"\"read_token\" holds 5 characters"}},
      {"an empty reading token file",
       With({{"token", kToken}, {"read_token_file", "empty-token"}}),
       {"\"read_token_file\"", "is empty"}},
      {"the head office's token from its file",
       With({{"token", kToken}, {"ack_token_file", "read-token"}}),
       {}},
      {"an acknowledging token alone", With({{"ack_token", kReadToken}}), {"needs a \"token\""}},
      {"an acknowledging token that is the reading one",
       With({{"token", kToken}, {"read_token", kReadToken}, {"ack_token_file", "read-token"}}),
       {"\"ack_token\"", "must differ"}},
      {"a short acknowledging token",
       With({{"token", kToken}, {"ack_token", "short"}}),
       {"\"ack_token\" holds 5 characters"}},
      {"a store's id", With({{"store", "store-0042.east"}}), {}},
      {"a store's id with a space", With({{"store", "store 42"}}), {"\"store\" must be"}},
      {"an empty store's id", With({{"store", ""}}), {"\"store\" is empty"}},
      {"events overdue after a week", With({{"events_unacknowledged_days", 7}}), {}},
      {"events never overdue",
       With({{"events_unacknowledged_days", 0}}),
       {"\"events_unacknowledged_days\" is 1 to 3650"}},

      // Numbers in their ranges, integers in JSON's own form.
      {"no limit on bodies", With({{"max_body_bytes", -1}}), {"\"max_body_bytes\" is 1 to", "-1"}},
      {"bodies of 0 bytes", With({{"max_body_bytes", 0}}), {"\"max_body_bytes\" is 1 to 16777216"}},
      {"bodies of 16 MiB", With({{"max_body_bytes", 16 * 1024 * 1024}}), {}},
      {"bodies past 16 MiB", With({{"max_body_bytes", 16 * 1024 * 1024 + 1}}), {"not 16777217"}},
      {"bodies of a byte", With({{"max_body_bytes", 1}}), {}},
      {"a number in a string", With({{"max_body_bytes", "65536"}}), {"whole number", "a string"}},
      {"a number with a fraction", With({{"max_body_bytes", 1.5}}), {"whole number", "fraction"}},
      {"a number past 64 bits",
       With({{"max_body_bytes", 18446744073709551615u}}),
       {"\"max_body_bytes\" is 1 to"}},
      {"no wait for the printer", With({{"wait_for_printer_seconds", 0}}), {}},
      {"a wait past a day",
       With({{"wait_for_printer_seconds", 86401}}),
       {"\"wait_for_printer_seconds\" is 0 to 86400"}},
      {"a printer's own wait, negative",
       Printer({{"wait_for_printer_seconds", -1}}),
       {"printer \"till\"", "\"wait_for_printer_seconds\" is 0 to 86400"}},
      {"a printer's own wait in a string",
       Printer({{"wait_for_printer_seconds", "300"}}),
       {"whole number"}},
      {"connections", With({{"max_connections", 65536}, {"max_connections_per_peer", 65536}}), {}},
      {"no connection", With({{"max_connections", 0}}), {"\"max_connections\" is 1 to 65536"}},
      {"too many connections",
       With({{"max_connections", 65537}}),
       {"\"max_connections\" is 1 to 65536"}},
      {"no connection from a peer",
       With({{"max_connections_per_peer", 0}}),
       {"\"max_connections_per_peer\" is 1 to 65536"}},
      {"more from a peer than from all",
       With({{"max_connections", 10}, {"max_connections_per_peer", 11}}),
       {"\"max_connections_per_peer\" (11) is more than \"max_connections\" (10)"}},
      {"fewer connections than a peer's default", With({{"max_connections", 10}}), {}},
      {"headers in no time",
       With({{"header_timeout_seconds", 0}}),
       {"\"header_timeout_seconds\" is 1 to 600"}},
      {"headers over ten minutes",
       With({{"header_timeout_seconds", 601}}),
       {"\"header_timeout_seconds\" is 1 to 600"}},
      {"idle for an hour", With({{"idle_timeout_seconds", 3600}}), {}},
      {"idle past an hour",
       With({{"idle_timeout_seconds", 3601}}),
       {"\"idle_timeout_seconds\" is 1 to 3600"}},
      {"plain_http in a string",
       With({{"plain_http", "true"}}),
       {"\"plain_http\" is true or false"}},
      {"a profile's decimals",
       Profile({{"amount_decimals", 3}}),
       {"profile", "\"amount_decimals\" is 0 to 2"}},
      {"a text width of nothing", Profile({{"text_width", 0}}), {"\"text_width\" is 1 to 255"}},
      {"a negative text width", Profile({{"text_width", -1}}), {"\"text_width\" is 1 to 255"}},
      {"a largest total of nothing", Profile({{"max_amount", 0}}), {"\"max_amount\" is 1 to"}},
      {"a status field past the reply",
       Profile({{"status_fields", {{"last_receipt", 16}}}}),
       {"status field \"last_receipt\" is 0 to 15"}},
      {"a status field in a string",
       Profile({{"status_fields", {{"last_receipt", "3"}}}}),
       {"status field \"last_receipt\" is 0 to 15"}},
      {"whole rates", Profile({{"rates", {"16", "0"}}}), {}},
      {"an empty rate", Profile({{"rates", {"16.00", ""}}}), {"\"rates\": \"\" is not a rate"}},
      {"a rate of a point", Profile({{"rates", {"."}}}), {"\"rates\": \".\" is not a rate"}},
      {"a rate ending in a point", Profile({{"rates", {"16."}}}), {"is not a rate"}},
      {"a rate past 100", Profile({{"rates", {"100.01"}}}), {"\"100.01\" is not a rate"}},
      {"a rate of three decimals", Profile({{"rates", {"16.005"}}}), {"is not a rate"}},
      {"a rate of many digits", Profile({{"rates", {"99999999999"}}}), {"is not a rate"}},
      {"a rate as a number", Profile({{"rates", {16}}}), {"\"rates\": 16 is not a rate"}},
      {"rates in a string", Profile({{"rates", "16.00"}}), {"\"rates\" is a list"}},
      {"no rates", Profile({{"rates", json::array()}}), {"\"rates\" is a list"}},
      {"a profile that is a number", Profile(5), {"\"profile\" is an object or the name"}},
      {"a profile's file", Printer({{"profile", "profile.json"}}), {}},
      {"a profile's file that is not there",
       Printer({{"profile", "no-such-profile.json"}}),
       {"no-such-profile.json", "cannot be read"}},

      // Where it listens: an address, never a name.
      {"loopback", With({{"listen", "127.0.0.1:0"}}), {}},
      {"the highest port", With({{"listen", "127.0.0.1:65535"}}), {}},
      {"loopback IPv6", With({{"listen", "[::1]:8765"}}), {}},
      {"localhost", With({{"listen", "localhost:8765"}}), {}},
      {"port 88 with an x after it",
       With({{"listen", "127.0.0.1:88x"}}),
       {"the port \"88x\" is not a number from 0 to 65535"}},
      {"a port past 65535", With({{"listen", "127.0.0.1:65536"}}), {"the port \"65536\""}},
      {"a signed port", With({{"listen", "127.0.0.1:+80"}}), {"the port \"+80\""}},
      {"no port", With({{"listen", "127.0.0.1:"}}), {"the port \"\""}},
      {"no colon", With({{"listen", "127.0.0.1"}}), {"\"listen\" is HOST:PORT"}},
      {"a name that begins like loopback",
       With({{"listen", "127.shop.example:8765"}}),
       {"\"127.shop.example\" is neither an IPv4 address nor localhost"}},
      {"a name", With({{"listen", "till.example:8765"}}), {"neither an IPv4 address"}},
      {"an IPv4 address written short", With({{"listen", "127.1:8765"}}), {"\"127.1\""}},
      {"a space before the address", With({{"listen", " 127.0.0.1:80"}}), {"neither an IPv4"}},
      {"no host", With({{"listen", ":8765"}}), {"\"\" is neither an IPv4"}},
      {"IPv6 without brackets", With({{"listen", "::1:8765"}}), {"in brackets"}},
      {"brackets without a colon after", With({{"listen", "[::1]8765"}}), {"is HOST:PORT"}},
      {"IPv4 in brackets",
       With({{"listen", "[127.0.0.1]:80"}}),
       {"\"127.0.0.1\" is not an IPv6 address"}},
      {"an IPv6 address with a zone", With({{"listen", "[fe80::1%eth0]:80"}}), {"IPv6"}},
      {"listen as a number", With({{"listen", 8765}}), {"\"listen\" is a string"}},

      // Off loopback: the token, and TLS or plain HTTP asked for by name.
      {"every address without a token",
       With({{"listen", "0.0.0.0:8765"}}),
       {"listening on 0.0.0.0", "needs a \"token\""}},
      {"a reading token alone off loopback",
       With({{"listen", "0.0.0.0:8765"}, {"read_token", kReadToken}}),
       {"needs a \"token\""}},
      {"a short token off loopback",
       With({{"listen", "192.168.1.5:8765"}, {"token", "short"}}),
       {"holds 5 characters"}},
      {"plain HTTP off loopback, not asked for",
       With(on_lan),
       {"listening on 192.168.1.5", "\"tls_certificate\" and \"tls_key\"", "\"plain_http\": true"}},
      {"plain HTTP off loopback, asked for", With(plain_on_lan), {}},
      {"TLS off loopback", With(tls_on_lan), {}},
      {"plain HTTP on every IPv6 address, asked for",
       With({{"listen", "[::]:8765"}, {"token", kToken}, {"plain_http", true}}),
       {}},
      {"TLS on loopback", With({{"tls_certificate", "cert.pem"}, {"tls_key", "key.pem"}}), {}},
      {"TLS and plain HTTP",
       With({{"tls_certificate", "cert.pem"}, {"tls_key", "key.pem"}, {"plain_http", true}}),
       {"exclude each other"}},
      {"a certificate without its key",
       With({{"tls_certificate", "cert.pem"}}),
       {"\"tls_certificate\" and \"tls_key\" go together"}},
      {"a key without its certificate", With({{"tls_key", "key.pem"}}), {"go together"}},
      {"a key that is not there",
       With({{"tls_certificate", "cert.pem"}, {"tls_key", "no-such-key.pem"}}),
       {"\"tls_key\"", "no-such-key.pem", "cannot be read"}},
      {"a certificate that is no PEM file",
       With({{"tls_certificate", "not-pem.txt"}, {"tls_key", "key.pem"}}),
       {"\"tls_certificate\"", "not-pem.txt", "holds no PEM block"}},
      {"a certificate that is a folder",
       With({{"tls_certificate", "folder"}, {"tls_key", "key.pem"}}),
       {"folder", "not a regular file"}},

      // The names it answers to, and the origins it takes.
      {"server names", With({{"server_names", {"Till.Shop.example", "192.168.1.5", "box-1"}}}), {}},
      {"a server name with a space",
       With({{"server_names", {"till shop"}}}),
       {"\"till shop\" is not a host name"}},
      {"a server name with an underscore",
       With({{"server_names", {"till_1"}}}),
       {"is not a host name"}},
      {"an empty server name", With({{"server_names", {""}}}), {"an empty one"}},
      {"server names in a string",
       With({{"server_names", "till.local"}}),
       {"\"server_names\" is a list of strings"}},
      {"an origin", With({{"allowed_origins", {"https://till.local:8080"}}}), {}},
      {"an origin with a slash after it, as no browser sends it",
       With({{"allowed_origins", {"http://till.local:8080/"}}}),
       {"\"http://till.local:8080/\" is not an origin"}},
      {"an origin without its scheme",
       With({{"allowed_origins", {"till.local"}}}),
       {"is not an origin"}},
      {"the origin of sandboxed pages",
       With({{"allowed_origins", {"null"}}}),
       {"is not an origin"}},

      // The printers' ports.
      {"a port that is a regular file",
       Printer({{"port", folder / "regular-file"}}),
       {"printer \"till\"", "regular-file is a regular file, not a character device"}},
      {"a port that is a folder",
       Printer({{"port", folder / "folder"}}),
       {"folder is a folder, not a character device"}},
      {"a port under a regular file",
       Printer({{"port", folder / "regular-file/tty"}}),
       {"cannot look at its \"port\""}},
      {"a port not plugged in yet", Printer({{"port", folder / "ttyUSB-unplugged"}}), {}},
      {"two printers on one port",
       With({{"printers",
              {{{"id", "a"}, {"port", "/dev/null"}}, {{"id", "b"}, {"port", "/dev/null"}}}}}),
       {"printer \"b\"", "/dev/null is printer \"a\"'s"}},
      {"two printers on one device by two paths",
       With({{"printers",
              {{{"id", "a"}, {"port", "/dev/null"}},
               {{"id", "b"}, {"port", folder / "null-link"}}}}}),
       {"printer \"b\"", "lead to the same device"}},
      {"two printers on one port not plugged in yet",
       With({{"printers",
              {{{"id", "a"}, {"port", folder / "ttyUSB-later"}},
               {{"id", "b"}, {"port", folder / "ttyUSB-later"}}}}}),
       {"is printer \"a\"'s"}},
      {"two printers on one device through a chain of links",
       With({{"printers",
              {{{"id", "a"}, {"port", folder / "null-link-to-link"}},
               {{"id", "b"}, {"port", "/dev/null"}}}}}),
       {"printer \"b\"", "lead to the same device"}},
      {"two printers on one port not plugged in yet, one through a link to it",
       With({{"printers",
              {{{"id", "a"}, {"port", folder / "ttyUSB-later"}},
               {{"id", "b"}, {"port", folder / "later-link"}}}}}),
       {"printer \"b\"", "later-link and printer \"a\"'s", "lead to the same device"}},
      {"two printers on one port not plugged in yet, by a path through its folder's parent",
       With({{"printers",
              {{{"id", "a"}, {"port", folder / "folder/../ttyUSB-later"}},
               {{"id", "b"}, {"port", folder / "./ttyUSB-later"}}}}}),
       {"printer \"b\"", "lead to the same device"}},
      {"two links to two ports not plugged in yet",
       With({{"printers",
              {{{"id", "a"}, {"port", folder / "later-link"}},
               {{"id", "b"}, {"port", folder / "other-later-link"}}}}}),
       {}},
      {"two printers on two ports not plugged in yet",
       With({{"printers",
              {{{"id", "a"}, {"port", folder / "ttyUSB0-later"}},
               {{"id", "b"}, {"port", folder / "ttyUSB1-later"}}}}}),
       {}},
      {"a printer without a port", With({{"printers", {{{"id", "a"}}}}}), {"has no \"port\""}},
      {"an empty port", Printer({{"port", ""}}), {"\"port\" is empty"}},
      {"an id with a space", Printer({{"id", "a b"}}), {"\"id\" must be letters"}},
      {"a printer without an id is named by its place",
       With({{"printers", {{{"port", "/dev/null"}}}}}),
       {"printer #1: has no \"id\""}},
      {"one id twice",
       With({{"printers",
              {{{"id", "a"}, {"port", "/dev/null"}},
               {{"id", "a"}, {"port", folder / "ttyUSB-later"}}}}}),
       {"printer \"a\": is listed twice"}},
      {"a class of no control", Printer({{"class", "XX"}}), {"\"class\" is KR40 or VS90"}},
      {"an edition of no library", Printer({{"edition", "oldest"}}), {"\"edition\" is newer or"}},
      {"no printers", With({{"printers", json::array()}}), {"at least one printer"}},
      {"printers left out", json::object(), {"at least one printer"}},

      {"a journal", With({{"journal", "journal.db"}}), {}},
      {"an empty journal", With({{"journal", ""}}), {"\"journal\" is empty"}},
  };
  for (const Case& c : cases) {
    std::string message;
    try {
      ParseConfig(c.config, folder.path());
    } catch (const ConfigError& e) {
      message = e.what();
    }
    if (c.refused.empty()) {
      EXPECT_EQ(message, "") << c.what << ": " << c.config.dump();
      continue;
    }
    EXPECT_NE(message, "") << c.what << " was taken: " << c.config.dump();
    for (const std::string& words : c.refused) {
      EXPECT_NE(message.find(words), std::string::npos)
          << c.what << ": \"" << message << "\" does not say " << words;
    }
    // A refusal is logged: it never holds a token.
    for (const char* token : {"token", "read_token", "ack_token"}) {
      if (c.config.is_object() && c.config.contains(token) && c.config[token].is_string() &&
          !c.config[token].get<std::string>().empty()) {
        EXPECT_EQ(message.find(c.config[token].get<std::string>()), std::string::npos)
            << c.what << ": " << message;
      }
    }
  }
}

TEST(ServiceConfigTest, ATakenConfigurationHoldsItsDefaultsAndItsNamesAsTheServiceComparesThem) {
  const ConfigFolder folder;
  const ServiceConfig defaults = ParseConfig(With({}), folder.path());
  EXPECT_EQ(defaults.listen_host, "127.0.0.1");
  EXPECT_EQ(defaults.listen_port, 8765);
  // The package's state folder, never the configuration's (which its unit cannot write).
  EXPECT_EQ(defaults.journal_path, "/var/lib/fiscald/journal.db");
  EXPECT_EQ(defaults.token, "");
  EXPECT_EQ(defaults.read_token, "");
  EXPECT_EQ(defaults.max_body_bytes, 64u * 1024);
  EXPECT_EQ(defaults.max_connections, 1024);
  EXPECT_EQ(defaults.max_connections_per_peer, 128);
  EXPECT_EQ(defaults.header_timeout_seconds, 10);
  EXPECT_EQ(defaults.idle_timeout_seconds, 60);
  EXPECT_FALSE(defaults.plain_http);
  EXPECT_FALSE(defaults.Tls());
  EXPECT_TRUE(defaults.warnings.empty());
  EXPECT_EQ(defaults.printers.at(0).wait_for_printer_seconds, 300);

  const ServiceConfig c = ParseConfig(
      With({{"listen", "LocalHost:0"},
            {"journal", "journal.db"},
            {"token_file", "token-crlf"},
            {"read_token", kReadToken},
            {"server_names", {"Till.Shop.EXAMPLE"}},
            {"allowed_origins", {"HTTP://Till.Local:8080"}},
            {"tls_certificate", "cert.pem"},
            {"tls_key", folder / "key.pem"},
            {"max_connections", 64},
            {"wait_for_printer_seconds", 0},
            {"printers",
             {{{"id", "a"}, {"port", "/dev/null"}},
              {{"id", "b"}, {"port", folder / "later"}, {"wait_for_printer_seconds", 60}}}}}),
      folder.path());
  EXPECT_EQ(c.listen_host, "localhost");
  EXPECT_EQ(c.listen_port, 0);
  EXPECT_EQ(c.journal_path, folder / "journal.db");
  EXPECT_EQ(c.token, kToken);  // the first line, without its line end
  EXPECT_EQ(c.read_token, kReadToken);
  EXPECT_EQ(c.server_names, std::vector<std::string>{"till.shop.example"});
  EXPECT_EQ(c.allowed_origins, std::vector<std::string>{"http://till.local:8080"});
  EXPECT_EQ(c.tls_certificate, folder / "cert.pem");
  EXPECT_EQ(c.tls_key, folder / "key.pem");
  EXPECT_TRUE(c.Tls());
  EXPECT_EQ(c.max_connections, 64);
  EXPECT_EQ(c.max_connections_per_peer, 64);  // no more than all of them
  EXPECT_EQ(c.printers.at(0).wait_for_printer_seconds, 0);
  EXPECT_EQ(c.printers.at(1).wait_for_printer_seconds, 60);
  EXPECT_TRUE(c.warnings.empty());

  struct Exposed {
    const char* listen;
    const char* warning;  // "" none
  };
  const Exposed exposed[] = {
      {"192.168.1.5:8765", "serving plain HTTP on 192.168.1.5: the token travels in the clear"},
      {"[::]:0", "serving plain HTTP on [::]: the token travels in the clear"},
      {"127.0.0.1:8765", ""},  // plain_http asked for where it needs no word
  };
  for (const Exposed& e : exposed) {
    const ServiceConfig plain = ParseConfig(
        With({{"listen", e.listen}, {"token", kToken}, {"plain_http", true}}), folder.path());
    const std::vector<std::string> wanted =
        *e.warning ? std::vector<std::string>{e.warning} : std::vector<std::string>{};
    EXPECT_EQ(plain.warnings, wanted) << e.listen;
  }
  const ServiceConfig tls = ParseConfig(With({{"listen", "192.168.1.5:8765"},
                                              {"token", kToken},
                                              {"tls_certificate", "cert.pem"},
                                              {"tls_key", "key.pem"}}),
                                        folder.path());
  EXPECT_TRUE(tls.warnings.empty());
}

TEST(ServiceConfigTest, AnUnknownMemberIsAnsweredWithTheKnownNameNearestToIt) {
  const std::vector<std::string> known = {"listen",         "journal", "token", "read_token",
                                          "max_body_bytes", "id",      "class"};
  struct Case {
    const char* name;
    const char* nearest;  // "" none near enough
  };
  const Case cases[] = {
      {"tokn", "token"},
      {"Token", "token"},      // letters without case
      {"jounral", "journal"},  // two letters swapped: one edit
      {"readtoken", "read_token"},
      {"max_body_size", "max_body_bytes"},
      {"clas", "class"},
      {"ix", "id"},
      {"colour", ""},
      {"xy", ""},  // two edits in two letters is another name
      {"certificate", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NearestName(c.name, known), c.nearest) << c.name;
}

TEST(ServiceConfigTest, LoopbackIsAnAddressOf127Or1OrTheNameLocalhostAndNothingElse) {
  struct Case {
    std::string host;
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"localhost", true},
      {"LocalHost", true},
      {"127.shop.example", false},
      {"127.0.0.1.example", false},
      {"127.1", false},
      {"128.0.0.1", false},
      {"0.0.0.0", false},
      {"::", false},
      {"::ffff:127.0.0.1", false},
      {"localhost.", false},
      {"localhost.example", false},
      {"", false},
      {std::string("127.0.0.1\0.example", 18), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLoopback(c.host), c.loopback) << c.host;
}

TEST(ServiceConfigTest, AConfigurationFileIsReadWholeAndItsRefusalsNameIt) {
  const ConfigFolder folder;
  const std::string path = folder / "fiscald.json";
  const auto load = [&](const std::string& text, const std::string& listen = "") {
    std::ofstream(path) << text;
    try {
      LoadConfig(path, listen);
      return std::string();
    } catch (const ConfigError& e) {
      return std::string(e.what());
    }
  };
  const std::string printers = R"("printers": [{"id": "till", "port": "/dev/null"}])";
  EXPECT_EQ(load("{" + printers + "}"), "");
  // A member given twice is not left to the last one.
  const std::string twice =
      load(R"({"token": "a-token-of-sixteen-or-more", "token": "",)" + printers + "}");
  EXPECT_NE(twice.find(path), std::string::npos) << twice;
  EXPECT_NE(twice.find("\"token\" twice"), std::string::npos) << twice;
  const std::string unknown = load(R"({"tokn": "a-token-of-sixteen-or-more",)" + printers + "}");
  EXPECT_EQ(unknown.rfind(path + ": unknown member \"tokn\"", 0), 0u) << unknown;
  const std::string not_json = load("{" + printers);
  EXPECT_NE(not_json.find(path + " cannot be read as JSON"), std::string::npos) << not_json;
  std::filesystem::remove(path);
  try {
    LoadConfig(path);
    ADD_FAILURE() << "a configuration that is not there was taken";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find(path + " cannot be read"), std::string::npos) << e.what();
  }

  // fiscald --listen takes the place of the file's address under the same rules.
  const std::string file = R"({"listen": "127.0.0.1:8765",)" + printers + "}";
  EXPECT_EQ(load(file, "[::1]:0"), "");
  EXPECT_EQ(LoadConfig(path, "[::1]:0").listen_host, "::1");
  EXPECT_EQ(LoadConfig(path).listen_port, 8765);
  EXPECT_NE(load(file, "0.0.0.0:8765").find("needs a \"token\""), std::string::npos);
  EXPECT_NE(load(file, "127.0.0.1:88x").find("the port \"88x\""), std::string::npos);
}

TEST(ServiceConfigTest, TheProfileSaysWhetherTheModelEchoesTheSequenceByte) {
  // Not assumed without the profile's word: a model that does not echo would have every
  // reply dropped as another request's.
  struct Case {
    json profile;  // null: no profile
    bool taken;
    bool echoes;
  };
  const std::vector<Case> cases = {
      {nullptr, true, false},
      {json::object(), true, false},
      {{{"sequence_echo", true}}, true, true},
      {{{"sequence_echo", false}}, true, false},
      {{{"sequence_echo", "yes"}}, false, false},
  };
  for (const Case& c : cases) {
    json printer = {{"id", "till"}, {"port", "/dev/null"}};
    if (!c.profile.is_null()) printer["profile"] = c.profile;
    bool taken = true, echoes = false;
    try {
      echoes = ParseConfig({{"printers", {printer}}}, "").printers[0].profile.sequence_echo;
    } catch (const ConfigError&) {
      taken = false;
    }
    EXPECT_EQ(taken, c.taken) << c.profile.dump();
    EXPECT_EQ(echoes, c.echoes) << c.profile.dump();
  }
}

TEST(ServiceConfigTest, APresentedTokenIsComparedWithTheWholeOfTheConfiguredOne) {
  EXPECT_TRUE(SameToken("sixteen-chars-ok", "sixteen-chars-ok"));
  EXPECT_FALSE(SameToken("sixteen-chars-ok", "sixteen-chars-oK"));
  EXPECT_FALSE(SameToken("sixteen-chars", "sixteen-chars-ok"));
  EXPECT_FALSE(SameToken("", ""));
}

}  // namespace
}  // namespace fiscal::service
