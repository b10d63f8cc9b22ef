// velmora-cli ingest: takes the readings, device states, alarms and device lists that stations
// publish to an MQTT broker and writes them into PostgreSQL (TimescaleDB when available), until
// SIGINT or SIGTERM. Log lines go to standard error, each with its UTC time; the status
// (received, written, rejected, spooled, lost, lag) every 10 s while it changes and on SIGUSR1,
// as a log line or, with --json, as one JSON object a line on standard output.

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>

#include "acquisition/worker_messages.h"
#include "cli_command.h"
#include "config/storage_location.h"
#include "ingest_runner.h"
#include "json_text.h"
#include "l10n/message_patterns.h"
#include "publish/broker_login.h"
#include "publish/iso_time.h"
#include "publish/mqtt_messages.h"

namespace velmora::cli {

namespace {

// Each line is the UTC time with milliseconds, two spaces and the translated text. It is written
// with one fwrite and flushed at once, so it appears while the ingest is still running.
void LogLine(const std::string& text) {
  const std::string line = FormatUtcIsoMs(UtcNowMs()) + "  " + TranslateMessage(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The status as a log line, or as a JSON line on standard output.
void PrintStatus(const ingest::IngestTotals& t, bool json, bool final) {
  // The lag is now minus the newest reading's time. It is -1 when no reading has arrived
  // (newestReadingMs not above 0), and 0 when that reading is stamped ahead of this clock.
  const std::int64_t lagMs =
      t.newestReadingMs > 0 ? std::max<std::int64_t>(0, UtcNowMs() - t.newestReadingMs) : -1;
  if (json) {
    Json j;
    j["type"] = "status";
    j["time"] = FormatUtcIsoMs(UtcNowMs());
    j["final"] = final;
    j["received"] = t.messages;
    j["written"] = t.Written();
    j["readings"] = t.readings;
    j["states"] = t.states;
    j["alarms"] = t.alarms;
    j["deviceLists"] = t.deviceLists;
    j["rejected"] = t.rejected;
    j["oversized"] = t.oversized;
    j["malformed"] = t.malformed;
    j["spooled"] = t.spooled;
    j["spoolOverflow"] = t.spoolOverflow;
    j["lost"] = t.lost;
    // The -1 for "no reading yet" becomes JSON null instead of a number.
    j["lagMs"] = lagMs >= 0 ? Json(lagMs) : Json(nullptr);
    const std::string line = JsonText(j) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return;
  }
  // The text form shows the lag in whole seconds, rounded down (2,999 ms shows as 2), and "-" when
  // no reading has arrived.
  LogLine("已收到 " + std::to_string(t.messages) + " 条消息，写入 " + std::to_string(t.Written()) +
          " 行，拒收 " + std::to_string(t.rejected) + " 条，暂存 " + std::to_string(t.spooled) +
          " 条，丢失 " + std::to_string(t.lost) + " 条，最新读数延迟 " +
          (lagMs >= 0 ? std::to_string(lagMs / 1000) : std::string("-")) + " 秒");
}

// Splits at the last colon, so the host may itself contain colons, and refuses an empty host.
// "broker:1883" gives host broker and port 1883. "broker:", "broker:18x" and "broker:0" are
// refused, because from_chars must consume everything to the end and the port must lie in
// 1..65535.
bool ParseHostPort(const std::string& text, std::string& host, int& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  const char* begin = text.data() + colon + 1;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(begin, end, port);
  return result.ec == std::errc() && result.ptr == end && port >= 1 && port <= 65535;
}

// What --help prints after the usage; its English is among the message patterns.
constexpr const char* kIngestHelp =
    "以 QoS 1 和持久会话订阅（客户端标识默认 velmora-ingest），把读数、设备状态、报警事件和设备列表\n"
    "写入 PostgreSQL（模式 velmora）。PostgreSQL 无法保存的消息连同原因存入 velmora.rejected。\n"
    "PostgreSQL 无法连接或拒绝一切写入时，消息暂存在缓存文件 FILE 中（默认为数据文件夹中的\n"
    "ingest-客户端标识.spool），最多 --spool-messages 条（2000000）；缓存满时消息留在 MQTT 服务器。\n"
    "--share GROUP 以共享组订阅（见 SCALE-OUT.md）。密码文件只能由其所有者读取。\n"
    "运行到收到 SIGINT 或 SIGTERM 为止。状态（已收到、已写入、拒收、暂存、丢失、延迟）每 10 秒\n"
    "及收到 SIGUSR1 时写入日志；加 --json 时在标准输出上每行一个 JSON 对象。\n";

class IngestCommand : public CliCommand {
 public:
  std::string Usage() const override {
    return "ingest --broker HOST:PORT [--topic FILTER] [--share GROUP] [--client-id ID]\n"
           "       [--username USER --password-file FILE] [--cafile FILE [--cert FILE --key FILE]]\n"
           "       --db CONNINFO [--batch-rows N] [--retention-days N] [--compress-after-days N]\n"
           "       [--spool FILE] [--spool-messages N] [--max-message-bytes N] [--json]";
  }

  std::string Help() const override { return TranslateMessage(kIngestHelp); }

  std::vector<ExitStatus> ExitStatuses() const override {
    return {{kExitOk, TranslateMessage("收到 SIGINT 或 SIGTERM 后正常结束")},
            {kExitFailed, TranslateMessage("无法开始（例如密码文件或缓存文件无法使用）")}};
  }

  // The broker text is kept raw; Check splits it into host and port.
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
    app.add_option(
           "--spool", options_.spoolPath,
           TranslateMessage(
               "PostgreSQL 无法写入时暂存消息的缓存文件（默认为数据文件夹中的 ingest-客户端标识.spool）"))
        ->type_name("FILE");
    app.add_option("--spool-messages", options_.spoolCapacity,
                   TranslateMessage("缓存文件最多保存的消息数（默认 2000000）"))
        ->type_name("N");
    app.add_option("--max-message-bytes", options_.maxPacketBytes,
                   TranslateMessage("更大的 MQTT 消息被跳过并存入 velmora.rejected（默认 1048576）"))
        ->type_name("N");
    app.add_flag("--json", json_, TranslateMessage("状态以 JSON 输出，每行一个对象"));
  }

  // Runs after parsing and fills options_.broker.host, port and clientId and the spool path, so
  // Run depends on it having returned true.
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
    // Options left unset keep the defaults of IngestOptions; only values given as zero or below
    // are refused.
    if (options_.batchRows < 1 || options_.store.retentionDays < 1 || options_.store.compressAfterDays < 1 ||
        options_.spoolCapacity < 1) {
      reason = "--batch-rows, --retention-days, --compress-after-days and --spool-messages must be above 0";
      return false;
    }
    // A PUBLISH packet needs room for its header and topic; the MQTT length field ends at 256 MiB.
    if (options_.maxPacketBytes < 1024 || options_.maxPacketBytes > 268435460) {
      reason = "--max-message-bytes must be between 1024 and 268435460";
      return false;
    }
    // The client id has to be settled here, because the default spool name below is derived from
    // it.
    options_.broker.clientId = clientId_.empty() ? "velmora-ingest" : clientId_;
    if (options_.spoolPath.empty()) {
      // The client id names the spool: two ingests on one machine each keep their own.
      std::string name = options_.broker.clientId;
      // Slashes, backslashes and control characters become '_', so the id cannot add folders to
      // the path. For example, the id "site/a" gives ingest-site_a.spool.
      for (char& c : name) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
      }
      options_.spoolPath = DefaultDataDirectory() + "/ingest-" + name + ".spool";
      // Records that Run must create the data folder; a path given with --spool is used as given.
      defaultSpool_ = true;
    }
    return true;
  }

