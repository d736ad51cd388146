/*
 * Turns the service's JSON configuration into a ServiceConfig, or stops at the first thing wrong
 * with a ConfigError that names it. LoadConfig reads the file, puts the caller's listen address in
 * place if there is one, and hands the object and the file's folder to ParseConfig. ParseConfig
 * wraps each object in Members, which turns away unknown names before a value is read, then fills
 * the result member by member over the struct's defaults. Order matters there: the address,
 * tokens, TLS files and plain_http are settled before CheckExposure weighs them together, and
 * printers are checked one by one against those already taken. Files named in the configuration
 * are opened during parsing, so a bad token, TLS or profile file is refused before the result is
 * returned.
 */
#include "service/config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "service/json_body.h"
#include "service/problem.h"

namespace fiscal::service {

namespace {

using nlohmann::json;

// The members each object of the configuration knows; `status_fields` names its own.
const std::vector<std::string> kConfigMembers = {"listen",
                                                 "journal",
                                                 "token",
                                                 "token_file",
                                                 "read_token",
                                                 "read_token_file",
                                                 "allowed_origins",
                                                 "server_names",
                                                 "tls_certificate",
                                                 "tls_key",
                                                 "plain_http",
                                                 "max_body_bytes",
                                                 "max_connections",
                                                 "max_connections_per_peer",
                                                 "header_timeout_seconds",
                                                 "idle_timeout_seconds",
                                                 "wait_for_printer_seconds",
                                                 "printers"};
// A member must stand in its object's list as well as be read by the parser: one that is read but
// not listed is refused by Members before the read is reached.
const std::vector<std::string> kPrinterMembers = {"id",      "port",    "class",
                                                  "edition", "profile", "wait_for_printer_seconds"};
// Checked the same way whether the profile is written inside the printer or kept in a file of its
// own, since both go through ParseProfile.
const std::vector<std::string> kProfileMembers = {
    "status_fields", "amount_decimals",  "quantity_decimals", "percent_decimals", "rates",
    "text_width",    "tax_number_width", "sequence_echo",     "max_amount"};

// A token file or a PEM file is read whole; none is near this size.
constexpr off_t kLargestSmallFile = 1024 * 1024;

std::string Lowered(std::string text) {
  // The cast to unsigned char is needed: std::tolower is undefined for a negative value other than
  // EOF, which a byte above 0x7F becomes where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Quoted(const std::string& name) {
  return "\"" + name + "\"";
}

// With base_dir "/etc/fiscald", "token" becomes "/etc/fiscald/token" and "/run/token" stays as it
// is. An empty base_dir leaves a relative path to the process's working folder.
std::string Joined(const std::string& base_dir, const std::string& path) {
  if (path.empty() || path.front() == '/' || base_dir.empty()) return path;
  return base_dir + "/" + path;
}

// What a JSON value is, in a refusal's words.
std::string Kind(const json& value) {
  // Text, lists and objects are named by their type alone, so a refusal does not repeat their
  // content; numbers are shown as written out by dump, because there the value itself helps.
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "a list";
    case json::value_t::object:
      return "an object";
    case json::value_t::number_float:
      return "a number with a fraction or an exponent (" + value.dump() + ")";
    default:
      return value.dump();
  }
}

// An integer as JSON writes it (no fraction, no exponent) within 64 bits.
std::optional<int64_t> WholeNumber(const json& value) {
  // The unsigned case comes first because is_number_integer is true for unsigned values too, and
  // reading one above INT64_MAX as int64_t would turn it negative. So 9223372036854775808 gives
  // nullopt here.
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// A small regular file read whole, refused naming the file (and `what` it is, the
// member that names it) when it cannot be: a device or a pipe is refused before it is
// opened (/dev/zero would never end).
std::string ReadSmallFile(const std::string& path, const std::string& what) {
  // `what` is empty for a JSON file, whose path says enough; otherwise the refusal reads like
  // "token_file": /path cannot be read.
  const std::string refused = (what.empty() ? "" : what + ": ") + path;
  // stat follows symbolic links, so a link to a regular file is accepted and a link to a device is
  // refused by what it leads to.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw ConfigError(refused + " cannot be read: " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) throw ConfigError(refused + " is not a regular file");
  if (st.st_size > kLargestSmallFile) throw ConfigError(refused + " is over 1 MiB");
  // O_CLOEXEC keeps the descriptor from passing to a program started by another thread while the
  // file is open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ConfigError(refused + " cannot be read: " + std::strerror(errno));
  std::string text;
  char block[4096];
  // Reads until read returns 0 rather than trusting st_size, because the file can change between
  // stat and here and one read may return less than a full block.
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    // A signal that interrupts the read is no failure of the file, so the same read is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is kept before close, which may overwrite it and make the message name the wrong
      // cause.
      const int error = errno;
      ::close(fd);
      throw ConfigError(refused + " cannot be read: " + std::strerror(error));
    }
    if (n == 0) break;
    text.append(block, static_cast<std::size_t>(n));
    if (text.size() > static_cast<std::size_t>(kLargestSmallFile)) break;
  }
  ::close(fd);
  return text;
}

