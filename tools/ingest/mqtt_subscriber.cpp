/*
 * Runs an MQTT 3.1.1 client connection as a nonblocking state machine driven by the caller's poll
 * loop. Open resolves the broker, starts a TCP connect and queues CONNECT in out_. Service then
 * finishes the connect, reads through ReadPass and TakePackets into HandlePacket, sends
 * keep-alives and flushes out_. The state moves from Connecting to Connected on a CONNACK code of
 * 0, and to Closed through SetFailure or Disconnect. state_ is checked again after each listener
 * call and after each step that can fail.
 */
#include "mqtt_subscriber.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log_text.h"

namespace velmora::ingest {

using mqtt::PacketType;

namespace {

// The time allowed from Open until CONNACK, measured from openedAtMs_ and checked at the end of
// Service.
constexpr int kConnectTimeoutMs = 10000;
// The size of the stack buffer that ReadPass receives into on each recv call.
constexpr std::size_t kReadPiece = 65536;
// Bytes taken from the socket in one Service call at most, so that the caller gets its turn
// (a batch grows beyond its size by at most what one pass brings).
constexpr std::size_t kMaxBytesPerService = 512 * 1024;

// The log texts of protocol faults: the packet's name and what is wrong with it.
std::string TypeName(std::uint8_t type) { return mqtt::PacketTypeName(type); }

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
  // Queued bytes are zeroed before they are dropped, since they may still hold the CONNECT with
  // the password; nothing more is sent after a failure.
  std::fill(out_.begin(), out_.end(), '\0');
  out_.clear();
  CloseSocket();
}

void MqttSubscriber::Lost(const std::string& reason) {
  // Only the first failure is kept: once Closed, later losses do not overwrite failure_ or its
  // text.
  if (state_ == MqttConnection::State::Closed) return;
  // A loss before CONNACK counts as an unreachable broker; a loss after it counts as a lost
  // connection.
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
  // A keep-alive below one second is raised to one, so the ping interval is never zero (0 seconds
  // gives 1000 ms), while CONNECT still announces the value passed in.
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
      // Addresses too long to fit in sockaddr_storage are skipped.
      if (a->ai_family != family || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
      Endpoint address;
      std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
      address.length = a->ai_addrlen;
      addresses_.push_back(address);
    }
  }
  ::freeaddrinfo(found);
  nextAddress_ = 0;
  // EHOSTUNREACH is the error reported when the name yields no IPv4 or IPv6 address at all.
  if (!ConnectNext(EHOSTUNREACH)) return false;

  // CONNECT: protocol "MQTT" level 4, the session kept unless asked otherwise.
  std::string body;
  mqtt::PutString(body, "MQTT");
  body += '\x04';
  // 0x02 is Clean Session, 0x80 the user name flag and 0x40 the password flag; a password is sent
  // only together with a user name.
  std::uint8_t flags = cleanSession ? 0x02 : 0x00;
  if (!login.username.empty()) flags |= 0x80;
  if (!login.username.empty() && !login.password.empty()) flags |= 0x40;
  body += static_cast<char>(flags);
  mqtt::Put16(body, static_cast<std::size_t>(keepAliveSeconds));
  mqtt::PutString(body, login.clientId);
  if ((flags & 0x80) != 0) mqtt::PutString(body, login.username);
  if ((flags & 0x40) != 0) mqtt::PutString(body, login.password);
  mqtt::PutPacket(out_, PacketType::Connect, 0, body);
  // The local body, which holds the password, is zeroed once it has been copied into out_.
  std::fill(body.begin(), body.end(), '\0');
  return true;
}

bool MqttSubscriber::ConnectNext(int lastError) {
  CloseSocket();
  int error = lastError;
  while (nextAddress_ < addresses_.size()) {
    const Endpoint& address = addresses_[nextAddress_++];
    // The socket is nonblocking, so connect may return EINPROGRESS; Service then learns the
    // outcome from POLLOUT and SO_ERROR.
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
    // A connect in progress counts as success here. If it later fails, Service calls ConnectNext,
    // which tries the next address.
    if (error == EINPROGRESS) return true;
    // Any other error closes this socket and moves on to the next address, keeping the error for
    // the final message.
    CloseSocket();
  }
  Lost(ConnectErrorText(error));
  return false;
}

