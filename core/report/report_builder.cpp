#include "report/report_builder.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <unordered_map>

#include "history/history_reader.h"
#include "history/hour_rollup.h"
#include "history/sqlite_statement.h"
#include "history/value_codec.h"
#include "model/channel_rules.h"
#include "model/model_catalogue.h"

namespace velmora::report {

namespace {

using history::Statement;

constexpr std::int64_t kMinuteMs = 60000;
constexpr std::int64_t kHourMs = 3600000;
// A run without a stop whose last evidence is at most this old is taken as still running (the
// recorder writes at least every few seconds while a device is read, answering or not).
constexpr std::int64_t kLiveEvidenceMs = 2 * kMinuteMs;

// One run of acquisition: from its start event to its stop (or to the last data a run that
// ended without a stop left).
struct Run {
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;
};

std::int64_t FloorTo(std::int64_t timeMs, std::int64_t step) {
  std::int64_t q = timeMs / step;
  if (timeMs % step != 0 && timeMs < 0) --q;
  return q * step;
}

std::int64_t Overlap(std::int64_t from, std::int64_t to, std::int64_t periodFrom, std::int64_t periodTo) {
  const std::int64_t a = std::max(from, periodFrom);
  const std::int64_t b = std::min(to, periodTo);
  return b > a ? b - a : 0;
}

// The queries the reader's API has no call for: the acquisition runs and the devices' online
// state around the period. A connection of its own, read-only.
// Every query checks SQLite's result: the first error (a damaged page of a table or an index) is
// kept, and Failed() turns it into a message naming the file, so that a report is never made from
// half of its rows.
class EventQueries {
 public:
  bool Open(const std::string& path, std::string& message) {
    path_ = path;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    db_.reset(db);
    if (rc != SQLITE_OK) {
      message = "无法打开历史数据库：" + path;
      return false;
    }
    sqlite3_busy_timeout(db, 3000);
    // A month of minute aggregates is read in one pass: mapped, its pages cost no system calls.
    history::Execute(db, "PRAGMA mmap_size = 1073741824");
    {
      Statement table(db, "SELECT 1 FROM sqlite_schema WHERE name = 'minute_failures'");
      failureTable_ = Row(table.Step());
      Statement hours(db, "SELECT 1 FROM sqlite_schema WHERE name = 'hours'");
      hoursTable_ = Row(hours.Step());
    }
    Statement keys(db, "SELECT key, id FROM devices");
    int step = SQLITE_OK;
    while ((step = keys.Step()) == SQLITE_ROW) {
      deviceKeys_.push_back(keys.Int(0));
      keyOf_[keys.Text(1)] = keys.Int(0);
    }
    Row(step);
    return !Failed(message);
  }

  // True (with the message) once any query has failed.
  bool Failed(std::string& message) const {
    if (error_ == SQLITE_OK) return false;
    message = ReadFailure(path_, error_);
    return true;
  }

