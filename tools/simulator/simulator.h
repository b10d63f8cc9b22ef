#pragma once

#include <memory>
#include <string>
#include <vector>

#include "endpoint.h"
#include "sim_settings.h"
#include "stop_signal.h"

namespace velmora::sim {

// The whole simulator: its endpoints with their units and the command loop on standard input.
class Simulator {
 public:
  explicit Simulator(const SimSettings& settings);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens every endpoint; on failure error names the endpoint and the reason.
  bool Open(std::string& error);

  // The start-up lines, one per endpoint in declaration order.
  std::vector<std::string> Descriptions() const;

  // Starts serving, then reads commands from inputFd and answers through the writer until "quit",
  // end of input or a signal on signalFd (-1: none). Stops every endpoint before it returns.
  void Run(int inputFd, int signalFd, void (*writeLine)(const std::string& line));

  // Runs one command line and gives its answer ("ok", "ok requests=N" or "error: ..."); quit is set
  // for "quit".
  std::string Execute(const std::string& line, bool& quit);

 private:
  SimUnit* Unit(const std::string& endpointText, const std::string& unitText, std::string& error) const;
  void Stop();

  std::vector<std::unique_ptr<Endpoint>> endpoints_;
  StopSignal stop_;
  bool started_ = false;
};

}  // namespace velmora::sim
