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
#endif

namespace fiscal {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline void ShutDownSocket(SocketHandle socket) {
  shutdown(socket, SD_BOTH);
}
#else
using SocketHandle = int;
inline void ShutDownSocket(SocketHandle socket) {
  shutdown(socket, SHUT_RDWR);
}
#endif

}  // namespace fiscal
