/*
 * Finds programs kept in the same folder as this executable and runs one with posix_spawn, passing
 * the program path as the first argument and this process's environment, then waits for it to end.
 * RunProgram returns 0 or an error number and puts the exit code in exitStatus; a child ended by a
 * signal gives 128 plus its number, so signal 9 gives 137.
 */
#include "platform/child_program.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/file_ops.h"

extern char** environ;

namespace velmora {

std::string SiblingProgramPath(const std::string& name) {
  const std::string folder = ExecutableDirectory();
  return folder.empty() ? std::string() : folder + "/" + name;
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments, int& exitStatus) {
  std::vector<std::string> copies;
  copies.reserve(arguments.size() + 1);
  copies.push_back(program);
  copies.insert(copies.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int started = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (started != 0) return started;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return 0;
}

}  // namespace velmora
