#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace velmora::test {

// A long-running program started by a test (a broker, a database server, the command-line tool),
// with its standard output and error written to files the test reads. Killed when destroyed.
class ChildProcess {
 public:
  // Starts argv[0] (a path, or a name looked up in PATH) with extra "NAME=value" environment
  // entries. Empty file names send that output to /dev/null.
  ChildProcess(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
               const std::vector<std::string>& extraEnv = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // True while the program has not ended.
  bool Running();

  // Sends the signal and waits up to timeoutMs for the end. The wait status, or -1 when the
  // program did not end in time (it is then still running) or was not running.
  int Signal(int signalNumber, int timeoutMs);

  // Waits up to timeoutMs for the end; the wait status or -1.
  int Wait(int timeoutMs);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

// Runs a program to its end with its standard output and error collected in output (when given).
// The exit code, or -1 when it did not end normally within timeoutMs (it is killed then).
int RunCommand(const std::vector<std::string>& argv, std::string* output = nullptr, int timeoutMs = 60000);

// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreeLoopbackPort();

// True once a TCP connection to 127.0.0.1:port succeeds, false after timeoutMs.
bool WaitForPort(int port, int timeoutMs);

// Checks the condition every stepMs until it holds (true) or timeoutMs passed (false).
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs, int stepMs = 20);

}  // namespace velmora::test
