// velmora-cli history: reads the history database of a station (given by its configuration file or
// the database file itself): the recorded devices, their readings or aggregates, and the events.
// A read never creates or changes a database.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli_command.h"
#include "config/station_settings.h"
#include "history/history_reader.h"
#include "history_output.h"
#include "l10n/message_patterns.h"
#include "platform/local_time.h"
#include "time_text.h"

namespace velmora::cli {
namespace {

// 24 × 3600 × 1000 = 86,400,000 ms. This is the window length when --from is missing, measured
// back from now or from --to.
constexpr std::int64_t kDefaultSpanMs = 24LL * 3600 * 1000;

// Whether the file starts with the SQLite header; false when it cannot be read.
bool IsSqliteFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char header[16] = {};
  in.read(header, sizeof header);
  return in.gcount() == sizeof header &&
         std::string(header, sizeof header) == std::string("SQLite format 3\0", 16);
}

// True only when the file opens for reading. It runs before the SQLite test, which gives false for
// missing and non-SQLite files alike.
bool FileExists(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in.good();
}

// Any name other than json or text maps to Csv. The IsMember checks and Check's default leave only
// these three names.
OutputFormat FormatFrom(const std::string& name) {
  if (name == "json") return OutputFormat::Json;
  if (name == "text") return OutputFormat::Text;
  return OutputFormat::Csv;
}

class HistoryCommand : public CliCommand {
 public:
  std::string Usage() const override {
    return "history CONFIG.ini|FILE.db devices [--format text|csv|json]\n"
           "history CONFIG.ini|FILE.db export --device ID [--from T] [--to T] [--every 1m] [--utc] "
           "[--format csv|json]\n"
           "history CONFIG.ini|FILE.db events [--from T] [--to T] [--device ID] "
           "[--kind alarm|online|link|config|acquisition|gap] [--utc] [--format csv|json]";
  }

  std::string Help() const override {
    return TranslateMessage(
               "读取站点的历史数据库：CONFIG.ini 指定站点（其 [History] Path，或与它同一文件夹的 "
               "VelmoraHistory.db），\n"
               "FILE.db 即数据库本身。只读不写。T 为 ISO 8601 时间（2026-12-15T08:00，没有 Z 或 +08:00 "
               "之类的偏移时为\n"
               "本地时间）或相对于现在（-2h、-7d、-30m、now）。默认为最近 24 小时。\n") +
           TranslateMessage(
               "只给 --to 时为其前 24 小时。--from 晚于 --to 是错误。\n"
               "--every 取整分钟（1m、15m、1h）或整天（1d、7d），按本地时钟分段导出分钟汇总值：一天从本地\n"
               "零点到下一个本地零点（时钟调整的那天为 23 或 25 小时），一小时从本地整点开始。\n"
               "--utc 以 UTC 读写所有时间，并按 UTC 分段。\n");
  }

  std::vector<ExitStatus> ExitStatuses() const override {
    return {{kExitOk, TranslateMessage("成功")},
            {kExitFailed, TranslateMessage("数据库无法读取")},
            {kExitBadArguments, TranslateMessage("参数错误：也包括未知设备、无效时间、数据库文件不存在")}};
  }