// A JSON file read as the service reads a request's body: a member given twice is
// refused rather than the last one silently taken.
json ReadJsonFile(const std::string& path) {
  const std::string text = ReadSmallFile(path, "");
  try {
    // ParseBody reports trouble as a ProblemError, made for a request; it is turned into a
    // ConfigError here so that callers of LoadConfig have one kind of refusal to catch.
    return ParseBody(text);
  } catch (const ProblemError& e) {
    // The field is added only when it points inside the document; an empty one or "/" would tell
    // the reader nothing about the place.
    const std::string& field = e.problem().field;
    throw ConfigError(path + " cannot be read as JSON: " + e.problem().detail +
                      (field.empty() || field == "/" ? "" : " (in " + field + ")"));
  }
}

// The edit distance of two names, letters compared without case, a swap of two
// neighbours counted as one edit.
std::size_t Distance(const std::string& a, const std::string& b) {
  // Both names are lowered once up front, so a name that differs only in case is at distance 0 and
  // is still offered as the suggestion.
  const std::string x = Lowered(a), y = Lowered(b);
  // d[i][j] is the fewest edits that turn the first i letters of x into the first j letters of y.
  // The extra row and column stand for the empty prefix, and each cell needs only cells filled
  // before it.
  std::vector<std::vector<std::size_t>> d(x.size() + 1, std::vector<std::size_t>(y.size() + 1));
  for (std::size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
      // The three choices are to drop a letter of x, to insert a letter of y, or to pair the two
      // letters, which is free when they are equal.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The last two letters of both prefixes are the same pair crossed over. For "tokne" and
      // "token" this makes the distance 1, where two replacements would make it 2. The tests on i
      // and j keep the indexes from going below zero.
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[x.size()][y.size()];
}

// One object of the configuration, read member by member, each to its type and range.
// A member the object does not know is refused before any is read: a misspelt member
// would otherwise leave its default in force without a word.
class Members {
 public:
  // `object` is held by reference, so it must outlive this reader. `where` starts each refusal,
  // and is empty for the top-level object.
  Members(const json& object, std::string where, const std::vector<std::string>& known)
      : object_(object), where_(std::move(where)) {
    if (!object.is_object()) {
      throw ConfigError((where_.empty() ? "the configuration" : where_) + " must be a JSON object");
    }
    // The first unknown name ends the parse. "tokn" is answered with a suggestion of "token"; a
    // name close to none of the known ones gets the whole list instead.
    for (const auto& [name, value] : object.items()) {
      if (std::find(known.begin(), known.end(), name) != known.end()) continue;
      const std::string nearest = NearestName(name, known);
      std::string known_list;
      for (const std::string& k : known) known_list += (known_list.empty() ? "" : ", ") + k;
      Refuse("unknown member " + Quoted(name) +
             (nearest.empty() ? " (the members here are " + known_list + ")"
                              : " (did you mean " + Quoted(nearest) + "?)"));
    }
  }

  // Being noreturn lets the callers go on after a failed check as if the value were good, with no
  // return or else of their own.
  [[noreturn]] void Refuse(const std::string& what) const {
    throw ConfigError(where_.empty() ? what : where_ + ": " + what);
  }
  // A member given as null counts as given: the typed readers then refuse it by its type instead
  // of using the fallback.
  bool Has(const char* name) const { return object_.contains(name); }
  // Call this only after Has. For an absent name the JSON library throws its own exception, which
  // is not a ConfigError and so would pass LoadConfig's handler.
  const json& At(const char* name) const { return object_.at(name); }

  // A string; never empty when given.
  std::string Text(const char* name, const std::string& fallback) const {
    // The fallback is returned unchecked; the rules below bind only what the configuration gives.
    if (!Has(name)) return fallback;
    const json& value = At(name);
    if (!value.is_string()) Refuse(Quoted(name) + " is a string, not " + Kind(value));
    std::string text = value.get<std::string>();
    // Refusing "" here keeps an empty string free to mean "not given", which the tests on c.token
    // and c.read_token in ParseConfig rely on.
    if (text.empty()) Refuse(Quoted(name) + " is empty");
    return text;
  }

  int64_t Integer(const char* name, int64_t lowest, int64_t highest, int64_t fallback) const {
    // As in Text, the fallback skips the range check, so a default passed in must already lie
    // within the range.
    if (!Has(name)) return fallback;
    const json& value = At(name);
    const std::string range = std::to_string(lowest) + " to " + std::to_string(highest);
    // Checks the type before the range: 5.0 is refused as a number with a fraction, though its
    // value is whole.
    if (!value.is_number_integer()) {
      Refuse(Quoted(name) + " is a whole number from " + range + ", not " + Kind(value));
    }
    const std::optional<int64_t> n = WholeNumber(value);
    // No value means the number is beyond 64 signed bits, so it lies outside any range that can be
    // asked for and gets the same refusal.
    if (!n || *n < lowest || *n > highest) {
      Refuse(Quoted(name) + " is " + range + ", not " + value.dump());
    }
    return *n;
  }

  bool Boolean(const char* name, bool fallback) const {
    if (!Has(name)) return fallback;
    const json& value = At(name);
    if (!value.is_boolean()) Refuse(Quoted(name) + " is true or false, not " + Kind(value));
    return value.get<bool>();
  }

  // A list of non-empty strings.
  std::vector<std::string> Texts(const char* name) const {
    // An absent member and an empty list give the same result, so a caller that must tell them
    // apart has to ask Has.
    if (!Has(name)) return {};
    const json& value = At(name);
    if (!value.is_array()) Refuse(Quoted(name) + " is a list of strings, not " + Kind(value));
    std::vector<std::string> texts;
    for (const json& item : value) {
      if (!item.is_string() || item.get<std::string>().empty()) {
        Refuse(Quoted(name) + " is a list of strings, and holds " +
               (item.is_string() ? "an empty one" : Kind(item)));
      }
      texts.push_back(item.get<std::string>());
    }
    return texts;
  }

 private:
  // Not a copy: ParseConfig and ParseProfile keep the JSON alive for as long as they use the
  // reader.
  const json& object_;
  std::string where_;
};

// An address to listen on: HOST:PORT, HOST an IPv4 literal, an IPv6 literal in brackets
// or localhost. The service never resolves a name to listen on, so that no name can
// claim to be a loopback address and be another.
void ParseListen(const std::string& listen, ServiceConfig& c) {
  // Built before any check because several of the branches below refuse with the same words.
  const std::string form =
      "\"listen\" is HOST:PORT, HOST an IPv4 address, an IPv6 address in brackets or "
      "localhost, not \"" +
      listen + "\"";
  std::string host, port;
  // For "[::1]:8765" the closing bracket is at 4 and the colon at 5, so the host is "::1" and the
  // port "8765". The host is kept without its brackets, the form in which inet_pton and IsLoopback
  // take it.
  if (!listen.empty() && listen.front() == '[') {
    const std::size_t close = listen.find(']');
    if (close == std::string::npos || close + 1 >= listen.size() || listen[close + 1] != ':') {
      throw ConfigError(form);
    }
    host = listen.substr(1, close - 1);
    port = listen.substr(close + 2);
    in6_addr v6{};
    // inet_pton reads up to the first NUL, while a JSON string can hold one inside; without the
    // search, text after the NUL would go unnoticed in the stored host.
    if (host.find('\0') != std::string::npos || inet_pton(AF_INET6, host.c_str(), &v6) != 1) {
      throw ConfigError("\"listen\": \"" + host + "\" is not an IPv6 address");
    }
  } else {
    const std::size_t colon = listen.find(':');
    if (colon == std::string::npos) throw ConfigError(form);
    // A second colon outside brackets is most likely a bare IPv6 address, where the split between
    // host and port would be ambiguous.
    if (listen.find(':', colon + 1) != std::string::npos) {
      throw ConfigError(form + " (an IPv6 address is written in brackets: [::1]:8765)");
    }
    host = listen.substr(0, colon);
    port = listen.substr(colon + 1);
    in_addr v4{};
    // Written in any case, the name is stored as "localhost" in lower case, the one form later
    // code has to know.
    if (Lowered(host) == "localhost") {
      host = "localhost";
    } else if (host.find('\0') != std::string::npos || inet_pton(AF_INET, host.c_str(), &v4) != 1) {
      throw ConfigError("\"listen\": \"" + host +
                        "\" is neither an IPv4 address nor localhost (the service listens on "
                        "an address, never on a name it would have to look up)");
    }
  }
  // Digits only: "88x" is no port 88.
  long number = port.empty() ? -1 : 0;
  for (char d : port) {
    // The test on number stops a long run of digits before it can overflow: it is checked before
    // each further digit, so the value never grows past six digits. "65536" gets through the loop
    // and is refused by the range check after it.
    if (d < '0' || d > '9' || number > 65535) {
      number = -1;
      break;
    }
    number = number * 10 + (d - '0');
  }
  if (number < 0 || number > 65535) {
    throw ConfigError("\"listen\": the port \"" + port + "\" is not a number from 0 to 65535");
  }
  // Both fields are set only once everything has passed, so a refused address leaves the defaults
  // in c untouched.
  c.listen_host = host;
  c.listen_port = static_cast<int>(number);
}

// "token" or "token_file" (its first line), "read_token" or "read_token_file": "" when
// neither is given. A token is 16 characters or more, visible ASCII only: a space or a
// line end would be lost on the way in a header, and a short one guessed.
std::string Token(const Members& m, const std::string& name, const std::string& base_dir) {
  // The same function serves both tokens, so their rules cannot drift apart; for "read_token" the
  // file member is "read_token_file".
  const std::string file_name = name + "_file";
  if (m.Has(name.c_str()) && m.Has(file_name.c_str())) {
    m.Refuse("give " + Quoted(name) + " or " + Quoted(file_name) + ", not both");
  }
  // `from` records where the token came from, for the refusals below. They give only a length or a
  // position, so the token itself does not end up in an error message.
  std::string token, from;
  if (m.Has(name.c_str())) {
    token = m.Text(name.c_str(), "");
    from = Quoted(name);
  } else if (m.Has(file_name.c_str())) {
    const std::string path = Joined(base_dir, m.Text(file_name.c_str(), ""));
    const std::string text = ReadSmallFile(path, Quoted(file_name));
    // Without a line end find gives npos and substr takes the whole text, so a file of one
    // unfinished line works. Later lines are ignored.
    token = text.substr(0, text.find('\n'));
    // A file saved with CRLF line ends would otherwise leave a carriage return on the token, which
    // the check for visible ASCII would refuse.
    if (!token.empty() && token.back() == '\r') token.pop_back();
    from = "the first line of " + path + " (" + Quoted(file_name) + ")";
    if (token.empty()) m.Refuse(from + " is empty");
  } else {
    return "";
  }
  if (token.size() < kMinTokenLength) {
    m.Refuse(from + " holds " + std::to_string(token.size()) + " characters: a token is " +
             std::to_string(kMinTokenLength) + " or more");
  }
  for (std::size_t i = 0; i < token.size(); ++i) {
    // A byte above 0x7F is caught whichever way char is signed: as a negative value it is below
    // 0x21, as a positive one it is above 0x7E.
    if (token[i] < 0x21 || token[i] > 0x7E) {
      m.Refuse(from + " holds a space, a control character or a character beyond ASCII (at " +
               std::to_string(i + 1) + "): a token is visible ASCII only");
    }
  }
  return token;
}

// An origin as a browser sends it in Origin: scheme, host and port, nothing after them.
std::string Origin(const Members& m, const std::string& text) {
  // Lowered because scheme and host do not depend on case and browsers send them in lower case.
  const std::string origin = Lowered(text);
  std::string rest;
  for (const char* scheme : {"http://", "https://"}) {
    if (origin.rfind(scheme, 0) == 0) rest = origin.substr(std::strlen(scheme));
  }
  if (rest.empty() || rest.find_first_of("/?#@ \t") != std::string::npos) {
    m.Refuse("\"allowed_origins\": \"" + text +
             "\" is not an origin: http:// or https://, a host and a port, as a browser sends "
             "it (no path, no / at the end)");
  }
  return origin;
}

std::string ServerName(const Members& m, const std::string& text) {
  // The colon is not among the characters allowed, so a name with a port, such as
  // "till.example:8765", is refused: give the host alone. An empty name has already been refused
  // by Texts.
  if (text.size() > 253 ||
      text.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                             "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") != std::string::npos) {
    m.Refuse("\"server_names\": \"" + text +
             "\" is not a host name (letters, digits, dots and hyphens)");
  }
  return Lowered(text);
}

