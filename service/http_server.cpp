#include "service/http_server.h"

#include <microhttpd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "platform/net.h"

namespace fiscal::service {

namespace {

using Clock = std::chrono::steady_clock;

// A connection's pool holds its request line and headers and the engine's read and write
// buffers: room for twice the header limit, so that a header block past the limit is
// refused in the service's words (431 headers-too-large), and only one far past it by the
// engine's own short answer.
constexpr std::size_t kPoolBeyondHeaders = 16 * 1024;
// A sender that goes on this far past the body's limit is cut off instead of answered.
constexpr std::size_t kDiscardedAtMost = 1024 * 1024;
// The engine's threads, each with its own event loop.
constexpr unsigned kThreads = 4;

bool SameName(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// A header's name: an HTTP token, nothing else (no space before its colon).
bool IsFieldName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    const bool alnum = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    if (!alnum && (u < 0x21 || u > 0x7E || std::strchr("!#$%&'*+-.^_`|~", c) == nullptr))
      return false;
  }
  return true;
}

// A header's value: no control byte but the tab.
bool IsFieldValue(const std::string& value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
  }
  return true;
}

std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address == nullptr) return "";
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

// The listening socket, made here rather than by the engine so that what it allows is
// this file's to say (platform/net.h: no other program binds the same address beside
// this one and is handed part of its connections). Throws, naming `shown` (HOST:PORT) and
// why, when it cannot (the address taken, not this machine's).
SocketHandle Listen(const sockaddr* address, socklen_t size, const std::string& shown) {
  std::string why;
  const SocketHandle fd = OpenListeningSocket(address, size, &why);
  if (fd == kNoSocket) throw std::runtime_error("cannot listen on " + shown + ": " + why);
  return fd;
}

// The port `fd` is bound to.
int BoundPort(SocketHandle fd) {
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) return 0;
  return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

}  // namespace

std::optional<std::string> HttpRequest::Header(const std::string& name) const {
  for (const auto& [n, value] : headers)
    if (SameName(n, name.c_str())) return value;
  return std::nullopt;
}

std::string HttpRequest::Query(const std::string& name) const {
  for (const auto& [n, value] : query)
    if (n == name) return value;
  return "";
}

struct HttpServer::Impl {
  HttpOptions options;
  Gate gate;
  Handler handler;
  Refusal refusal;
  Watch watch;
  MHD_Daemon* daemon = nullptr;
  SocketHandle listening = kNoSocket;  // the listening socket, the engine's once it started

  // One request from its headers to its answer. Shared with the Reply given out, which may
  // outlive the request (an answer that comes after the connection went).
  struct Exchange {
    HttpRequest request;
    bool handed = false;    // the handler has it
    bool overflow = false;  // its body outgrew the limit
    std::size_t discarded = 0;
    std::optional<HttpAnswer> early;  // refused before its body was read
    std::mutex mutex;                 // guards answer and suspended
    std::optional<HttpAnswer> answer;
    bool suspended = false;  // waits for its answer now
    // Was suspended: counted in `suspended` of the server until its answer is queued, or
    // until the engine lets the connection go (its client went while it waited). Touched
    // only on the connection's own thread of the engine.
    bool counted = false;
    MHD_Connection* connection = nullptr;
  };

  // A connection, for the time limit on its headers.
  struct Peer {
    std::optional<SocketHandle> socket;
    std::optional<Clock::time_point> request_since;  // a request line came, its headers not yet
  };
  std::mutex peers_mutex;  // guards peers, suspended and stopping
  std::condition_variable changed;
  std::unordered_map<MHD_Connection*, Peer> peers;
  std::size_t suspended = 0;  // connections suspended, or woken and not yet answered
  bool stopping = false;
  // Set at Stop: a connection accepted from then on is closed at once. (MHD_quiesce_daemon
  // would take the listening socket out of each worker's epoll set, and a worker awake at
  // that moment takes it out too, which the engine's own check answers with an abort.)
  std::atomic<bool> closing{false};
  std::thread reaper;

