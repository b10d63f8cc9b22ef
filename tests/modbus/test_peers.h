#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_pair.h"

namespace velmora::test {

using Bytes = std::vector<std::uint8_t>;

// Appends the CRC-16/MODBUS of the bytes, low byte first (computed bit by bit, independently of
// the product's table code).
Bytes WithCrc(Bytes frame);

// A normal RTU response for count registers whose values are 100, 101, ...
Bytes RtuResponse(std::uint8_t slave, int count);

// A normal Modbus TCP response to the request (same transaction, unit and count), registers
// 100, 101, ...
Bytes TcpResponse(const Bytes& request);

// What a peer does after it has received one request.
struct PeerStep {
  enum Kind {
    kReply,   // write the bytes made from the request
    kSilent,  // answer nothing
    kClose,   // close the line / connection (TCP: orderly close)
    kReset,   // TCP only: close with a reset
  };
  Kind kind = kReply;
  std::function<Bytes(const Bytes& request)> reply;
  // TCP only: when set, the reply goes out in two sends, pauseMs apart, split at this offset.
  std::size_t splitAt = 0;
  int pauseMs = 0;

  static PeerStep Reply(std::function<Bytes(const Bytes&)> make) { return {kReply, std::move(make), 0, 0}; }
  static PeerStep Fixed(Bytes bytes) {
    return {kReply, [bytes](const Bytes&) { return bytes; }, 0, 0};
  }
  static PeerStep Split(std::function<Bytes(const Bytes&)> make, std::size_t splitAt, int pauseMs) {
    return {kReply, std::move(make), splitAt, pauseMs};
  }
  static PeerStep Silent() { return {kSilent, nullptr, 0, 0}; }
  static PeerStep Close() { return {kClose, nullptr, 0, 0}; }
  static PeerStep Reset() { return {kReset, nullptr, 0, 0}; }
};

// A device on the master side of a pseudo-terminal: reads 8-byte requests and plays the steps
// in order, on its own thread.
class RtuPeer {
 public:
  RtuPeer(PtyPair& pty, std::vector<PeerStep> steps);
  ~RtuPeer();
  RtuPeer(const RtuPeer&) = delete;
  RtuPeer& operator=(const RtuPeer&) = delete;

  // Stops the thread once the exchanges are over; returns the requests received.
  std::vector<Bytes> Finish();
  // How many requests have arrived so far (for a test that acts while an exchange waits).
  std::size_t RequestsSeen() const { return seen_.load(); }

 private:
  PtyPair& pty_;
  std::atomic<std::size_t> seen_{0};
  std::vector<PeerStep> steps_;
  std::atomic<bool> stop_{false};
  std::vector<Bytes> requests_;
  std::thread thread_;
};

// A Modbus TCP device on a loopback listener: accepts one connection, reads 12-byte requests and
// plays the steps in order, on its own thread. After the last step it keeps the connection open
// until it is destroyed.
class TcpPeer {
 public:
  explicit TcpPeer(std::vector<PeerStep> steps);
  ~TcpPeer();
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  int port() const { return port_; }
  // Lets a step that waits for the test go on (see WaitForRelease).
  void Release() { released_.store(true); }
  // For a step's reply function: blocks until Release() or the peer is stopped.
  void WaitForRelease() const;
  std::vector<Bytes> Finish();
  std::size_t RequestsSeen() const { return seen_.load(); }

 private:
  void Run();

  std::atomic<std::size_t> seen_{0};
  std::vector<PeerStep> steps_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> released_{false};
  std::vector<Bytes> requests_;
  std::thread thread_;
};

}  // namespace velmora::test
