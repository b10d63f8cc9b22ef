#include "mqtt_subscriber.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmora::ingest {

namespace {

constexpr int kConnectTimeoutMs = 10000;
constexpr std::size_t kReadPiece = 65536;
// Bytes taken from the socket in one Service call at most, so that the caller gets its turn
// (a batch grows beyond its size by at most what one pass brings).
constexpr std::size_t kMaxBytesPerService = 512 * 1024;

void PutLength(std::string& out, std::size_t length) {
  do {
    auto byte = static_cast<std::uint8_t>(length % 128);
    length /= 128;
    if (length > 0) byte |= 0x80;
    out += static_cast<char>(byte);
  } while (length > 0);
}

void Put16(std::string& out, std::size_t value) {
  out += static_cast<char>((value >> 8) & 0xFF);
  out += static_cast<char>(value & 0xFF);
}

void PutString(std::string& out, std::string_view text) {
  Put16(out, text.size());
  out += text;
}

std::uint16_t Get16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) |
                                    static_cast<std::uint8_t>(bytes[at + 1]));
}

}  // namespace

MqttSubscriber::~MqttSubscriber() {
  std::fill(out_.begin(), out_.end(), '\0');  // may still hold the CONNECT with the password
  CloseSocket();
}

void MqttSubscriber::CloseSocket() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void MqttSubscriber::SetFailure(MqttFailure failure, std::string text) {
  failure_ = failure;
  failureText_ = std::move(text);
  state_ = MqttConnection::State::Closed;
  std::fill(out_.begin(), out_.end(), '\0');
  out_.clear();
  CloseSocket();
}

void MqttSubscriber::Lost(const std::string& reason) {
  if (state_ == MqttConnection::State::Closed) return;
  if (state_ == MqttConnection::State::Connecting) {
    SetFailure(MqttFailure::Unreachable, "无法连接到 MQTT 服务器 " + address_ + "：" + reason);
  } else {
    SetFailure(MqttFailure::Lost, "与 MQTT 服务器 " + address_ + " 的连接断开：" + reason);
  }
}

bool MqttSubscriber::Open(const BrokerLogin& login, bool cleanSession, int keepAliveSeconds) {
  address_ = login.host + ":" + std::to_string(login.port);
  failure_ = MqttFailure::None;
  failureText_.clear();
  keepAliveMs_ = std::max(1, keepAliveSeconds) * 1000;
  openedAtMs_ = SteadyNowMs();
  state_ = MqttConnection::State::Connecting;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(login.host.c_str(), std::to_string(login.port).c_str(), &hints, &found) != 0 ||
      found == nullptr) {
    Lost("无法解析服务器地址");
    return false;
  }
  // Every address of the name is tried in turn, IPv4 ones first (a broker on 127.0.0.1 is then
  // reached as "localhost" without a refused try on ::1).
  addresses_.clear();
  for (const int family : {AF_INET, AF_INET6}) {
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      if (a->ai_family != family || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
      Endpoint address;
      std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
      address.length = a->ai_addrlen;
      addresses_.push_back(address);
    }
  }
  ::freeaddrinfo(found);
  nextAddress_ = 0;
  if (!ConnectNext(EHOSTUNREACH)) return false;

  // CONNECT: protocol "MQTT" level 4, the session kept unless asked otherwise.
  std::string body;
  PutString(body, "MQTT");
  body += '\x04';
  std::uint8_t flags = cleanSession ? 0x02 : 0x00;
  if (!login.username.empty()) flags |= 0x80;
  if (!login.username.empty() && !login.password.empty()) flags |= 0x40;
  body += static_cast<char>(flags);
  Put16(body, static_cast<std::size_t>(keepAliveSeconds));
  PutString(body, login.clientId);
  if ((flags & 0x80) != 0) PutString(body, login.username);
  if ((flags & 0x40) != 0) PutString(body, login.password);
  out_ += '\x10';
  PutLength(out_, body.size());
  out_ += body;
  std::fill(body.begin(), body.end(), '\0');
  return true;
}