  // Answers `exchange` on its connection (on one of the engine's threads).
  MHD_Result Queue(MHD_Connection* connection, const HttpRequest& request, HttpAnswer answer) {
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    for (const auto& [name, value] : answer.headers)
      MHD_add_response_header(response, name.c_str(), value.c_str());
    if (!answer.content_type.empty())
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.content_type.c_str());
    if (watch) watch(request, answer);
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
  }

  // The request's headers are whole: what it is, and whether it goes on.
  MHD_Result Headers(MHD_Connection* connection, Exchange& ex, const char* url,
                     const char* method) {
    {
      std::lock_guard<std::mutex> lock(peers_mutex);
      const auto it = peers.find(connection);
      if (it != peers.end()) it->second.request_since.reset();
    }
    HttpRequest& r = ex.request;
    r.method = method;
    r.path = url;
    // Each header with its length: a value holding a NUL is kept whole, and refused below.
    MHD_get_connection_values_n(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, size_t key_size, const char* value,
           size_t value_size) {
          static_cast<HeaderList*>(cls)->emplace_back(
              std::string(key, key_size),
              value != nullptr ? std::string(value, value_size) : std::string());
          return MHD_YES;
        },
        &r.headers);
    MHD_get_connection_values(
        connection, MHD_GET_ARGUMENT_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) {
          static_cast<HeaderList*>(cls)->emplace_back(key, value != nullptr ? value : "");
          return MHD_YES;
        },
        &r.query);
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
      r.peer = AddressText(info->client_addr);
    }
    std::size_t header_bytes = 0;
    int lengths = 0;
    bool transfer_encoding = false;
    bool unreadable = false;
    std::optional<unsigned long long> length;
    for (const auto& [name, value] : r.headers) {
      header_bytes += name.size() + value.size() + 4;
      unreadable = unreadable || !IsFieldName(name) || !IsFieldValue(value);
      if (SameName(name, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
        ++lengths;
        char* end = nullptr;
        length = std::strtoull(value.c_str(), &end, 10);
      }
      if (SameName(name, MHD_HTTP_HEADER_TRANSFER_ENCODING)) transfer_encoding = true;
    }
    if (header_bytes > options.max_header_bytes) {
      ex.early = refusal(
          r, 431,
          "the headers may hold " + std::to_string(options.max_header_bytes) + " bytes in all");
    } else if (std::strlen(url) > options.max_header_bytes) {
      ex.early = refusal(
          r, 414, "the address may hold " + std::to_string(options.max_header_bytes) + " bytes");
    } else if (unreadable) {
      // A name with a space before its colon, or a value with a control byte: a reader
      // that takes the header otherwise frames the request otherwise.
      ex.early = refusal(r, 400, "a header's name or value holds bytes a header may not hold");
      ex.early->headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
    } else if (lengths > 1 || (lengths == 1 && transfer_encoding)) {
      // Another reader of these bytes may frame the body otherwise: nothing of them is
      // taken, and the connection goes.
      ex.early = refusal(r, 400,
                         lengths > 1 ? "the request has more than one Content-Length"
                                     : "the request has both Content-Length and "
                                       "Transfer-Encoding");
      ex.early->headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
    } else if (length && *length > options.max_body_bytes) {
      ex.early =
          refusal(r, 413, "bodies may hold " + std::to_string(options.max_body_bytes) + " bytes");
    } else {
      ex.early = gate(r);
    }
    if (ex.early) return Queue(connection, r, *std::move(ex.early));
    return MHD_YES;
  }

  MHD_Result Access(MHD_Connection* connection, const char* url, const char* method,
                    const char* upload_data, size_t* upload_data_size, void** con_cls) {
    if (*con_cls == nullptr) {
      auto* held = new std::shared_ptr<Exchange>(std::make_shared<Exchange>());
      (*held)->connection = connection;
      *con_cls = held;
      return Headers(connection, **held, url, method);
    }
    std::shared_ptr<Exchange> ex = *static_cast<std::shared_ptr<Exchange>*>(*con_cls);
    if (*upload_data_size > 0) {
      // The body as it comes, up to its limit; past it, read and dropped, then cut off.
      const std::size_t size = *upload_data_size;
      *upload_data_size = 0;
      if (!ex->overflow && ex->request.body.size() + size <= options.max_body_bytes) {
        ex->request.body.append(upload_data, size);
        return MHD_YES;
      }
      ex->overflow = true;
      ex->discarded += size;
      return ex->discarded > kDiscardedAtMost ? MHD_NO : MHD_YES;
    }
    if (ex->overflow) {
      return Queue(connection, ex->request,
                   refusal(ex->request, 413,
                           "bodies may hold " + std::to_string(options.max_body_bytes) + " bytes"));
    }
    if (!ex->handed) {
      ex->handed = true;
      std::weak_ptr<Exchange> weak = ex;
      handler(ex->request, [this, weak](HttpAnswer answer) { Answered(weak, std::move(answer)); });
    }
    std::unique_lock<std::mutex> lock(ex->mutex);
    if (ex->answer) {
      HttpAnswer answer = *std::move(ex->answer);
      ex->answer.reset();
      lock.unlock();
      const MHD_Result queued = Queue(connection, ex->request, std::move(answer));
      Uncount(*ex);  // woken and answered: the engine is done with its suspension
      return queued;
    }
    // The answer is on its way: the connection waits without a thread.
    ex->suspended = true;
    if (!ex->counted) {
      ex->counted = true;
      std::lock_guard<std::mutex> count(peers_mutex);
      ++suspended;
    }
    MHD_suspend_connection(connection);
    return MHD_YES;
  }

  void Uncount(Exchange& ex) {
    if (!ex.counted) return;
    ex.counted = false;
    {
      std::lock_guard<std::mutex> count(peers_mutex);
      --suspended;
    }
    changed.notify_all();
  }

  // A reply: kept for the request, and its connection woken where it waits.
  void Answered(const std::weak_ptr<Exchange>& weak, HttpAnswer answer) {
    const std::shared_ptr<Exchange> ex = weak.lock();
    if (!ex) return;  // the request went: nobody to answer
    std::lock_guard<std::mutex> lock(ex->mutex);
    ex->answer = std::move(answer);
    if (!ex->suspended) return;
    ex->suspended = false;
    MHD_resume_connection(ex->connection);
  }

  void Reap() {
    std::unique_lock<std::mutex> lock(peers_mutex);
    while (!stopping) {
      changed.wait_for(lock, std::chrono::seconds(1));
      const auto limit = Clock::now() - std::chrono::seconds(options.header_timeout_seconds);
      for (auto& [connection, peer] : peers) {
        if (peer.request_since && *peer.request_since < limit && peer.socket) {
          // Its headers are overdue: the engine sees the connection end and lets it go.
          ShutDownSocket(*peer.socket);
          peer.request_since.reset();
        }
      }
    }
  }
};

