/*
 * Opens an IPv4 TCP connection to a loopback port from a chosen source address, writes raw bytes
 * and reads whatever comes back under a deadline. It also builds Modbus TCP read requests and
 * picks the exception code out of a reply. The socket descriptor is the only state. A value of -1
 * marks a constructor that failed, and every method then sends nothing, reads nothing or gives up.
 * Receive and ClosedByPeer work out the time left against one steady-clock deadline before each
 * poll, so a run of partial reads still ends by timeoutMs.
 */
#include "loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace velmora::test {

// Binding before connecting fixes the source address, for example another 127.x.x.x address, so
// the server sees a distinct peer. The local port stays 0 from value-initialisation, so the kernel
// picks it. If either call fails, fd_ is set back to -1 and connected() reports false.
RawClient::RawClient(int port, const std::string& source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::Send(const std::vector<unsigned char>& bytes) {
  // MSG_NOSIGNAL makes a write to a connection the server has already closed fail with an error
  // rather than raise SIGPIPE in the test process. A short write also counts as a failure.
  return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::vector<unsigned char> RawClient::Receive(std::size_t count, int timeoutMs) {
  std::vector<unsigned char> out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (fd_ >= 0 && out.size() < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    unsigned char buffer[512];
    // Asks only for the bytes still missing, so data after the first count bytes stays unread in
    // the socket.
    const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
    // Zero means the peer closed and a negative value means an error; in both cases the bytes
    // gathered so far are returned.
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

bool RawClient::ClosedByPeer(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (fd_ >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    unsigned char buffer[512];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // Data that arrives is read and dropped, and the loop polls again. Only end of stream or a
    // hard error such as a reset counts as closed; EAGAIN and EINTR go round again.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  // Reached only when fd_ is -1, so a client that never connected counts as closed.
  return true;
}

// The header carries the transaction id big-endian, protocol id 0 and length 6 (unit, function and
// four bytes). The four bytes are the address and the count, each 16-bit big-endian. For example,
// ReadFrame(7, 1, 3, 0, 0) gives 00 07 00 00 00 06 01 03 00 00 00 00.
std::vector<unsigned char> ReadFrame(int transaction, int unit, int function, int address, int count) {
  return {static_cast<unsigned char>(transaction >> 8), static_cast<unsigned char>(transaction), 0, 0, 0, 6,
          static_cast<unsigned char>(unit),             static_cast<unsigned char>(function),
          static_cast<unsigned char>(address >> 8),     static_cast<unsigned char>(address),
          static_cast<unsigned char>(count >> 8),       static_cast<unsigned char>(count)};
}

int ExceptionOf(const std::vector<unsigned char>& reply, int function) {
  // An exception reply is exactly 9 bytes: the 7-byte header, the function with its high bit set
  // (3 becomes 0x83), and the code.
  if (reply.size() != 9 || reply[7] != static_cast<unsigned char>(function | 0x80)) return -1;
  return reply[8];
}

}  // namespace velmora::test
