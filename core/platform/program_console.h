#pragma once

#include <string>
#include <vector>

namespace velmora {

// The program's arguments after its name, as UTF-8. On Windows they are taken from the UTF-16
// command line (GetCommandLineW), because argv holds them in the ANSI code page, where
// "C:\监测 站\Velmora.ini" cannot be written on most systems; elsewhere argv is already UTF-8.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes std::cout and std::cerr carry UTF-8 text to whatever shows it: on a Windows console
// through the console's UTF-16 calls (a console shows 8-bit bytes in its own code page, which
// turns UTF-8 Chinese into mojibake), and unchanged as UTF-8 bytes when the stream is
// redirected to a file or a pipe. Does nothing on POSIX systems. Call once, first thing in main.
void UseUtf8StandardStreams();

}  // namespace velmora
