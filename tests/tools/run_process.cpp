/*
 * Runs a program as a child process, with standard input from /dev/null and standard output and
 * error on two pipes. It drains both pipes with poll until each reaches end of file or the single
 * deadline passes, and then reaps the child. On time-out the child gets SIGKILL and exitCode stays
 * -1. exitCode is also -1 when a pipe or the spawn fails or when the child ends by a signal.
 */
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace velmora::test {

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                         int timeoutMs) {
  ProcessResult result;
  int out[2];
  int err[2];
  // O_CLOEXEC keeps these pipe ends out of the child, except the two it receives through dup2 as
  // its stdout and stderr.
  if (pipe2(out, O_CLOEXEC) != 0) {
    return result;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  std::vector<std::string> strings = argv;
  std::vector<char*> args;
  for (std::string& arg : strings) {
    args.push_back(arg.data());
  }
  args.push_back(nullptr);
  std::vector<std::string> envStrings = extraEnv;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    envStrings.emplace_back(*entry);  // earlier entries win, so the extra ones override
  }
  std::vector<char*> env;
  for (std::string& entry : envStrings) {
    env.push_back(entry.data());
  }
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write ends; otherwise the reads below would never see end of file after
  // the child exits.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    result.err = "cannot start " + argv[0];
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int open = 2;
  pollfd entries[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  bool killed = false;
  while (open > 0) {
    // The remaining time is worked out again on each pass, so poll never waits past the one
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    const int ready = poll(entries, 2, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) {
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (entries[i].fd < 0 || entries[i].revents == 0) {
        continue;
      }
      char chunk[4096];
      const ssize_t n = read(entries[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // Zero bytes means end of file, and any read error other than EINTR also closes that pipe;
        // the loop ends once both pipes are closed.
        close(entries[i].fd);
        entries[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& entry : entries) {
    if (entry.fd >= 0) {
      close(entry.fd);
    }
  }
  int status = 0;
  // waitpid is retried when a signal interrupts it, so an interrupted wait does not leave the
  // child unreaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!killed && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace velmora::test
