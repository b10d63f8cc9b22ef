#include "platform/tcp_link.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "platform/cancel_event.h"
#include "platform/ipv4_text.h"
#include "platform/win32/wide_text.h"

namespace velmora {

// The connected socket and the event that wakes every blocked call on it. The socket is closed
// by the destructor only, when the last TcpLink copy lets go.
struct TcpLink::Socket {
  explicit Socket(SOCKET s) : handle(s) {}
  ~Socket() { closesocket(handle); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  const SOCKET handle;
  CancelEvent wake;
  std::atomic<bool> closed{false};
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kSocketTimeoutMs = 1500;
constexpr int kConnectLimitMs = 2000;
constexpr std::size_t kDrainChunk = 256;
// Waits that must also notice the wake-up event look at it between slices of this length
// (Winsock cannot wait for a socket and an event object together without changing the socket's
// blocking mode).
constexpr int kWaitSliceMs = 10;

// Winsock is started once per process and stays started.
bool StartWinsock() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data{};
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

class PendingSocket {
 public:
  explicit PendingSocket(SOCKET s) : socket_(s) {}
  ~PendingSocket() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  PendingSocket(const PendingSocket&) = delete;
  PendingSocket& operator=(const PendingSocket&) = delete;

  SOCKET get() const { return socket_; }
  SOCKET release() {
    const SOCKET s = socket_;
    socket_ = INVALID_SOCKET;
    return s;
  }

 private:
  SOCKET socket_;
};

bool SetNonBlocking(SOCKET s, bool on) {
  u_long mode = on ? 1 : 0;
  return ioctlsocket(s, FIONBIO, &mode) == 0;
}

enum class Ready { kReady, kTimedOut, kWoken, kFailed };

// Waits until the socket is readable (or writable), the time runs out or the wake-up is set.
Ready WaitSocket(SOCKET s, bool forWrite, const CancelEvent* wake, int timeoutMs, bool* failed = nullptr) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (wake != nullptr && wake->IsSet()) return Ready::kWoken;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int step = static_cast<int>(left < kWaitSliceMs ? (left > 0 ? left : 0) : kWaitSliceMs);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    fd_set errors;
    FD_ZERO(&errors);
    FD_SET(s, &errors);
    timeval tv{step / 1000, (step % 1000) * 1000};
    const int rc = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &errors, &tv);
    if (rc == SOCKET_ERROR) return Ready::kFailed;
    if (rc > 0) {
      // A failed non-blocking connect shows in the exception set.
      if (failed != nullptr) *failed = FD_ISSET(s, &errors) != 0;
      return Ready::kReady;
    }
    if (left <= 0) return Ready::kTimedOut;
  }
}

}  // namespace

bool TcpLink::IsOpen() const { return socket_ && !socket_->closed.load(); }

void TcpLink::Shutdown() const {
  if (socket_) {
    // The wake-up comes before the shutdown: a wait that the shutdown's end-of-stream wakes then
    // already sees the wake-up and reports the stop, not a readable socket.
    socket_->closed.store(true);
    socket_->wake.Signal();
    shutdown(socket_->handle, SD_BOTH);
  }
}