  // Visits the device's figures of [fromMs, toMs) in time order: the hour rollups of the whole
  // hours within it that have one (withHours), the minute aggregates of the rest (an hour of a file
  // older than its rollups, the part-hours at the ends). Minutes are decoded into one reused record
  // (only its first channelCount channels are valid). False with a message when a row is damaged.
  template <typename VisitMinute, typename VisitHour>
  bool ForEachBlock(const std::string& deviceId, std::int64_t fromMs, std::int64_t toMs, bool withHours,
                    VisitMinute&& visitMinute, VisitHour&& visitHour, std::string& message) {
    const auto key = keyOf_.find(deviceId);
    if (key == keyOf_.end()) return true;
    const auto damaged = [&] {
      message = "历史数据库中设备 " + deviceId + " 的分钟统计已损坏";
      return false;
    };
    const auto failed = [&](int rc) {
      message = ReadFailure(path_, rc);
      return false;
    };
    Statement query(db_.get(),
                    "SELECT minute_ms, count, channel_count, has_voltage, stats FROM minutes "
                    "WHERE device_key = ?1 AND minute_ms >= ?2 AND minute_ms < ?3 ORDER BY minute_ms");
    history::MinuteAggregate minute;
    const auto minutes = [&](std::int64_t from, std::int64_t to) {
      query.Reset();
      query.BindInt(1, key->second);
      query.BindInt(2, from);
      query.BindInt(3, to);
      int rc = SQLITE_OK;
      while ((rc = query.Step()) == SQLITE_ROW) {
        minute.minuteMs = query.Int(0);
        minute.count = static_cast<int>(query.Int(1));
        minute.channelCount = static_cast<int>(query.Int(2));
        minute.hasVoltage = query.Int(3) != 0;
        if (!history::DecodeMinuteStats(query.Blob(4), minute)) return damaged();
        visitMinute(minute);
      }
      return rc == SQLITE_DONE || failed(rc);
    };
    std::int64_t cursor = fromMs;
    if (withHours && hoursTable_) {
      const std::int64_t first = FloorTo(fromMs + history::kRollupHourMs - 1, history::kRollupHourMs);
      const std::int64_t last = FloorTo(toMs, history::kRollupHourMs);  // the end of the last whole hour
      Statement hours(db_.get(),
                      "SELECT hour_ms, count, channel_count, has_voltage, stats FROM hours "
                      "WHERE device_key = ?1 AND hour_ms >= ?2 AND hour_ms < ?3 ORDER BY hour_ms");
      hours.BindInt(1, key->second);
      hours.BindInt(2, first);
      hours.BindInt(3, last);
      history::HourRollup hour;  // reused: only its first channelCount channels are valid
      int rc = SQLITE_OK;
      while ((rc = hours.Step()) == SQLITE_ROW) {
        hour.hourMs = hours.Int(0);
        hour.count = hours.Int(1);
        hour.channelCount = static_cast<int>(hours.Int(2));
        hour.hasVoltage = hours.Int(3) != 0;
        if (!history::DecodeHourStats(hours.Blob(4), hour)) return damaged();
        // The minutes before it that no rollup covers.
        if (hour.hourMs > cursor && !minutes(cursor, hour.hourMs)) return false;
        visitHour(hour);
        cursor = hour.hourMs + history::kRollupHourMs;
      }
      if (rc != SQLITE_DONE) return failed(rc);
    }
    return cursor >= toMs || minutes(cursor, toMs);
  }

  // Since when failed read attempts are counted: the smallest time for a file made by a program
  // that counts them, the end of the data it then held for an upgraded one, and never for a file
  // of an older version read as it is.
  std::int64_t FailuresCountedSince() {
    if (!failureTable_) return std::numeric_limits<std::int64_t>::max();
    Statement query(db_.get(), "SELECT since_ms FROM failures_counted_since");
    return Row(query.Step()) ? query.Int(0) : std::numeric_limits<std::int64_t>::max();
  }

  // The device's failed read attempts in the minutes that start in [fromMs, toMs) (none in a file
  // that counted none: only asked for periods without acquisition then).
  bool CountFailures(const std::string& deviceId, std::int64_t fromMs, std::int64_t toMs, std::int64_t& count,
                     std::string& message) {
    count = 0;
    const auto key = keyOf_.find(deviceId);
    if (key == keyOf_.end() || !failureTable_) return true;
    Statement query(
        db_.get(),
        "SELECT coalesce(sum(failures), 0) FROM minute_failures WHERE device_key = ?1 AND minute_ms >= ?2 "
        "AND minute_ms < ?3");
    query.BindInt(1, key->second);
    query.BindInt(2, fromMs);
    query.BindInt(3, toMs);
    const int rc = query.Step();
    if (rc != SQLITE_ROW) {
      message = ReadFailure(path_, rc);
      return false;
    }
    count = query.Int(0);
    return true;
  }

