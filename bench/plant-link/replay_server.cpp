/*
 * Serves a prebuilt MQTT byte stream to one loopback client at a time. The constructor encodes
 * every message once into stream_. Start binds a kernel-chosen loopback port, records it and
 * starts the thread running Serve, which accepts connections one by one and hands each to
 * ServeClient until stop_ is set. ServeClient answers the client's control packets and, after its
 * SUBSCRIBE, writes stream_ from the beginning whenever the socket can take more. acks_ counts
 * PUBACKs over all connections.
 */
#include "replay_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "mqtt_packet.h"

namespace velmora::bench {

using ingest::mqtt::PacketType;

namespace {

bool SendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Client sockets are non-blocking, so a full send buffer waits up to 100 ms for room and tries
    // again instead of failing.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ReplayServer::ReplayServer(const std::vector<ingest::SourceMessage>& messages) {
  std::uint16_t id = 0;
  for (const ingest::SourceMessage& m : messages) {
    // Packet ids run from 1 to 65535 and are never 0: after 65535, 65535 % 65535 + 1 gives 1
    // again.
    id = static_cast<std::uint16_t>(id % 65535 + 1);
    ingest::mqtt::PutPublish(stream_, m.topic, m.payload, 1, id);
  }
}

ReplayServer::~ReplayServer() {
  stop_.store(true);
  // The order is stop, join, close: the serving thread polls listenFd_ until it sees stop_, so
  // closing first would pull the socket from under it.
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

bool ReplayServer::Start(std::string& error) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left zero so the kernel picks a free one, which getsockname then reads back into
  // address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 4) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    error = std::string("replay server: ") + std::strerror(errno);
    return false;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void ReplayServer::Serve() {
  while (!stop_.load()) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 50 ms timeout bounds how long stop_ can go unnoticed while no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ServeClient(fd);
    ::close(fd);
  }
}

void ReplayServer::ServeClient(int fd) {
  std::string in;
  std::size_t sent = 0;
  bool streaming = false;
  char buffer[65536];
  while (!stop_.load()) {
    // POLLOUT is asked for only while stream bytes remain unsent; asking for it otherwise would
    // wake poll at once on every pass.
    pollfd p{fd, static_cast<short>(POLLIN | (streaming && sent < stream_.size() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 50) < 0 && errno != EINTR) return;
    // POLLHUP and POLLERR also lead to recv, whose 0 or error result ends the connection.
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
      if (n > 0) in.append(buffer, static_cast<std::size_t>(n));
      std::size_t pos = 0;
      for (;;) {
        const auto packet = ingest::mqtt::ReadPacket(std::string_view(in).substr(pos));
        if (packet.status != ingest::mqtt::ReadStatus::Complete) break;
        pos += packet.Size();
        std::string answer;
        switch (static_cast<PacketType>(packet.type)) {
          case PacketType::Connect:  // accepted, the session is there
            // The body is session-present flag 1 and return code 0.
            ingest::mqtt::PutPacket(answer, PacketType::Connack, 0, std::string_view("\x01\x00", 2));
            break;
          case PacketType::Subscribe:  // granted at QoS 1, then the stream starts
            if (packet.body.size() < 2) return;
            // The SUBACK repeats the SUBSCRIBE's packet id (its first two body bytes) and grants
            // QoS 1 for a single topic.
            ingest::mqtt::PutPacket(answer, PacketType::Suback, 0, std::string(packet.body.substr(0, 2)) + '\x01');
            streaming = true;
            break;
          case PacketType::Puback:
            ++acks_;
            break;
          case PacketType::Pingreq:
            ingest::mqtt::PutPacket(answer, PacketType::Pingresp, 0, {});
            break;
          case PacketType::Disconnect:
            return;
          default:
            break;
        }
        if (!answer.empty() && !SendAll(fd, answer)) return;
      }
      // Bytes of an incomplete packet stay in the buffer until the next recv completes them.
      in.erase(0, pos);
    }
    if (streaming && sent < stream_.size() && (p.revents & POLLOUT) != 0) {
      // A partial send only advances sent; the rest goes out on later POLLOUT wakeups.
      const ssize_t n = ::send(fd, stream_.data() + sent, stream_.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    }
  }
}

}  // namespace velmora::bench
