#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ingest_rows.h"

namespace velmora::bench {

// A minimal MQTT 3.1.1 server on a loopback port for measuring the ingest without a broker's
// cost: it takes one client's CONNECT (answering that its session is present) and SUBSCRIBE,
// then sends it the given messages as QoS 1 PUBLISH packets as fast as the client reads them,
// counting the PUBACKs and answering PINGREQs. It checks nothing else and serves one
// connection at a time; for benchmarks only.
class ReplayServer {
 public:
  explicit ReplayServer(const std::vector<ingest::SourceMessage>& messages);
  ~ReplayServer();
  ReplayServer(const ReplayServer&) = delete;
  ReplayServer& operator=(const ReplayServer&) = delete;

  bool Start(std::string& error);
  int port() const { return port_; }
  long Acknowledged() const { return acks_.load(); }

 private:
  void Serve();
  void ServeClient(int fd);

  std::string stream_;  // every PUBLISH packet, encoded once
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long> acks_{0};
  std::thread thread_;
};

}  // namespace velmora::bench
