#pragma once
// The system's socket and address calls under one include: inet_pton and inet_ntop,
// sockaddr_in and sockaddr_in6, shutdown, from the POSIX headers or from Winsock. A
// socket's handle is SocketHandle (an int on POSIX, a SOCKET on Windows), and
// ShutDownSocket ends both directions of a connection, which its owner then sees end.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <string>

namespace fiscal {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline constexpr SocketHandle kNoSocket = INVALID_SOCKET;
inline void ShutDownSocket(SocketHandle socket) {
  shutdown(socket, SD_BOTH);
}
inline void CloseSocket(SocketHandle socket) {
  closesocket(socket);
}
inline std::string SocketError() {
  return "Winsock error " + std::to_string(WSAGetLastError());
}
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
inline void ShutDownSocket(SocketHandle socket) {
  shutdown(socket, SHUT_RDWR);
}
inline void CloseSocket(SocketHandle socket) {
  close(socket);
}
inline std::string SocketError() {
  return std::strerror(errno);
}
#endif

// A socket listening on `address`, bound so that no other program binds the same address
// beside it: on POSIX SO_REUSEADDR (a restart binds while the last run's connections wait
// out TIME_WAIT) and never SO_REUSEPORT, on Windows SO_EXCLUSIVEADDRUSE. An IPv6 address is
// IPv6 only. kNoSocket when it cannot be, `why` then saying which call failed and why.
inline SocketHandle OpenListeningSocket(const sockaddr* address, socklen_t size, std::string* why) {
#ifdef _WIN32
  const SocketHandle fd = socket(address->sa_family, SOCK_STREAM, 0);
  const int level = SOL_SOCKET;
  const int exclusive = SO_EXCLUSIVEADDRUSE;
#else
  const SocketHandle fd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int level = SOL_SOCKET;
  const int exclusive = SO_REUSEADDR;
#endif
  const auto refuse = [&](const char* what) {
    *why = what + SocketError();
    if (fd != kNoSocket) CloseSocket(fd);
    return kNoSocket;
  };
  if (fd == kNoSocket) return refuse("");
  const int on = 1;
  const char* option = reinterpret_cast<const char*>(&on);
  if (setsockopt(fd, level, exclusive, option, sizeof on) != 0) return refuse("socket option: ");
  if (address->sa_family == AF_INET6 &&
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, option, sizeof on) != 0) {
    return refuse("IPV6_V6ONLY: ");
  }
  if (bind(fd, address, size) != 0) return refuse("");
  if (listen(fd, SOMAXCONN) != 0) return refuse("");
  return fd;
}

}  // namespace fiscal