// A PEM file of the TLS certificate or key, read at start so that a missing or
// unreadable file is refused here, naming it, rather than found by the first client.
std::string TlsFile(const Members& m, const char* name, const std::string& base_dir) {
  // The path is returned rather than the text, so a relative one is resolved against the
  // configuration's folder here, once.
  const std::string path = Joined(base_dir, m.Text(name, ""));
  const std::string text = ReadSmallFile(path, Quoted(name));
  // This looks for a PEM marker and goes no further: it catches a wrong file or a binary one, and
  // does not parse what the block holds.
  if (text.find("-----BEGIN ") == std::string::npos) {
    m.Refuse(Quoted(name) + ": " + path + " holds no PEM block (-----BEGIN ...)");
  }
  return path;
}

// Off loopback every request carries the token, and goes over TLS unless plain HTTP is
// asked for by name.
void CheckExposure(const Members& m, ServiceConfig& c) {
  if (IsLoopback(c.listen_host)) return;
  // Only an IPv6 literal can hold a colon here, since ParseListen has split off the port; the
  // brackets are put back for the messages.
  const bool v6 = c.listen_host.find(':') != std::string::npos;
  const std::string shown = v6 ? "[" + c.listen_host + "]" : c.listen_host;
  if (c.token.empty()) {
    m.Refuse("listening on " + shown + " (not a loopback address) needs a \"token\" of " +
             std::to_string(kMinTokenLength) + " characters or more");
  }
  // With TLS on there is nothing left to ask for or to warn about.
  if (c.Tls()) return;
  if (!c.plain_http) {
    m.Refuse("listening on " + shown +
             " (not a loopback address) needs \"tls_certificate\" and \"tls_key\", or "
             "\"plain_http\": true to serve plain HTTP all the same (the token then travels "
             "in the clear)");
  }
  c.warnings.push_back("serving plain HTTP on " + shown + ": the token travels in the clear");
}

