#include "platform/tcp_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/cancel_event.h"
#include "platform/descriptor_wait.h"
#include "platform/ipv4_text.h"

namespace velmora {

// The connected descriptor and the event that wakes every blocked call on it. The descriptor is
// closed by the destructor only, when the last TcpLink copy lets go.
struct TcpLink::Socket {
  explicit Socket(int descriptor) : fd(descriptor) {}
  ~Socket() { close(fd); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  const int fd;
  CancelEvent wake;
  std::atomic<bool> closed{false};
};

namespace {

// Also the bound of TcpWaitAndReceive, which the Modbus TCP exchange uses for its first wait of
// its 1500 ms response budget.
constexpr int kSocketTimeoutMs = 1500;
constexpr int kConnectLimitMs = 2000;
constexpr std::size_t kDrainChunk = 256;

// Closes a descriptor that has not been handed to a Socket yet.
class PendingDescriptor {
 public:
  explicit PendingDescriptor(int fd) : fd_(fd) {}
  ~PendingDescriptor() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  PendingDescriptor(const PendingDescriptor&) = delete;
  PendingDescriptor& operator=(const PendingDescriptor&) = delete;

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool SetNonBlocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) {
    return false;
  }
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, wanted) == 0;
}

// Waits for a non-blocking connect to finish within the limit; a signalled cancel event ends
// the wait as a failure.
bool FinishConnect(int fd, const CancelEvent* cancel) {
  short revents = 0;
  const int wakeFd = cancel != nullptr ? cancel->Descriptor() : -1;
  if (WaitForDescriptor(fd, POLLOUT, wakeFd, kConnectLimitMs, &revents) != WaitResult::kReady) {
    return false;
  }
  int pending = 0;
  socklen_t length = sizeof pending;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending == 0;
}

}  // namespace

bool TcpLink::IsOpen() const { return socket_ && !socket_->closed.load(); }

void TcpLink::Shutdown() const {
  if (socket_) {
    // The wake-up comes before the shutdown: a wait that the shutdown's end-of-stream wakes then
    // already sees the wake-up and reports the stop, not a readable socket.
    socket_->closed.store(true);
    socket_->wake.Signal();
    shutdown(socket_->fd, SHUT_RDWR);
  }
}

bool TcpConnect(const std::string& ip, int port, TcpLink& link, std::string& message,
                const CancelEvent* cancel) {
  link.Reset();
  if (port < 1 || port > 65535) {
    message = "端口无效";
    return false;
  }
  PendingDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    message = "创建套接字失败";
    return false;
  }
  const timeval timeout{kSocketTimeoutMs / 1000, (kSocketTimeoutMs % 1000) * 1000};
  const int noDelay = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

  // Decimal parts only: a leading zero must not make a part octal as inet_addr would.
  std::uint32_t address = 0;
  if (!ParseDottedIpv4(ip, address) || address == 0xFFFFFFFFu) {
    message = "IP地址无效";
    return false;
  }
  const std::string failed = "连接 " + ip + ":" + std::to_string(port) + " 失败";
  const auto fail = [&] {
    message = failed;
    return false;
  };

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(port));
  peer.sin_addr.s_addr = htonl(address);
  if (!SetNonBlocking(fd.get(), true)) {
    return fail();
  }
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      return fail();
    }
    if (!FinishConnect(fd.get(), cancel)) {
      return fail();
    }
  }
  if (!SetNonBlocking(fd.get(), false)) {
    return fail();
  }
  link = TcpLink(std::make_shared<TcpLink::Socket>(fd.release()));
  return true;
}

void CloseTcpLink(TcpLink& link) {
  if (!link.Empty()) {
    link.Get()->closed.store(true);
    link.Get()->wake.Signal();
  }
  link.Reset();
}

bool TcpSendAll(const TcpLink& link, const std::uint8_t* data, std::size_t size) {
  if (!link.IsOpen()) {
    return false;
  }
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t result = send(link.Get()->fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (result < 0 && errno == EINTR) {
      continue;
    }
    if (result <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(result);
  }
  return true;
}

std::size_t TcpDiscardPending(const TcpLink& link, std::size_t limit) {
  if (!link.IsOpen()) {
    return 0;
  }
  std::uint8_t chunk[kDrainChunk];
  std::size_t discarded = 0;
  while (discarded < limit) {
    const ssize_t result = recv(link.Get()->fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (result <= 0) {
      break;
    }
    discarded += static_cast<std::size_t>(result);
  }
  return discarded;
}

TcpWaitResult TcpWaitReadable(const TcpLink& link, int timeoutMs) {
  if (!link.IsOpen()) {
    return TcpWaitResult::kFailed;
  }
  switch (WaitForDescriptor(link.Get()->fd, POLLIN, link.Get()->wake.Descriptor(), timeoutMs)) {
    case WaitResult::kReady:
      // A link shut down from another thread is reported as such even if the socket woke first.
      return link.IsOpen() ? TcpWaitResult::kReadable : TcpWaitResult::kFailed;
    case WaitResult::kTimedOut:
      return TcpWaitResult::kTimedOut;
    case WaitResult::kWoken:
    case WaitResult::kFailed:
      break;
  }
  return TcpWaitResult::kFailed;
}

TcpReceiveResult TcpReceive(const TcpLink& link, std::uint8_t* buffer, std::size_t size, std::size_t& count) {
  count = 0;
  if (!link.IsOpen()) {
    return TcpReceiveResult::kDisconnected;
  }
  const ssize_t result = recv(link.Get()->fd, buffer, size, 0);
  if (result > 0) {
    count = static_cast<std::size_t>(result);
    return TcpReceiveResult::kReceived;
  }
  if (result == 0) {
    return TcpReceiveResult::kPeerClosed;
  }
  return ReceiveErrorResult(errno);
}

TcpReceiveResult TcpWaitAndReceive(const TcpLink& link, std::uint8_t* buffer, std::size_t size,
                                   std::size_t& count) {
  count = 0;
  if (!link.IsOpen()) {
    return TcpReceiveResult::kDisconnected;
  }
  // Shutdown() marks the link closed before it shuts the socket down, so a receive that the
  // shutdown ends (with end of stream or an error) finds the mark here.
  const ssize_t result = recv(link.Get()->fd, buffer, size, 0);
  const int error = errno;
  if (!link.IsOpen()) {
    return TcpReceiveResult::kDisconnected;
  }
  if (result > 0) {
    count = static_cast<std::size_t>(result);
    return TcpReceiveResult::kReceived;
  }
  if (result == 0) {
    return TcpReceiveResult::kPeerClosed;
  }
  return ReceiveErrorResult(error);
}

TcpReceiveResult ReceiveErrorResult(int error) {
  // The receive time-out of a blocking socket shows as EAGAIN here. ETIMEDOUT is something else:
  // the kernel gave up on the connection (retransmissions or keep-alive), so the link is dead.
  switch (error) {
    case EINTR:
    case EAGAIN:
      return TcpReceiveResult::kRetry;
    case ECONNRESET:
    case ECONNABORTED:
    case ENETRESET:
    case ENOTCONN:
    case EPIPE:
      return TcpReceiveResult::kDisconnected;
    default:
      return TcpReceiveResult::kFailed;
  }
}

bool ResolveHostIpv4(const std::string& host, std::string& address, std::string& reason) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    reason = ::gai_strerror(rc);
    return false;
  }
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  ::freeaddrinfo(found);
  address = text;
  return true;
}

}  // namespace velmora
