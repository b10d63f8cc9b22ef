#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velmora::wintest {

// A number from the environment that scripts/wine-tests.sh sets (COM numbers, TCP ports);
// 0 when it is not set.
int EnvironmentNumber(const char* name);

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// UTF-16 from the system as UTF-8.
std::string Narrow(const std::wstring& text);

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
std::vector<std::string> FolderEntries(const std::string& folder);

// Child processes: a test program started as "<program> --child NAME ARG..." runs the child
// registered under NAME instead of the tests, and exits with its result.
using ChildMain = std::function<int(const std::vector<std::string>& args)>;
struct ChildRegistration {
  ChildRegistration(const char* name, ChildMain main);
};

// A running child process of this program, whose standard output is a pipe to the test.
class ChildProcess {
 public:
  ChildProcess(const std::string& name, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return process_ != nullptr; }
  unsigned Pid() const;
  // Reads one byte of the child's output; false at its end.
  bool ReadByte(char& byte);
  // Ends the child at once (TerminateProcess) and waits for it.
  void Kill();
  // Waits for the child to end on its own; its exit code, or -1.
  int Wait(int timeoutMs);

 private:
  void* process_ = nullptr;
  void* output_ = nullptr;
};

}  // namespace velmora::wintest