// A printer's port: a character device, or a path that is not there yet (a USB adapter
// plugged in later; the printer is not ready until it appears).
struct PortFound {
  // Tells whether `device` means anything: for a port that is not there it is 0, which must not be
  // compared with another port's.
  bool exists = false;
  std::string real_path;  // where the path leads (LeadsTo)
  dev_t device = 0;
};

// Where a port's path leads: every symbolic link on it followed, also one whose target
// is not there yet (a link made before its adapter is plugged in), "." and ".." taken
// out; the path as given where it cannot be worked out.
std::string LeadsTo(const std::string& port) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path path = fs::absolute(port, error);
  // Each round follows what exists and then one link whose target is missing. If /dev/till links
  // to ttyUSB0 before the adapter is there, the first round ends at /dev/ttyUSB0 and the second
  // stops, as nothing is there to follow. The limit of 40 ends a chain of links that leads back to
  // itself.
  for (int links = 0; !error && links < 40; ++links) {
    path = fs::weakly_canonical(path, error);  // what is there, links followed
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it and report only that the target
    // is missing.
    if (error || ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    // A link whose target is not there: on to its target.
    const fs::path target = fs::read_symlink(path, error);
    // A relative target counts from the folder that holds the link, not from the working folder.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return error ? port : path.string();
}

PortFound CheckPort(const Members& m, const std::string& port) {
  struct stat st {};
  if (::stat(port.c_str(), &st) != 0) {
    // Only "no such file" is taken as a device to come, and that includes a link whose target is
    // missing. Other errors, such as a folder that may not be searched, are refused.
    if (errno == ENOENT) return {false, LeadsTo(port), 0};
    m.Refuse("cannot look at its \"port\" " + port + ": " + std::strerror(errno));
  }
  if (!S_ISCHR(st.st_mode)) {
    const char* kind = S_ISDIR(st.st_mode)   ? "a folder"
                       : S_ISREG(st.st_mode) ? "a regular file"
                                             : "not a device";
    m.Refuse("its \"port\" " + port + " is " + kind + ", not a character device (a serial line)");
  }
  // st_rdev is the number of the device the node stands for, equal for two nodes of one device;
  // st_dev would name the file system that holds the node.
  return {true, LeadsTo(port), st.st_rdev};
}

// Works in whole hundredths so that no rate passes through floating point: "16" gives 1600, "8.5"
// gives 850 and "0.00" gives 0. A JSON number is refused, even 16.
int Rate(const Members& m, const json& value) {
  const std::string refusal =
      " is not a rate: a decimal string from \"0.00\" to \"100.00\", 2 decimals at most";
  if (!value.is_string()) m.Refuse("\"rates\": " + Kind(value) + refusal);
  const std::string text = value.get<std::string>();
  int hundredths = 0;
  int whole_digits = 0;
  // -1 means no decimal point seen yet; from 0 up it counts the digits after the point.
  int decimals = -1;
  for (char c : text) {
    if (c == '.' && decimals < 0 && whole_digits > 0) {
      decimals = 0;
    } else if (c >= '0' && c <= '9' && decimals < 2 && whole_digits < 4) {
      hundredths = hundredths * 10 + (c - '0');
      if (decimals >= 0) {
        ++decimals;
      } else {
        ++whole_digits;
      }
    } else {
      m.Refuse("\"rates\": \"" + text + "\"" + refusal);
    }
  }
  // Scales to two decimals: "8.5" arrives as 85 with one decimal and is multiplied once, "16"
  // arrives as 16 with none and is multiplied twice.
  for (int d = decimals < 0 ? 0 : decimals; d < 2; ++d) hundredths *= 10;
  // Catches what the loop lets through: an empty string, a point with nothing after it as in "8.",
  // and a value over 100.00 such as "100.01", which is 10001.
  if (whole_digits == 0 || decimals == 0 || hundredths > 10000) {
    m.Refuse("\"rates\": \"" + text + "\"" + refusal);
  }
  return hundredths;
}

}  // namespace

