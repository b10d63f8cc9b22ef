// velmora-sim: simulated acquisition modules for tests, demonstrations and work without hardware.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "sim_settings.h"
#include "simulator.h"

namespace {

void WriteLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using velmora::sim::SimSettings;
  const std::vector<std::string> args(argv + 1, argv + argc);
  SimSettings settings;
  std::string error;
  if (!velmora::sim::ParseCommandLine(args, settings, error)) {
    std::cerr << "velmora-sim: " << error << "\n"
              << "Try 'velmora-sim --help' for more information.\n";
    return 2;
  }
  if (settings.help) {
    std::cout << velmora::sim::UsageText();
    return 0;
  }

  // SIGTERM and SIGINT end the command loop through a signalfd; every thread inherits the mask.
  // A vanished reader of standard output or of a socket must not kill the process.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  signal(SIGPIPE, SIG_IGN);

  int status = 0;
  {
    velmora::sim::Simulator simulator(settings);
    if (!simulator.Open(error)) {
      std::cerr << "velmora-sim: " << error << "\n";
      status = 1;
    } else {
      simulator.Run(STDIN_FILENO, signalFd, WriteLine);
    }
  }
  if (signalFd >= 0) {
    close(signalFd);
  }
  return status;
}
