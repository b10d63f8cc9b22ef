/*
 * Thin POSIX wrappers around accept4, fcntl, recv, close and getsockname for a server whose
 * listening socket is opened elsewhere. The accept and recv calls are retried after EINTR, and
 * their failures are folded into the small return codes that the header promises.
 */
#include "platform/server_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {

int AcceptClient(int listenSocket, std::uint32_t& peerAddress) {
  sockaddr_in peer{};
  // Passed in and out: accept4 writes back the real address size.
  socklen_t length = sizeof peer;
  int client = -1;
  do {
    client = ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (client < 0 && errno == EINTR);
  if (client < 0) return -1;
  peerAddress = peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
  return client;
}

bool SetSocketNonBlocking(int socket) {
  const int flags = ::fcntl(socket, F_GETFL, 0);
  return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

long ReceiveAvailable(int socket, unsigned char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(socket, buffer, size, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    // EAGAIN or EWOULDBLOCK means nothing has arrived yet (-1); any other errno is a connection
    // error (-2).
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
  }
}

void CloseSocket(int socket) {
  if (socket >= 0) ::close(socket);
}

int SocketLocalPort(int socket) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  // A failed getsockname gives 0. Otherwise the port is put in host order, so the bytes 0x1F 0x90
  // read as 8080.
  return ntohs(local.sin_port);
}

}  // namespace velmora