// A name missing from the map and a field the model does not answer look the same to the caller;
// ParseProfile drops zeros for that reason.
int PrinterProfile::Field(const std::string& name) const {
  const auto it = status_fields.find(name);
  return it == status_fields.end() ? 0 : it->second;
}

// The pointer leads into `printers` and is good only until that vector changes. Ids are compared
// exactly, case included; nullptr means there is no such printer.
const PrinterConfig* ServiceConfig::Printer(const std::string& id) const {
  for (const PrinterConfig& p : printers)
    if (p.id == id) return &p;
  return nullptr;
}

bool IsLoopback(const std::string& host) {
  // Same reason as in ParseListen: inet_pton would stop at the NUL and judge only the part before
  // it.
  if (host.find('\0') != std::string::npos) return false;
  if (Lowered(host) == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  // Takes the address without brackets; "[::1]" is not a literal to inet_pton and would count as
  // not loopback.
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string NearestName(const std::string& name, const std::vector<std::string>& known) {
  std::string nearest;
  std::size_t best = SIZE_MAX;
  for (const std::string& k : known) {
    const std::size_t d = Distance(name, k);
    // Strictly less, so of two names equally near the one listed first is suggested.
    if (d < best) {
      best = d;
      nearest = k;
    }
  }
  // Near enough: one edit in three letters of the shorter name, one at least.
  const std::size_t shorter = std::min(name.size(), nearest.size());
  // For "tokn" the nearest is "token" at distance 1, and 4 / 3 allows 1, so it is offered. With no
  // known names `best` stays at its maximum and the result is empty.
  return best <= std::max<std::size_t>(1, shorter / 3) ? nearest : "";
}

PrinterProfile ParseProfile(const json& profile, const std::string& where) {
  // Starts from the struct's defaults, and each read below passes the current value as its own
  // fallback, so a member left out keeps its default.
  PrinterProfile p;
  const Members m(profile, where, kProfileMembers);
  if (m.Has("status_fields")) {
    const auto& fields = m.At("status_fields");
    if (!fields.is_object()) m.Refuse("\"status_fields\" is an object, not " + Kind(fields));
    // A given object replaces the default map as a whole and is not merged into it: {"date": 12}
    // leaves "time" and all the other counters unanswered.
    p.status_fields.clear();
    for (const auto& [name, number] : fields.items()) {
      const std::optional<int64_t> n = WholeNumber(number);
      if (!n || *n < 0 || *n > 15) {
        m.Refuse("status field \"" + name + "\" is 0 to 15, not " + Kind(number));
      }
      // 0 says the model does not answer the field, which is what Field returns for a missing
      // name, so it is not stored.
      if (*n > 0) p.status_fields[name] = static_cast<int>(*n);
    }
  }
  p.amount_decimals = static_cast<int>(m.Integer("amount_decimals", 0, 2, p.amount_decimals));
  p.quantity_decimals = static_cast<int>(m.Integer("quantity_decimals", 0, 3, p.quantity_decimals));
  p.percent_decimals = static_cast<int>(m.Integer("percent_decimals", 0, 8, p.percent_decimals));
  p.text_width =
      static_cast<std::size_t>(m.Integer("text_width", 1, 255, static_cast<int64_t>(p.text_width)));
  p.tax_number_width = static_cast<std::size_t>(
      m.Integer("tax_number_width", 1, 255, static_cast<int64_t>(p.tax_number_width)));
  p.sequence_echo = m.Boolean("sequence_echo", p.sequence_echo);
  p.max_amount = m.Integer("max_amount", 1, kLargestMaxAmount, p.max_amount);
  if (m.Has("rates")) {
    const json& rates = m.At("rates");
    if (!rates.is_array() || rates.empty()) {
      m.Refuse("\"rates\" is a list of the printer's tax rates, the exempt \"0.00\" included");
    }
    // The default rates go as soon as a list is given; the new ones keep the order they are
    // written in.
    p.rates.clear();
    for (const json& r : rates) p.rates.push_back(Rate(m, r));
  }
  return p;
}

ServiceConfig ParseConfig(const json& config, const std::string& base_dir) {
  ServiceConfig c;
  // The checks on names run in this constructor, so an unknown member is reported ahead of any bad
  // value.
  const Members m(config, "", kConfigMembers);
  ParseListen(m.Text("listen", "127.0.0.1:8765"), c);
  c.journal_path = Joined(base_dir, m.Text("journal", kDefaultJournalPath));
  c.token = Token(m, "token", base_dir);
  c.read_token = Token(m, "read_token", base_dir);
  // An empty token means it was not given, as Token refuses an empty one. With this check
  // CheckExposure need only look at c.token.
  if (!c.read_token.empty() && c.token.empty()) {
    m.Refuse("a \"read_token\" needs a \"token\": the one reads, the other prints and settles");
  }
  if (!c.read_token.empty() && c.read_token == c.token) {
    m.Refuse("\"read_token\" is the same as \"token\": the token that only reads must differ");
  }
  for (const std::string& origin : m.Texts("allowed_origins")) {
    c.allowed_origins.push_back(Origin(m, origin));
  }
  for (const std::string& name : m.Texts("server_names")) {
    c.server_names.push_back(ServerName(m, name));
  }
  // Two booleans that differ mean exactly one of the pair was given. Past this point either member
  // stands for both, which is why Tls can look at the certificate alone.
  if (m.Has("tls_certificate") != m.Has("tls_key")) {
    m.Refuse("\"tls_certificate\" and \"tls_key\" go together: give both, or neither");
  }
  if (m.Has("tls_certificate")) {
    c.tls_certificate = TlsFile(m, "tls_certificate", base_dir);
    c.tls_key = TlsFile(m, "tls_key", base_dir);
  }
  c.plain_http = m.Boolean("plain_http", c.plain_http);
  // Must come after the TLS files are read, since Tls answers from the certificate's path.
  if (c.plain_http && c.Tls()) {
    m.Refuse("\"plain_http\": true and TLS (\"tls_certificate\", \"tls_key\") exclude each other");
  }
  c.max_body_bytes = static_cast<std::size_t>(
      m.Integer("max_body_bytes", 1, kLargestBodyBytes, static_cast<int64_t>(c.max_body_bytes)));
  c.max_connections = static_cast<int>(m.Integer("max_connections", 1, 65536, c.max_connections));
  // Read after max_connections, because its default follows it: with max_connections at 50 and
  // this one left out, the fallback is 50 and not 128. An explicit value above max_connections is
  // refused below rather than lowered.
  c.max_connections_per_peer =
      static_cast<int>(m.Integer("max_connections_per_peer", 1, 65536,
                                 std::min(c.max_connections_per_peer, c.max_connections)));
  if (c.max_connections_per_peer > c.max_connections) {
    m.Refuse("\"max_connections_per_peer\" (" + std::to_string(c.max_connections_per_peer) +
             ") is more than \"max_connections\" (" + std::to_string(c.max_connections) + ")");
  }
  c.header_timeout_seconds =
      static_cast<int>(m.Integer("header_timeout_seconds", 1, 600, c.header_timeout_seconds));
  c.idle_timeout_seconds =
      static_cast<int>(m.Integer("idle_timeout_seconds", 1, 3600, c.idle_timeout_seconds));
  CheckExposure(m, c);

  // The common value for all printers, used below as the fallback of each printer's own: a
  // printer's value wins, then this one, then the struct's default.
  const int wait_for_printer = static_cast<int>(
      m.Integer("wait_for_printer_seconds", 0, 86400, PrinterConfig{}.wait_for_printer_seconds));
  // The order of the tests matters: At may be called only once Has has said yes.
  if (!m.Has("printers") || !m.At("printers").is_array() || m.At("printers").empty()) {
    m.Refuse("\"printers\" must list at least one printer");
  }
  // Runs parallel to c.printers: ports[i] is what was found for c.printers[i], so the two must
  // grow together at the end of the loop.
  std::vector<PortFound> ports;
  for (const json& entry : m.At("printers")) {
    // Worked out before Members exists, because even its refusal of an entry that is not an object
    // needs a name. An entry without a usable id is called by its place, such as printer #2.
    const bool named = entry.is_object() && entry.contains("id") && entry.at("id").is_string();
    const Members pm(entry,
                     named ? "printer " + Quoted(entry.at("id").get<std::string>())
                           : "printer #" + std::to_string(c.printers.size() + 1),
                     kPrinterMembers);
    PrinterConfig p;
    p.wait_for_printer_seconds =
        static_cast<int>(pm.Integer("wait_for_printer_seconds", 0, 86400, wait_for_printer));
    if (!pm.Has("id")) pm.Refuse("has no \"id\"");
    p.id = pm.Text("id", "");
    if (p.id.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") != std::string::npos) {
      pm.Refuse("\"id\" must be letters, digits, - and _");
    }
    // The printer being read is not in c.printers yet, so any match is an earlier one.
    if (c.Printer(p.id) != nullptr) pm.Refuse("is listed twice");
    if (!pm.Has("port")) pm.Refuse("has no \"port\"");
    p.port = pm.Text("port", "");
    const PortFound found = CheckPort(pm, p.port);
    // Compares with each printer already taken, so every pair is checked once. Device numbers
    // count only when both ports exist; the resolved paths also catch two ways to an adapter that
    // is not plugged in.
    for (std::size_t i = 0; i < c.printers.size(); ++i) {
      const PortFound& other = ports[i];
      // One device by two paths, or one path not there yet by two ways to it.
      const bool same_device = (found.exists && other.exists && found.device == other.device) ||
                               found.real_path == other.real_path;
      // Tested before same_device, which is true for the same path as well, so that a plain repeat
      // gets the simpler message.
      if (c.printers[i].port == p.port) {
        pm.Refuse("its \"port\" " + p.port + " is printer " + Quoted(c.printers[i].id) + "'s");
      }
      if (same_device) {
        pm.Refuse("its \"port\" " + p.port + " and printer " + Quoted(c.printers[i].id) + "'s, " +
                  c.printers[i].port + ", lead to the same device");
      }
    }
    const std::string cls = pm.Text("class", "KR40");
    if (cls == "KR40") {
      p.cls = ControlClass::KR40;
    } else if (cls == "VS90") {
      p.cls = ControlClass::VS90;
    } else {
      pm.Refuse("\"class\" is KR40 or VS90, not \"" + cls + "\"");
    }
    const std::string edition = pm.Text("edition", "newer");
    if (edition == "newer") {
      p.edition = Edition::Newer;
    } else if (edition == "older") {
      p.edition = Edition::Older;
    } else {
      pm.Refuse("\"edition\" is newer or older, not \"" + edition + "\"");
    }
    if (pm.Has("profile")) {
      const json& profile = pm.At("profile");
      const std::string where = "printer " + Quoted(p.id) + ": profile";
      if (profile.is_string()) {
        // A relative profile path counts from the configuration's folder. The path also goes into
        // `where`, so a refusal names both the printer and the file.
        const std::string path = Joined(base_dir, profile.get<std::string>());
        p.profile = ParseProfile(ReadJsonFile(path), where + " " + path);
      } else if (profile.is_object()) {
        p.profile = ParseProfile(profile, where);
      } else {
        pm.Refuse("\"profile\" is an object or the name of a JSON file, not " + Kind(profile));
      }
    }
    // Only a printer that has passed all its checks is added, together with its port, which keeps
    // the two lists in step.
    c.printers.push_back(std::move(p));
    ports.push_back(found);
  }
  return c;
}

ServiceConfig LoadConfig(const std::string& path, const std::string& listen) {
  // Outside the try below because ReadJsonFile already puts the path in its messages; inside, it
  // would appear twice.
  json config = ReadJsonFile(path);
  // Only an object can take the member. Anything else is left for Members to refuse; null in
  // particular would quietly turn into an object here.
  if (!listen.empty() && config.is_object()) config["listen"] = listen;
  const std::size_t slash = path.rfind('/');
  try {
    // The folder is what stands before the last slash: "/etc/fiscald/config.json" gives
    // "/etc/fiscald". A bare file name gives "", and relative paths then count from the working
    // folder.
    return ParseConfig(config, slash == std::string::npos ? std::string() : path.substr(0, slash));
  } catch (const ConfigError& e) {
    throw ConfigError(path + ": " + e.what());
  }
}

}  // namespace fiscal::service
