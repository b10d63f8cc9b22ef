// velmora-cli backfill: writes a station's recorded readings, device states and alarm events from
// its history database into the plant database, with the ingest's keys, so that a hole in the
// plant history (an outage longer than the station's queue, a broker that lost a session, a
// station offline for a month) is filled from the station itself. Rows already there are kept;
// a second run adds nothing.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <tuple>

#include "backfill.h"
#include "cli_command.h"
#include "config/station_settings.h"
#include "l10n/message_patterns.h"
#include "publish/broker_login.h"
#include "publish/iso_time.h"
#include "publish/mqtt_messages.h"
#include "time_text.h"

namespace velmora::cli {

namespace {

// Reads the first 16 bytes and compares them, NUL included, with the SQLite file header. A file
// shorter than 16 bytes, or one that cannot be opened, gives false, so Run then reads it as a
// configuration file.
bool StartsLikeSqlite(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char header[16] = {};
  in.read(header, sizeof header);
  return in.gcount() == sizeof header &&
         std::string(header, sizeof header) == std::string("SQLite format 3\0", 16);
}

// What --help prints after the usage; its English is among the message patterns.
constexpr const char* kBackfillHelp =
    "把站点历史数据库中记录的读数、设备状态和报警事件写入工厂数据库（模式 velmora，与\n"
    "velmora-cli ingest 写入的相同），键与 ingest 相同：已有的行保持不变，再次运行不会新增任何行。\n"
    "CONFIG.ini 给出站点名（[Mqtt] Station，或主机名）和历史数据库；直接给出 HISTORY.db 时需要\n"
    "--station。T 为 ISO 8601（不带时区时为本地时间）或相对于现在（-2h、-7d）；默认为全部。\n"
    "输出新增的行数。\n";

class BackfillCommand : public CliCommand {
 public:
  std::string Usage() const override {
    return "backfill CONFIG.ini|HISTORY.db --db CONNINFO [--station NAME] [--from T] [--to T]";
  }

  std::string Help() const override { return TranslateMessage(kBackfillHelp); }

  std::vector<ExitStatus> ExitStatuses() const override {
    return {{kExitOk, TranslateMessage("成功")},
            {kExitFailed, TranslateMessage("历史数据库或工厂数据库无法使用")},
            {kExitBadArguments, TranslateMessage("参数错误，也包括文件不存在")}};
  }

  // CLI11 itself enforces SOURCE and --db. The time texts stay raw here until Check turns them
  // into milliseconds.
  void Define(CLI::App& app) override {
    app.add_option("SOURCE", source_, TranslateMessage("CONFIG.ini 或 HISTORY.db"))->required();
    app.add_option("--db", options_.conninfo, TranslateMessage("PostgreSQL 连接字符串（libpq conninfo）"))
        ->required()
        ->type_name("CONNINFO");
    app.add_option("--station", options_.station, TranslateMessage("站点名（直接给出 HISTORY.db 时必需）"))
        ->type_name("NAME");
    app.add_option("--from", from_, TranslateMessage("起始时间 T（默认为全部）"))->type_name("T");
    app.add_option("--to", to_, TranslateMessage("结束时间 T（默认为全部）"))->type_name("T");
  }

  // Runs after parsing and before Run. options_.fromMs and options_.toMs only hold meaningful
  // values once this has returned true.
  bool Check(std::string& reason) override {
    if (options_.conninfo.empty()) {
      reason = "--db must not be empty";
      return false;
    }
    // An empty station is let through here because Run may still take it from the configuration
    // file or the host name.
    if (!options_.station.empty() && !IsValidTopicLevel(options_.station)) {
      reason = "--station needs a name without '/', '+' or '#'";
      return false;
    }
    // Both times are measured from one reading of the clock, so -2h and -1h refer to the same
    // instant.
    const std::int64_t now = UtcNowMs();
    // With neither option the window spans every representable millisecond, which is the
    // "everything" default the help describes.
    options_.fromMs = std::numeric_limits<std::int64_t>::min();
    options_.toMs = std::numeric_limits<std::int64_t>::max();
    for (const auto& [text, option, out] :
         {std::tuple{&from_, "--from", &options_.fromMs}, std::tuple{&to_, "--to", &options_.toMs}}) {
      if (text->empty()) continue;
      const auto parsed = ParseTimeArgument(*text, now);
      if (!parsed) {
        reason = std::string(option) + " needs a time such as 2026-12-15T08:00 or -2h, not '" + *text + "'";
        return false;
      }
      *out = *parsed;
    }
    // Equal times are refused as well, since such a window holds nothing. With both defaults, min
    // is below max and this passes.
    if (options_.fromMs >= options_.toMs) {
      reason = "--from must be before --to";
      return false;
    }
    return true;
  }

  int Run() override {
    // This only tests that the file opens for reading. A missing or unreadable source is reported
    // as an argument error, not as a database failure.
    std::ifstream probe(source_, std::ios::binary);
    if (!probe.good()) {
      std::cerr << "velmora-cli backfill: no such file: " << source_ << "\n";
      return kExitBadArguments;
    }
    if (StartsLikeSqlite(source_)) {
      if (options_.station.empty()) {
        std::cerr << "velmora-cli backfill: a history database needs --station NAME\n";
        return kExitBadArguments;
      }
      options_.historyPath = source_;
    } else {
      // A source without the SQLite header is read as station settings. The history path is
      // resolved from that file and its history settings, and a --station given on the command
      // line wins over the file's station.
      const StationSettings settings = ReadStationSettings(source_);
      options_.historyPath = ProgramHistoryDatabasePath(source_, settings.history);
      if (options_.station.empty()) {
        options_.station = settings.mqtt.station.empty() ? DefaultStationName() : settings.mqtt.station;
      }
      // The prefix in options_ is replaced only when the file sets one; otherwise the options keep
      // their own default.
      if (!settings.mqtt.topicPrefix.empty()) options_.prefix = settings.mqtt.topicPrefix;
    }
    ingest::BackfillCounts counts;
    std::string message;
    // Backfill fills counts and message. A failure after some records were read still prints the
    // report below, so the additions made before the error are shown, and the exit status stays
    // kExitFailed.
    const bool ok = ingest::Backfill(options_, counts, message);
    if (!ok) {
      std::cerr << "velmora-cli backfill: " << TranslateMessage(message) << "\n";
      if (counts.messages == 0) return kExitFailed;
    }
    // The report is built in the source language with the numbers inside and translated as one
    // text, so any change to its wording changes the text TranslateMessage receives.
    const std::string report = "站点 " + options_.station + "：读取 " + std::to_string(counts.messages) +
                               " 条记录，新增读数 " + std::to_string(counts.added.readings) +
                               " 行、设备状态 " + std::to_string(counts.added.states) + " 行、报警事件 " +
                               std::to_string(counts.added.alarms) + " 行；拒收 " +
                               std::to_string(counts.added.rejected) + " 条";
    std::cout << TranslateMessage(report) << "\n";
    return ok ? kExitOk : kExitFailed;
  }

 private:
  // Filled in three steps: Define binds the connection and station, Check adds fromMs and toMs,
  // and Run adds historyPath, the station from the settings and the prefix.
  ingest::BackfillOptions options_;
  // Raw SOURCE argument: Run decides by its first bytes whether it is a database or a
  // configuration file.
  std::string source_;
  std::string from_;
  std::string to_;
};

// Registers the command under the name backfill through the initialisation of this namespace-scope
// object; nothing else in the file calls it.
const CommandRegistration cmdBackfillRegistration(RegisterCommand<BackfillCommand>("backfill"));

}  // namespace

}  // namespace velmora::cli