  int Run() override {
    // The password file is read before any signal is blocked, so a bad file ends the command with
    // the mask untouched.
    if (!passwordFile_.empty()) {
      std::string message;
      if (!ReadPasswordFile(passwordFile_, options_.broker.password, message)) {
        std::cerr << TranslateMessage(message) << "\n";
        return kExitFailed;
      }
    }
    if (defaultSpool_) {
      // The folder is everything before the spool path's last '/', created with mode 0700.
      const std::string folder = options_.spoolPath.substr(0, options_.spoolPath.rfind('/'));
      CreateFolders(folder, 0700);
    }
    // SIGINT and SIGTERM are routed to the stop descriptor and SIGUSR1 to the status descriptor. A
    // signalfd only receives signals that are blocked, so all three are blocked first; otherwise
    // their default action would end the process. Threads started after this point inherit the
    // mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigset_t statusSignals;
    sigemptyset(&statusSignals);
    sigaddset(&statusSignals, SIGUSR1);
    sigset_t blocked = signals;
    sigaddset(&blocked, SIGUSR1);
    sigset_t previous;
    // The mask in force before is saved so it can be restored once the run is over.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    // Both descriptors are non-blocking. A failed signalfd returns -1, which the cleanup loop
    // below skips.
    const int stopFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    const int statusFd = signalfd(-1, &statusSignals, SFD_CLOEXEC | SFD_NONBLOCK);

    std::atomic<bool> stop{false};
    // Copied so the status callback captures a plain bool rather than this object.
    const bool json = json_;
    ingest::IngestRunner runner(options_, &LogLine, [json](const ingest::IngestTotals& t, bool final) {
      PrintStatus(t, json, final);
    });
    // Overwritten with NULs once the runner is built, so options_ does not keep the password
    // during the run.
    std::fill(options_.broker.password.begin(), options_.broker.password.end(), '\0');
    const bool ran = runner.Run(stop, stopFd, statusFd);

    for (const int fd : {stopFd, statusFd}) {
      if (fd < 0) continue;
      // The signal that ended the run is taken here, so it does not end the process once unblocked.
      signalfd_siginfo info{};
      // Reads one signalfd_siginfo at a time until the non-blocking read comes back short or
      // fails, which empties every pending signal of that set.
      while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      ::close(fd);
    }
    // Restored only after both descriptors are drained and closed.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // Only the runner's result decides the exit status.
    return ran ? kExitOk : kExitFailed;
  }

 private:
  // Filled by the option bindings in Define and completed by Check with host, port, client id and
  // spool path.
  ingest::IngestOptions options_;
  // Raw --broker text, split by ParseHostPort in Check.
  std::string brokerText_;
  // Empty means the default velmora-ingest.
  std::string clientId_;
  std::string passwordFile_;
  bool json_ = false;
  // Set by Check when it chose the spool path, telling Run to create that path's folder.
  bool defaultSpool_ = false;
};

// Registers the command under the name ingest through the initialisation of this namespace-scope
// object.
const CommandRegistration cmdIngestRegistration(RegisterCommand<IngestCommand>("ingest"));

}  // namespace

}  // namespace velmora::cli
