/*
 * Sends a JSON body to a service through WinHTTP and gives back the status, headers and body of
 * the answer. PostJson goes through a fixed chain in which each step needs the handle from the one
 * before: session, connection, request, then sending, receiving and reading. A step that fails
 * writes `error` and returns nullopt, while an HTTP error status is still a reply for the caller
 * to judge. The handles are locals, so every return closes those opened so far, the request first
 * and the session last.
 */
#include <windows.h>
// after windows.h
#include <winhttp.h>

#include <cctype>

#include "cli/http_post.h"
#include "trace/win32_text.h"

namespace fiscal::cli {

namespace {

using trace::Utf8FromWide;
using trace::WideFromUtf8;

// Call it straight after the function that failed: another API call on this thread may replace the
// error code.
std::string Failed(const char* what) {
  return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

// A WinHTTP handle closed with its scope.
struct Handle {
  HINTERNET h;
  explicit Handle(HINTERNET handle) : h(handle) {}
  ~Handle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
  // A copy would close the same WinHTTP handle a second time.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// The answer's headers ("Name: value" lines after the status line), names in lower case.
std::map<std::string, std::string> Headers(HINTERNET request) {
  std::map<std::string, std::string> headers;
  DWORD size = 0;
  // Asked with no buffer, the call is meant to fail with ERROR_INSUFFICIENT_BUFFER and leave the
  // needed size in `size`. Any other outcome means there are no headers to read.
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return headers;
  // The size is in bytes and a wchar_t takes two on Windows, so 400 bytes make 200 characters.
  std::wstring raw(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return headers;
  }
  // The second call sets the length without the terminating null, which the first size had room
  // for.
  raw.resize(size / sizeof(wchar_t));
  const std::string text = Utf8FromWide(raw);
  std::size_t at = text.find("\r\n");  // past the status line
  while (at != std::string::npos) {
    const std::size_t start = at + 2;
    // Moved on before the line is looked at, so that the `continue` for a line without a colon,
    // such as the empty one at the end, cannot loop for ever.
    at = text.find("\r\n", start);
    const std::string line =
        text.substr(start, at == std::string::npos ? std::string::npos : at - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t value = line.find_first_not_of(' ', colon + 1);
    // "Retry-After: 5" is stored as "retry-after" with "5". emplace keeps the first value when a
    // name is repeated, and a header with nothing after its colon gets "".
    headers.emplace(name, value == std::string::npos ? "" : line.substr(value));
  }
  return headers;
}

}  // namespace

std::optional<HttpReply> PostJson(const std::string& service, const std::string& path,
                                  const std::vector<std::pair<std::string, std::string>>& headers,
                                  const std::string& body, std::string& error) {
  const std::wstring url = WideFromUtf8(service);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256];
  // With a buffer given, the host is copied out null-terminated, as WinHttpConnect needs it. Only
  // scheme, host and port are used from `service`; the path of the request comes from `path`
  // alone.
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
    error = "not an address: " + service;
    return std::nullopt;
  }
  const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  Handle session(WinHttpOpen(L"fiscal", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.h == nullptr) {
    error = Failed("WinHttpOpen");
    return std::nullopt;
  }
  // In milliseconds: 5 s to resolve the name, 5 s to connect, 30 s to send and 300 s to wait for
  // the answer.
  WinHttpSetTimeouts(session.h, 5000, 5000, 30000, 300000);
  Handle connection(WinHttpConnect(session.h, host, parts.nPort, 0));
  if (connection.h == nullptr) {
    error = Failed("WinHttpConnect");
    return std::nullopt;
  }
  Handle request(WinHttpOpenRequest(connection.h, L"POST", WideFromUtf8(path).c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    https ? WINHTTP_FLAG_SECURE : 0));
  if (request.h == nullptr) {
    error = Failed("WinHttpOpenRequest");
    return std::nullopt;
  }
  // Every header line ends in CRLF, the last one too. The content type is set here, so callers
  // pass only their further headers.
  std::wstring sent = L"Content-Type: application/json\r\n";
  for (const auto& [name, value] : headers)
    sent += WideFromUtf8(name) + L": " + WideFromUtf8(value) + L"\r\n";
  // The length -1 lets WinHTTP measure the null-terminated headers. The whole body goes with this
  // call, so its length and the total length are the same.
  if (!WinHttpSendRequest(request.h, sent.c_str(), static_cast<DWORD>(-1),
                          const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                          static_cast<DWORD>(body.size()), 0) ||
      !WinHttpReceiveResponse(request.h, nullptr)) {
    error = GetLastError() == ERROR_WINHTTP_TIMEOUT          ? "timed out"
            : GetLastError() == ERROR_WINHTTP_CANNOT_CONNECT ? "cannot connect"
                                                             : Failed("the request");
    return std::nullopt;
  }
  HttpReply reply;
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  reply.status = static_cast<int>(status);
  reply.headers = Headers(request.h);
  // Reads until no more data is announced. A failure midway drops what was read, so a reply never
  // holds a body cut short by a read error.
  for (;;) {
    DWORD waiting = 0;
    if (!WinHttpQueryDataAvailable(request.h, &waiting)) {
      error = Failed("reading the answer");
      return std::nullopt;
    }
    if (waiting == 0) break;
    std::string block(waiting, '\0');
    DWORD read = 0;
    if (!WinHttpReadData(request.h, block.data(), waiting, &read)) {
      error = Failed("reading the answer");
      return std::nullopt;
    }
    // Fewer bytes than announced may arrive, so only `read` of them are appended and not the zeros
    // that fill the rest of the block.
    reply.body.append(block, 0, read);
  }
  return reply;
}

}  // namespace fiscal::cli