bool MqttSubscriber::ConnectNext(int lastError) {
  CloseSocket();
  int error = lastError;
  while (nextAddress_ < addresses_.size()) {
    const Endpoint& address = addresses_[nextAddress_++];
    fd_ = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      error = errno;
      continue;
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
      tcpConnected_ = true;
      return true;
    }
    error = errno;
    if (error == EINPROGRESS) return true;
    CloseSocket();
  }
  Lost(ConnectErrorText(error));
  return false;
}

short MqttSubscriber::PollEvents() const {
  if (Socket() < 0) return 0;
  return static_cast<short>(POLLIN | (!tcpConnected_ || !out_.empty() ? POLLOUT : 0));
}

bool MqttSubscriber::Flush() {
  while (!out_.empty()) {
    const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      std::fill(out_.begin(), out_.begin() + n, '\0');
      out_.erase(0, static_cast<std::size_t>(n));
      lastSentMs_ = SteadyNowMs();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    Lost(ConnectErrorText(n < 0 ? errno : 0));
    return false;
  }
  return true;
}

void MqttSubscriber::Service(short revents) {
  if (state_ == MqttConnection::State::Closed) return;
  if (!tcpConnected_) {
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) {
        ConnectNext(error);
        return;
      }
      tcpConnected_ = true;
    }
  }
  if (tcpConnected_ && (revents & (POLLIN | POLLERR | POLLHUP)) != 0 && !ReadPass()) return;
  if (tcpConnected_ && state_ != MqttConnection::State::Closed) {
    KeepAlive();
    if (state_ != MqttConnection::State::Closed && !Flush()) return;
  }
  if (state_ == MqttConnection::State::Connecting && SteadyNowMs() - openedAtMs_ > kConnectTimeoutMs) {
    SetFailure(MqttFailure::TimedOut, "连接 MQTT 服务器 " + address_ + " 超时");
  }
}

bool MqttSubscriber::ReadPass() {
  std::size_t taken = 0;
  char piece[kReadPiece];
  while (taken < kMaxBytesPerService && state_ != MqttConnection::State::Closed) {
    const ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      Lost(n == 0 ? "连接已被对方关闭" : ConnectErrorText(errno));
      return false;
    }
    taken += static_cast<std::size_t>(n);
    in_.append(piece, static_cast<std::size_t>(n));
    // Every complete packet of what arrived so far.
    std::size_t pos = 0;
    while (state_ != MqttConnection::State::Closed) {
      std::size_t length = 0;
      std::size_t at = pos + 1;
      bool complete = false;
      for (int shift = 0; at < in_.size(); shift += 7, ++at) {
        const auto byte = static_cast<std::uint8_t>(in_[at]);
        if (shift > 21) {
          Lost(mosquitto_strerror(MOSQ_ERR_PROTOCOL));
          return false;
        }
        length |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
          complete = true;
          break;
        }
      }
      if (!complete || in_.size() - (at + 1) < length) break;
      const auto type = static_cast<std::uint8_t>(in_[pos]);
      const std::string_view body = std::string_view(in_).substr(at + 1, length);
      pos = at + 1 + length;
      if (!HandlePacket(type, body)) return false;
    }
    in_.erase(0, pos);
  }
  return state_ != MqttConnection::State::Closed;
}

