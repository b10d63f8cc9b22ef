#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velmora {

class CancelEvent;

// A connected IPv4 stream socket with 1500 ms send and receive time-outs and TCP_NODELAY.
// Copies share one socket, closed exactly once when the last copy lets go. Shutdown() from any
// thread (the stop path) wakes a blocked receive or send at once.
class TcpLink {
 public:
  struct Socket;  // the descriptor and its wake-up event

  TcpLink() = default;
  explicit TcpLink(std::shared_ptr<Socket> socket) : socket_(std::move(socket)) {}

  bool IsOpen() const;
  // Shuts the socket down in both directions and wakes every blocked call.
  void Shutdown() const;
  void Reset() { socket_.reset(); }

  bool SameAs(const TcpLink& other) const { return socket_ && socket_ == other.socket_; }
  bool Empty() const { return !socket_; }
  Socket* Get() const { return socket_.get(); }

 private:
  std::shared_ptr<Socket> socket_;
};

// The IPv4 address of a host name as the system resolves it (hosts file, DNS), as dotted text.
// False with the resolver's reason when the name has no IPv4 address.
bool ResolveHostIpv4(const std::string& host, std::string& address, std::string& reason);

// Connects to ip:port within 2 s. The IP text is parsed with the decimal rule of IsValidIpv4.
// Messages: "端口无效", "创建套接字失败", "IP地址无效", "连接 %s:%d 失败". A signalled cancel
// event ends the wait early (as a failed connect).
bool TcpConnect(const std::string& ip, int port, TcpLink& link, std::string& message,
                const CancelEvent* cancel = nullptr);

// A plain close of this reference (no shutdown). Other copies see the link as closed.
void CloseTcpLink(TcpLink& link);

// Socket operations of the Modbus TCP exchange. Every wait also watches the link's wake-up
// event, so a Shutdown() from another thread ends it at once.

// Sends all bytes, repeating after a partial send (MSG_NOSIGNAL: a closed peer never raises
// SIGPIPE). False when a send returns 0 or an error.
bool TcpSendAll(const TcpLink& link, const std::uint8_t* data, std::size_t size);

// Receives and throws away what is already pending, in chunks of up to 256 bytes, until nothing
// more is there or limit bytes were thrown away. Returns the number thrown away.
std::size_t TcpDiscardPending(const TcpLink& link, std::size_t limit);

enum class TcpWaitResult {
  kReadable,
  kTimedOut,
  kFailed,  // the wait failed or the link was shut down or closed meanwhile
};

// Waits until the socket is readable, at most timeoutMs.
TcpWaitResult TcpWaitReadable(const TcpLink& link, int timeoutMs);

enum class TcpReceiveResult {
  kReceived,      // count bytes were received (at least 1)
  kPeerClosed,    // the peer closed the connection (0 bytes)
  kRetry,         // interrupted, or the receive time-out ran out (EAGAIN): the caller's deadline decides
  kDisconnected,  // reset, aborted, not connected, broken pipe, or shut down by the stop path
  kFailed,        // any other error, among them a connection the kernel gave up on (ETIMEDOUT)
};

// One receive of up to size bytes on the blocking socket.
TcpReceiveResult TcpReceive(const TcpLink& link, std::uint8_t* buffer, std::size_t size, std::size_t& count);

// Waits for bytes and receives up to size of them in one blocking receive: one system call where
// TcpWaitReadable and TcpReceive take two. The wait is bounded by the socket's 1500 ms receive
// time-out (then kRetry). A Shutdown() from another thread ends it at once (CloseTcpLink of another
// copy alone does not, unlike the waits that watch the wake-up event); a link shut down or closed
// meanwhile is reported as kDisconnected even if bytes arrived first, as TcpWaitReadable reports it.
TcpReceiveResult TcpWaitAndReceive(const TcpLink& link, std::uint8_t* buffer, std::size_t size, std::size_t& count);

// What a receive that failed with the error number means for the exchange.
TcpReceiveResult ReceiveErrorResult(int error);

}  // namespace velmora