  // The highest (high) or lowest value of one channel's quantity in the minutes that overlap
  // [fromMs, toMs); NaN when none was read.
  double Peak(const std::string& deviceId, int channel, bool voltage, bool high, std::int64_t fromMs,
              std::int64_t toMs) {
    double peak = std::nan("");
    const auto key = keyOf_.find(deviceId);
    if (key == keyOf_.end()) return peak;
    Statement query(db_.get(),
                    "SELECT minute_ms, count, channel_count, has_voltage, stats FROM minutes "
                    "WHERE device_key = ?1 AND minute_ms >= ?2 AND minute_ms < ?3 ORDER BY minute_ms");
    query.BindInt(1, key->second);
    query.BindInt(2, FloorTo(fromMs, kMinuteMs));
    query.BindInt(3, std::max(toMs, fromMs + 1));
    history::MinuteAggregate minute;
    int step = SQLITE_OK;
    while ((step = query.Step()) == SQLITE_ROW) {
      minute.minuteMs = query.Int(0);
      minute.count = static_cast<int>(query.Int(1));
      minute.channelCount = static_cast<int>(query.Int(2));
      minute.hasVoltage = query.Int(3) != 0;
      if (minute.count <= 0 || channel >= minute.channelCount || (voltage && !minute.hasVoltage)) continue;
      if (!history::DecodeMinuteStats(query.Blob(4), minute)) continue;
      const history::ChannelStats& stats = voltage ? minute.voltage[static_cast<std::size_t>(channel)]
                                                   : minute.current[static_cast<std::size_t>(channel)];
      const double value = high ? stats.max : stats.min;
      if (std::isnan(peak) || (high ? value > peak : value < peak)) peak = value;
    }
    Row(step);
    return peak;
  }

