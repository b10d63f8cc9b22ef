/*
 * On POSIX, argv already holds UTF-8, so the arguments are copied as they stand and the streams
 * are left unchanged.
 */
#include "platform/program_console.h"

namespace velmora {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

void UseUtf8StandardStreams() {}

}  // namespace velmora
