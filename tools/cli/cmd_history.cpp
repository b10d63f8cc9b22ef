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
#include "time_text.h"

namespace velmora::cli {
namespace {

constexpr std::int64_t kDefaultSpanMs = 24LL * 3600 * 1000;

// Whether the file starts with the SQLite header; false when it cannot be read.
bool IsSqliteFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char header[16] = {};
  in.read(header, sizeof header);
  return in.gcount() == sizeof header && std::string(header, sizeof header) == std::string("SQLite format 3\0", 16);
}

bool FileExists(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in.good();
}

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
    return "Reads the history database of a station: CONFIG.ini names the station (its [History] Path,\n"
           "or VelmoraHistory.db beside it), FILE.db the database itself. Nothing is written.\n"
           "T is ISO 8601 (2026-12-15T08:00, local time unless it has an offset such as Z or +08:00)\n"
           "or relative to now (-2h, -7d, -30m, now). Default: the last 24 hours (with only --to,\n"
           "the 24 hours before it). --from after --to is an error.\n"
           "--every takes whole minutes (1m, 15m, 1h) or whole days (1d, 7d) and exports minute\n"
           "aggregates in buckets on the local clock: a day runs from local midnight to local midnight\n"
           "(23 or 25 hours when the clock changes), an hour from a full local hour.\n"
           "--utc reads and writes every time in UTC and aligns the buckets to UTC.\n"
           "Exit status: 0 success, 1 the database could not be read, 2 bad arguments, unknown device,\n"
           "bad time or missing file.\n";
  }

  void Define(CLI::App& app) override {
    app.add_option("SOURCE", source_)->required();
    app.require_subcommand(1);
    devices_ = app.add_subcommand("devices");
    devices_->add_option("--format", format_)->check(CLI::IsMember({"text", "csv", "json"}));

    export_ = app.add_subcommand("export");
    export_->add_option("--device", device_)->required();
    export_->add_option("--from", from_);
    export_->add_option("--to", to_);
    everyOption_ = export_->add_option("--every", every_);
    export_->add_option("--format", format_)->check(CLI::IsMember({"csv", "json"}));

    events_ = app.add_subcommand("events");
    events_->add_option("--from", from_);
    events_->add_option("--to", to_);
    events_->add_option("--device", device_);
    events_->add_option("--kind", kinds_)
        ->check(CLI::IsMember({"alarm", "online", "link", "config", "acquisition", "gap"}))
        ->delimiter(',');
    events_->add_option("--format", format_)->check(CLI::IsMember({"csv", "json"}));
    for (CLI::App* command : {devices_, export_, events_}) command->add_flag("--utc", utc_);
  }

  bool Check(std::string& reason) override {
    if (source_.empty()) {
      reason = "CONFIG.ini|FILE.db is empty";
      return false;
    }
    if (format_.empty()) format_ = devices_->parsed() ? "text" : "csv";
    return true;
  }

  int Run() override {
    if (utc_) {
      // Every time read or written, and the buckets, on UTC instead of the station's clock.
      ::setenv("TZ", "UTC", 1);
      ::tzset();
    }
    const std::int64_t now = UtcNowMs();
    std::int64_t fromMs = now - kDefaultSpanMs;
    std::int64_t toMs = history::kEndOfTime;
    if (!to_.empty() && !ParseTime(to_, "--to", now, toMs)) return kExitBadArguments;
    if (!to_.empty()) fromMs = toMs - kDefaultSpanMs;
    if (!from_.empty() && !ParseTime(from_, "--from", now, fromMs)) return kExitBadArguments;
    if (fromMs > toMs) {
      std::cerr << "velmora-cli history: --from " << FormatIsoTime(fromMs) << " is after --to " << FormatIsoTime(toMs)
                << "\n";
      return kExitBadArguments;
    }
    std::int64_t everyMs = 0;
    if (everyOption_->count() > 0) {
      constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
      const auto every = ParseDuration(every_);
      if (!every || *every <= 0 || *every % 60000 != 0) {
        std::cerr << "velmora-cli history: --every needs whole minutes (1m, 15m, 1h, 1d), not '" << every_
                  << "'\n";
        return kExitBadArguments;
      }
      if (*every > kDayMs && *every % kDayMs != 0) {
        std::cerr << "velmora-cli history: --every longer than a day needs whole days (2d, 7d), not '" << every_
                  << "'\n";
        return kExitBadArguments;
      }
      everyMs = *every;
    }

    if (!FileExists(source_)) {
      std::cerr << "velmora-cli history: no such file: " << source_ << "\n";
      return kExitBadArguments;
    }
    const std::string database =
        IsSqliteFile(source_) ? source_ : ProgramHistoryDatabasePath(source_, ReadStationSettings(source_).history);
    history::HistoryReader reader;
    std::string message;
    if (!reader.Open(database, message)) {
      std::cerr << "velmora-cli history: " << TranslateMessage(message) << "\n";
      return kExitBadArguments;
    }
    const OutputFormat format = FormatFrom(format_);
    if (devices_->parsed()) return WriteDevices(reader, format, stdout);

    if (export_->parsed()) {
      history::RecordedDevice device;
      if (!reader.FindDevice(device_, device, message)) {
        std::cerr << "velmora-cli history: " << TranslateMessage(message) << "\n";
        return kExitBadArguments;
      }
      return everyMs > 0 ? WriteAggregates(reader, device, fromMs, toMs, everyMs, format, stdout)
                         : WriteReadings(reader, device, fromMs, toMs, format, stdout);
    }

    history::EventFilter filter;
    filter.fromMs = fromMs;
    filter.toMs = toMs;
    filter.deviceId = device_;
    if (!device_.empty()) {
      history::RecordedDevice device;
      if (!reader.FindDevice(device_, device, message)) {
        std::cerr << "velmora-cli history: " << TranslateMessage(message) << "\n";
        return kExitBadArguments;
      }
    }
    for (const std::string& kind : kinds_) {
      if (const auto category = history::EventCategoryFromName(kind)) filter.categories.push_back(*category);
    }
    return WriteEvents(reader, filter, format, stdout);
  }

 private:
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
  std::string format_;
  std::string device_;
  std::string from_;
  std::string to_;
  std::string every_;
  std::vector<std::string> kinds_;
  bool utc_ = false;
  CLI::App* devices_ = nullptr;
  CLI::App* export_ = nullptr;
  CLI::App* events_ = nullptr;
  CLI::Option* everyOption_ = nullptr;
};

const CommandRegistration cmdHistoryRegistration(RegisterCommand<HistoryCommand>("history"));

}  // namespace
}  // namespace velmora::cli