short MqttSubscriber::PollEvents() const {
  if (Socket() < 0) return 0;
  // POLLOUT is requested while the connect is pending, because writability signals that it has
  // ended, and also while out_ still holds bytes.
  return static_cast<short>(POLLIN | (!tcpConnected_ || !out_.empty() ? POLLOUT : 0));
}

bool MqttSubscriber::Flush() {
  while (!out_.empty()) {
    const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      // Sent bytes are zeroed before they are erased, since out_ may hold the password.
      std::fill(out_.begin(), out_.begin() + n, '\0');
      out_.erase(0, static_cast<std::size_t>(n));
      // lastSentMs_ drives KeepAlive: any byte sent postpones the next PINGREQ.
      lastSentMs_ = SteadyNowMs();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full socket buffer is not a failure; the rest waits for the next POLLOUT.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // A send that returns 0 is treated as a loss with error 0.
    Lost(ConnectErrorText(n < 0 ? errno : 0));
    return false;
  }
  return true;
}

void MqttSubscriber::Service(short revents) {
  if (state_ == MqttConnection::State::Closed) return;
  // Until the connect completes, POLLOUT, POLLERR or POLLHUP means it has finished. SO_ERROR tells
  // whether it succeeded, and a failure moves on to the next address.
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
  // ReadPass returns false when the link has closed, and nothing more is done in that case.
  if (tcpConnected_ && (revents & (POLLIN | POLLERR | POLLHUP)) != 0 && !ReadPass()) return;
  if (tcpConnected_ && state_ != MqttConnection::State::Closed) {
    KeepAlive();
    // KeepAlive may queue a PINGREQ or close the link, so state_ is checked again before flushing.
    if (state_ != MqttConnection::State::Closed && !Flush()) return;
  }
  // The timeout is checked last, so a CONNACK that arrived in this pass is taken into account
  // first.
  if (state_ == MqttConnection::State::Connecting && SteadyNowMs() - openedAtMs_ > kConnectTimeoutMs) {
    SetFailure(MqttFailure::TimedOut, "连接 MQTT 服务器 " + address_ + " 超时");
  }
}

bool MqttSubscriber::ReadPass() {
  std::size_t taken = 0;
  char piece[kReadPiece];
  // Reading stops at about kMaxBytesPerService (eight full 64 KiB reads), and the last read may
  // pass it by up to one piece. The caller's loop then gets its turn even if more data is waiting.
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
    // Packets are taken after every read, so in_ holds at most an unfinished packet, or the head
    // of an oversized one, plus the new piece.
    if (!TakePackets()) return false;
  }
  return state_ != MqttConnection::State::Closed;
}

bool MqttSubscriber::TakePackets() {
  std::size_t pos = 0;
  while (state_ != MqttConnection::State::Closed && pos < in_.size()) {
    if (skipping_ > 0) {
      // The rest of an oversized PUBLISH is dropped as it arrives, possibly over many reads, and
      // is never stored.
      const std::size_t skipped = std::min(skipping_, in_.size() - pos);
      skipping_ -= skipped;
      pos += skipped;
      continue;
    }
    const mqtt::ReadResult packet = mqtt::ReadPacket(std::string_view(in_).substr(pos), maxPacketBytes_);
    if (packet.status == mqtt::ReadStatus::Incomplete) break;
    if (packet.status == mqtt::ReadStatus::Malformed) return ProtocolError("剩余长度超过四个字节");
    if (packet.status == mqtt::ReadStatus::TooLarge) {
      bool done = false;
      // An oversized PUBLISH stays in in_ until its topic and packet id can be read; then done is
      // set and the message is reported.
      if (!TakeOversized(packet, pos, done)) return false;
      if (!done) break;
      // The part already in in_ is passed over and the remainder is counted in skipping_. A
      // 1,000,000-byte packet with 65,536 bytes held leaves skipping_ at 934,464.
      const std::size_t held = std::min(packet.Size(), in_.size() - pos);
      pos += held;
      skipping_ = packet.Size() - held;
      continue;
    }
    pos += packet.Size();
    if (!HandlePacket(packet)) return false;
  }
  // Packet bodies are views into in_, so consumed bytes are erased only after every handler in
  // this pass has run.
  in_.erase(0, pos);
  return state_ != MqttConnection::State::Closed;
}

