#include "report/report_builder.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "history/history_reader.h"
#include "history/sqlite_statement.h"

namespace velmora::report {

namespace {

using history::Statement;

constexpr std::int64_t kMinuteMs = 60000;
constexpr std::int64_t kHourMs = 3600000;

// One run of acquisition: from its start event to its stop (or to the last data a run that
// ended without a stop left).
struct Run {
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;
};

std::int64_t Overlap(std::int64_t from, std::int64_t to, std::int64_t periodFrom, std::int64_t periodTo) {
  const std::int64_t a = std::max(from, periodFrom);
  const std::int64_t b = std::min(to, periodTo);
  return b > a ? b - a : 0;
}

// The queries the reader's API has no call for: the acquisition runs and the devices' online
// state around the period. A connection of its own, read-only.
class EventQueries {
 public:
  bool Open(const std::string& path, std::string& message) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    db_.reset(db);
    if (rc != SQLITE_OK) {
      message = "无法打开历史数据库：" + path;
      return false;
    }
    sqlite3_busy_timeout(db, 3000);
    Statement keys(db, "SELECT key FROM devices");
    while (keys.Step() == SQLITE_ROW) deviceKeys_.push_back(keys.Int(0));
    return true;
  }

  // The runs that overlap [fromMs, toMs), oldest first, not cut to the period.
  std::vector<Run> Runs(std::int64_t fromMs, std::int64_t toMs, std::int64_t nowMs) {
    std::int64_t since = fromMs;
    {
      Statement last(db_.get(),
                     "SELECT time_ms FROM events WHERE time_ms <= ?1 AND kind = 'acquisition-start' "
                     "ORDER BY time_ms DESC LIMIT 1");
      last.BindInt(1, fromMs);
      if (last.Step() == SQLITE_ROW) since = last.Int(0);
    }
    Statement query(db_.get(),
                    "SELECT time_ms, kind = 'acquisition-start' FROM events WHERE time_ms >= ?1 AND time_ms < ?2 "
                    "AND kind IN ('acquisition-start', 'acquisition-stop') ORDER BY time_ms, id");
    query.BindInt(1, since);
    query.BindInt(2, toMs);
    std::vector<Run> runs;
    bool open = false;
    std::int64_t start = 0;
    while (query.Step() == SQLITE_ROW) {
      const std::int64_t time = query.Int(0);
      const bool isStart = query.Int(1) != 0;
      if (isStart) {
        // A start while a run is open: the run before ended without a stop (power cut, kill).
        if (open) runs.push_back(Run{start, std::max(start, LastDataBefore(time))});
        open = true;
        start = time;
      } else if (open) {
        runs.push_back(Run{start, time});
        open = false;
      } else if (runs.empty() && time > fromMs) {
        runs.push_back(Run{fromMs, time});  // its start is no longer kept
      }
    }
    if (open) {
      Statement next(db_.get(),
                     "SELECT time_ms, kind = 'acquisition-start' FROM events WHERE time_ms >= ?1 "
                     "AND kind IN ('acquisition-start', 'acquisition-stop') ORDER BY time_ms, id LIMIT 1");
      next.BindInt(1, toMs);
      const bool found = next.Step() == SQLITE_ROW;
      if (found && next.Int(1) == 0) {
        runs.push_back(Run{start, toMs});  // stopped after the period
      } else {
        const std::int64_t bound = found ? next.Int(0) : nowMs;
        runs.push_back(Run{start, std::max(start, std::min(bound, LastDataBefore(bound)))});
      }
    }
    return runs;
  }

  // The device's online (true) and offline (false) events in [fromMs, toMs), in time order.
  std::vector<std::pair<std::int64_t, bool>> OnlineEvents(const std::string& deviceId, std::int64_t fromMs,
                                                          std::int64_t toMs) {
    Statement query(db_.get(),
                    "SELECT time_ms, kind = 'online' FROM events WHERE device = ?1 AND time_ms >= ?2 "
                    "AND time_ms < ?3 AND kind IN ('online', 'offline') ORDER BY time_ms, id");
    query.BindText(1, deviceId);
    query.BindInt(2, fromMs);
    query.BindInt(3, toMs);
    std::vector<std::pair<std::int64_t, bool>> events;
    while (query.Step() == SQLITE_ROW) events.emplace_back(query.Int(0), query.Int(1) != 0);
    return events;
  }

 private:
  // The end of the last thing recorded before timeMs: an event, a kept reading or a minute.
  std::int64_t LastDataBefore(std::int64_t timeMs) {
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    Statement event(db_.get(), "SELECT time_ms FROM events WHERE time_ms < ?1 ORDER BY time_ms DESC LIMIT 1");
    event.BindInt(1, timeMs);
    if (event.Step() == SQLITE_ROW) last = event.Int(0);
    Statement reading(db_.get(),
                      "SELECT time_ms FROM readings WHERE device_key = ?1 AND slot_ms < ?2 ORDER BY slot_ms DESC LIMIT 1");
    Statement minute(db_.get(),
                     "SELECT minute_ms FROM minutes WHERE device_key = ?1 AND minute_ms < ?2 "
                     "ORDER BY minute_ms DESC LIMIT 1");
    for (std::int64_t key : deviceKeys_) {
      reading.Reset();
      reading.BindInt(1, key);
      reading.BindInt(2, timeMs);
      if (reading.Step() == SQLITE_ROW) last = std::max(last, std::min(reading.Int(0), timeMs));
      minute.Reset();
      minute.BindInt(1, key);
      minute.BindInt(2, timeMs);
      if (minute.Step() == SQLITE_ROW) last = std::max(last, std::min(minute.Int(0) + kMinuteMs, timeMs));
    }
    return last;
  }

