#include "support/simulator_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

#ifndef VELMORA_SIM_PATH
#define VELMORA_SIM_PATH ""  // built without the tools: starting the simulator fails with a clear message
#endif

namespace velmora::test {
namespace {

constexpr int kReadyTimeoutMs = 10000;
constexpr int kAnswerTimeoutMs = 10000;
constexpr int kExitTimeoutMs = 5000;

using Clock = std::chrono::steady_clock;

// Waits for the child to end; true when it was reaped (status -1: reaped elsewhere already).
bool WaitForExit(pid_t pid, int timeoutMs, int& status) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return true;
    }
    if (done < 0 && errno != EINTR) {
      status = -1;
      return true;
    }
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

SimEndpoint ParseEndpoint(const std::string& line) {
  std::istringstream in(line);
  SimEndpoint endpoint;
  in >> endpoint.kind >> endpoint.index;
  if (endpoint.kind == "tcp") {
    in >> endpoint.host >> endpoint.port;
  } else {
    in >> endpoint.path;
    in >> endpoint.alias;
  }
  return endpoint;
}

}  // namespace

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& args) {
  if (std::string(VELMORA_SIM_PATH).empty()) {
    throw std::runtime_error("velmora-sim was not built (VELMORA_BUILD_TOOLS is off)");
  }
  // The simulator's input is a socket rather than a pipe so that commands can be sent with
  // MSG_NOSIGNAL: a simulator that died must fail the test, not kill it with SIGPIPE.
  int input[2];
  int output[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
    throw std::runtime_error("cannot create a pipe for the simulator");
  }
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    throw std::runtime_error("cannot create a pipe for the simulator");
  }
  std::vector<std::string> argvStrings{VELMORA_SIM_PATH};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvStrings) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  const int spawned = posix_spawn(&pid_, VELMORA_SIM_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(output[1]);
  toChild_ = input[1];
  fromChild_ = output[0];
  if (spawned != 0) {
    pid_ = -1;
    Shutdown();
    throw std::runtime_error(std::string("cannot start ") + VELMORA_SIM_PATH);
  }

  std::string seen;
  std::string line;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || !ReadLine(line, static_cast<int>(left))) {
      Shutdown();
      throw std::runtime_error("velmora-sim did not get ready; its output was:\n" + seen);
    }
    seen += line + "\n";
    if (line == "ready") {
      ready_ = true;
      break;
    }
    endpoints_.push_back(ParseEndpoint(line));
  }
}

SimulatorProcess::~SimulatorProcess() { Shutdown(); }

int SimulatorProcess::TcpPort(int endpointIndex) const {
  if (endpointIndex < 0 || endpointIndex >= static_cast<int>(endpoints_.size()) ||
      endpoints_[static_cast<std::size_t>(endpointIndex)].kind != "tcp") {
    throw std::out_of_range("the simulator has no TCP endpoint " + std::to_string(endpointIndex));
  }
  return endpoints_[static_cast<std::size_t>(endpointIndex)].port;
}

std::string SimulatorProcess::Command(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = send(toChild_, text.data() + written, text.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return "";
    }
    written += static_cast<std::size_t>(n);
  }
  std::string answer;
  return ReadLine(answer, kAnswerTimeoutMs) ? answer : "";
}

bool SimulatorProcess::ReadLine(std::string& line, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const std::size_t newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || fromChild_ < 0) {
      return false;
    }
    pollfd entry{fromChild_, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return false;
    }
    char chunk[512];
    const ssize_t n = read(fromChild_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

void SimulatorProcess::Shutdown() {
  if (pid_ > 0) {
    if (toChild_ >= 0) {
      const char quit[] = "quit\n";
      [[maybe_unused]] const ssize_t ignored = send(toChild_, quit, sizeof quit - 1, MSG_NOSIGNAL);
      close(toChild_);
      toChild_ = -1;
    }
    int status = 0;
    if (!WaitForExit(pid_, kExitTimeoutMs, status)) {
      kill(pid_, SIGTERM);
      if (!WaitForExit(pid_, kExitTimeoutMs, status)) {
        kill(pid_, SIGKILL);
        WaitForExit(pid_, kExitTimeoutMs, status);
      }
    }
    // A simulator that does not end cleanly (a sanitizer report, a crash) fails the test using it.
    if (ready_ && status != -1 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      ADD_FAILURE() << "velmora-sim did not exit cleanly (wait status " << status << ")";
    }
    pid_ = -1;
  }
  if (toChild_ >= 0) {
    close(toChild_);
    toChild_ = -1;
  }
  if (fromChild_ >= 0) {
    close(fromChild_);
    fromChild_ = -1;
  }
}

}  // namespace velmora::test
