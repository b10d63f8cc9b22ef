#include "support/bench_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmora::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Hundreds of endpoints take a while to open on a loaded machine.
constexpr int kReadyTimeoutMs = 20000;
constexpr int kExitTimeoutMs = 10000;

bool WaitForExit(pid_t pid, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      return true;
    }
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

BenchEndpoint ParseEndpoint(const std::string& line) {
  std::istringstream in(line);
  BenchEndpoint endpoint;
  in >> endpoint.kind >> endpoint.index;
  if (endpoint.kind == "tcp") {
    std::string host;
    in >> host >> endpoint.port;
  } else {
    in >> endpoint.path;
  }
  return endpoint;
}

}  // namespace

BenchSimulator::BenchSimulator(const std::string& simPath, const std::vector<std::string>& args) {
  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot create a pipe for the simulator");
  }
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    throw std::runtime_error("cannot create a pipe for the simulator");
  }
  std::vector<std::string> argvStrings{simPath};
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
  const int spawned = posix_spawn(&pid_, simPath.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(output[1]);
  toChild_ = input[1];
  fromChild_ = output[0];
  if (spawned != 0) {
    pid_ = -1;
    Shutdown();
    throw std::runtime_error("cannot start " + simPath);
  }

  std::string line;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || !ReadLine(line, static_cast<int>(left))) {
      Shutdown();
      throw std::runtime_error("velmora-sim did not get ready");
    }
    if (line == "ready") {
      break;
    }
    endpoints_.push_back(ParseEndpoint(line));
  }
}

BenchSimulator::~BenchSimulator() { Shutdown(); }

double BenchSimulator::CpuSeconds() const {
  // Fields 14 and 15 of /proc/PID/stat, after the command name in parentheses.
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t afterName = text.rfind(')');
  if (afterName == std::string::npos) {
    return 0.0;
  }
  std::istringstream fields(text.substr(afterName + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) {
      utime = std::stoull(field);
    } else if (index == 15) {
      stime = std::stoull(field);
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool BenchSimulator::ReadLine(std::string& line, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const std::size_t newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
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
    char chunk[4096];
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

void BenchSimulator::Shutdown() {
  if (toChild_ >= 0) {
    close(toChild_);  // end of input makes the simulator exit
    toChild_ = -1;
  }
  if (pid_ > 0) {
    if (!WaitForExit(pid_, kExitTimeoutMs)) {
      kill(pid_, SIGTERM);
      if (!WaitForExit(pid_, kExitTimeoutMs)) {
        kill(pid_, SIGKILL);
        WaitForExit(pid_, kExitTimeoutMs);
      }
    }
    pid_ = -1;
  }
  if (fromChild_ >= 0) {
    close(fromChild_);
    fromChild_ = -1;
  }
}

}  // namespace velmora::bench
