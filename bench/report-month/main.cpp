// Figures of the reports: the time to compute a month's report (and a day's) of 64 devices from
// their minute aggregates, events and alarm journal, and to write it as an Excel workbook and CSV.
// The database is made here with the recorder's own store: a 30-day month of minute aggregates
// (four channels of current and voltage, 60 readings a minute), one offline period and two
// channel alarms per device and day, one acquisition run over the month.
//
// Usage: report-month [folder for the database (default a fresh folder under /tmp)]
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "history/history_store.h"
#include "model/device_config.h"
#include "report/report_builder.h"
#include "report/report_csv.h"
#include "report/report_workbook.h"

namespace velmora::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDevices = 64;
constexpr int kDays = 30;
constexpr std::int64_t kMinuteMs = 60000;
constexpr std::int64_t kDayMs = 86'400'000;

// RUSAGE_SELF sums every thread of this process, so any threads the report code starts are
// included; seconds and microseconds are added separately and then combined.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Devices are reconciled first to obtain their database keys. Each device-day is then written in
// its own transaction: 64 × 30 = 1,920 commits of 1,440 minute rows each, 2,764,800 rows in all.
bool MakeHistory(const std::string& path, std::int64_t fromMs) {
  history::HistoryStore store;
  std::string message;
  std::string notice;
  if (store.Open(path, message, notice) != history::HistoryStore::OpenResult::Opened) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return false;
  }
  std::vector<DeviceConfig> devices;
  for (int d = 0; d < kDevices; ++d) {
    DeviceConfig device;
    device.Id = "DEV" + std::to_string(100 + d);
    device.Name = "Feeder " + std::to_string(d + 1);
    device.Model = 11;  // QX-4CV-R1
    device.Interface = kInterfaceEthernet;
    device.Ip = "127.0.0.1";
    // Only channel 0 has a current limit, 9.0. The generated currents stay between 2 and 8, so the
    // only channel alarms are the ones raised below with value 9.5.
    device.Channels[0].IMax = AlarmLimit{true, 9.0};
    NormaliseDevice(device);
    devices.push_back(device);
  }
  std::unordered_map<std::string, std::int64_t> keys;
  store.Begin();
  store.Reconcile(devices, fromMs, false, keys);
  history::HistoryEvent start;
  start.kind = history::EventKind::AcquisitionStarted;
  start.timeMs = fromMs;
  store.WriteEvent(start);
  store.Commit();
  std::array<double, kMaxChannels> current{};
  std::array<double, kMaxChannels> voltage{};
  for (int d = 0; d < kDevices; ++d) {
    const std::string& id = devices[static_cast<std::size_t>(d)].Id;
    for (int day = 0; day < kDays; ++day) {
      store.Begin();
      const std::int64_t dayMs = fromMs + day * kDayMs;
      for (std::int64_t m = 0; m < 1440; ++m) {
        history::MinuteRow row;
        // keys maps each device id to the key Reconcile assigned it.
        row.deviceKey = keys[id];
        row.minute.Start(dayMs + m * kMinuteMs, 4, true);
        for (int r = 0; r < 60; ++r) {
          for (int c = 0; c < 4; ++c) {
            // Current is 5 ± 3 following a slow sine, rounded to two decimals; for example m=0,
            // r=0, c=0 gives 5.00. Voltage is 230 ± 5 rounded to one decimal, and it stays
            // constant within a minute because it ignores r.
            current[static_cast<std::size_t>(c)] =
                std::round(100.0 * (5 + 3 * std::sin((m + r + c) / 90.0))) / 100.0;
            voltage[static_cast<std::size_t>(c)] =
                std::round(10.0 * (230 + 5 * std::cos((m + c) / 60.0))) / 10.0;
          }
          row.minute.Add(current, voltage);
        }
        store.WriteMinute(row);
      }
      // Each device goes offline at 03:00 plus its index in minutes, so device 2 is offline from
      // 03:02 to 03:07 every day. The offline alarm is raised and cleared at the same times as the
      // events.
      const std::int64_t offline = dayMs + 3 * 3600000 + d * kMinuteMs;
      history::HistoryEvent off;
      off.kind = history::EventKind::Offline;
      off.deviceId = id;
      off.timeMs = offline;
      store.WriteEvent(off);
      store.RaiseOfflineAlarm(id, offline, "应答超时");
      history::HistoryEvent on = off;
      on.kind = history::EventKind::Online;
      on.timeMs = offline + 5 * kMinuteMs;
      store.WriteEvent(on);
      store.ClearOfflineAlarm(id, on.timeMs);
      for (int a = 0; a < 2; ++a) {
        DeviceEvent alarm;
        alarm.kind = DeviceEventKind::AlarmRaised;
        alarm.deviceId = id;
        // The two alarms start at 10:00 and 16:00, and each clears 7 minutes later.
        alarm.timeMs = dayMs + (10 + 6 * a) * 3600000;
        alarm.channel = 0;
        alarm.value = 9.5;
        alarm.limit = 9.0;
        store.RaiseChannelAlarm(alarm);
        alarm.kind = DeviceEventKind::AlarmCleared;
        alarm.timeMs += 7 * kMinuteMs;
        store.ClearChannelAlarm(alarm);
      }
      store.Commit();
    }
  }
  store.Begin();
  history::HistoryEvent stop;
  stop.kind = history::EventKind::AcquisitionStopped;
  stop.timeMs = fromMs + kDays * kDayMs;
  store.WriteEvent(stop);
  store.Commit();
  return true;
}

