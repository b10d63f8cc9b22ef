/*
 * Starts and watches the programs tests depend on, all through posix_spawnp. ChildProcess keeps
 * the pid and reaps it at most once, caching the wait status in reaped_ and status_. Wait,
 * Running, Signal and the destructor share that cached state, and the destructor sends SIGKILL to
 * a child that has not been reaped. RunCommand runs a short program with standard output and error
 * on one pipe, reading until end of file or the deadline. The loopback helpers find a free port
 * and poll until a server accepts connections.
 */
#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace velmora::test {

namespace {

using Clock = std::chrono::steady_clock;

// Copies the parent environment, dropping any entry whose "NAME=" prefix matches an extra, then
// appends the extras. With extra "HOME=/tmp", the parent's HOME entry is dropped but "HOMEDIR=x"
// stays, since the compared prefix includes the '='. An extra without '=' replaces nothing.
std::vector<std::string> Environment(const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    bool replaced = false;
    for (const std::string& extra : extraEnv) {
      const std::size_t eq = extra.find('=');
      if (eq != std::string::npos && text.compare(0, eq + 1, extra, 0, eq + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(text);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return env;
}

// Produces argv/envp-style arrays ending in nullptr. The pointers point into the strings, so the
// vector must outlive the spawn call and stay unchanged until then.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Port 0 lets the kernel pick a port when binding.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outFile,
                           const std::string& errFile, const std::vector<std::string>& extraEnv) {
  // A local copy gives mutable buffers whose data() yields the char* the spawn call takes.
  std::vector<std::string> args = argv;
  std::vector<char*> argp = Pointers(args);
  std::vector<std::string> env = Environment(extraEnv);
  std::vector<char*> envp = Pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null, so a child never waits on the test's input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // O_APPEND adds to an existing output file instead of truncating it.
  const int flags = O_WRONLY | O_CREAT | O_APPEND;
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                   flags, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.empty() ? "/dev/null" : errFile.c_str(),
                                   flags, 0644);
  // posix_spawnp searches PATH when argv[0] has no slash. On failure pid_ stays -1, so started()
  // is false and the other methods return -1 or false.
  if (posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    // Waiting after the kill reaps the child, so no zombie is left behind.
    Wait(10000);
  }
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || reaped_) return false;
  // Wait(0) checks once without blocking; -1 there means the child has not ended yet.
  return Wait(0) == -1;
}

int ChildProcess::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  // A reaped pid cannot be waited on again, so the cached status answers every later call.
  if (reaped_) return status_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    // Polling with WNOHANG every 5 ms gives waitpid the timeout it lacks.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      status_ = status;
      return status;
    }
    // Errors other than EINTR mark the child reaped so later calls stop retrying; status_ stays
    // -1.
    if (done < 0 && errno != EINTR) {
      reaped_ = true;
      return -1;
    }
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int ChildProcess::Signal(int signalNumber, int timeoutMs) {
  if (pid_ <= 0 || reaped_) return -1;
  ::kill(pid_, signalNumber);
  return Wait(timeoutMs);
}

int RunCommand(const std::vector<std::string>& argv, std::string* output, int timeoutMs) {
  int pipeFds[2];
  // O_CLOEXEC keeps both pipe ends out of other programs, while dup2 in the child gives its
  // standard output and error copies without that flag.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> args = argv;
  std::vector<char*> argp = Pointers(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    if (output != nullptr) *output = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
    return -1;
  }
  std::string collected;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  for (;;) {
    // The remaining time is recomputed on each pass, so poll never waits past the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd fd{pipeFds[0], POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
    char buffer[4096];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    // n == 0 is end of file: every writer has closed the pipe.
    if (n <= 0) break;
    collected.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  // A timed-out child is killed and then reaped by the blocking waitpid below.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output != nullptr) *output = collected;
  // A timeout or a death by signal gives -1; otherwise the exit code.
  if (timedOut || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Binds port 0, reads the port the kernel assigned, then closes the socket. The port is free now
// but can be taken before the test binds it.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof(address);
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool WaitForPort(int port, int timeoutMs) {
  // Each step makes a fresh connection attempt, every 20 ms by default.
  return WaitUntil(
      [port] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const sockaddr_in address = Loopback(port);
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        return ok;
      },
      timeoutMs);
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs, int stepMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The condition is checked before the deadline, so even timeoutMs 0 gets one check.
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
}

}  // namespace velmora::test
