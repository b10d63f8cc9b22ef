/*
 * Wraps a mosquitto client so that the caller's own poll loop drives it. Open starts an
 * asynchronous connect. The caller polls Socket() for PollEvents() and hands the result to
 * Service, which runs the library's read, write and housekeeping steps. The library's callbacks
 * get this object as user data; they update the state and pass connects, publish acknowledgements
 * and messages to the listener. Failures end in SetFailure, which records a kind and a Chinese
 * message and sets the state to Closed, after which most calls return at once.
 */
#include "publish/mqtt_connection.h"

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/socket_poll.h"

namespace velmora {

namespace {

// The library is initialised once per process however many connections or probes are created, even
// when several threads call this.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// A key file protected by a pass phrase is refused rather than asked for on a terminal.
int NoKeyPassword(char* /*buffer*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) { return 0; }

// Packets read in one Service call at most, so that writing and keeping alive get their turn.
constexpr int kMaxPacketsPerService = 2000;

// These codes count as TLS errors both for the message Fail writes and for Publish's decision to
// close the connection.
bool IsTlsError(int rc) { return rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE || rc == MOSQ_ERR_OCSP; }

}  // namespace

// A steady clock keeps deadlines unaffected by changes to the wall clock.
std::int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string ConnectErrorText(int errnoValue) {
  switch (errnoValue) {
    case ECONNREFUSED:
      return "连接被拒绝（服务器未运行或端口不对）";
    case ETIMEDOUT:
      return "连接超时";
    case EHOSTUNREACH:
    case ENETUNREACH:
      return "网络不可达";
    case ECONNRESET:
      return "连接被对方复位";
    case EPIPE:
      return "连接已被对方关闭";
    // An errno of zero, meaning no system error, is shown as a closed connection.
    case 0:
      return "连接已关闭";
    default:
      return std::strerror(errnoValue);
  }
}

// The codes are MQTT CONNACK return codes; Fail treats 4 and 5 as login refusals.
std::string ConnackRefusalText(int code) {
  switch (code) {
    case 1:
      return "服务器不支持该协议版本";
    case 2:
      return "客户端标识被拒绝";
    case 3:
      return "服务器暂不可用";
    case 4:
      return "用户名或密码错误";
    case 5:
      return "用户名或密码错误，或该用户未获授权";
    default:
      return "服务器拒绝连接（代码 " + std::to_string(code) + "）";
  }
}

MqttConnection::MqttConnection(MqttConnectionListener& listener) : listener_(listener) {}

MqttConnection::~MqttConnection() {
  // Destroys the client without sending DISCONNECT; Disconnect is the call that sends it.
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
}

bool MqttConnection::Open(const BrokerLogin& login, bool cleanSession, const MqttWill* will,
                          int keepAliveSeconds, int maxInFlight) {
  InitLibrary();
  // address_ is kept for the failure messages.
  address_ = login.host + ":" + std::to_string(login.port);
  failure_ = MqttFailure::None;
  failureText_.clear();
  // The state stays Closed until the connect starts, so any setup failure leaves the connection
  // closed.
  state_ = State::Closed;
  // An empty client id is passed as null, which the library accepts only with a clean session.
  // this becomes the user data handed to every callback.
  mosq_ = mosquitto_new(login.clientId.empty() ? nullptr : login.clientId.c_str(), cleanSession, this);
  if (mosq_ == nullptr) {
    SetFailure(MqttFailure::Other, "无法创建 MQTT 客户端（客户端标识无效或内存不足）");
    return false;
  }
  mosquitto_connect_with_flags_callback_set(mosq_, &MqttConnection::ConnectCallback);
  mosquitto_disconnect_callback_set(mosq_, &MqttConnection::DisconnectCallback);
  mosquitto_publish_callback_set(mosq_, &MqttConnection::PublishCallback);
  mosquitto_message_callback_set(mosq_, &MqttConnection::MessageCallback);
  mosquitto_log_callback_set(mosq_, &MqttConnection::LogCallback);
  // Caps the outgoing QoS 1 and 2 messages awaiting acknowledgement.
  mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, maxInFlight);

  if (!login.username.empty()) {
    // An empty password is sent as none, leaving only the user name.
    if (mosquitto_username_pw_set(mosq_, login.username.c_str(),
                                  login.password.empty() ? nullptr : login.password.c_str()) !=
        MOSQ_ERR_SUCCESS) {
      SetFailure(MqttFailure::Other, "用户名无效");
      return false;
    }
  }
  if (will != nullptr) {
    if (mosquitto_will_set(mosq_, will->topic.c_str(), static_cast<int>(will->payload.size()),
                           will->payload.data(), will->qos, will->retain) != MOSQ_ERR_SUCCESS) {
      SetFailure(MqttFailure::Other, "遗嘱消息的主题无效：" + will->topic);
      return false;
    }
  }
  // A CA file alone turns TLS on; the client certificate and key are optional.
  tls_ = !login.caFile.empty();
  if (tls_) {
    // No CA folder is given. NoKeyPassword answers any pass-phrase request with an empty result.
    const int rc = mosquitto_tls_set(mosq_, login.caFile.c_str(), nullptr,
                                     login.certFile.empty() ? nullptr : login.certFile.c_str(),
                                     login.keyFile.empty() ? nullptr : login.keyFile.c_str(), &NoKeyPassword);
    if (rc == MOSQ_ERR_NOT_SUPPORTED) {
      // A library built without TLS (the Windows build's).
      SetFailure(MqttFailure::Tls, "此版本的 MQTT 库不支持 TLS");
      return false;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      SetFailure(MqttFailure::Tls, "TLS 设置无效（CA 证书、客户端证书或私钥文件无法使用）");
      return false;
    }
    // Verify the broker's certificate and host name.
    mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
  }

  // openedAtMs_ starts the connect timeout that Service checks.
  openedAtMs_ = SteadyNowMs();
  state_ = State::Connecting;
  // errno is cleared so that Fail sees only an error raised by this connect.
  errno = 0;
  // A refused connection to a local port may already fail here.
  const int rc = mosquitto_connect_async(mosq_, login.host.c_str(), login.port, keepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    // The state is already Connecting here, so Fail reports an unreachable broker or a TLS failure
    // rather than a lost connection.
    Fail(rc, errno);
    return false;
  }
  return true;
}

int MqttConnection::Socket() const {
  // Returns -1 once closed, which also makes PollEvents return 0.
  return mosq_ == nullptr || state_ == State::Closed ? -1 : mosquitto_socket(mosq_);
}

short MqttConnection::PollEvents() const {
  if (Socket() < 0) return 0;
  // Always asks to read, and asks to write only while the library has queued output.
  return static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0));
}

void MqttConnection::Service(short revents, int connectTimeoutMs) {
  if (mosq_ == nullptr || state_ == State::Closed) return;
  int rc = MOSQ_ERR_SUCCESS;
  // Errors and hang-ups also trigger a read, so the library meets the failure there.
  if ((revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
    // A subscriber's read pass takes one packet; reading on until the socket is empty saves a
    // poll per message. An empty socket shows as EAGAIN after a successful pass.
    for (int packets = 0; packets < kMaxPacketsPerService && state_ != State::Closed; ++packets) {
      errno = 0;
      rc = mosquitto_loop_read(mosq_, 1);
      // A callback run during the read may close the connection, so the state is checked on every
      // pass.
      if (rc != MOSQ_ERR_SUCCESS || IsWouldBlockError(errno) || mosquitto_socket(mosq_) < 0) break;
    }
  }
  // Also writes output queued since the poll, such as a message published in between.
  if (rc == MOSQ_ERR_SUCCESS && state_ != State::Closed && mosquitto_socket(mosq_) >= 0 &&
      ((revents & POLLOUT) != 0 || mosquitto_want_write(mosq_))) {
    errno = 0;
    rc = mosquitto_loop_write(mosq_, 1);
  }
  if (rc == MOSQ_ERR_SUCCESS && state_ != State::Closed && mosquitto_socket(mosq_) >= 0) {
    errno = 0;
    // Runs the library's periodic work, such as keep-alive.
    rc = mosquitto_loop_misc(mosq_);
  }
  // The state check keeps a failure that a callback already recorded during this call.
  if (rc != MOSQ_ERR_SUCCESS && state_ != State::Closed) {
    Fail(rc, errno);
    return;
  }
  // Checked on every call, so the timeout fires at the first Service after connectTimeoutMs.
  // Example: opened at 1000 ms with a 5000 ms timeout, a call at 6001 ms closes the connection.
  if (state_ == State::Connecting && SteadyNowMs() - openedAtMs_ > connectTimeoutMs) {
    SetFailure(MqttFailure::TimedOut, "连接 MQTT 服务器 " + address_ + " 超时");
  }
}

bool MqttConnection::Publish(std::string_view topic, std::string_view payload, int qos, bool retain,
                             int& mid) {
  // Returns false while connecting; only a connected client publishes.
  if (mosq_ == nullptr || state_ != State::Connected) return false;
  // The library takes a null-terminated topic.
  const std::string topicText(topic);
  errno = 0;
  const int rc = mosquitto_publish(mosq_, &mid, topicText.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), qos, retain);
  if (rc == MOSQ_ERR_SUCCESS) return true;
  // Connection-level errors close the connection. Any other error, such as an invalid topic or an
  // oversized payload, only fails this publish.
  if (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_NO_CONN || IsTlsError(rc))
    Fail(rc, errno);
  return false;
}

bool MqttConnection::Subscribe(const std::string& filter, int qos) {
  if (mosq_ == nullptr || state_ != State::Connected) return false;
  // No message id is asked for; the result only says whether the library accepted the request.
  return mosquitto_subscribe(mosq_, nullptr, filter.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

void MqttConnection::Cork(bool on) { SetSocketCork(Socket(), on); }

void MqttConnection::Disconnect(int waitMs) {
  if (mosq_ == nullptr || state_ == State::Closed) return;
  // Only a connected client sends DISCONNECT; a client still connecting is just marked closed.
  if (state_ == State::Connected) {
    mosquitto_disconnect(mosq_);
    const std::int64_t deadline = SteadyNowMs() + waitMs;
    // Flushes the queued DISCONNECT in polls of at most 50 ms. It stops once the output is sent,
    // the socket is gone, a write fails, or waitMs has passed.
    while (mosquitto_socket(mosq_) >= 0 && mosquitto_want_write(mosq_) && SteadyNowMs() < deadline) {
      SocketPoll fd{mosquitto_socket(mosq_), POLLOUT, 0};
      PollSockets(&fd, 1, 50);
      if (mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS) break;
    }
  }
  state_ = State::Closed;
  // A disconnect the caller asked for is not a failure: failure_ stays None and only the text is
  // set.
  if (failure_ == MqttFailure::None) failureText_ = "已断开";
}

void MqttConnection::Fail(int rc, int errnoValue) {
  // The first failure wins; once closed, later errors are ignored.
  if (state_ == State::Closed) return;
  // connackCode_ is the broker's refusal code stored by ConnectCallback. Codes 4 and 5 give
  // LoginRefused, any other gives Refused.
  if (rc == MOSQ_ERR_CONN_REFUSED && connackCode_ > 0) {
    const bool login = connackCode_ == 4 || connackCode_ == 5;
    SetFailure(login ? MqttFailure::LoginRefused : MqttFailure::Refused,
               "MQTT 服务器 " + address_ + " 拒绝连接：" + ConnackRefusalText(connackCode_));
    return;
  }
  // An EPROTO while connecting over TLS is also treated as a handshake failure.
  if (IsTlsError(rc) || (tls_ && state_ == State::Connecting && errnoValue == EPROTO)) {
    std::string reason = lastLibraryError_;
    // Keeps only the text after the last colon of the library's last error, e.g. "a: b: c" gives "
    // c".
    const std::size_t colon = reason.rfind(':');
    if (colon != std::string::npos && colon + 1 < reason.size()) reason = reason.substr(colon + 1);
    SetFailure(MqttFailure::Tls, "与 MQTT 服务器 " + address_ + " 的 TLS 握手失败" +
                                     (reason.empty() ? std::string() : "：" + reason));
    return;
  }
  // The state before closing decides between Unreachable and Lost.
  const bool connecting = state_ == State::Connecting;
  std::string reason;
  if (rc == MOSQ_ERR_ERRNO) {
    reason = ConnectErrorText(errnoValue);
  } else if (rc == MOSQ_ERR_KEEPALIVE) {
    reason = "服务器长时间没有应答";
  } else if (rc == MOSQ_ERR_EAI || rc == MOSQ_ERR_LOOKUP) {
    reason = "无法解析服务器地址";
  } else if (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN) {
    reason = "连接已被对方关闭";
  } else {
    // Any other code uses the library's own text.
    reason = mosquitto_strerror(rc);
  }
  if (connecting) {
    SetFailure(MqttFailure::Unreachable, "无法连接到 MQTT 服务器 " + address_ + "：" + reason);
  } else {
    SetFailure(MqttFailure::Lost, "与 MQTT 服务器 " + address_ + " 的连接断开：" + reason);
  }
}

void MqttConnection::SetFailure(MqttFailure failure, std::string text) {
  failure_ = failure;
  failureText_ = std::move(text);
  state_ = State::Closed;
}

void MqttConnection::ConnectCallback(struct mosquitto* /*mosq*/, void* self, int rc, int flags) {
  auto* c = static_cast<MqttConnection*>(self);
  // Runs during a read. A non-zero code is only stored here; Fail words the refusal with it when
  // the library reports MOSQ_ERR_CONN_REFUSED.
  c->connackCode_ = rc;
  if (rc == 0) {
    c->state_ = State::Connected;
    // Bit 0 of the flags is the broker's session-present flag.
    c->listener_.OnConnected((flags & 1) != 0);
  }
}

void MqttConnection::DisconnectCallback(struct mosquitto* /*mosq*/, void* self, int rc) {
  // errno is captured on entry, before any other call can change it.
  const int savedErrno = errno;
  auto* c = static_cast<MqttConnection*>(self);
  // A zero rc is a disconnect this client asked for, so it is not a failure.
  if (rc != 0 && c->state_ != State::Closed) c->Fail(rc, savedErrno);
}

void MqttConnection::PublishCallback(struct mosquitto* /*mosq*/, void* self, int mid) {
  // mid matches the one Publish set for that message.
  static_cast<MqttConnection*>(self)->listener_.OnPublished(mid);
}

void MqttConnection::MessageCallback(struct mosquitto* /*mosq*/, void* self,
                                     const struct mosquitto_message* m) {
  // The views point into the library's message and are valid only during the call; the listener
  // must copy what it keeps.
  const std::string_view topic = m->topic != nullptr ? std::string_view(m->topic) : std::string_view();
  const std::string_view payload(static_cast<const char*>(m->payload),
                                 m->payload != nullptr ? m->payloadlen : 0);
  static_cast<MqttConnection*>(self)->listener_.OnMessage(topic, payload, m->qos, m->retain);
}

void MqttConnection::LogCallback(struct mosquitto* /*mosq*/, void* self, int level, const char* text) {
  // Only error-level log lines are kept; the last one supplies the TLS reason in Fail.
  if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr)
    static_cast<MqttConnection*>(self)->lastLibraryError_ = text;
}

// Probed once per process with a throwaway client; the static initialiser runs only once, even
// across threads.
bool MqttLibraryHasTls() {
  static const bool hasTls = [] {
    InitLibrary();
    mosquitto* probe = mosquitto_new(nullptr, true, nullptr);
    if (probe == nullptr) return false;
    // Asks for nothing but the certificate check: a library without TLS answers "not supported".
    const bool supported = mosquitto_tls_opts_set(probe, 1, nullptr, nullptr) != MOSQ_ERR_NOT_SUPPORTED;
    mosquitto_destroy(probe);
    return supported;
  }();
  return hasTls;
}

}  // namespace velmora
