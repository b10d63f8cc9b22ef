#pragma once

#include <atomic>
#include <list>
#include <thread>

#include "endpoint.h"

namespace velmora::sim {

// A Modbus TCP server: one thread accepts, one thread per connection serves, so a unit that is slow
// to answer holds up only its own connection.
class TcpEndpoint : public Endpoint {
 public:
  TcpEndpoint(std::string host, int port, std::vector<std::unique_ptr<SimUnit>> units);
  ~TcpEndpoint() override;

  bool Open(std::string& error) override;
  std::string Description(int index) const override;
  void Start(const StopSignal& stop, SimClock::time_point epoch) override;
  void Finish() override;

 private:
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop(const StopSignal& stop, SimClock::time_point epoch);
  void Serve(int fd, const StopSignal& stop, SimClock::time_point epoch);
  void ReapFinished();

  std::string host_;
  int port_;
  std::string boundHost_;
  int listenFd_ = -1;
  std::thread acceptThread_;
  std::list<Connection> connections_;  // touched by the accepting thread only
};

}  // namespace velmora::sim