  // The runs that overlap [fromMs, toMs), oldest first, not cut to the period. A run without a
  // stop (a power cut, kill -9) ends at its last recorded evidence: the last reading, failed read,
  // minute or event before the next start (or before now).
  std::vector<Run> Runs(std::int64_t fromMs, std::int64_t toMs, std::int64_t nowMs) {
    std::int64_t since = fromMs;
    {
      Statement last(db_.get(),
                     "SELECT time_ms FROM events WHERE time_ms <= ?1 AND kind = 'acquisition-start' "
                     "ORDER BY time_ms DESC LIMIT 1");
      last.BindInt(1, fromMs);
      if (Row(last.Step())) since = last.Int(0);
    }
    Statement query(
        db_.get(),
        "SELECT time_ms, kind = 'acquisition-start' FROM events WHERE time_ms >= ?1 AND time_ms < ?2 "
        "AND kind IN ('acquisition-start', 'acquisition-stop') ORDER BY time_ms, id");
    query.BindInt(1, since);
    query.BindInt(2, toMs);
    std::vector<Run> runs;
    bool open = false;
    std::int64_t start = 0;
    int step = SQLITE_OK;
    while ((step = query.Step()) == SQLITE_ROW) {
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
    Row(step);
    if (open) {
      Statement next(db_.get(),
                     "SELECT time_ms, kind = 'acquisition-start' FROM events WHERE time_ms >= ?1 "
                     "AND kind IN ('acquisition-start', 'acquisition-stop') ORDER BY time_ms, id LIMIT 1");
      next.BindInt(1, toMs);
      const bool found = Row(next.Step());
      if (found && next.Int(1) == 0) {
        runs.push_back(Run{start, toMs});  // stopped after the period
      } else {
        const std::int64_t bound = found ? next.Int(0) : nowMs;
        const std::int64_t evidence = LastDataBefore(bound);
        // The last run with recent evidence is still running: it goes on until now.
        const bool live = !found && nowMs - evidence <= kLiveEvidenceMs;
        runs.push_back(
            Run{start, live ? std::max(start, nowMs) : std::max(start, std::min(bound, evidence))});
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
    int step = SQLITE_OK;
    while ((step = query.Step()) == SQLITE_ROW) events.emplace_back(query.Int(0), query.Int(1) != 0);
    Row(step);
    return events;
  }

 private:
  // SQLITE_ROW: true; SQLITE_DONE: false; anything else is kept as the queries' first error.
  bool Row(int rc) {
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE && error_ == SQLITE_OK) error_ = rc;
    return false;
  }

  // The time of the last evidence of acquisition before timeMs: an event, a kept reading (failed
  // reads are kept too) or, where no kept reading is as late, the end of the last minute aggregate
  // or minute of failed reads.
  std::int64_t LastDataBefore(std::int64_t timeMs) {
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    Statement event(db_.get(), "SELECT time_ms FROM events WHERE time_ms < ?1 ORDER BY time_ms DESC LIMIT 1");
    event.BindInt(1, timeMs);
    if (Row(event.Step())) last = event.Int(0);
    Statement reading(
        db_.get(),
        "SELECT time_ms FROM readings WHERE device_key = ?1 AND slot_ms < ?2 ORDER BY slot_ms DESC LIMIT 1");
    std::vector<Statement> minutes;
    minutes.emplace_back(db_.get(),
                         "SELECT minute_ms FROM minutes WHERE device_key = ?1 AND minute_ms < ?2 "
                         "ORDER BY minute_ms DESC LIMIT 1");
    if (failureTable_) {
      minutes.emplace_back(db_.get(),
                           "SELECT minute_ms FROM minute_failures WHERE device_key = ?1 AND minute_ms < ?2 "
                           "ORDER BY minute_ms DESC LIMIT 1");
    }
    for (std::int64_t key : deviceKeys_) {
      reading.Reset();
      reading.BindInt(1, key);
      reading.BindInt(2, timeMs);
      std::int64_t readAt = std::numeric_limits<std::int64_t>::min();
      if (Row(reading.Step())) readAt = std::min(reading.Int(0), timeMs);
      last = std::max(last, readAt);
      for (Statement& minute : minutes) {
        minute.Reset();
        minute.BindInt(1, key);
        minute.BindInt(2, timeMs);
        // A kept reading within or after the minute says better when acquisition last read.
        if (Row(minute.Step()) && minute.Int(0) > readAt) {
          last = std::max(last, std::min(minute.Int(0) + kMinuteMs, timeMs));
        }
      }
    }
    return last;
  }

  static std::string ReadFailure(const std::string& path, int rc) {
    return "无法读取历史数据库：" + path + "（" + sqlite3_errstr(rc) + "）";
  }

  std::string path_;
  int error_ = SQLITE_OK;
  history::Database db_;
  bool failureTable_ = false;  // a file of an older version counted no failures
  bool hoursTable_ = false;    // nor rolled up its hours
  std::vector<std::int64_t> deviceKeys_;
  std::unordered_map<std::string, std::int64_t> keyOf_;
};

ValueStats Result(const history::QuantityFold& fold) {
  const double nan = std::nan("");
  if (fold.count == 0) return ValueStats{nan, nan, nan, 0, 0, 0};
  return ValueStats{fold.min,  fold.sum / static_cast<double>(fold.count), fold.max, fold.minMs, fold.maxMs,
                    fold.count};
}

double LimitValue(const AlarmLimit& limit) { return limit.set ? limit.value : std::nan(""); }

struct ChannelFold {
  history::QuantityFold current;
  history::QuantityFold voltage;
  std::vector<history::QuantityFold> currentHours;
  std::vector<history::QuantityFold> voltageHours;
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

// What every device's figures share.
struct Context {
  ReportPeriod period;
  std::int64_t endMs = 0;
  std::int64_t nowMs = 0;
  std::vector<Run> runs;
  std::int64_t runMs = 0;
  std::size_t hourCount = 0;
  std::vector<std::int64_t> curveBounds;
  bool failuresCounted = false;  // acquisition did not run within the period before failures were counted
  // The alarm journal's entries that overlap the period, by device, in the order they were raised:
  // read once for all devices (a query per device would walk the period's alarms of every device).
  std::unordered_map<std::string, std::vector<history::AlarmRecord>> alarms;
};

// When an alarm that was never cleared ends: at the end of the run it was raised in (its last
// evidence, for a run that did not stop cleanly), or now when no run holds it.
std::int64_t UnclearedEnd(const Context& context, std::int64_t raisedMs) {
  const Run* holder = nullptr;
  for (const Run& run : context.runs) {
    if (run.fromMs <= raisedMs) holder = &run;
  }
  if (holder == nullptr) return std::max(raisedMs, context.nowMs);
  return std::max(raisedMs, std::min(holder->toMs, context.nowMs));
}

// Offline periods, the time beyond the limits and the list of limit events, from the journal.
void ApplyAlarms(const Context& context, const std::string& deviceId, std::size_t deviceIndex,
                 EventQueries& queries, DeviceFigures& figures, std::vector<ChannelFigures>& channels,
                 std::vector<LimitEvent>& events) {
  const auto deviceAlarms = context.alarms.find(deviceId);
  if (deviceAlarms == context.alarms.end()) return;
  for (const history::AlarmRecord& alarm : deviceAlarms->second) {
    const std::int64_t clearedMs = alarm.clearedMs ? *alarm.clearedMs : UnclearedEnd(context, alarm.raisedMs);
    const std::int64_t length = Overlap(alarm.raisedMs, clearedMs, context.period.fromMs, context.endMs);
    const bool raisedInPeriod =
        alarm.raisedMs >= context.period.fromMs && alarm.raisedMs < context.period.toMs;
    // Still going on: never cleared and its run's evidence reaches the end of the period (or now).
    const bool ongoing = clearedMs > context.endMs || (!alarm.clearedMs && clearedMs >= context.endMs);
    const std::int64_t fromMs = std::max(alarm.raisedMs, context.period.fromMs);
    const std::int64_t toMs = std::max(fromMs, std::min(clearedMs, context.endMs));
    if (alarm.type == history::AlarmType::Offline) {
      figures.downtimeMs += length;
      figures.offline.push_back(OfflinePeriod{fromMs, toMs, ongoing, alarm.message});
      continue;
    }
    if (alarm.channel < 0 || static_cast<std::size_t>(alarm.channel) >= channels.size()) continue;
    ChannelFigures& channel = channels[static_cast<std::size_t>(alarm.channel)];
    const bool voltage = alarm.quantity == AlarmQuantity::Voltage;
    if (!voltage && !channel.hasCurrent) continue;
    QuantityFigures& quantity = voltage ? channel.voltage : channel.current;
    const bool high = alarm.side == AlarmSide::High;
    (high ? quantity.aboveMs : quantity.belowMs) += length;
    if (raisedInPeriod) {
      ++quantity.alarms;
      ++figures.alarms;
    }
    if (length == 0 && !raisedInPeriod) continue;
    double peak = queries.Peak(deviceId, alarm.channel, voltage, high, alarm.raisedMs, clearedMs);
    if (std::isnan(peak) || (!std::isnan(alarm.value) && (high ? alarm.value > peak : alarm.value < peak))) {
      peak = alarm.value;
    }
    events.push_back(LimitEvent{deviceIndex, alarm.channel, voltage, high, alarm.text, fromMs, toMs, ongoing,
                                peak, alarm.limit});
  }
}

// One device's figures and its channels'.
bool ComputeDevice(const Context& context, const history::RecordedDevice& recorded, std::size_t deviceIndex,
                   EventQueries& queries, DeviceFigures& figures, std::vector<ChannelFigures>& channels,
                   std::vector<LimitEvent>& events, std::string& message) {
  figures = DeviceFigures();
  figures.id = recorded.id;
  figures.name = recorded.name;
  figures.modelName = recorded.modelName;
  figures.channelCount = recorded.channelCount;
  figures.hasVoltage = recorded.hasVoltage;
  figures.runMs = context.runMs;

  // Online time: within each run, from an online event to the next offline event or the run's end.
  if (!context.runs.empty()) {
    const auto events = queries.OnlineEvents(recorded.id, context.runs.front().fromMs, context.period.toMs);
    std::size_t e = 0;
    for (const Run& run : context.runs) {
      while (e < events.size() && events[e].first < run.fromMs) ++e;
      bool online = false;
      std::int64_t since = 0;
      for (; e < events.size() && events[e].first < run.toMs; ++e) {
        if (events[e].second && !online) {
          online = true;
          since = events[e].first;
        } else if (!events[e].second && online) {
          figures.onlineMs += Overlap(since, events[e].first, context.period.fromMs, context.endMs);
          online = false;
        }
      }
      if (online) figures.onlineMs += Overlap(since, run.toMs, context.period.fromMs, context.endMs);
    }
  }
  if (queries.Failed(message)) return false;
  figures.availability = figures.runMs > 0
                             ? static_cast<double>(figures.onlineMs) / static_cast<double>(figures.runMs)
                             : std::nan("");

  if (context.failuresCounted) {
    std::int64_t failures = 0;
    if (!queries.CountFailures(recorded.id, context.period.fromMs, context.period.toMs, failures, message)) {
      return false;
    }
    figures.failures = failures;
  }

  // Offline periods and the time beyond the limits, from the alarm journal.
  const int layout = FindModelById(recorded.model).layoutKind;
  channels.assign(static_cast<std::size_t>(std::max(0, recorded.channelCount)), ChannelFigures());
  for (std::size_t c = 0; c < channels.size(); ++c) {
    ChannelFigures& channel = channels[c];
    const ChannelConfig& config = recorded.channels[c];
    channel.device = deviceIndex;
    channel.channel = static_cast<int>(c);
    channel.name = config.ChName;
    channel.hasCurrent = ChannelHasCurrent(layout, static_cast<int>(c));
    channel.current.lowLimit = channel.hasCurrent ? LimitValue(config.IMin) : std::nan("");
    channel.current.highLimit = channel.hasCurrent ? LimitValue(config.IMax) : std::nan("");
    channel.voltage.lowLimit = recorded.hasVoltage ? LimitValue(config.UMin) : std::nan("");
    channel.voltage.highLimit = recorded.hasVoltage ? LimitValue(config.UMax) : std::nan("");
  }
  ApplyAlarms(context, recorded.id, deviceIndex, queries, figures, channels, events);
  if (queries.Failed(message)) return false;

  // Values from the minute aggregates, folded for the period and for each bucket of the curves
  // (a day report's hour columns are its curve's buckets).
  const std::size_t buckets = context.curveBounds.empty() ? 0 : context.curveBounds.size() - 1;
  std::vector<ChannelFold> folds(channels.size());
  for (ChannelFold& fold : folds) {
    fold.currentHours.resize(buckets);
    fold.voltageHours.resize(buckets);
  }
  // Hour rollups serve where the report's hours are whole UTC hours (always without an hourly
  // table; with one, where the zone's offset from UTC is whole hours). An hour of a month in a zone
  // whose midnight is not a whole UTC hour goes to the day it begins in.
  const bool withHours = context.hourCount == 0 || (context.period.fromMs % kHourMs + kHourMs) % kHourMs == 0;
  const auto bucketOf = [&](std::int64_t timeMs) {
    const auto next = std::upper_bound(context.curveBounds.begin(), context.curveBounds.end(), timeMs);
    return next == context.curveBounds.begin()
               ? buckets
               : static_cast<std::size_t>(next - context.curveBounds.begin() - 1);
  };
  const auto fold = [&](std::size_t c, bool voltage, const auto& add) {
    if (!voltage && !channels[c].hasCurrent) return;
    add(voltage ? folds[c].voltage : folds[c].current);
  };
  const bool read = queries.ForEachBlock(
      recorded.id, context.period.fromMs, context.period.toMs, withHours,
      [&](const history::MinuteAggregate& minute) {
        figures.readings += minute.count;
        const std::size_t bucket = bucketOf(minute.minuteMs);
        const std::size_t count =
            std::min(folds.size(), static_cast<std::size_t>(std::max(0, minute.channelCount)));
        for (std::size_t c = 0; c < count; ++c) {
          for (const bool voltage : {false, true}) {
            if (voltage && !minute.hasVoltage) continue;
            const history::ChannelStats& stats = voltage ? minute.voltage[c] : minute.current[c];
            fold(c, voltage, [&](history::QuantityFold& f) { f.Add(stats, minute.minuteMs, minute.count); });
            if (bucket < buckets) {
              auto& hours = voltage ? folds[c].voltageHours : folds[c].currentHours;
              fold(c, voltage,
                   [&](history::QuantityFold&) { hours[bucket].Add(stats, minute.minuteMs, minute.count); });
            }
          }
        }
      },
      [&](const history::HourRollup& block) {
        figures.readings += block.count;
        const std::size_t bucket = bucketOf(block.hourMs);
        const std::size_t count =
            std::min(folds.size(), static_cast<std::size_t>(std::max(0, block.channelCount)));
        for (std::size_t c = 0; c < count; ++c) {
          for (const bool voltage : {false, true}) {
            if (voltage && !block.hasVoltage) continue;
            const history::QuantityFold& part = voltage ? block.voltage[c] : block.current[c];
            fold(c, voltage, [&](history::QuantityFold& f) { f.Merge(part); });
            if (bucket < buckets) {
              auto& hours = voltage ? folds[c].voltageHours : folds[c].currentHours;
              fold(c, voltage, [&](history::QuantityFold&) { hours[bucket].Merge(part); });
            }
          }
        }
      },
      message);
  if (!read) return false;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    channels[c].current.stats = Result(folds[c].current);
    channels[c].voltage.stats = Result(folds[c].voltage);
    for (std::size_t h = 0; h < buckets; ++h) {
      channels[c].current.curve.push_back(Result(folds[c].currentHours[h]));
      channels[c].voltage.curve.push_back(Result(folds[c].voltageHours[h]));
    }
    if (context.hourCount > 0) {
      channels[c].current.hourly = channels[c].current.curve;
      channels[c].voltage.hourly = channels[c].voltage.curve;
    }
  }
  return true;
}

// The devices of a share, each with connections of its own.
struct Share {
  std::vector<std::size_t> devices;
  std::vector<DeviceFigures> figures;
  std::vector<std::vector<ChannelFigures>> channels;
  std::vector<std::vector<LimitEvent>> events;
  bool ok = true;
  std::string message;
};

void ComputeShare(const std::string& databasePath, const Context& context,
                  const std::vector<history::RecordedDevice>& devices, Share& share) {
  EventQueries queries;
  if (!queries.Open(databasePath, share.message)) {
    share.ok = false;
    return;
  }
  share.figures.resize(share.devices.size());
  share.channels.resize(share.devices.size());
  share.events.resize(share.devices.size());
  for (std::size_t i = 0; i < share.devices.size(); ++i) {
    const std::size_t d = share.devices[i];
    if (!ComputeDevice(context, devices[d], d, queries, share.figures[i], share.channels[i], share.events[i],
                       share.message)) {
      share.ok = false;
      return;
    }
  }
}

// A read failure of the shared reader names the file, as the report's own queries do.
bool NameFile(const std::string& path, std::string& message) {
  if (message.find(path) == std::string::npos) message = "历史数据库 " + path + "：" + message;
  return false;
}

// The buckets of the curves: a day's hour columns, the hours of a period of up to two days, and
// the local days of a longer one.
std::vector<std::int64_t> CurveBounds(const ReportPeriod& period, const std::vector<HourColumn>& hours) {
  std::vector<std::int64_t> bounds;
  if (!hours.empty()) {
    for (const HourColumn& hour : hours) bounds.push_back(hour.startMs);
  } else if (period.toMs - period.fromMs <= 48 * kHourMs) {
    for (std::int64_t t = period.fromMs; t < period.toMs; t += kHourMs) bounds.push_back(t);
  } else {
    for (std::int64_t t = period.fromMs; t < period.toMs; t = std::max(t + 1, DayContaining(t).toMs)) {
      bounds.push_back(t);
    }
  }
  bounds.push_back(period.toMs);
  return bounds;
}

}  // namespace

bool BuildReport(const std::string& databasePath, const ReportRequest& request, Report& report,
                 std::string& message) {
  const ReportPeriod& period = request.period;
  report = Report();
  report.station = request.station;
  report.period = period;
  report.timeZone = TimeZoneText(period);
  report.createdMs = request.nowMs;
  report.title = request.title;
  if (period.kind == PeriodKind::Day) report.hours = HourColumns(period);
  report.curveBounds = CurveBounds(period, report.hours);

  std::vector<history::RecordedDevice> devices;
  Context context;
  context.curveBounds = report.curveBounds;
  {
    history::HistoryReader reader;
    if (!reader.Open(databasePath, message)) return false;
    if (!SelectDevices(reader, request, devices, message)) return NameFile(databasePath, message);
    EventQueries queries;
    if (!queries.Open(databasePath, message)) return false;
    context.period = period;
    context.nowMs = request.nowMs;
    // Nothing after now has happened yet: the end of what is still going on.
    context.endMs = std::min(period.toMs, std::max(period.fromMs, request.nowMs));
    context.runs = queries.Runs(period.fromMs, period.toMs, request.nowMs);
    for (const Run& run : context.runs)
      context.runMs += Overlap(run.fromMs, run.toMs, period.fromMs, context.endMs);
    context.hourCount = report.hours.size();
    const std::int64_t countedSince = queries.FailuresCountedSince();
    std::int64_t uncountedMs = 0;
    for (const Run& run : context.runs)
      uncountedMs += Overlap(run.fromMs, run.toMs, period.fromMs, std::min(countedSince, context.endMs));
    context.failuresCounted = uncountedMs == 0;
    if (queries.Failed(message)) return false;
    history::AlarmFilter filter;
    filter.fromMs = period.fromMs;
    filter.toMs = period.toMs;
    std::vector<history::AlarmRecord> alarms;
    if (!reader.ReadAlarms(filter, alarms, message)) return NameFile(databasePath, message);
    std::sort(alarms.begin(), alarms.end(), [](const auto& a, const auto& b) {
      return a.raisedMs != b.raisedMs ? a.raisedMs < b.raisedMs : a.id < b.id;
    });
    for (history::AlarmRecord& alarm : alarms) context.alarms[alarm.deviceId].push_back(std::move(alarm));
  }

  // A month of many devices is mostly reading minute aggregates: the devices are shared among a
  // few threads, each with its own connections (SQLite readers do not wait for each other).
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>({cores, 4, std::max<std::size_t>(1, devices.size() / 4)});
  std::vector<Share> shares(threads);
  for (std::size_t d = 0; d < devices.size(); ++d) shares[d % threads].devices.push_back(d);
  {
    std::vector<std::jthread> workers;
    for (std::size_t t = 1; t < threads; ++t) {
      workers.emplace_back([&, t] { ComputeShare(databasePath, context, devices, shares[t]); });
    }
    ComputeShare(databasePath, context, devices, shares[0]);
  }
  for (const Share& share : shares) {
    if (!share.ok) {
      message = share.message;
      return false;
    }
  }
  report.devices.resize(devices.size());
  std::vector<std::vector<ChannelFigures>> channels(devices.size());
  for (Share& share : shares) {
    for (std::size_t i = 0; i < share.devices.size(); ++i) {
      report.devices[share.devices[i]] = std::move(share.figures[i]);
      channels[share.devices[i]] = std::move(share.channels[i]);
    }
  }
  for (auto& list : channels) {
    for (ChannelFigures& channel : list) report.channels.push_back(std::move(channel));
  }
  for (Share& share : shares) {
    for (auto& list : share.events) {
      for (LimitEvent& event : list) report.limitEvents.push_back(std::move(event));
    }
  }
  std::stable_sort(report.limitEvents.begin(), report.limitEvents.end(),
                   [](const LimitEvent& a, const LimitEvent& b) {
                     return a.fromMs != b.fromMs ? a.fromMs < b.fromMs : a.device < b.device;
                   });
  return true;
}

}  // namespace velmora::report
