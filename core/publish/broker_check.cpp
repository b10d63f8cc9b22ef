/*
 * Runs the settings dialog's connection test. It builds a login from the settings, opens a
 * clean-session connection, and services it in a poll loop until it leaves the connecting state or
 * the deadline passes. The message comes from the final state: connected, still connecting (a
 * timeout), or closed with the connection's own failure text.
 */
#include "publish/broker_check.h"

#include <algorithm>

#include "platform/socket_poll.h"
#include "publish/broker_login.h"
#include "publish/mqtt_connection.h"

namespace velmora {

bool TestBrokerConnection(const MqttSettings& mqtt, const std::string& configPath, int timeoutMs,
                          std::string& message) {
  BrokerLogin login;
  if (!MakeBrokerLogin(mqtt, configPath, login, message)) return false;
  login.clientId += "-test";
  MqttConnectionListener listener;
  MqttConnection connection(listener);
  // Clean session, no will, a 30-second keep-alive and at most 10 messages in flight.
  const bool opened = connection.Open(login, true, nullptr, 30, 10);
  // The library keeps its own copy for the connection.
  std::fill(login.password.begin(), login.password.end(), '\0');
  // Service gets the same timeoutMs, measured from Open, so it may close the connection with its
  // own timeout text before this loop's deadline.
  const std::int64_t deadline = SteadyNowMs() + timeoutMs;
  // Each pass polls for at most 50 ms, so the deadline is checked at least that often.
  while (opened && connection.state() == MqttConnection::State::Connecting && SteadyNowMs() < deadline) {
    SocketPoll fd{connection.Socket(), connection.PollEvents(), 0};
    PollSockets(&fd, 1, 50);
    connection.Service(fd.revents, timeoutMs);
  }
  if (connection.state() == MqttConnection::State::Connected) {
    // Waits up to one second for the DISCONNECT packet to go out before the result is reported.
    connection.Disconnect(1000);
    message = "已连接到 MQTT 服务器 " + login.host + ":" + std::to_string(login.port) +
              (login.caFile.empty() ? "" : "（TLS）") +
              (login.username.empty() ? "" : "，用户 " + login.username);
    return true;
  }
  if (connection.state() == MqttConnection::State::Connecting) {
    message = "连接 MQTT 服务器 " + login.host + ":" + std::to_string(login.port) + " 超时";
  } else {
    message = connection.FailureText();
  }
  return false;
}

}  // namespace velmora