bool MqttSubscriber::TakeOversized(const mqtt::ReadResult& packet, std::size_t at, bool& done) {
  done = false;
  if (static_cast<PacketType>(packet.type) != PacketType::Publish) {
    return ProtocolError(TypeName(packet.type) + " 过大");
  }
  // held is the part of the body that has arrived so far; ParsePublish accepts it as soon as the
  // head is complete.
  const std::string_view held = std::string_view(in_).substr(at + packet.headerBytes);
  const auto publish = mqtt::ParsePublish(packet.flags, held, packet.remainingLength);
  if (!publish) {
    // The topic (at most 65,535 bytes) and the packet id come first: once that much is there
    // and they are still not readable, the packet is malformed.
    if (held.size() >= 2 + 65535 + 2 || !mqtt::FlagsValid(packet.type, packet.flags)) {
      return ProtocolError(TypeName(packet.type) + " 格式错误");
    }
    // Returning true with done still false keeps reading until the head arrives.
    return true;
  }
  if (state_ != MqttConnection::State::Connected) return ProtocolError("PUBLISH 在 CONNACK 之前");
  if (publish->qos > 1) return ProtocolError("意外的 QoS 2 PUBLISH");
  if (publish->qos == 1 && publish->packetId == 0) return ProtocolError("PUBLISH 的报文标识为 0");
  // The oversized message still takes a delivery number and, at QoS 1, waits in unacknowledged_,
  // so its PUBACK is sent once the caller acknowledges past it.
  if (publish->qos == 1) unacknowledged_.push_back({delivered_, publish->packetId});
  ++delivered_;
  listener_.OnOversized(publish->topic, packet.Size(), maxPacketBytes_);
  done = true;
  return state_ != MqttConnection::State::Closed;
}

bool MqttSubscriber::ProtocolError(const std::string& what) {
  Lost("协议错误：" + what);
  return false;
}

bool MqttSubscriber::HandlePublish(const mqtt::Publish& publish) {
  if (state_ != MqttConnection::State::Connected) return ProtocolError("PUBLISH 在 CONNACK 之前");
  if (publish.qos > 1) return ProtocolError("意外的 QoS 2 PUBLISH");
  if (publish.qos == 1 && publish.packetId == 0) return ProtocolError("PUBLISH 的报文标识为 0");
  // Acknowledged once the caller has kept it (Acknowledge), in turn.
  if (publish.qos == 1) unacknowledged_.push_back({delivered_, publish.packetId});
  ++delivered_;
  listener_.OnMessage(publish.topic, publish.payload, publish.qos, publish.retain);
  return state_ != MqttConnection::State::Closed;
}

bool MqttSubscriber::HandlePacket(const mqtt::ReadResult& packet) {
  const auto type = static_cast<PacketType>(packet.type);
  const std::string_view body = packet.body;
  // Flags are checked before the state, so wrong flags are a protocol error even before CONNACK.
  if (!mqtt::FlagsValid(packet.type, packet.flags)) return ProtocolError(TypeName(packet.type) + " 的标志位无效");
  if (type != PacketType::Connack && state_ != MqttConnection::State::Connected) {
    return ProtocolError(TypeName(packet.type) + " 在 CONNACK 之前");
  }
  switch (type) {
    case PacketType::Connack: {
      if (state_ != MqttConnection::State::Connecting) return ProtocolError("第二个 CONNACK");
      if (body.size() != 2) return ProtocolError("CONNACK 长度错误");
      // body[1] is the return code: 4 and 5 mark a refused login, and any other nonzero code is a
      // plain refusal.
      const int code = static_cast<std::uint8_t>(body[1]);
      if (code != 0) {
        const bool login = code == 4 || code == 5;
        SetFailure(login ? MqttFailure::LoginRefused : MqttFailure::Refused,
                   "MQTT 服务器 " + address_ + " 拒绝连接：" + ConnackRefusalText(code));
        return false;
      }
      state_ = MqttConnection::State::Connected;
      // The low bit of the first byte is the session-present flag.
      listener_.OnConnected((body[0] & 1) != 0);
      return state_ != MqttConnection::State::Closed;
    }
    case PacketType::Publish: {
      const auto publish = mqtt::ParsePublish(packet.flags, body, body.size());
      if (!publish) return ProtocolError("PUBLISH 格式错误");
      return HandlePublish(*publish);
    }
    case PacketType::Suback: {
      // A return code of 0x80 is a refused subscription (an authorisation plugin's answer),
      // after which nothing of the filter would ever arrive.
      if (body.size() < 3) return ProtocolError("SUBACK 格式错误");
      // A SUBACK is matched to its SUBSCRIBE by packet id. The filter is copied before the entry
      // is erased, so the failure text can name it.
      const auto filter = subscribing_.find(mqtt::Get16(body, 0));
      if (filter == subscribing_.end()) return ProtocolError("SUBACK 对应的 SUBSCRIBE 不存在");
      const std::string name = filter->second;
      subscribing_.erase(filter);
      // Any 0x80 among the return codes ends the whole link; Subscribe sends one filter per
      // SUBSCRIBE.
      if (body.substr(2).find('\x80') != std::string_view::npos) {
        SetFailure(MqttFailure::Refused, "MQTT 服务器 " + address_ + " 拒绝订阅 " + LogText(name));
        return false;
      }
      return true;
    }
    case PacketType::Unsuback:
      return true;
    case PacketType::Pingresp:
      // A PINGRESP clears the wait, which lets KeepAlive send the next ping.
      pingSentMs_ = 0;
      return true;
    default:
      return ProtocolError("意外的 " + TypeName(packet.type));
  }
}