HttpServer::HttpServer(HttpOptions options, Gate gate, Handler handler, Refusal refusal)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->gate = std::move(gate);
  impl_->handler = std::move(handler);
  impl_->refusal = std::move(refusal);
}

HttpServer::~HttpServer() {
  Stop();
}

void HttpServer::SetWatch(Watch watch) {
  impl_->watch = std::move(watch);
}

int HttpServer::Start() {
  Impl& i = *impl_;
  const HttpOptions& o = i.options;
  const std::string host = o.host == "localhost" ? "127.0.0.1" : o.host;
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(o.port));
    i.listening = Listen(reinterpret_cast<const sockaddr*>(&v4), sizeof v4,
                         host + ":" + std::to_string(o.port));
  } else if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(o.port));
    i.listening = Listen(reinterpret_cast<const sockaddr*>(&v6), sizeof v6,
                         "[" + host + "]:" + std::to_string(o.port));
    flags |= MHD_USE_IPv6;
  } else {
    throw std::runtime_error("cannot listen on " + o.host + ": not an address");
  }
  const bool tls = !o.tls_certificate.empty();
  if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
    // fiscald.exe's engine is built without TLS: a till beside its printer calls it on
    // loopback.
    throw std::runtime_error("cannot serve HTTPS on " + o.host + ":" + std::to_string(o.port) +
                             ": this build of the HTTP engine has no TLS");
  }
  if (tls) flags |= MHD_USE_TLS;

  std::vector<MHD_OptionItem> items = {
      {MHD_OPTION_LISTEN_SOCKET, static_cast<intptr_t>(i.listening), nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT,
       static_cast<intptr_t>(2 * o.max_header_bytes + kPoolBeyondHeaders), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(o.max_connections), nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(o.max_connections_per_peer),
       nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(o.idle_timeout_seconds), nullptr},
      {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(kThreads), nullptr},
  };
  if (tls) {
    items.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(o.tls_certificate.c_str())});
    items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(o.tls_key.c_str())});
  }
  items.push_back({MHD_OPTION_END, 0, nullptr});

  const MHD_AccessHandlerCallback access =
      [](void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
         const char* upload_data, size_t* upload_data_size, void** con_cls) {
        return static_cast<Impl*>(cls)->Access(connection, url, method, upload_data,
                                               upload_data_size, con_cls);
      };
  const MHD_RequestCompletedCallback completed = [](void* cls, MHD_Connection*, void** con_cls,
                                                    MHD_RequestTerminationCode) {
    auto* held = static_cast<std::shared_ptr<Impl::Exchange>*>(*con_cls);
    if (held == nullptr) return;
    // Woken, and its client gone before the answer could be queued: no answer goes out.
    static_cast<Impl*>(cls)->Uncount(**held);
    delete held;
    *con_cls = nullptr;
  };
  const MHD_NotifyConnectionCallback connections = [](void* cls, MHD_Connection* connection, void**,
                                                      MHD_ConnectionNotificationCode code) {
    Impl& self = *static_cast<Impl*>(cls);
    std::lock_guard<std::mutex> lock(self.peers_mutex);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info != nullptr) self.peers[connection].socket = info->connect_fd;
    } else {
      self.peers.erase(connection);
    }
  };
  using UriLog = void* (*)(void*, const char*, MHD_Connection*);
  const UriLog request_line = [](void* cls, const char*, MHD_Connection* connection) -> void* {
    Impl& self = *static_cast<Impl*>(cls);
    std::lock_guard<std::mutex> lock(self.peers_mutex);
    const auto it = self.peers.find(connection);
    if (it != self.peers.end()) it->second.request_since = Clock::now();
    return nullptr;
  };
  using Logger = void (*)(void*, const char*, va_list);
  const Logger quiet = [](void*, const char*, va_list) {};
  const MHD_AcceptPolicyCallback accept_policy = [](void* cls, const sockaddr*, socklen_t) {
    return static_cast<Impl*>(cls)->closing ? MHD_NO : MHD_YES;
  };

  i.daemon =
      MHD_start_daemon(flags, 0, accept_policy, &i, access, &i, MHD_OPTION_EXTERNAL_LOGGER, quiet,
                       nullptr, MHD_OPTION_NOTIFY_COMPLETED, completed, &i,
                       MHD_OPTION_NOTIFY_CONNECTION, connections, &i, MHD_OPTION_URI_LOG_CALLBACK,
                       request_line, &i, MHD_OPTION_ARRAY, items.data(), MHD_OPTION_END);
  if (i.daemon == nullptr) {
    CloseSocket(i.listening);
    i.listening = kNoSocket;
    throw std::runtime_error("cannot serve on " + o.host + ":" + std::to_string(o.port) +
                             ": the HTTP engine did not start");
  }
  i.reaper = std::thread([&i] { i.Reap(); });
  return BoundPort(i.listening);
}

void HttpServer::Stop() {
  Impl& i = *impl_;
  if (i.daemon == nullptr) return;
  // No more connections are taken (the engine's accept policy), and the engine closes the
  // listening socket as it stops.
  i.closing = true;
  {
    // A suspended connection must be woken before the engine stops: the answers on their
    // way come first.
    std::unique_lock<std::mutex> lock(i.peers_mutex);
    i.changed.wait(lock, [&] { return i.suspended == 0; });
    i.stopping = true;
  }
  i.changed.notify_all();
  i.reaper.join();
  MHD_stop_daemon(i.daemon);
  i.daemon = nullptr;
  i.listening = kNoSocket;
}

}  // namespace fiscal::service
