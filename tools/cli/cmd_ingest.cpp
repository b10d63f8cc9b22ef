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
    return TranslateMessage(
        "以 QoS 1 和持久会话订阅（客户端标识默认 velmora-ingest），把读数、设备状态、报警事件和设备列表\n"
        "写入 PostgreSQL（模式 velmora）。多个 ingest 进程用 --share GROUP "
        "分担消息流。密码文件只能由其所有者读取。\n"
        "运行到收到 SIGINT 或 SIGTERM 为止。\n");
  }

  std::vector<ExitStatus> ExitStatuses() const override {
    return {{kExitOk, TranslateMessage("收到 SIGINT 或 SIGTERM 后正常结束")},
            {kExitFailed, TranslateMessage("无法开始（例如密码文件无法读取）")}};
  }

  void Define(CLI::App& app) override {
    app.add_option("--broker", brokerText_, TranslateMessage("MQTT 服务器：主机:端口"))
        ->required()
        ->type_name("HOST:PORT");
    app.add_option("--topic", options_.topic, TranslateMessage("订阅的主题过滤器（默认 velmora/#）"))
        ->type_name("FILTER");
    app.add_option("--share", options_.shareGroup, TranslateMessage("共享订阅组：同组的进程分担消息"))
        ->type_name("GROUP");
    app.add_option("--client-id", clientId_, TranslateMessage("MQTT 客户端标识（默认 velmora-ingest）"))
        ->type_name("ID");
    app.add_option("--username", options_.broker.username, TranslateMessage("MQTT 用户名"))
        ->type_name("USER");
    app.add_option("--password-file", passwordFile_,
                   TranslateMessage("含密码的文件（第一行），只能由所有者读取"))
        ->type_name("FILE");
    app.add_option("--cafile", options_.broker.caFile, TranslateMessage("CA 证书文件：以 TLS 连接"))
        ->type_name("FILE");
    app.add_option("--cert", options_.broker.certFile, TranslateMessage("客户端证书文件（与 --key 同用）"))
        ->type_name("FILE");
    app.add_option("--key", options_.broker.keyFile, TranslateMessage("客户端私钥文件（与 --cert 同用）"))
        ->type_name("FILE");
    app.add_option("--db", options_.conninfo, TranslateMessage("PostgreSQL 连接字符串（libpq conninfo）"))
        ->required()
        ->type_name("CONNINFO");
    app.add_option("--batch-rows", options_.batchRows, TranslateMessage("一批最多写入的行数（默认 20000）"))
        ->type_name("N");
    app.add_option("--retention-days", options_.store.retentionDays,
                   TranslateMessage("读数保留的天数（TimescaleDB，默认 730）"))
        ->type_name("N");
    app.add_option("--compress-after-days", options_.store.compressAfterDays,
                   TranslateMessage("读数在多少天后压缩（TimescaleDB，默认 7）"))
        ->type_name("N");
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
