#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// The few socket calls of a server around a listening socket that another library opened.

// Accepts one waiting connection on the listening socket and makes it non-blocking (and not
// inherited by child processes). The new socket with the peer's host-order IPv4 address, or -1
// when none is waiting or the connection could not be taken.
int AcceptClient(int listenSocket, std::uint32_t& peerAddress);

// Makes a socket non-blocking; false when that fails.
bool SetSocketNonBlocking(int socket);

// Reads what has arrived, at most size bytes, without waiting: the byte count, 0 when the peer
// closed the connection, -1 when nothing is there yet, -2 on an error of the connection.
long ReceiveAvailable(int socket, unsigned char* buffer, std::size_t size);

// Closes a socket (closesocket on Windows).
void CloseSocket(int socket);

// The local port a socket is bound to, or 0.
int SocketLocalPort(int socket);

}  // namespace velmora
