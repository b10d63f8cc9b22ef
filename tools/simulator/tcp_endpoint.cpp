/*
 * Serves Modbus TCP on one IPv4 listening socket. Open resolves and binds the address and records
 * the address and port actually bound. Start launches the accepting thread, which spawns one
 * serving thread per connection and joins them all when its wait ends; Finish then joins the
 * accepting thread. Each serving thread cuts complete MBAP frames out of its byte stream and
 * routes each frame by unit id to a SimUnit. PlanReply then decides whether to answer, stay silent
 * or hang up.
 */
#include "tcp_endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "frame_io.h"
#include "reply_builder.h"
#include "reply_plan.h"

namespace velmora::sim {
namespace {

// The MBAP header is transaction id, protocol id and length, two bytes each, followed by the unit
// id.
constexpr std::size_t kMbapLength = 7;
constexpr int kMaxMbapLength = 254;  // unit id and a PDU of at most 253 bytes
constexpr int kBacklog = 16;

}  // namespace

TcpEndpoint::TcpEndpoint(std::string host, int port, std::vector<std::unique_ptr<SimUnit>> units)
    : Endpoint(std::move(units)), host_(std::move(host)), port_(port) {}

TcpEndpoint::~TcpEndpoint() {
  if (listenFd_ >= 0) {
    close(listenFd_);
  }
}

bool TcpEndpoint::Open(std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  // Only IPv4 is requested, and with AI_PASSIVE the host text still names the address to bind;
  // only the first result is used.
  const int lookup = getaddrinfo(host_.c_str(), nullptr, &hints, &found);
  if (lookup != 0 || found == nullptr) {
    error = "cannot resolve '" + host_ + "' as an IPv4 address: " + gai_strerror(lookup);
    return false;
  }
  sockaddr_in address{};
  std::memcpy(&address, found->ai_addr, sizeof address);
  freeaddrinfo(found);
  // A port of 0 lets the kernel pick a free port; the bound value is read back below.
  address.sin_port = htons(static_cast<std::uint16_t>(port_));

  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    error = std::string("cannot create a socket: ") + std::strerror(errno);
    return false;
  }
  const int on = 1;
  // Address reuse lets a restarted simulator bind the same port while old connections linger in
  // TIME_WAIT.
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, kBacklog) != 0) {
    error = "cannot listen on " + host_ + ":" + std::to_string(port_) + ": " + std::strerror(errno);
    return false;
  }
  socklen_t length = sizeof address;
  // Reading the bound address back overwrites the configured port, so Description shows the port
  // the kernel chose when 0 was configured.
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  boundHost_ = text;
  port_ = ntohs(address.sin_port);
  return true;
}

std::string TcpEndpoint::Description(int index) const {
  return "tcp " + std::to_string(index) + " " + boundHost_ + " " + std::to_string(port_);
}

void TcpEndpoint::Start(const StopSignal& stop, SimClock::time_point epoch) {
  // The stop signal is captured by reference, so it must outlive the thread; Simulator::Stop joins
  // the threads while the signal still exists.
  acceptThread_ = std::thread([this, &stop, epoch] { AcceptLoop(stop, epoch); });
}

void TcpEndpoint::Finish() {
  if (acceptThread_.joinable()) {
    acceptThread_.join();
  }
}

void TcpEndpoint::AcceptLoop(const StopSignal& stop, SimClock::time_point epoch) {
  // The loop runs while WaitReadable, given the stop signal, returns a positive value. After it
  // ends, every connection thread is joined.
  while (WaitReadable(listenFd_, -1, stop) > 0) {
    // Connections are non-blocking, so recv in Serve can return EAGAIN rather than stall after a
    // spurious wake-up.
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      continue;  // the client gave up before it was accepted, or descriptors ran out for a moment
    }
    const int on = 1;
    // Nagle's delay is turned off so that short replies leave at once instead of waiting to be
    // combined.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Finished connections are joined and dropped on each accept, so the list does not keep every
    // connection ever served.
    ReapFinished();
    // std::list keeps each element at a fixed address while others are added or erased, which lets
    // the new thread hold a reference to its own Connection.
    Connection& connection = connections_.emplace_back();
    connection.thread = std::thread([this, fd, &stop, epoch, &connection] {
      Serve(fd, stop, epoch);
      // done is set only after Serve has closed the socket, so ReapFinished joins only threads
      // that have stopped serving.
      connection.done = true;
    });
  }
  for (Connection& connection : connections_) {
    connection.thread.join();
  }
  connections_.clear();
}

void TcpEndpoint::ReapFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->done) {
      it->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void TcpEndpoint::Serve(int fd, const StopSignal& stop, SimClock::time_point epoch) {
  ReplyBuilder builder(Transport::kTcp);
  // Each connection has its own generator, seeded from the descriptor number, for PlanReply's
  // random choices; descriptor 5 seeds 39612.
  std::minstd_rand random(static_cast<unsigned>(fd) * 7919u + 17u);
  std::vector<std::uint8_t> pending;
  bool open = true;
  while (open && WaitReadable(fd, -1, stop) > 0) {
    std::uint8_t chunk[512];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    pending.insert(pending.end(), chunk, chunk + n);
    // One read can bring several frames, and one frame can span several reads, so whole frames are
    // peeled off while at least a full header is buffered.
    while (open && pending.size() >= kMbapLength) {
      // Bytes 2-3 hold the protocol id and bytes 4-5 the big-endian length.
      const int protocol = (pending[2] << 8) | pending[3];
      const int length = (pending[4] << 8) | pending[5];
      if (protocol != 0 || length < 2 || length > kMaxMbapLength) {
        open = false;  // not Modbus TCP: a server cannot find the next frame, so it hangs up
        break;
      }
      // The length counts everything from the unit id on, after the first six header bytes, so a
      // read request with length 6 makes a 12-byte frame.
      const std::size_t frameLength = 6 + static_cast<std::size_t>(length);
      if (pending.size() < frameLength) {
        break;
      }
      const std::vector<std::uint8_t> request(pending.begin(), pending.begin() + static_cast<long>(frameLength));
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(frameLength));
      // Byte 6 is the unit id. The frame has already been removed, so skipping it silently keeps
      // the stream aligned on the next frame.
      SimUnit* unit = FindUnit(request[6]);
      if (unit == nullptr) {
        continue;  // a gateway without that unit stays silent
      }
      const ReplyPlan plan = PlanReply(Transport::kTcp, request, *unit, SecondsSince(epoch), builder, random);
      if (plan.action == ReplyPlan::Action::kClose) {
        open = false;
      } else if (plan.action == ReplyPlan::Action::kSend) {
        // A failed write ends the connection. A plan that neither closes nor sends leaves the
        // connection open with no reply.
        open = WriteFrame(fd, true, plan.bytes, plan.delayMs, plan.dripMs, stop);
      }
    }
  }
  close(fd);
}

}  // namespace velmora::sim
