/*
 * Turns the collector's JSON file into a CollectConfig, or throws a CollectConfigError that says
 * where the first fault lies. LoadCollectConfig reads and parses the file, then passes the JSON
 * and the file's folder to ParseCollectConfig, which checks the top-level members first and then
 * store by store. Each check ends in Refuse, which throws, so the lines after it can rely on what
 * was checked. Token files are read and certificate files opened here, so a missing one stops the
 * load instead of showing up later.
 */
#include "collector/collect_config.h"

#include <fstream>
#include <set>
#include <sstream>

namespace fiscal::collector {

namespace {

using nlohmann::json;

// A member newly read by ParseCollectConfig must be added here as well, or OnlyKnown refuses every
// file that uses it.
const std::set<std::string> kMembers = {
    "database", "listen", "connections", "batch", "wait_seconds", "retry_max_seconds", "stores"};
const std::set<std::string> kStoreMembers = {"id", "url", "token_file", "ca_file", "plain_http"};

// Declared noreturn, so a caller may use a value right after its check without an else branch.
[[noreturn]] void Refuse(const std::string& where, const std::string& what) {
  throw CollectConfigError((where.empty() ? "" : where + ": ") + what);
}

// Has to run before the members are read: it also makes sure that the value is an object. A
// misspelt name is refused here instead of silently leaving the default in force.
void OnlyKnown(const json& object, const std::set<std::string>& known, const std::string& where) {
  if (!object.is_object()) Refuse(where, "is a JSON object");
  for (const auto& [name, value] : object.items()) {
    (void)value;
    if (known.count(name) == 0) Refuse(where, "\"" + name + "\" is no member of it");
  }
}

// The fallback stands in for an absent member only. One that is present but empty, or not a
// string, is refused even where it is optional.
std::string Text(const json& object, const char* name, const std::string& where, bool required,
                 const std::string& fallback = "") {
  if (!object.contains(name)) {
    if (required) Refuse(where, std::string("has no \"") + name + "\"");
    return fallback;
  }
  const json& value = object.at(name);
  if (!value.is_string() || value.get<std::string>().empty())
    Refuse(where, std::string("\"") + name + "\" is a text, not empty");
  return value.get<std::string>();
}

int Whole(const json& object, const char* name, int low, int high, int fallback) {
  if (!object.contains(name)) return fallback;
  const json& value = object.at(name);
  // Compared as 64-bit values before the narrowing to int, so a huge number is refused and not cut
  // down into the range. A value written 4.0 is no integer to the JSON library and is refused too.
  if (!value.is_number_integer() || value.get<int64_t>() < low || value.get<int64_t>() > high) {
    Refuse("", std::string("\"") + name + "\" is a whole number from " + std::to_string(low) +
                   " to " + std::to_string(high));
  }
  return value.get<int>();
}

// "tokens/a" with base "/etc/x" gives "/etc/x/tokens/a"; an absolute path is kept as it is.
std::string Joined(const std::string& base, const std::string& path) {
  if (path.empty() || path[0] == '/' || base.empty()) return path;
  return base + "/" + path;
}

std::string FirstLine(const std::string& path, const std::string& where) {
  std::ifstream in(path);
  if (!in) Refuse(where, "cannot read " + path);
  std::string line;
  std::getline(in, line);
  // getline removes only the "\n", so a file with Windows line ends would leave "\r" on the token.
  // An empty file gives an empty line, which the length check refuses.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() < 16) Refuse(where, "the token in " + path + " is shorter than 16 characters");
  for (char c : line)
    if (c < 0x21 || c > 0x7E) Refuse(where, "the token in " + path + " is not visible ASCII only");
  return line;
}

// The host of an http(s) URL: what lies between "//" and the port (IPv6 in brackets).
std::string HostOf(const std::string& url) {
  const std::size_t start = url.find("//");
  std::string rest = start == std::string::npos ? url : url.substr(start + 2);
  if (!rest.empty() && rest[0] == '[') return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find_first_of(":/"));
}

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

CollectConfig ParseCollectConfig(const json& config, const std::string& base_dir) {
  OnlyKnown(config, kMembers, "");
  CollectConfig c;
  c.database = Text(config, "database", "", true);
  // A connection string with a password in it would keep the password in the clear in a
  // file many read; libpq's password file keeps it for the collector's user alone.
  if (c.database.find("password") != std::string::npos) {
    Refuse("\"database\"",
           "holds a password: give it in libpq's password file (~/.pgpass or "
           "PGPASSFILE), not here");
  }
  const std::string listen = Text(config, "listen", "", false, "127.0.0.1:9187");
  // The last colon is taken, because an IPv6 host has colons of its own: "[::1]:9187" splits into
  // "[::1]" and "9187", and the brackets are then removed.
  const std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos) Refuse("\"listen\"", "is HOST:PORT");
  c.listen_host = listen.substr(0, colon);
  if (!c.listen_host.empty() && c.listen_host.front() == '[')
    c.listen_host = c.listen_host.substr(1, c.listen_host.size() - 2);
  // stoi throws both for text that does not start with a number and for one too large for an int;
  // either way the user gets the same message.
  try {
    c.listen_port = std::stoi(listen.substr(colon + 1));
  } catch (const std::exception&) {
    Refuse("\"listen\"", "is HOST:PORT");
  }
  // The fallback is the value the struct already has, so the defaults are written in
  // collect_config.h only.
  c.connections = Whole(config, "connections", 1, 64, c.connections);
  c.batch = Whole(config, "batch", 1, 1000, c.batch);
  c.wait_seconds = Whole(config, "wait_seconds", 0, 60, c.wait_seconds);
  c.retry_max_seconds = Whole(config, "retry_max_seconds", 1, 3600, c.retry_max_seconds);
  if (!config.contains("stores") || !config.at("stores").is_array() || config.at("stores").empty())
    Refuse("", "\"stores\" lists at least one store");
  std::set<std::string> ids;
  for (const json& entry : config.at("stores")) {
    // Names the store in messages by its id or, where that is not usable, by its position: with
    // one store already accepted, the next is "store #2".
    const std::string where =
        entry.is_object() && entry.contains("id") && entry.at("id").is_string()
            ? "store \"" + entry.at("id").get<std::string>() + "\""
            : "store #" + std::to_string(c.stores.size() + 1);
    OnlyKnown(entry, kStoreMembers, where);
    StoreConfig s;
    s.id = Text(entry, "id", where, true);
    if (s.id.size() > 64 ||
        s.id.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.") != std::string::npos) {
      Refuse(where, "\"id\" is up to 64 letters, digits, -, _ and .");
    }
    // insert reports false in `second` when the id was there already.
    if (!ids.insert(s.id).second) Refuse(where, "is listed twice");
    s.url = Text(entry, "url", where, true);
    while (!s.url.empty() && s.url.back() == '/') s.url.pop_back();
    const bool https = s.url.rfind("https://", 0) == 0;
    if (!https && s.url.rfind("http://", 0) != 0) Refuse(where, "\"url\" is http:// or https://");
    // Read ahead of the loopback check, which depends on it.
    if (entry.contains("plain_http")) {
      if (!entry.at("plain_http").is_boolean()) Refuse(where, "\"plain_http\" is true or false");
      s.plain_http = entry.at("plain_http").get<bool>();
    }
    if (!https && !s.plain_http && !IsLoopback(HostOf(s.url))) {
      Refuse(where,
             "\"url\" is plain HTTP off loopback: its token would travel in the clear "
             "(https://, or \"plain_http\": true to take that)");
    }
    if (entry.contains("token_file"))
      s.token = FirstLine(Joined(base_dir, Text(entry, "token_file", where, true)), where);
    if (entry.contains("ca_file")) {
      if (!https) Refuse(where, "\"ca_file\" is for an https:// store");
      s.ca_file = Joined(base_dir, Text(entry, "ca_file", where, true));
      // Opened only to see that it can be read; what it contains is not looked at here.
      if (!std::ifstream(s.ca_file)) Refuse(where, "cannot read " + s.ca_file);
    }
    c.stores.push_back(std::move(s));
  }
  return c;
}

CollectConfig LoadCollectConfig(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw CollectConfigError("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  json config;
  try {
    config = json::parse(text.str());
  } catch (const json::exception& e) {
    throw CollectConfigError(path + " is not JSON: " + e.what());
  }
  // With no slash in the path the base is empty, and paths inside the file are then relative to
  // the working directory.
  const std::size_t slash = path.rfind('/');
  try {
    return ParseCollectConfig(config, slash == std::string::npos ? "" : path.substr(0, slash));
  } catch (const CollectConfigError& e) {
    // Puts the file in front of the message, as in: c.json: "listen": is HOST:PORT.
    throw CollectConfigError(path + ": " + e.what());
  }
}

}  // namespace fiscal::collector
