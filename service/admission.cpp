#include "service/admission.h"

#include <cctype>

namespace fiscal::service {

namespace {

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool IsMediaJson(const std::string& content_type) {
  const std::string type = content_type.substr(0, content_type.find(';'));
  std::string lowered;
  for (char c : type)
    if (c != ' ' && c != '\t') lowered.push_back(static_cast<char>(std::tolower(c)));
  return lowered == "application/json";
}

// The host part of a Host header ("127.0.0.1:8765", "[::1]:80", "localhost").
std::string HostOf(const std::string& host_header) {
  if (!host_header.empty() && host_header.front() == '[') {
    const std::size_t end = host_header.find(']');
    return end == std::string::npos ? host_header : host_header.substr(1, end - 1);
  }
  return host_header.substr(0, host_header.find(':'));
}

Admitted Refused(int status, ProblemType type, const std::string& detail, HeaderList headers) {
  return Admitted{Problem{status, type, detail, "", nullptr}, false, std::move(headers)};
}

}  // namespace

std::optional<std::string> RequestHead::Header(const std::string& name) const {
  for (const auto& [n, value] : headers)
    if (SameName(n, name)) return value;
  return std::nullopt;
}

bool IsGoodKey(const std::string& key) {
  if (key.empty() || key.size() > 255) return false;
  for (char c : key)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

bool SameToken(const std::string& presented, const std::string& expected) {
  // Runs over the whole of the expected token whatever the presented one holds.
  unsigned char diff = presented.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char p = i < presented.size() ? presented[i] : '\0';
    diff = static_cast<unsigned char>(
        diff | (static_cast<unsigned char>(p) ^ static_cast<unsigned char>(expected[i])));
  }
  return diff == 0 && !expected.empty();
}

Admission::Admission(const ServiceConfig& config,
                     std::function<bool(const std::string& path)> open_path)
    : config_(config), open_path_(std::move(open_path)) {}

bool Admission::OriginAllowed(const std::string& origin) const {
  for (const std::string& o : config_.allowed_origins)
    if (o == origin) return true;
  return false;
}

HeaderList Admission::Cors(const RequestHead& request) const {
  const std::optional<std::string> origin = request.Header("Origin");
  if (!origin) return {};
  return {{"Access-Control-Allow-Origin", *origin},
          {"Vary", "Origin"},
          {"Access-Control-Expose-Headers", "Idempotency-Replayed, Retry-After"}};
}

Admitted Admission::Admit(const RequestHead& request) const {
  std::size_t header_bytes = 0;
  for (const auto& [name, value] : request.headers) header_bytes += name.size() + value.size() + 4;
  if (header_bytes > config_.max_header_bytes) {
    return Refused(
        431, ProblemType::kHeadersTooLarge,
        "the headers may hold " + std::to_string(config_.max_header_bytes) + " bytes in all", {});
  }
  const std::optional<std::string> host = request.Header("Host");
  if (IsLoopback(config_.listen_host)) {
    // A page of another site that rebinds its name to this address reaches the
    // service under its own name: only loopback names are served here.
    if (!IsLoopback(HostOf(host.value_or("")))) {
      return Refused(403, ProblemType::kHostNotAllowed,
                     "this service answers to loopback names only", {});
    }
  }
  // The operator's page calls from the service's own origin: scheme http and the
  // request's own Host.
  const std::optional<std::string> origin = request.Header("Origin");
  if (origin && !OriginAllowed(*origin) && !(host && *origin == "http://" + *host)) {
    return Refused(403, ProblemType::kOriginNotAllowed,
                   "requests from this origin are not taken (allowed_origins)", {});
  }
  HeaderList cors = Cors(request);
  if (request.method == "OPTIONS") {
    cors.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS");
    cors.emplace_back("Access-Control-Allow-Headers",
                      "Content-Type, Idempotency-Key, Authorization");
    cors.emplace_back("Access-Control-Max-Age", "600");
    return Admitted{std::nullopt, true, std::move(cors)};
  }
  const bool open = request.method == "GET" && open_path_ && open_path_(request.path);
  if (!config_.token.empty() && !open) {
    const std::string auth = request.Header("Authorization").value_or("");
    const std::string prefix = "Bearer ";
    const bool ok = auth.size() > prefix.size() && auth.compare(0, prefix.size(), prefix) == 0 &&
                    SameToken(auth.substr(prefix.size()), config_.token);
    if (!ok) {
      cors.emplace_back("WWW-Authenticate", "Bearer");
      return Refused(401, ProblemType::kUnauthorized, "send Authorization: Bearer <token>",
                     std::move(cors));
    }
  }
  if (request.method == "POST" || request.method == "PUT") {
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
  return Admitted{std::nullopt, false, std::move(cors)};
}

}  // namespace fiscal::service
