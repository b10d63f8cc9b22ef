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

namespace velmora::bench {

namespace {

void PutLength(std::string& out, std::size_t length) {
  do {
    auto byte = static_cast<unsigned char>(length % 128);
    length /= 128;
    if (length > 0) byte |= 0x80;
    out += static_cast<char>(byte);
  } while (length > 0);
}

void Put16(std::string& out, unsigned value) {
  out += static_cast<char>((value >> 8) & 0xFF);
  out += static_cast<char>(value & 0xFF);
}

// Parses one packet of buffer at pos: its first byte and body; false while incomplete.
bool TakePacket(const std::string& buffer, std::size_t& pos, unsigned char& type, std::string_view& body) {
  std::size_t length = 0;
  std::size_t at = pos + 1;
  for (int shift = 0;; shift += 7, ++at) {
    if (at >= buffer.size() || shift > 21) return false;
    const auto byte = static_cast<unsigned char>(buffer[at]);
    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  ++at;
  if (buffer.size() < at + length) return false;
  type = static_cast<unsigned char>(buffer[pos]);
  body = std::string_view(buffer).substr(at, length);
  pos = at + length;
  return true;
}

bool SendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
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
  unsigned id = 0;
  for (const ingest::SourceMessage& m : messages) {
    id = id % 65535 + 1;
    stream_ += '\x32';  // PUBLISH, QoS 1
    PutLength(stream_, 2 + m.topic.size() + 2 + m.payload.size());
    Put16(stream_, static_cast<unsigned>(m.topic.size()));
    stream_ += m.topic;
    Put16(stream_, id);
    stream_ += m.payload;
  }
}

ReplayServer::~ReplayServer() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

bool ReplayServer::Start(std::string& error) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    pollfd p{fd, static_cast<short>(POLLIN | (streaming && sent < stream_.size() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 50) < 0 && errno != EINTR) return;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
      if (n > 0) in.append(buffer, static_cast<std::size_t>(n));
      unsigned char type = 0;
      std::string_view body;
      std::size_t pos = 0;
      while (TakePacket(in, pos, type, body)) {
        switch (type >> 4) {
          case 1:  // CONNECT: accepted, the session is there
            if (!SendAll(fd, std::string("\x20\x02\x01\x00", 4))) return;
            break;
          case 8: {  // SUBSCRIBE: granted at QoS 1, then the stream starts
            std::string suback("\x90\x03", 2);
            suback += std::string(body.substr(0, 2));
            suback += '\x01';
            if (!SendAll(fd, suback)) return;
            streaming = true;
            break;
          }
          case 4:  // PUBACK
            ++acks_;
            break;
          case 12:  // PINGREQ
            if (!SendAll(fd, std::string("\xD0\x00", 2))) return;
            break;
          case 14:  // DISCONNECT
            return;
          default:
            break;
        }
      }
      in.erase(0, pos);
    }
    if (streaming && sent < stream_.size() && (p.revents & POLLOUT) != 0) {
      const ssize_t n = ::send(fd, stream_.data() + sent, stream_.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    }
  }
}

}  // namespace velmora::bench
