/*
 * Turns a parsed request into an Admitted: a refusal, a preflight to answer at once, or leave to
 * go on to its route. Admit runs its checks in sequence and returns at the first that fails; the
 * small helpers normalise header text so that host names, schemes and media types compare without
 * regard to case. Host is settled before Origin, because the service's own origin is built from
 * the Host header, and the CORS headers are gathered only once both have passed, so later refusals
 * carry them too. Nothing is changed by a check, so the outcome depends on the request, the
 * configuration and open_path_.
 */
#include "service/admission.h"

#include <cctype>

#include "platform/net.h"

namespace fiscal::service {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// which a byte beyond ASCII can be.
std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsMediaJson(const std::string& content_type) {
  // Parameters are cut off first, so "Application/JSON; charset=utf-8" compares as
  // "application/json"; without a ';' find gives npos and substr keeps the whole text.
  const std::string type = content_type.substr(0, content_type.find(';'));
  std::string lowered;
  for (char c : type)
    if (c != ' ' && c != '\t') lowered.push_back(static_cast<char>(std::tolower(c)));
  return lowered == "application/json";
}

// The host part of a Host header ("127.0.0.1:8765", "[::1]:80", "localhost"), lower case.
std::string HostOf(const std::string& host_header) {
  // A bracketed IPv6 address holds colons of its own, so it ends at ']' and not at the first ':'.
  // In "[::1]:80" the bracket is at index 4, and substr(1, 3) gives "::1".
  if (!host_header.empty() && host_header.front() == '[') {
    const std::size_t end = host_header.find(']');
    return Lowered(end == std::string::npos ? host_header : host_header.substr(1, end - 1));
  }
  return Lowered(host_header.substr(0, host_header.find(':')));
}

bool IsAddress(const std::string& host) {
  // Sixteen bytes hold the larger of the two results, an IPv6 address; only the success of the
  // parse is used.
  unsigned char bytes[16];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
         inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

bool IsWildcard(const std::string& host) {
  return host == "0.0.0.0" || host == "::";
}

// The token of an Authorization header of the Bearer scheme, whose name takes any case.
std::optional<std::string> BearerToken(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  const std::string& h = *header;
  const std::size_t space = h.find(' ');
  if (space == std::string::npos || Lowered(h.substr(0, space)) != "bearer") return std::nullopt;
  // Several spaces after the scheme are skipped, so "Bearer   abc" gives "abc"; a header with
  // nothing but spaces there gives no token.
  const std::size_t start = h.find_first_not_of(' ', space);
  if (start == std::string::npos) return std::nullopt;
  return h.substr(start);
}

Admitted Refused(int status, ProblemType type, const std::string& detail, HeaderList headers) {
  return Admitted{Problem{status, type, detail, "", nullptr}, false, std::move(headers)};
}

}  // namespace

bool IsGoodKey(const std::string& key) {
  if (key.empty() || key.size() > 255) return false;
  // Bytes beyond ASCII fail whether char is signed (negative, so below 0x21) or unsigned (above
  // 0x7E). Space and DEL fail as well.
  for (char c : key)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

bool SameToken(const std::string& presented, const std::string& expected) {
  // Runs over the whole of the expected token whatever the presented one holds.
  unsigned char diff = presented.size() == expected.size() ? 0 : 1;
  // Differences are gathered with OR, so a later match cannot clear an earlier mismatch. For
  // "abcd" against "abc" every compared byte agrees, and only the 1 set for the unequal lengths
  // refuses it.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char p = i < presented.size() ? presented[i] : '\0';
    diff = static_cast<unsigned char>(
        diff | (static_cast<unsigned char>(p) ^ static_cast<unsigned char>(expected[i])));
  }
  // An empty expected token matches nothing, not even an empty presented one.
  return diff == 0 && !expected.empty();
}

// The configuration is kept by reference and must outlive this object. An empty open_path is
// accepted and means that no path is open.
Admission::Admission(const ServiceConfig& config,
                     std::function<bool(const std::string& path)> open_path)
    : config_(config), open_path_(std::move(open_path)) {}

// Expects the host as HostOf returns it, lower case and without port; the configured names are
// lowered here to match.
bool Admission::HostAllowed(const std::string& host) const {
  if (IsLoopback(host)) return true;  // an address of 127.0.0.0/8 or ::1, or localhost
  if (host == Lowered(config_.listen_host)) return true;
  // When listening on every address, any literal address is accepted, but a name still has to be
  // listed in server_names.
  if (IsWildcard(config_.listen_host) && IsAddress(host)) return true;
  for (const std::string& name : config_.server_names)
    if (host == Lowered(name)) return true;
  return false;
}

bool Admission::OriginAllowed(const std::string& origin, const std::string& host) const {
  for (const std::string& o : config_.allowed_origins)
    if (o == origin) return true;
  // The operator's page calls from the service's own origin: its scheme and the request's
  // own Host (one the service answers to).
  const char* scheme = config_.tls_certificate.empty() ? "http://" : "https://";
  return origin == scheme + host;
}

HeaderList Admission::Cors(const HttpRequest& request) const {
  // Only to a page the service takes requests from: a refused page learns nothing.
  const std::optional<std::string> origin = request.Header("Origin");
  const std::string host_header = request.Header("Host").value_or("");
  if (!origin || !HostAllowed(HostOf(host_header)) || !OriginAllowed(*origin, host_header))
    return {};
  // Vary tells caches that the answer depends on Origin, so that one origin's copy is not served
  // to another.
  return {{"Access-Control-Allow-Origin", *origin},
          {"Vary", "Origin"},
          {"Access-Control-Expose-Headers", "Idempotency-Replayed, Retry-After"}};
}

Admitted Admission::Admit(const HttpRequest& request) const {
  int hosts = 0;
  for (const auto& [name, value] : request.headers) hosts += Lowered(name) == "host" ? 1 : 0;
  // Exactly one Host is required before the header is dereferenced below, and it leaves no doubt
  // which name the later checks judge.
  if (hosts != 1) {
    return Refused(
        400, ProblemType::kBadRequest,
        hosts == 0 ? "the request names no Host" : "the request names more than one Host", {});
  }
  const std::string host_header = *request.Header("Host");
  if (!HostAllowed(HostOf(host_header))) {
    return Refused(403, ProblemType::kHostNotAllowed,
                   "this service does not answer to that name (server_names lists further "
                   "ones)",
                   {});
  }
  const std::optional<std::string> origin = request.Header("Origin");
  // A request without an Origin passes.
  if (origin && !OriginAllowed(*origin, host_header)) {
    return Refused(403, ProblemType::kOriginNotAllowed,
                   "requests from this origin are not taken (allowed_origins)", {});
  }
  HeaderList cors = Cors(request);
  // Answered before the token check, since browsers send a pre-flight without the Authorization
  // header.
  if (request.method == "OPTIONS") {
    cors.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS");
    cors.emplace_back("Access-Control-Allow-Headers",
                      "Content-Type, Idempotency-Key, Authorization");
    // In seconds: a browser may reuse the answer for up to ten minutes.
    cors.emplace_back("Access-Control-Max-Age", "600");
    return Admitted{std::nullopt, true, std::move(cors)};
  }
  const bool reads = request.method == "GET" || request.method == "HEAD";
  // open_path_ is tested first because calling an empty std::function throws.
  const bool open = reads && open_path_ && open_path_(request.path);
  const bool feed = reads && request.path == kEventsPath;
  const bool acknowledges = request.method == "POST" && request.path == kEventsAcknowledgedPath;
  // With no main token configured the whole block is skipped, the limits of read_token and
  // ack_token included.
  if (!config_.token.empty() && !open) {
    const std::optional<std::string> token = BearerToken(request.Header("Authorization"));
    // The three flags are not exclusive: a value configured for two roles meets the limits of
    // both.
    const bool prints = token && SameToken(*token, config_.token);
    const bool reads_only =
        token && !config_.read_token.empty() && SameToken(*token, config_.read_token);
    const bool collects =
        token && !config_.ack_token.empty() && SameToken(*token, config_.ack_token);
    if (!prints && !reads_only && !collects) {
      cors.emplace_back("WWW-Authenticate", "Bearer");
      return Refused(401, ProblemType::kUnauthorized, "send Authorization: Bearer <token>",
                     std::move(cors));
    }
    // Even the main token is refused here, so acknowledging stays with the holder of the
    // ack_token.
    if (acknowledges && !collects) {
      return Refused(403, ProblemType::kForbidden,
                     config_.ack_token.empty()
                         ? "acknowledging events takes the ack_token, and none is configured"
                         : "acknowledging events takes the ack_token",
                     std::move(cors));
    }
    if (collects && !feed && !acknowledges) {
      return Refused(403, ProblemType::kForbidden,
                     "this token reads and acknowledges the feed of events only", std::move(cors));
    }
    if (reads_only && !reads) {
      return Refused(403, ProblemType::kForbidden,
                     "this token reads only: printing and settling take the other",
                     std::move(cors));
    }
  }
  if (acknowledges) {
    // An acknowledgement carries its number: sent again, it changes nothing, and needs
    // no key.
    if (!IsMediaJson(request.Header("Content-Type").value_or(""))) {
      return Refused(415, ProblemType::kUnsupportedMediaType,
                     "an acknowledgement is Content-Type: application/json", std::move(cors));
    }
  } else if (request.method == "POST" || request.method == "PUT") {
    // A missing Content-Type becomes empty text and is refused like a wrong one.
    if (!IsMediaJson(request.Header("Content-Type").value_or(""))) {
      return Refused(415, ProblemType::kUnsupportedMediaType,
                     "requests that print are Content-Type: application/json", std::move(cors));
    }
    const std::optional<std::string> key = request.Header("Idempotency-Key");
    if (!key || !IsGoodKey(*key)) {
      return Refused(400, ProblemType::kMissingKey,
                     "every request that prints carries an Idempotency-Key header of 1 to 255 "
                     "visible ASCII characters",
                     std::move(cors));
    }
  }
  // The CORS headers go along with the admitted request, for whatever its route answers.
  return Admitted{std::nullopt, false, std::move(cors)};
}

}  // namespace fiscal::service
