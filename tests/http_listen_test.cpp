// The HTTP engine's listening socket: no other program binds the address beside it, not
// even one that offers to share it (SO_REUSEPORT), a bind refused names the address and
// why, it listens on IPv6 loopback as on IPv4, and Stop closes it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "service/http_server.h"

namespace fiscal::service {
namespace {

std::unique_ptr<HttpServer> Server(const std::string& host, int port) {
  HttpOptions options;
  options.host = host;
  options.port = port;
  return std::make_unique<HttpServer>(
      options, [](const HttpRequest&) { return std::optional<HttpAnswer>(); },
      [](HttpRequest, HttpServer::Reply reply) {
        HttpAnswer answer;
        answer.content_type = "text/plain";
        answer.body = "ok";
        reply(answer);
      },
      [](const HttpRequest&, int status, const std::string&) {
        HttpAnswer answer;
        answer.status = status;
        return answer;
      });
}

// A socket on 127.0.0.1:`port` (0: any) that offers to share its address; -1 when its
// bind was refused (errno says why).
int SharingListener(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int PortOf(int fd) {
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
  return ntohs(bound.sin_port);
}

std::string RefusalOf(HttpServer& server) {
  try {
    server.Start();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

TEST(HttpListenTest, NoOtherProgramBindsItsAddressBesideIt) {
  auto first = Server("127.0.0.1", 0);
  const int port = first->Start();
  // Another service on the same address, and a program that offers to share it.
  auto second = Server("127.0.0.1", port);
  EXPECT_EQ(RefusalOf(*second),
            "cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use");
  EXPECT_EQ(SharingListener(port), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  httplib::Client client("127.0.0.1", port);
  const auto answer = client.Get("/");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "ok");
}

// The sharing is refused on its side too: a socket that shares its port takes in another
// only where that one offers to share as well.
TEST(HttpListenTest, AListenerThatSharesItsPortKeepsTheServerOff) {
  const int sharing = SharingListener(0);
  ASSERT_GE(sharing, 0);
  const int port = PortOf(sharing);
  auto server = Server("127.0.0.1", port);
  EXPECT_EQ(RefusalOf(*server),
            "cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use");
  close(sharing);
}

TEST(HttpListenTest, ItListensOnIpv6LoopbackAndStopClosesItsSocket) {
  const std::size_t before = OpenDescriptors();
  for (const char* host : {"127.0.0.1", "::1"}) {
    auto server = Server(host, 0);
    const int port = server->Start();
    httplib::Client client(host, port);
    const auto answer = client.Get("/");
    ASSERT_TRUE(answer) << host;
    EXPECT_EQ(answer->body, "ok");
    server->Stop();
    // The address is free again at once.
    auto again = Server(host, port);
    EXPECT_EQ(again->Start(), port) << host;
  }
  EXPECT_EQ(OpenDescriptors(), before) << "every socket closed";
}

}  // namespace
}  // namespace fiscal::service