int Run(const std::string& folder) {
  // This is set before any period is computed; with TZ=UTC, the C library's local-time conversions
  // in this process work in UTC.
  setenv("TZ", "UTC", 1);
  const std::string path = folder + "/VelmoraHistory.db";
  const report::ReportPeriod month = *report::MonthPeriod(2026, 11);  // 30 days
  auto started = Clock::now();
  // An existing database is reused as it stands; the making time printed next then covers only
  // this check.
  if (!std::filesystem::exists(path) && !MakeHistory(path, month.fromMs)) return 1;
  std::printf("history of %d devices x %d days of minute aggregates: %.1f s to make, %.1f MiB\n", kDevices,
              kDays, Seconds(started), static_cast<double>(std::filesystem::file_size(path)) / 1048576.0);

  const auto build = [&](const report::ReportPeriod& period, report::Report& result,
                         const std::string& database = std::string()) {
    report::ReportRequest request;
    request.period = period;
    request.station = "bench";
    request.nowMs = period.toMs + kDayMs;
    std::string message;
    // The wall and CPU minima are taken separately over the three runs, so they may come from
    // different runs; result keeps the report of the last run.
    double best = 1e9;
    double bestCpu = 1e9;
    for (int i = 0; i < 3; ++i) {
      const auto t = Clock::now();
      const double cpu = CpuSeconds();
      // An empty database argument means the main history file.
      if (!report::BuildReport(database.empty() ? path : database, request, result, message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        // -1.0 marks a failure; the caller prints it in place of a time.
        return -1.0;
      }
      best = std::min(best, Seconds(t));
      bestCpu = std::min(bestCpu, CpuSeconds() - cpu);
    }
    std::printf("  (CPU %.3f s)\n", bestCpu);
    return best;
  };
  report::Report monthReport;
  const double monthSeconds = build(month, monthReport);
  std::printf("month report (%zu devices, %zu channels): %.3f s (best of 3)\n", monthReport.devices.size(),
              monthReport.channels.size(), monthSeconds);
  std::printf("  check: device 1 availability %.4f, offline periods %zu, alarms %d, readings %lld\n",
              monthReport.devices[0].availability, monthReport.devices[0].offline.size(),
              monthReport.devices[0].alarms, static_cast<long long>(monthReport.devices[0].readings));

  // The same month from the minute aggregates alone, as a file from before the hourly rollups
  // (a copy without them) is read.
  const std::string minutesOnly = folder + "/minutes-only.db";
  if (!std::filesystem::exists(minutesOnly)) {
    sqlite3* db = nullptr;
    // VACUUM INTO writes a full copy of the database. The hours table is then dropped from the
    // copy only, and a copy that already exists is reused.
    const std::string sql = "VACUUM INTO '" + minutesOnly + "'";
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "cannot copy the history: %s\n", sqlite3_errmsg(db));
      sqlite3_close(db);
      return 1;
    }
    sqlite3_close(db);
    db = nullptr;
    if (sqlite3_open(minutesOnly.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "DROP TABLE hours", nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "cannot drop the rollups: %s\n", sqlite3_errmsg(db));
      sqlite3_close(db);
      return 1;
    }
    sqlite3_close(db);
  }
  report::Report minutesReport;
  const double minutesSeconds = build(month, minutesReport, minutesOnly);
  std::printf("month report from the minute aggregates alone (no hourly rollups): %.3f s (best of 3)\n",
              minutesSeconds);
  // Devices are compared whole; for channels only the current statistics are compared. Counts,
  // extremes and their times must match exactly, while the floating mean may differ by up to 1e-9.
  bool same = minutesReport.devices == monthReport.devices &&
              minutesReport.channels.size() == monthReport.channels.size();
  for (std::size_t c = 0; same && c < monthReport.channels.size(); ++c) {
    const report::ValueStats& a = monthReport.channels[c].current.stats;
    const report::ValueStats& b = minutesReport.channels[c].current.stats;
    same = a.count == b.count && a.min == b.min && a.max == b.max && a.minMs == b.minMs && a.maxMs == b.maxMs &&
           std::fabs(a.mean - b.mean) < 1e-9;
  }
  std::printf("  same figures both ways: %s\n", same ? "yes" : "NO");

  report::Report dayReport;
  // 15 November lies inside the same generated month.
  const double daySeconds = build(*report::DayPeriod(2026, 11, 15), dayReport);
  std::printf("day report with hourly tables: %.3f s (best of 3)\n", daySeconds);

  std::string message;
  for (const auto& [name, r] :
       {std::pair<const char*, const report::Report*>{"month", &monthReport}, {"day", &dayReport}}) {
    auto t = Clock::now();
    // The workbook time covers writing the file. The CSV is only built in memory, and its size is
    // the string's length.
    report::WriteReportWorkbook(*r, folder + "/" + name + ".xlsx", report::KeepText, message);
    const double xlsx = Seconds(t);
    t = Clock::now();
    const std::string csv = report::ReportCsv(*r, report::KeepText);
    std::printf("%s workbook: %.3f s, %.0f KiB; CSV: %.3f s, %.0f KiB\n", name, xlsx,
                static_cast<double>(std::filesystem::file_size(folder + "/" + name + ".xlsx")) / 1024.0,
                Seconds(t), static_cast<double>(csv.size()) / 1024.0);
  }
  return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  std::string folder;
  if (argc > 1) {
    folder = argv[1];
  } else {
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array, not a string
    // literal.
    char pattern[] = "/tmp/velmora-report-bench-XXXXXX";
    folder = mkdtemp(pattern);
  }
  return velmora::bench::Run(folder);
}
