#pragma once

#include <thread>

#include "endpoint.h"
#include "sim_settings.h"

namespace velmora::sim {

// A Modbus RTU slave line: a pseudo-terminal it creates (optionally behind an alias symlink) or an
// existing serial device. One thread reads requests and answers for the units on the line.
class RtuEndpoint : public Endpoint {
 public:
  RtuEndpoint(const EndpointSettings& settings, std::vector<std::unique_ptr<SimUnit>> units);
  ~RtuEndpoint() override;

  bool Open(std::string& error) override;
  std::string Description(int index) const override;
  void Start(const StopSignal& stop, SimClock::time_point epoch) override;
  void Finish() override;

 private:
  bool OpenPty(std::string& error);
  bool OpenSerial(std::string& error);
  bool Configure(int fd, std::string& error) const;
  bool MakeAlias(std::string& error);
  void RemoveAlias();
  void Serve(const StopSignal& stop, SimClock::time_point epoch);

  EndpointSettings settings_;
  std::string path_;   // the pts node or serial device
  int fd_ = -1;        // pty master or serial device
  int slaveFd_ = -1;   // pty: the slave side, held open so the line outlives its clients
  bool aliasMade_ = false;
  std::thread thread_;
};

}  // namespace velmora::sim
