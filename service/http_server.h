#pragma once
// The service's HTTP engine: an event-driven server that reads each request whole, bounded
// before anything of it is parsed or let in, and hands it to the service, whose answer may
// come later from any thread; meanwhile the connection is suspended and holds no thread.
//
//   memory   a connection's pool (request line, headers and the engine's buffers) is
//            twice max_header_bytes and some room beside them; a header block beyond
//            max_header_bytes is refused 431 in the service's own words, one beyond the
//            pool by the engine's; a body beyond max_body_bytes (its Content-Length, or a
//            chunked body as it comes) is refused 413, and a sender that goes on past it
//            is cut off
//   peers    at most max_connections in all (those past it wait in the listen queue
//            until one closes), max_connections_per_peer from one address (those past it
//            are closed at accept)
//   time     a request's headers must be whole within header_timeout of its request line;
//            a keep-alive connection idle past idle_timeout is closed
//   framing  two Content-Length headers, or Content-Length beside Transfer-Encoding, are
//            refused 400, and the connection is closed after the answer
//
// Header values reach the service byte for byte as sent (nothing is percent-decoded but
// the path and the query, which URLs encode). Answers go out header and body in one
// write.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fiscal::service {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // as asked: "GET", "HEAD", "POST", ...
  std::string path;    // percent-decoded
  HeaderList query;    // the query's parameters, decoded, in order
  HeaderList headers;  // as sent, byte for byte, in order
  std::string body;
  std::string peer;  // the client's address

  // The first header of that name (compared without case), if any.
  std::optional<std::string> Header(const std::string& name) const;
  // The query parameter `name`, "" when absent.
  std::string Query(const std::string& name) const;
};

struct HttpAnswer {
  int status = 200;
  std::string content_type;  // "" for none
  HeaderList headers;
  std::string body;
};

struct HttpOptions {
  std::string host = "127.0.0.1";  // an IPv4 or IPv6 literal, or localhost
  int port = 0;                    // 0: any free one
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_body_bytes = 64 * 1024;
  std::size_t max_connections = 1024;
  std::size_t max_connections_per_peer = 128;
  int header_timeout_seconds = 10;
  int idle_timeout_seconds = 60;
  // PEM texts; both empty: plain HTTP.
  std::string tls_certificate;
  std::string tls_key;
};

class HttpServer {
 public:
  // Runs once a request's headers are whole, before any of its body is read (its `body`
  // empty): an answer refuses the request there.
  using Gate = std::function<std::optional<HttpAnswer>(const HttpRequest& head)>;
  // The answer to a request, given once, now or later, from any thread.
  using Reply = std::function<void(HttpAnswer answer)>;
  // The whole request, on one of the engine's threads.
  using Handler = std::function<void(HttpRequest request, Reply reply)>;
  // The engine's own refusals (431, 413, 400 for its framing) in the service's words:
  // `head` is the request as far as it was read.
  using Refusal =
      std::function<HttpAnswer(const HttpRequest& head, int status, const std::string& detail)>;
  // Every answer, as it is sent.
  using Watch = std::function<void(const HttpRequest& request, const HttpAnswer& answer)>;

  HttpServer(HttpOptions options, Gate gate, Handler handler, Refusal refusal);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Set before Start.
  void SetWatch(Watch watch);
  // Listens and serves from now on; the port it listens on. Throws std::runtime_error
  // when it cannot.
  int Start();
  // Takes no more connections, waits for every answer on its way, then stops. Returns at
  // once when the server never started.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fiscal::service
