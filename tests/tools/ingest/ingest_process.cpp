// The ingest loop in a process of its own, for tests that kill it: what velmora-cli ingest runs,
// without the rest of the command-line tool. Log lines go to standard error; it ends on SIGTERM
// or SIGINT.
// Usage: ingest_process BROKER_PORT CLIENT_ID SPOOL_FILE BATCH_ROWS CONNINFO
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "ingest_runner.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s BROKER_PORT CLIENT_ID SPOOL_FILE BATCH_ROWS CONNINFO\n", argv[0]);
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int stopFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);

  velmora::ingest::IngestOptions options;
  options.broker.host = "127.0.0.1";
  options.broker.port = std::stoi(argv[1]);
  options.broker.clientId = argv[2];
  options.spoolPath = argv[3];
  options.batchRows = static_cast<std::size_t>(std::stoul(argv[4]));
  options.conninfo = argv[5];
  std::atomic<bool> stop{false};
  velmora::ingest::IngestRunner runner(options, [](const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  });
  const bool ran = runner.Run(stop, stopFd);
  ::close(stopFd);
  return ran ? 0 : 1;
}