  history::Database db_;
  std::vector<std::int64_t> deviceKeys_;
};

// Folds minute aggregates into minimum (with its minute), mean and maximum.
class StatsFold {
 public:
  void Add(const history::ChannelStats& minute, std::int64_t minuteMs, int count) {
    if (count <= 0 || std::isnan(minute.mean)) return;
    if (count_ == 0 || minute.min < min_) {
      min_ = minute.min;
      minMs_ = minuteMs;
    }
    if (count_ == 0 || minute.max > max_) {
      max_ = minute.max;
      maxMs_ = minuteMs;
    }
    sum_ += minute.mean * count;
    count_ += count;
  }

  ValueStats Result() const {
    const double nan = std::nan("");
    if (count_ == 0) return ValueStats{nan, nan, nan, 0, 0, 0};
    return ValueStats{min_, sum_ / static_cast<double>(count_), max_, minMs_, maxMs_, count_};
  }

 private:
  double min_ = 0.0;
  double max_ = 0.0;
  double sum_ = 0.0;
  std::int64_t minMs_ = 0;
  std::int64_t maxMs_ = 0;
  std::int64_t count_ = 0;
};

double LimitValue(const AlarmLimit& limit) { return limit.set ? limit.value : std::nan(""); }

struct ChannelFold {
  StatsFold current;
  StatsFold voltage;
  std::vector<StatsFold> currentHours;
  std::vector<StatsFold> voltageHours;
};

bool SelectDevices(const history::HistoryReader& reader, const ReportRequest& request,
                   std::vector<history::RecordedDevice>& devices, std::string& message) {
  if (request.deviceIds.empty()) {
    std::vector<history::RecordedDevice> all;
    if (!reader.ListDevices(all, message)) return false;
    for (history::RecordedDevice& device : all) {
      const bool deletedBefore = device.deletedMs && *device.deletedMs <= request.period.fromMs;
      const bool startedAfter = device.firstMs != 0 && device.firstMs >= request.period.toMs;
      if (!deletedBefore && !startedAfter) devices.push_back(std::move(device));
    }
    return true;
  }
  for (const std::string& id : request.deviceIds) {
    history::RecordedDevice device;
    if (!reader.FindDevice(id, device, message)) return false;
    if (std::none_of(devices.begin(), devices.end(), [&](const auto& d) { return d.id == id; })) {
      devices.push_back(std::move(device));
    }
  }
  return true;
}

}  // namespace

