#pragma once

#include <string>
#include <vector>

namespace velmora {

// The path of a program installed beside the running one ("velmora-cli" is velmora-cli.exe on
// Windows); empty when the running program's folder is unknown.
std::string SiblingProgramPath(const std::string& name);

// Runs a program with its arguments, each reaching it as it is (no shell, no quoting left to
// interpret), with the standard streams of this process, and waits for it to end. 0 with its exit
// status, or an errno value when it could not be started.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments, int& exitStatus);

}  // namespace velmora
