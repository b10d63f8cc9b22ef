#include "support/simulator_process.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <stdexcept>

#ifndef VELMORA_SIM_PATH
#define VELMORA_SIM_PATH ""  // built without the tools: starting the simulator fails with a clear message
#endif

namespace velmora::test {
namespace {

constexpr int kReadyTimeoutMs = 10000;

}  // namespace

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& args) {
  if (std::string(VELMORA_SIM_PATH).empty()) {
    throw std::runtime_error("velmora-sim was not built (VELMORA_BUILD_TOOLS is off)");
  }
  child_ = std::make_unique<SimulatorChild>(VELMORA_SIM_PATH, args, kReadyTimeoutMs);
}

SimulatorProcess::~SimulatorProcess() {
  const int status = child_->Stop();
  // A simulator that does not end cleanly (a sanitizer report, a crash) fails the test using it.
  if (status != -1 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    ADD_FAILURE() << "velmora-sim did not exit cleanly (wait status " << status << ")";
  }
}

int SimulatorProcess::TcpPort(int endpointIndex) const {
  const std::vector<SimEndpoint>& all = endpoints();
  if (endpointIndex < 0 || endpointIndex >= static_cast<int>(all.size()) ||
      all[static_cast<std::size_t>(endpointIndex)].kind != "tcp") {
    throw std::out_of_range("the simulator has no TCP endpoint " + std::to_string(endpointIndex));
  }
  return all[static_cast<std::size_t>(endpointIndex)].port;
}

}  // namespace velmora::test
