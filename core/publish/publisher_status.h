#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// Where the publisher stands with its broker.
enum class BrokerState : int {
  Stopped = 0,
  Connecting = 1,
  Connected = 2,
  Waiting = 3,       // the broker cannot be reached; messages are kept on disk, a retry is due
  LoginRefused = 4,  // the broker refused the user name or password; retried with back-off
  TlsFailed = 5,     // the TLS handshake or setup failed; retried with back-off
};

struct PublisherStatus {
  BrokerState state = BrokerState::Stopped;
  std::int64_t queued = 0;   // messages kept on disk for the broker
  std::int64_t dropped = 0;  // messages lost since the start (queue full, or posted faster than sent)
  std::string detail;        // why the last connection ended, as logged

  friend bool operator==(const PublisherStatus&, const PublisherStatus&) = default;
};

// The short text for the window's status line: "MQTT 已连接", "MQTT 未连接（缓存 120 条）" ...
std::string BrokerStatusText(const PublisherStatus& status);

}  // namespace velmora
