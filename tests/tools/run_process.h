#pragma once

#include <string>
#include <vector>

namespace velmora::test {

struct ProcessResult {
  int exitCode = -1;  // -1 when the process did not end normally (signal, time-out)
  std::string out;
  std::string err;
};

// Runs a program (looked up in PATH when the name has no slash) with extra "NAME=value"
// environment entries, collects its standard output and error, and kills it after timeoutMs.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                         int timeoutMs = 20000);

}  // namespace velmora::test