bool TcpConnect(const std::string& ip, int port, TcpLink& link, std::string& message,
                const CancelEvent* cancel) {
  link.Reset();
  if (port < 1 || port > 65535) {
    message = "端口无效";
    return false;
  }
  if (!StartWinsock()) {
    message = "创建套接字失败";
    return false;
  }
  PendingSocket s(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (s.get() == INVALID_SOCKET) {
    message = "创建套接字失败";
    return false;
  }
  const DWORD timeout = kSocketTimeoutMs;
  const BOOL noDelay = TRUE;
  setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);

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
  peer.sin_port = htons(static_cast<u_short>(port));
  peer.sin_addr.s_addr = htonl(address);
  if (!SetNonBlocking(s.get(), true)) return fail();
  if (connect(s.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return fail();
    bool refused = false;
    if (WaitSocket(s.get(), true, cancel, kConnectLimitMs, &refused) != Ready::kReady || refused)
      return fail();
    int pending = 0;
    int length = sizeof pending;
    if (getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) != 0 ||
        pending != 0) {
      return fail();
    }
  }
  if (!SetNonBlocking(s.get(), false)) return fail();
  link = TcpLink(std::make_shared<TcpLink::Socket>(s.release()));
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
  if (!link.IsOpen()) return false;
  std::size_t sent = 0;
  while (sent < size) {
    // Winsock never raises a signal for a closed peer; the error comes back from send.
    const int result = send(link.Get()->handle, reinterpret_cast<const char*>(data + sent),
                            static_cast<int>(size - sent), 0);
    if (result == SOCKET_ERROR && WSAGetLastError() == WSAEINTR) continue;
    if (result <= 0) return false;
    sent += static_cast<std::size_t>(result);
  }
  return true;
}

std::size_t TcpDiscardPending(const TcpLink& link, std::size_t limit) {
  if (!link.IsOpen()) return 0;
  const SOCKET s = link.Get()->handle;
  char chunk[kDrainChunk];
  std::size_t discarded = 0;
  while (discarded < limit) {
    // Only what is already there: a zero-time readiness check before each receive.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval none{0, 0};
    if (select(0, &set, nullptr, nullptr, &none) != 1) break;
    const int result = recv(s, chunk, sizeof chunk, 0);
    if (result <= 0) break;
    discarded += static_cast<std::size_t>(result);
  }
  return discarded;
}

TcpWaitResult TcpWaitReadable(const TcpLink& link, int timeoutMs) {
  if (!link.IsOpen()) return TcpWaitResult::kFailed;
  switch (WaitSocket(link.Get()->handle, false, &link.Get()->wake, timeoutMs)) {
    case Ready::kReady:
      // A link shut down from another thread is reported as such even if the socket woke first.
      return link.IsOpen() ? TcpWaitResult::kReadable : TcpWaitResult::kFailed;
    case Ready::kTimedOut:
      return TcpWaitResult::kTimedOut;
    case Ready::kWoken:
    case Ready::kFailed:
      break;
  }
  return TcpWaitResult::kFailed;
}

TcpReceiveResult TcpReceive(const TcpLink& link, std::uint8_t* buffer, std::size_t size, std::size_t& count) {
  count = 0;
  if (!link.IsOpen()) return TcpReceiveResult::kDisconnected;
  const int result = recv(link.Get()->handle, reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
  if (result > 0) {
    count = static_cast<std::size_t>(result);
    return TcpReceiveResult::kReceived;
  }
  if (result == 0) return TcpReceiveResult::kPeerClosed;
  return ReceiveErrorResult(win32::ErrnoFromWin32(static_cast<unsigned long>(WSAGetLastError())));
}

TcpReceiveResult TcpWaitAndReceive(const TcpLink& link, std::uint8_t* buffer, std::size_t size,
                                   std::size_t& count) {
  count = 0;
  if (!link.IsOpen()) return TcpReceiveResult::kDisconnected;
  // Shutdown() marks the link closed before it shuts the socket down, so a receive that the
  // shutdown ends (with end of stream or an error) finds the mark here.
  const int result = recv(link.Get()->handle, reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
  const int error = result == SOCKET_ERROR ? WSAGetLastError() : 0;
  if (!link.IsOpen()) return TcpReceiveResult::kDisconnected;
  if (result > 0) {
    count = static_cast<std::size_t>(result);
    return TcpReceiveResult::kReceived;
  }
  if (result == 0) return TcpReceiveResult::kPeerClosed;
  return ReceiveErrorResult(win32::ErrnoFromWin32(static_cast<unsigned long>(error)));
}

TcpReceiveResult ReceiveErrorResult(int error) {
  // The receive time-out of a blocking socket (WSAETIMEDOUT) arrives here as EAGAIN.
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
  if (!StartWinsock()) {
    reason = "WSAStartup";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    reason = "WSA " + std::to_string(rc);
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
