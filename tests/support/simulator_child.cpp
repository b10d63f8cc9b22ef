/*
 * Runs velmora-sim as a child process through posix_spawn, with its standard input on a socket
 * pair and its standard output on a pipe. The constructor records one endpoint per output line
 * until the simulator prints "ready". Afterwards Command writes one line and reads one answer line
 * from the same output stream, with ReadLine keeping extra bytes in buffered_ for the next call.
 * Stop escalates from quit to SIGTERM to SIGKILL and reaps the child. It leaves pid_ at -1 and
 * both descriptors closed, so repeated calls and the destructor do nothing more.
 */
#include "support/simulator_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

// Passed to posix_spawn so the simulator inherits the test's environment.
extern char** environ;

namespace velmora::test {
namespace {

constexpr int kAnswerTimeoutMs = 10000;
constexpr int kExitTimeoutMs = 10000;

using Clock = std::chrono::steady_clock;

// Waits for the child to end; true when it was reaped (status -1: reaped elsewhere already).
bool WaitForExit(pid_t pid, int timeoutMs, int& status) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    // Polls with WNOHANG every 10 ms so the wait can time out. An error other than EINTR, such as
    // no such child, counts as reaped with status -1.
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

SimulatorChild::SimulatorChild(const std::string& simPath, const std::vector<std::string>& args,
                               int readyTimeoutMs) {
  // The simulator's input is a socket rather than a pipe so that commands can be sent with
  // MSG_NOSIGNAL: a simulator that died must be reported, not kill its parent with SIGPIPE.
  int input[2];
  int output[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
    throw std::runtime_error("cannot create a pipe for the simulator");
  }
  // CLOEXEC keeps these descriptors out of the child, except the copies that dup2 places on its
  // stdin and stdout.
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    throw std::runtime_error("cannot create a pipe for the simulator");
  }
  std::vector<std::string> argvStrings{simPath};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into argvStrings, which stay alive until posix_spawn has used them.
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
  // The parent closes the child's ends so that the child's exit shows up in ReadLine as end of
  // output instead of a hang.
  close(input[0]);
  close(output[1]);
  toChild_ = input[1];
  fromChild_ = output[0];
  if (spawned != 0) {
    pid_ = -1;
    CloseDescriptors();
    throw std::runtime_error("cannot start " + simPath);
  }

  std::string seen;
  std::string line;
  const auto deadline = Clock::now() + std::chrono::milliseconds(readyTimeoutMs);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || !ReadLine(line, static_cast<int>(left))) {
      // A throwing constructor skips the destructor, so the child is stopped here.
      Stop();
      throw std::runtime_error("velmora-sim did not get ready; its output was:\n" + seen);
    }
    seen += line + "\n";
    if (line == "ready") {
      break;
    }
    // Every line before "ready" is taken as an endpoint.
    endpoints_.push_back(ParseEndpoint(line));
  }
}

SimulatorChild::~SimulatorChild() { Stop(); }

std::string SimulatorChild::Command(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = send(toChild_, text.data() + written, text.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A closed or dead simulator yields "", the same as a missing answer.
    if (n <= 0) {
      return "";
    }
    written += static_cast<std::size_t>(n);
  }
  std::string answer;
  return ReadLine(answer, kAnswerTimeoutMs) ? answer : "";
}

bool SimulatorChild::ReadLine(std::string& line, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const std::size_t newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      line = buffered_.substr(0, newline);
      // Bytes after the newline stay buffered for the next call.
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
    char chunk[4096];
    const ssize_t n = read(fromChild_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // End of output means the simulator closed stdout or exited.
    if (n <= 0) {
      return false;
    }
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

int SimulatorChild::Stop() {
  int status = -1;
  if (pid_ > 0) {
    if (toChild_ >= 0) {
      const char quit[] = "quit\n";
      [[maybe_unused]] const ssize_t ignored = send(toChild_, quit, sizeof quit - 1, MSG_NOSIGNAL);
      close(toChild_);  // end of input makes the simulator exit as well
      toChild_ = -1;
    }
    // Each stage waits up to 10 s, so a stuck child is reaped within about 30 s.
    if (!WaitForExit(pid_, kExitTimeoutMs, status)) {
      kill(pid_, SIGTERM);
      if (!WaitForExit(pid_, kExitTimeoutMs, status)) {
        kill(pid_, SIGKILL);
        WaitForExit(pid_, kExitTimeoutMs, status);
      }
    }
    pid_ = -1;
  }
  CloseDescriptors();
  return status;
}

void SimulatorChild::CloseDescriptors() {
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