  // SOURCE comes before the subcommand, and exactly one subcommand must follow it.
  void Define(CLI::App& app) override {
    app.add_option("SOURCE", source_, TranslateMessage("CONFIG.ini 或 FILE.db"))->required();
    app.require_subcommand(1);
    // Translated once and shared by export and events, which both take --from and --to.
    const std::string from = TranslateMessage("起始时间 T（默认 24 小时前）");
    const std::string to = TranslateMessage("结束时间 T（默认现在）");
    devices_ = app.add_subcommand("devices", TranslateMessage("列出有历史记录的设备"));
    devices_->add_option("--format", format_, TranslateMessage("输出格式：text（默认）、csv 或 json"))
        ->check(CLI::IsMember({"text", "csv", "json"}))
        ->type_name("FORMAT");

    export_ = app.add_subcommand("export", TranslateMessage("导出一台设备的读数"));
    export_->add_option("--device", device_, TranslateMessage("设备编号"))->required()->type_name("ID");
    // export and events bind the same members for --from, --to, --device and --format. Only one
    // subcommand is parsed, so each member receives at most one value.
    export_->add_option("--from", from_, from)->type_name("T");
    export_->add_option("--to", to_, to)->type_name("T");
    // The option pointer is kept so Run can ask whether --every was given at all, rather than
    // testing the text.
    everyOption_ = export_
                       ->add_option("--every", every_,
                                    TranslateMessage("按整分钟汇总（1m、15m、1h、1d），导出分钟汇总值"))
                       ->type_name("SPAN");
    export_->add_option("--format", format_, TranslateMessage("输出格式：csv（默认）或 json"))
        ->check(CLI::IsMember({"csv", "json"}))
        ->type_name("FORMAT");

    events_ = app.add_subcommand("events",
                                 TranslateMessage("列出事件（报警、上线离线、链路、配置、采集、记录中断）"));
    events_->add_option("--from", from_, from)->type_name("T");
    events_->add_option("--to", to_, to)->type_name("T");
    events_->add_option("--device", device_, TranslateMessage("只列出这台设备的事件"))->type_name("ID");
    // Each value is checked against the six kinds, and a comma-separated value is split into
    // several entries of kinds_.
    events_->add_option("--kind", kinds_, TranslateMessage("只列出这些种类，用逗号分隔"))
        ->check(CLI::IsMember({"alarm", "online", "link", "config", "acquisition", "gap"}))
        ->delimiter(',')
        ->type_name("KIND");
    events_->add_option("--format", format_, TranslateMessage("输出格式：csv（默认）或 json"))
        ->check(CLI::IsMember({"csv", "json"}))
        ->type_name("FORMAT");
    // --utc is added to every subcommand, all writing utc_, so it is accepted after whichever
    // subcommand is chosen.
    for (CLI::App* command : {devices_, export_, events_}) {
      command->add_flag("--utc", utc_, TranslateMessage("以 UTC 读写时间，并按 UTC 分段"));
    }
  }

  bool Check(std::string& reason) override {
    if (source_.empty()) {
      reason = "CONFIG.ini|FILE.db is empty";
      return false;
    }
    // An unset format defaults per subcommand: text for devices, csv for export and events.
    if (format_.empty()) format_ = devices_->parsed() ? "text" : "csv";
    return true;
  }