void MqttSubscriber::Acknowledge(std::uint64_t count) {
  if (state_ != MqttConnection::State::Connected) return;
  bool any = false;
  // count is a number of delivered messages: Acknowledge(5) sends PUBACKs for every waiting QoS 1
  // message numbered 0 to 4, in arrival order, and leaves later ones queued.
  while (!unacknowledged_.empty() && unacknowledged_.front().delivery < count) {
    mqtt::PutIdPacket(out_, PacketType::Puback, unacknowledged_.front().packetId);
    unacknowledged_.pop_front();
    any = true;
  }
  if (any) Flush();
}

void MqttSubscriber::KeepAlive() {
  const std::int64_t now = SteadyNowMs();
  // A PINGREQ left unanswered for a full keep-alive interval ends the link.
  if (pingSentMs_ != 0 && now - pingSentMs_ > keepAliveMs_) {
    Lost("服务器长时间没有应答");
    return;
  }
  // A ping is sent only when nothing has gone out for keepAliveMs_ and no earlier ping is still
  // waiting.
  if (state_ == MqttConnection::State::Connected && pingSentMs_ == 0 && now - lastSentMs_ >= keepAliveMs_) {
    mqtt::PutPacket(out_, PacketType::Pingreq, 0, {});
    pingSentMs_ = now;
  }
}

bool MqttSubscriber::Subscribe(const std::string& filter, int qos) {
  if (state_ != MqttConnection::State::Connected) return false;
  std::string body;
  // The id is written before it advances. Ids run from 1 to 65535 and wrap back to 1, never to 0:
  // 65535 % 65535 + 1 = 1.
  mqtt::Put16(body, nextPacketId_);
  subscribing_[nextPacketId_] = filter;
  nextPacketId_ = static_cast<std::uint16_t>(nextPacketId_ % 65535 + 1);
  mqtt::PutString(body, filter);
  // The requested QoS byte follows the filter, and the SUBSCRIBE carries the required flags 0x02.
  body += static_cast<char>(qos);
  mqtt::PutPacket(out_, PacketType::Subscribe, 0x02, body);
  return Flush();
}

void MqttSubscriber::Disconnect(int waitMs) {
  if (state_ == MqttConnection::State::Closed) return;
  if (state_ == MqttConnection::State::Connected) {
    mqtt::PutPacket(out_, PacketType::Disconnect, 0, {});
    // One deadline covers both sending the DISCONNECT and draining the socket afterwards.
    const std::int64_t deadline = SteadyNowMs() + waitMs;
    // Flush leaves bytes behind when the socket is full, so the loop waits up to 50 ms for POLLOUT
    // between tries.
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
        // The drain ends when the broker closes (0), on a real error, or at the deadline; EAGAIN
        // waits up to 50 ms for more data.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
        if (n < 0) {
          pollfd p{fd_, POLLIN, 0};
          ::poll(&p, 1, 50);
        }
      }
    }
  }
  // The link is marked Closed even when it was not yet connected, so a pending connect is
  // abandoned.
  state_ = MqttConnection::State::Closed;
  CloseSocket();
  // A clean disconnect records no failure code but still sets a text; an earlier failure keeps its
  // own text.
  if (failure_ == MqttFailure::None) failureText_ = "已断开";
}

}  // namespace velmora::ingest
