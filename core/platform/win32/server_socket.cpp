/*
 * Thin Winsock wrappers that pass SOCKET values as int, for accepting clients, non-blocking reads,
 * closing and reading the local port.
 */
#include "platform/server_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace velmora {

int AcceptClient(int listenSocket, std::uint32_t& peerAddress) {
  sockaddr_in peer{};
  int length = sizeof peer;
  const SOCKET client = ::accept(static_cast<SOCKET>(listenSocket), reinterpret_cast<sockaddr*>(&peer), &length);
  if (client == INVALID_SOCKET) return -1;
  u_long on = 1;
  // Accepted sockets are made non-blocking before they are handed out; when that fails the socket
  // is closed rather than leaked.
  if (::ioctlsocket(client, FIONBIO, &on) != 0) {
    ::closesocket(client);
    return -1;
  }
  // The address is in host byte order, and a peer that is not IPv4 reports 0.
  peerAddress = peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
  return static_cast<int>(client);
}

bool SetSocketNonBlocking(int socket) {
  u_long on = 1;
  return ::ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &on) == 0;
}

long ReceiveAvailable(int socket, unsigned char* buffer, std::size_t size) {
  const int n = ::recv(static_cast<SOCKET>(socket), reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
  if (n >= 0) return n;
  // -1 means no data yet (would block) and -2 any other error, while 0 from recv is the peer's
  // orderly close.
  return WSAGetLastError() == WSAEWOULDBLOCK ? -1 : -2;
}

void CloseSocket(int socket) {
  if (socket >= 0) ::closesocket(static_cast<SOCKET>(socket));
}

int SocketLocalPort(int socket) {
  sockaddr_in local{};
  int length = sizeof local;
  if (::getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

}  // namespace velmora