  int Run() override {
    if (utc_) {
      // Every time read or written, and the buckets, on UTC instead of the station's clock.
      UseUtcAsLocalTime();
    }
    // UseUtcAsLocalTime runs above before any time below is parsed, so times without an offset are
    // then read as UTC.
    const std::int64_t now = UtcNowMs();
    // Defaults are the last 24 hours, open at the end up to kEndOfTime. With --to alone the window
    // is the 24 hours before it, so --to 2026-12-15T08:00 gives a start of 2026-12-14T08:00.
    // --from is parsed last and overrides that start.
    std::int64_t fromMs = now - kDefaultSpanMs;
    std::int64_t toMs = history::kEndOfTime;
    if (!to_.empty() && !ParseTime(to_, "--to", now, toMs)) return kExitBadArguments;
    if (!to_.empty()) fromMs = toMs - kDefaultSpanMs;
    if (!from_.empty() && !ParseTime(from_, "--from", now, fromMs)) return kExitBadArguments;
    // Equal times pass; only a start after the end is refused, with both printed in ISO form.
    if (fromMs > toMs) {
      std::cerr << "velmora-cli history: --from " << FormatIsoTime(fromMs) << " is after --to "
                << FormatIsoTime(toMs) << "\n";
      return kExitBadArguments;
    }
    std::int64_t everyMs = 0;
    if (everyOption_->count() > 0) {
      constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
      // ParseDuration yields milliseconds, which must be positive whole minutes: 90m (5,400,000)
      // passes, while 90s (90,000) fails.
      const auto every = ParseDuration(every_);
      if (!every || *every <= 0 || *every % 60000 != 0) {
        std::cerr << "velmora-cli history: --every needs whole minutes (1m, 15m, 1h, 1d), not '" << every_
                  << "'\n";
        return kExitBadArguments;
      }
      // Above a day only whole days are allowed: 36h (129,600,000) is refused and 2d (172,800,000)
      // passes. Exactly 1d is not above a day and passes by the minute rule.
      if (*every > kDayMs && *every % kDayMs != 0) {
        std::cerr << "velmora-cli history: --every longer than a day needs whole days (2d, 7d), not '"
                  << every_ << "'\n";
        return kExitBadArguments;
      }
      everyMs = *every;
    }

    // Checked on its own so a missing file gets this message instead of being taken for a
    // configuration file.
    if (!FileExists(source_)) {
      std::cerr << "velmora-cli history: no such file: " << source_ << "\n";
      return kExitBadArguments;
    }
    // A file with the SQLite header is the database itself; anything else is read as a
    // configuration whose history path is resolved from it.
    const std::string database =
        IsSqliteFile(source_) ? source_
                              : ProgramHistoryDatabasePath(source_, ReadStationSettings(source_).history);
    history::HistoryReader reader;
    std::string message;
    // A database that cannot be opened counts as an argument error, as the exit-status table
    // lists.
    if (!reader.Open(database, message)) {
      std::cerr << "velmora-cli history: " << TranslateMessage(message) << "\n";
      return kExitBadArguments;
    }
    const OutputFormat format = FormatFrom(format_);
    // devices ignores the time window, --device and --every.
    if (devices_->parsed()) return WriteDevices(reader, format, stdout);

    if (export_->parsed()) {
      history::RecordedDevice device;
      // An unknown id is an argument error, reported with the reader's own message.
      if (!reader.FindDevice(device_, device, message)) {
        std::cerr << "velmora-cli history: " << TranslateMessage(message) << "\n";
        return kExitBadArguments;
      }
      // --every turns the export into per-span aggregates; without it the raw readings in the
      // window are written.
      return everyMs > 0 ? WriteAggregates(reader, device, fromMs, toMs, everyMs, format, stdout)
                         : WriteReadings(reader, device, fromMs, toMs, format, stdout);
    }

    // events is the only subcommand left, since exactly one is required.
    history::EventFilter filter;
    filter.fromMs = fromMs;
    filter.toMs = toMs;
    filter.deviceId = device_;
    // This lookup only rejects an unknown id; the filter itself matches by the id string set
    // above.
    if (!device_.empty()) {
      history::RecordedDevice device;
      if (!reader.FindDevice(device_, device, message)) {
        std::cerr << "velmora-cli history: " << TranslateMessage(message) << "\n";
        return kExitBadArguments;
      }
    }
    for (const std::string& kind : kinds_) {
      // A name EventCategoryFromName does not recognise is skipped rather than treated as an
      // error.
      if (const auto category = history::EventCategoryFromName(kind)) filter.categories.push_back(*category);
    }
    return WriteEvents(reader, filter, format, stdout);
  }

 private:
  // Prints the error with the option name and returns false, leaving timeMs unchanged when the
  // text cannot be parsed.
  static bool ParseTime(const std::string& text, const char* option, std::int64_t now, std::int64_t& timeMs) {
    const auto parsed = ParseTimeArgument(text, now);
    if (!parsed) {
      std::cerr << "velmora-cli history: " << option << " needs a time such as 2026-12-15T08:00 or -2h, not '"
                << text << "'\n";
      return false;
    }
    timeMs = *parsed;
    return true;
  }

  std::string source_;
  // Empty until Check fills in the default for the chosen subcommand.
  std::string format_;
  std::string device_;
  std::string from_;
  std::string to_;
  std::string every_;
  // Filled from --kind, one entry per comma-separated value.
  std::vector<std::string> kinds_;
  bool utc_ = false;
  // These pointers are owned by the CLI::App passed to Define. Check and Run use them to tell
  // which subcommand was parsed.
  CLI::App* devices_ = nullptr;
  CLI::App* export_ = nullptr;
  CLI::App* events_ = nullptr;
  // Lets Run test whether --every was given; every_ holds only its text.
  CLI::Option* everyOption_ = nullptr;
};

const CommandRegistration cmdHistoryRegistration(RegisterCommand<HistoryCommand>("history"));

}  // namespace
}  // namespace velmora::cli