bool BuildReport(const std::string& databasePath, const ReportRequest& request, Report& report, std::string& message) {
  const ReportPeriod& period = request.period;
  report = Report();
  report.station = request.station;
  report.period = period;
  report.timeZone = TimeZoneText(period);
  report.createdMs = request.nowMs;
  if (period.kind == PeriodKind::Day) report.hours = HourColumns(period);

  history::HistoryReader reader;
  if (!reader.Open(databasePath, message)) return false;
  std::vector<history::RecordedDevice> devices;
  if (!SelectDevices(reader, request, devices, message)) return false;
  EventQueries queries;
  if (!queries.Open(databasePath, message)) return false;

  // Nothing after now has happened yet: the end of what is still going on.
  const std::int64_t endMs = std::min(period.toMs, std::max(period.fromMs, request.nowMs));
  const std::vector<Run> runs = queries.Runs(period.fromMs, period.toMs, request.nowMs);
  std::int64_t runMs = 0;
  for (const Run& run : runs) runMs += Overlap(run.fromMs, run.toMs, period.fromMs, endMs);

  const std::size_t hourCount = report.hours.size();
  for (const history::RecordedDevice& recorded : devices) {
    const std::size_t deviceIndex = report.devices.size();
    DeviceFigures figures;
    figures.id = recorded.id;
    figures.name = recorded.name;
    figures.modelName = recorded.modelName;
    figures.channelCount = recorded.channelCount;
    figures.hasVoltage = recorded.hasVoltage;
    figures.runMs = runMs;

    // Online time: within each run, from an online event to the next offline event or the run's end.
    if (!runs.empty()) {
      const auto events = queries.OnlineEvents(recorded.id, runs.front().fromMs, period.toMs);
      std::size_t e = 0;
      for (const Run& run : runs) {
        while (e < events.size() && events[e].first < run.fromMs) ++e;
        bool online = false;
        std::int64_t since = 0;
        for (; e < events.size() && events[e].first < run.toMs; ++e) {
          if (events[e].second && !online) {
            online = true;
            since = events[e].first;
          } else if (!events[e].second && online) {
            figures.onlineMs += Overlap(since, events[e].first, period.fromMs, endMs);
            online = false;
          }
        }
        if (online) figures.onlineMs += Overlap(since, run.toMs, period.fromMs, endMs);
      }
    }
    figures.availability =
        figures.runMs > 0 ? static_cast<double>(figures.onlineMs) / static_cast<double>(figures.runMs) : std::nan("");

    // Offline periods and the time beyond the limits, from the alarm journal.
    std::vector<ChannelFigures> channels(static_cast<std::size_t>(std::max(0, recorded.channelCount)));
    for (std::size_t c = 0; c < channels.size(); ++c) {
      ChannelFigures& channel = channels[c];
      const ChannelConfig& config = recorded.channels[c];
      channel.device = deviceIndex;
      channel.channel = static_cast<int>(c);
      channel.name = config.ChName;
      channel.current.lowLimit = LimitValue(config.IMin);
      channel.current.highLimit = LimitValue(config.IMax);
      channel.voltage.lowLimit = recorded.hasVoltage ? LimitValue(config.UMin) : std::nan("");
      channel.voltage.highLimit = recorded.hasVoltage ? LimitValue(config.UMax) : std::nan("");
    }
    history::AlarmFilter filter;
    filter.fromMs = period.fromMs;
    filter.toMs = period.toMs;
    filter.deviceId = recorded.id;
    std::vector<history::AlarmRecord> alarms;
    if (!reader.ReadAlarms(filter, alarms, message)) return false;
    std::sort(alarms.begin(), alarms.end(),
              [](const auto& a, const auto& b) { return a.raisedMs != b.raisedMs ? a.raisedMs < b.raisedMs : a.id < b.id; });
    for (const history::AlarmRecord& alarm : alarms) {
      const std::int64_t clearedMs = alarm.clearedMs ? *alarm.clearedMs : request.nowMs;
      const std::int64_t length = Overlap(alarm.raisedMs, clearedMs, period.fromMs, endMs);
      const bool raisedInPeriod = alarm.raisedMs >= period.fromMs && alarm.raisedMs < period.toMs;
      if (alarm.type == history::AlarmType::Offline) {
        OfflinePeriod offline;
        offline.fromMs = std::max(alarm.raisedMs, period.fromMs);
        offline.toMs = std::max(offline.fromMs, std::min(clearedMs, endMs));
        offline.ongoing = clearedMs > endMs || !alarm.clearedMs;
        offline.message = alarm.message;
        figures.downtimeMs += length;
        figures.offline.push_back(std::move(offline));
        continue;
      }
      if (alarm.channel < 0 || static_cast<std::size_t>(alarm.channel) >= channels.size()) continue;
      QuantityFigures& quantity = alarm.quantity == AlarmQuantity::Current
                                      ? channels[static_cast<std::size_t>(alarm.channel)].current
                                      : channels[static_cast<std::size_t>(alarm.channel)].voltage;
      (alarm.side == AlarmSide::Low ? quantity.belowMs : quantity.aboveMs) += length;
      if (raisedInPeriod) {
        ++quantity.alarms;
        ++figures.alarms;
      }
    }

    // Values from the minute aggregates.
    std::vector<ChannelFold> folds(channels.size());
    for (ChannelFold& fold : folds) {
      fold.currentHours.resize(hourCount);
      fold.voltageHours.resize(hourCount);
    }
    const bool read = reader.ForEachMinute(recorded.id, period.fromMs, period.toMs,
                                           [&](const history::MinuteAggregate& minute) {
      figures.readings += minute.count;
      const std::size_t hour = static_cast<std::size_t>((minute.minuteMs - period.fromMs) / kHourMs);
      const std::size_t count = std::min(folds.size(), static_cast<std::size_t>(std::max(0, minute.channelCount)));
      for (std::size_t c = 0; c < count; ++c) {
        folds[c].current.Add(minute.current[c], minute.minuteMs, minute.count);
        if (minute.hasVoltage) folds[c].voltage.Add(minute.voltage[c], minute.minuteMs, minute.count);
        if (hour < hourCount) {
          folds[c].currentHours[hour].Add(minute.current[c], minute.minuteMs, minute.count);
          if (minute.hasVoltage) folds[c].voltageHours[hour].Add(minute.voltage[c], minute.minuteMs, minute.count);
        }
      }
      return true;
    }, message);
    if (!read) return false;
    for (std::size_t c = 0; c < channels.size(); ++c) {
      channels[c].current.stats = folds[c].current.Result();
      channels[c].voltage.stats = folds[c].voltage.Result();
      for (std::size_t h = 0; h < hourCount; ++h) {
        channels[c].current.hourly.push_back(folds[c].currentHours[h].Result());
        channels[c].voltage.hourly.push_back(folds[c].voltageHours[h].Result());
      }
      report.channels.push_back(std::move(channels[c]));
    }
    report.devices.push_back(std::move(figures));
  }
  return true;
}

}  // namespace velmora::report
