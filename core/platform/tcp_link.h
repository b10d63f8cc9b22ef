#pragma once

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

// Connects to ip:port within 2 s. The IP text is parsed with the decimal rule of IsValidIpv4.
// Messages: "端口无效", "创建套接字失败", "IP地址无效", "连接 %s:%d 失败". A signalled cancel
// event ends the wait early (as a failed connect).
bool TcpConnect(const std::string& ip, int port, TcpLink& link, std::string& message,
                const CancelEvent* cancel = nullptr);

// A plain close of this reference (no shutdown).
void CloseTcpLink(TcpLink& link);

}  // namespace velmora
