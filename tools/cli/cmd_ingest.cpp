// velmora-cli ingest: takes the readings, device states, alarms and device lists that stations
// publish to an MQTT broker and writes them into PostgreSQL (TimescaleDB when available), until
// SIGINT or SIGTERM. Log lines go to standard error, each with its UTC time.

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>

#include "acquisition/worker_messages.h"
#include "cli_command.h"
#include "ingest_runner.h"
#include "l10n/message_patterns.h"
#include "publish/broker_login.h"
#include "publish/iso_time.h"
#include "publish/mqtt_messages.h"

namespace velmora::cli {

namespace {

void LogLine(const std::string& text) {
  const std::string line = FormatUtcIsoMs(UtcNowMs()) + "  " + TranslateMessage(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool ParseHostPort(const std::string& text, std::string& host, int& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  const char* begin = text.data() + colon + 1;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(begin, end, port);
  return result.ec == std::errc() && result.ptr == end && port >= 1 && port <= 65535;
}

class IngestCommand : public CliCommand {
 public:
  std::string Usage() const override {
    return "ingest --broker HOST:PORT [--topic FILTER] [--share GROUP] [--client-id ID]\n"
           "       [--username USER --password-file FILE] [--cafile FILE [--cert FILE --key FILE]]\n"
           "       --db CONNINFO [--batch-rows N] [--retention-days N] [--compress-after-days N]";
  }

  std::string Help() const override {
    return "Subscribes at QoS 1 with a persistent session (client id, default velmora-ingest) and writes\n"
           "readings, device states, alarm events and device lists into PostgreSQL (schema velmora).\n"
           "Several ingest processes share the stream with --share GROUP. The password file must be\n"
           "readable by its owner only. Runs until SIGINT or SIGTERM.\n";
  }

  void Define(CLI::App& app) override {
    app.add_option("--broker", brokerText_)->required();
    app.add_option("--topic", options_.topic);
    app.add_option("--share", options_.shareGroup);
    app.add_option("--client-id", clientId_);
    app.add_option("--username", options_.broker.username);
    app.add_option("--password-file", passwordFile_);
    app.add_option("--cafile", options_.broker.caFile);
    app.add_option("--cert", options_.broker.certFile);
    app.add_option("--key", options_.broker.keyFile);
    app.add_option("--db", options_.conninfo)->required();
    app.add_option("--batch-rows", options_.batchRows);
    app.add_option("--retention-days", options_.store.retentionDays);
    app.add_option("--compress-after-days", options_.store.compressAfterDays);
  }

  bool Check(std::string& reason) override {
    if (!ParseHostPort(brokerText_, options_.broker.host, options_.broker.port)) {
      reason = "--broker needs HOST:PORT, not '" + brokerText_ + "'";
      return false;
    }
    if (options_.topic.empty() || options_.conninfo.empty()) {
      reason = "--topic and --db must not be empty";
      return false;
    }
    if (!options_.shareGroup.empty() && !IsValidTopicLevel(options_.shareGroup)) {
      reason = "--share needs a group name without '/', '+' or '#'";
      return false;
    }
    if (!passwordFile_.empty() && options_.broker.username.empty()) {
      reason = "--password-file needs --username";
      return false;
    }
    if (options_.broker.certFile.empty() != options_.broker.keyFile.empty() ||
        (!options_.broker.certFile.empty() && options_.broker.caFile.empty())) {
      reason = "--cert and --key go together, and with --cafile";
      return false;
    }
    if (options_.batchRows < 1 || options_.store.retentionDays < 1 || options_.store.compressAfterDays < 1) {
      reason = "--batch-rows, --retention-days and --compress-after-days must be above 0";
      return false;
    }
    options_.broker.clientId = clientId_.empty() ? "velmora-ingest" : clientId_;
    return true;
  }

  int Run() override {
    if (!passwordFile_.empty()) {
      std::string message;
      if (!ReadPasswordFile(passwordFile_, options_.broker.password, message)) {
        std::cerr << TranslateMessage(message) << "\n";
        return kExitFailed;
      }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    const int stopFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);

    std::atomic<bool> stop{false};
    ingest::IngestRunner runner(options_, &LogLine);
    std::fill(options_.broker.password.begin(), options_.broker.password.end(), '\0');
    runner.Run(stop, stopFd);

    if (stopFd >= 0) {
      // The signal that ended the run is taken here, so it does not end the process once unblocked.
      signalfd_siginfo info{};
      while (::read(stopFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      ::close(stopFd);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return kExitOk;
  }

 private:
  ingest::IngestOptions options_;
  std::string brokerText_;
  std::string clientId_;
  std::string passwordFile_;
};

const CommandRegistration cmdIngestRegistration(RegisterCommand<IngestCommand>("ingest"));

}  // namespace

}  // namespace velmora::cli