bool MqttSubscriber::HandlePacket(std::uint8_t type, std::string_view body) {
  switch (type >> 4) {
    case 2: {  // CONNACK
      if (body.size() < 2) break;
      const int code = static_cast<std::uint8_t>(body[1]);
      if (code != 0) {
        const bool login = code == 4 || code == 5;
        SetFailure(login ? MqttFailure::LoginRefused : MqttFailure::Refused,
                   "MQTT 服务器 " + address_ + " 拒绝连接：" + ConnackRefusalText(code));
        return false;
      }
      state_ = MqttConnection::State::Connected;
      listener_.OnConnected((body[0] & 1) != 0);
      return state_ != MqttConnection::State::Closed;
    }
    case 3: {  // PUBLISH
      const int qos = (type >> 1) & 3;
      if (body.size() < 2 || qos > 1) break;
      const std::size_t topicLength = Get16(body, 0);
      const std::size_t header = 2 + topicLength + (qos > 0 ? 2 : 0);
      if (body.size() < header) break;
      if (qos == 1) {
        // The acknowledgement goes with the others of this pass.
        out_ += '\x40';
        out_ += '\x02';
        out_ += body.substr(2 + topicLength, 2);
      }
      listener_.OnMessage(body.substr(2, topicLength), body.substr(header), qos, (type & 1) != 0);
      return state_ != MqttConnection::State::Closed;
    }
    case 9: {  // SUBACK: a return code of 0x80 is a refused subscription (an authorisation plugin's
               // answer), after which nothing of the filter would ever arrive
      if (body.size() < 3) break;
      const auto id = static_cast<std::uint16_t>(Get16(body, 0));
      const auto filter = subscribing_.find(id);
      const std::string name = filter == subscribing_.end() ? std::string() : filter->second;
      if (filter != subscribing_.end()) subscribing_.erase(filter);
      if (body.substr(2).find('\x80') != std::string_view::npos) {
        SetFailure(MqttFailure::Refused, "MQTT 服务器 " + address_ + " 拒绝订阅 " + name);
        return false;
      }
      return true;
    }
    case 11:  // UNSUBACK
      return true;
    case 13:  // PINGRESP
      pingSentMs_ = 0;
      return true;
    default:
      break;
  }
  Lost(mosquitto_strerror(MOSQ_ERR_PROTOCOL));
  return false;
}

void MqttSubscriber::KeepAlive() {
  const std::int64_t now = SteadyNowMs();
  if (pingSentMs_ != 0 && now - pingSentMs_ > keepAliveMs_) {
    Lost("服务器长时间没有应答");
    return;
  }
  if (state_ == MqttConnection::State::Connected && pingSentMs_ == 0 && now - lastSentMs_ >= keepAliveMs_) {
    out_ += '\xC0';
    out_ += '\x00';
    pingSentMs_ = now;
  }
}

bool MqttSubscriber::Subscribe(const std::string& filter, int qos) {
  if (state_ != MqttConnection::State::Connected) return false;
  std::string body;
  Put16(body, nextPacketId_);
  subscribing_[nextPacketId_] = filter;
  nextPacketId_ = static_cast<std::uint16_t>(nextPacketId_ % 65535 + 1);
  PutString(body, filter);
  body += static_cast<char>(qos);
  out_ += '\x82';
  PutLength(out_, body.size());
  out_ += body;
  return Flush();
}

void MqttSubscriber::Disconnect(int waitMs) {
  if (state_ == MqttConnection::State::Closed) return;
  if (state_ == MqttConnection::State::Connected) {
    out_ += '\xE0';
    out_ += '\x00';
    const std::int64_t deadline = SteadyNowMs() + waitMs;
    while (fd_ >= 0 && !out_.empty() && SteadyNowMs() < deadline) {
      if (!Flush()) break;
      if (!out_.empty()) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 50);
      }
    }
    // Closing a socket with unread data resets the connection, and the broker may then throw away
    // what it had not read yet (the last acknowledgements). So the sending side is closed first and
    // what still arrives is read and dropped (unacknowledged, the broker keeps it for the session)
    // until the broker closes its side.
    if (fd_ >= 0 && ::shutdown(fd_, SHUT_WR) == 0) {
      char drained[4096];
      while (SteadyNowMs() < deadline) {
        const ssize_t n = ::recv(fd_, drained, sizeof drained, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
        if (n < 0) {
          pollfd p{fd_, POLLIN, 0};
          ::poll(&p, 1, 50);
        }
      }
    }
  }
  state_ = MqttConnection::State::Closed;
  CloseSocket();
  if (failure_ == MqttFailure::None) failureText_ = "已断开";
}

}  // namespace velmora::ingest
