/*
 * Builds the plant's history database for the trend benchmark, or reuses a complete one from an
 * earlier run. MakePlantHistory first lets HistoryStore create the layout and the device keys,
 * then reopens the file with plain SQLite and writes minute by minute, in one transaction. Within
 * it, Plant decides each value and when a device is offline or acquisition is stopped, Inserts
 * holds the prepared statements and AddEvent writes journal lines. A marker file, written only at
 * the end, carries ShapeText and the end time, and a later call with the same shape then skips the
 * whole build.
 */
#include "plant_history.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <unordered_map>

#include "acquisition/worker_messages.h"
#include "history/history_store.h"
#include "history/sqlite_statement.h"
#include "history/value_codec.h"

namespace velmora::bench {

namespace {

constexpr std::int64_t kSecondMs = 1000;
constexpr std::int64_t kMinuteMs = 60 * kSecondMs;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
constexpr std::int64_t kDayMs = 24 * kHourMs;
constexpr int kChannels = 16;
constexpr double kPi = 3.14159265358979323846;

// Forms the marker's first line, so a change to any PlantShape field makes an existing database
// count as stale and be rebuilt.
std::string ShapeText(const PlantShape& shape) {
  return "plant v1 devices=" + std::to_string(shape.devices) + " minuteDays=" + std::to_string(shape.minuteDays) +
         " rawHours=" + std::to_string(shape.rawHours);
}

// Gives 0 when stat fails, so a missing database fails the reuse check just as an empty one does.
std::int64_t FileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

// The plant's made-up behaviour: every device and channel follows its own daily load curve with
// some noise; each device drops off the bus for three minutes every seven hours, at its own phase;
// acquisition was stopped for 20 minutes ten hours before the end.
class Plant {
 public:
  // The fixed seed makes the noise follow the same sequence on every run.
  Plant(const PlantShape& shape, std::int64_t endMs) : shape_(shape), endMs_(endMs), random_(20261216) {}

  double Current(int device, int channel, std::int64_t timeMs) {
    const double day = 2.0 * kPi * static_cast<double>(timeMs % kDayMs) / static_cast<double>(kDayMs);
    // For example, device 9 and channel 3 get a base of 5 + 3 + 2 = 10, swinging by 3 over each
    // day; the value is clamped at 0 and rounded to hundredths.
    const double base = 5.0 + channel + device % 7;
    const double value = base + 3.0 * std::sin(day + device * 0.3 + channel * 0.1) + noise_(random_);
    return std::round(std::max(0.0, value) * 100.0) / 100.0;
  }

  bool Offline(int device, std::int64_t timeMs) const {
    // Each device is offset by 397 s within a 7-hour cycle and is down for its first 3 minutes;
    // device 2 is down while (t + 794 s) mod 7 h < 180 s.
    const std::int64_t phase = (timeMs + device * 397 * kSecondMs) % (7 * kHourMs);
    return phase < 3 * kMinuteMs;
  }

  bool Stopped(std::int64_t timeMs) const { return timeMs >= StopMs() && timeMs < StopMs() + 20 * kMinuteMs; }
  // endMs and startMs are whole minutes, so the minute loop meets StopMs exactly, which the
  // equality checks in the loop depend on.
  std::int64_t StopMs() const { return endMs_ - 10 * kHourMs; }

 private:
  PlantShape shape_;
  std::int64_t endMs_;
  std::mt19937 random_;
  std::uniform_real_distribution<double> noise_{-0.05, 0.05};
};

// has_voltage is fixed to 0 in both reading and minute inserts, matching the voltage array that
// stays zero.
struct Inserts {
  explicit Inserts(sqlite3* db)
      : reading(db,
                "INSERT INTO readings (device_key, slot_ms, time_ms, status, message_key, samples, channel_count, "
                "has_voltage, vals) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8)"),
        minute(db,
               "INSERT INTO minutes (device_key, minute_ms, count, channel_count, has_voltage, stats) "
               "VALUES (?1, ?2, ?3, ?4, 0, ?5)"),
        event(db, "INSERT INTO events (time_ms, kind, device, message) VALUES (?1, ?2, ?3, ?4)"),
        alarm(db,
              "INSERT INTO alarms (device, type, channel, quantity, side, raised_ms, cleared_ms, value, limit_value, "
              "message) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)") {}

  history::Statement reading;
  history::Statement minute;
  history::Statement event;
  history::Statement alarm;
};

// An empty device is stored as NULL; the result is the statement's step code, which callers
// compare with SQLITE_DONE.
int AddEvent(Inserts& s, std::int64_t timeMs, const char* kind, const std::string& device, const std::string& text) {
  s.event.BindInt(1, timeMs);
  s.event.BindText(2, kind);
  if (device.empty()) {
    s.event.BindNull(3);
  } else {
    s.event.BindText(3, device);
  }
  s.event.BindText(4, text);
  return s.event.Run();
}

// Always returns false, so callers can return it directly; the text is the connection's last
// error.
bool Fail(sqlite3* db, std::string& message) {
  message = std::string("writing the plant history failed: ") + sqlite3_errmsg(db);
  return false;
}

}  // namespace

bool MakePlantHistory(const std::string& path, const PlantShape& shape, PlantHistory& plant, std::string& message) {
  // Reset first so no field from an earlier call survives. The device list is rebuilt on every
  // call, including reuse, because the marker does not hold it.
  plant = PlantHistory();
  plant.path = path;
  for (int d = 0; d < shape.devices; ++d) {
    DeviceConfig device;
    char id[16];
    std::snprintf(id, sizeof id, "P%02d", d + 1);
    device.Id = id;
    device.Name = std::string("馈线 ") + id;
    device.Model = 0;  // QX-16C-R1: sixteen current channels
    device.Ip = "10.0.0." + std::to_string(d / 8 + 10);
    device.Slave = d % 8 + 1;
    plant.devices.push_back(device);
  }
  const std::string marker = path + ".ready";
  {
    std::ifstream in(marker);
    std::string shapeLine;
    std::int64_t endMs = 0;
    // Reuse needs the exact shape line, a readable end time and a non-empty database.
    if (std::getline(in, shapeLine) && shapeLine == ShapeText(shape) && (in >> endMs) && FileSize(path) > 0) {
      plant.endMs = endMs;
      plant.bytes = FileSize(path);
      plant.reused = true;
      return true;
    }
  }
  // The marker goes first, so an interrupted build is never taken for a complete one. The side
  // files are removed so old WAL or journal pages are not applied to the new file.
  std::remove(marker.c_str());
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());

  // Floored to the whole minute, e.g. 12:34:56.789 becomes 12:34:00.000; the last minute written
  // is the one before it.
  const std::int64_t endMs = UtcNowMs() / kMinuteMs * kMinuteMs;
  const std::int64_t startMs = endMs - shape.minuteDays * kDayMs;
  const std::int64_t rawFromMs = endMs - shape.rawHours * kHourMs;
  std::unordered_map<std::string, std::int64_t> keys;
  {
    // The layout and the devices as the recorder makes them.
    history::HistoryStore store;
    std::string notice;
    // The store lives only in this scope, so its connection is closed before the file is opened
    // again below. Reconcile fills keys with each device's key.
    if (store.Open(path, message, notice) != history::HistoryStore::OpenResult::Opened) return false;
    if (store.Begin() != SQLITE_OK || store.Reconcile(plant.devices, startMs, false, keys) != SQLITE_OK ||
        store.Commit() != SQLITE_OK) {
      message = "cannot set up the plant history";
      return false;
    }
  }

  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return Fail(db, message);
  const history::Database holder(db);
  // Written once, so without a journal and with a large cache; WAL again at the end, as recorded.
  if (history::Execute(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -524288;"
                           "INSERT OR IGNORE INTO texts (key, text) VALUES (1, '正常'), (2, 'TCP接收超时');"
                           "BEGIN") != SQLITE_OK) {
    return Fail(db, message);
  }
  // Kept on the heap so the statements can be released before COMMIT.
  auto inserts = std::make_unique<Inserts>(db);
  Inserts& s = *inserts;
  Plant behaviour(shape, endMs);
  std::vector<std::int64_t> deviceKeys;
  // operator[] yields 0 for an id that Reconcile did not add.
  for (const DeviceConfig& d : plant.devices) deviceKeys.push_back(keys[d.Id]);
  // Devices start as online, so a device already down at startMs gets its offline event in the
  // first second.
  std::vector<bool> offline(plant.devices.size(), false);
  std::vector<std::int64_t> offlineSince(plant.devices.size(), 0);
  // Only the first kChannels entries are filled.
  std::array<double, kMaxChannels> current{};
  std::array<double, kMaxChannels> voltage{};
  history::RecordedReading reading;
  reading.channelCount = kChannels;
  reading.samples = 3;

  if (AddEvent(s, startMs, "acquisition-start", "", "共 64 台设备") != SQLITE_DONE) return Fail(db, message);
  for (std::int64_t minuteMs = startMs; minuteMs < endMs; minuteMs += kMinuteMs) {
    const bool raw = minuteMs >= rawFromMs;
    // The stop and restart events fall exactly on the boundaries of the stopped stretch.
    if (minuteMs == behaviour.StopMs()) {
      if (AddEvent(s, minuteMs, "acquisition-stop", "", "") != SQLITE_DONE) return Fail(db, message);
    }
    if (minuteMs == behaviour.StopMs() + 20 * kMinuteMs) {
      if (AddEvent(s, minuteMs, "acquisition-start", "", "共 64 台设备") != SQLITE_DONE) return Fail(db, message);
    }
    // Stopped minutes write nothing, and offline changes are not tracked during them.
    if (behaviour.Stopped(minuteMs)) continue;
    if (minuteMs % (10 * kMinuteMs) == 0) {
      // The address cycles by minute number: minute 1234 gives 1234 mod 8 = 2, so 10.0.0.12.
      const std::string line = "TCP 10.0.0." + std::to_string(minuteMs / kMinuteMs % 8 + 10) + ":502 连接异常，正在断开重连";
      if (AddEvent(s, minuteMs + 17 * kSecondMs, "link", "", line) != SQLITE_DONE) return Fail(db, message);
    }
    // Readings second by second (in the raw stretch), all devices each second.
    std::vector<history::MinuteAccumulator> minutes(plant.devices.size());
    // The seconds are walked even outside the raw stretch, so offline events and alarms cover all
    // 30 days.
    for (std::int64_t t = minuteMs; t < minuteMs + kMinuteMs; t += kSecondMs) {
      for (std::size_t d = 0; d < plant.devices.size(); ++d) {
        const int device = static_cast<int>(d);
        const bool down = behaviour.Offline(device, t);
        const std::string& id = plant.devices[d].Id;
        if (down != offline[d]) {
          offline[d] = down;
          if (down) {
            offlineSince[d] = t;
            if (AddEvent(s, t, "offline", id, "TCP接收超时") != SQLITE_DONE) return Fail(db, message);
          } else {
            if (AddEvent(s, t, "online", id, "") != SQLITE_DONE) return Fail(db, message);
            s.alarm.BindText(1, id);
            s.alarm.BindInt(2, 1);
            // The offline alarm spans from the second the device went down to the second it came
            // back.
            s.alarm.BindInt(6, offlineSince[d]);
            s.alarm.BindInt(7, t);
            s.alarm.BindText(10, "TCP接收超时");
            if (s.alarm.Run() != SQLITE_DONE) return Fail(db, message);
          }
        }
        // Before the raw stretch, only every tenth second feeds the minute aggregate, giving 6
        // samples a minute instead of 60.
        const bool sampled = raw || t % (10 * kSecondMs) == 0;
        if (!sampled) continue;
        if (!down) {
          for (int ch = 0; ch < kChannels; ++ch) current[ch] = behaviour.Current(device, ch, t);
          // Started on the first sample, so a minute with the device down throughout stays empty
          // and gets no minute row.
          if (minutes[d].Empty()) minutes[d].Start(minuteMs, kChannels, false);
          minutes[d].Add(current, voltage);
        }
        if (!raw) continue;
        s.reading.BindInt(1, deviceKeys[d]);
        s.reading.BindInt(2, t);
        // A reading's time lies 613 ms after its slot.
        s.reading.BindInt(3, t + 613);
        s.reading.BindInt(4, down ? 1 : 0);
        // Message keys 1 and 2 are the texts inserted when the file is opened.
        s.reading.BindInt(5, down ? 2 : 1);
        s.reading.BindInt(6, 3);
        s.reading.BindInt(7, down ? 0 : kChannels);
        if (!down) {
          for (int ch = 0; ch < kChannels; ++ch) {
            reading.current[ch] = current[ch];
            reading.currentMin[ch] = std::round((current[ch] - 0.02 * (ch % 3)) * 100.0) / 100.0;
            reading.currentMax[ch] = std::round((current[ch] + 0.01 * (ch % 4)) * 100.0) / 100.0;
          }
          // The values blob is bound only for readings from a device that is up.
          s.reading.BindBlob(8, history::EncodeReadingValues(reading));
        }
        if (s.reading.Run() != SQLITE_DONE) return Fail(db, message);
      }
    }
    for (std::size_t d = 0; d < plant.devices.size(); ++d) {
      const history::MinuteAccumulator& m = minutes[d];
      // Empty minutes are skipped, and so is the alarm check for them.
      if (m.Empty()) continue;
      s.minute.BindInt(1, deviceKeys[d]);
      s.minute.BindInt(2, minuteMs);
      s.minute.BindInt(3, m.Count());
      s.minute.BindInt(4, kChannels);
      s.minute.BindBlob(5, m.Encode());
      if (s.minute.Run() != SQLITE_DONE) return Fail(db, message);
      // An alarm every two hours per device, lasting 90 s.
      const std::int64_t alarmPhase = (minuteMs + static_cast<std::int64_t>(d) * 7 * kMinuteMs) % (2 * kHourMs);
      if (alarmPhase == 0) {
        const std::string& id = plant.devices[d].Id;
        // The channel moves with the hour number, e.g. hour 100 on device 5 gives (100 + 5) mod 16
        // = 9.
        const int channel = static_cast<int>((minuteMs / kHourMs + d) % kChannels);
        s.alarm.BindText(1, id);
        s.alarm.BindInt(2, 0);
        s.alarm.BindInt(3, channel);
        s.alarm.BindText(4, "current");
        s.alarm.BindText(5, "high");
        s.alarm.BindInt(6, minuteMs + 5 * kSecondMs);
        s.alarm.BindInt(7, minuteMs + 95 * kSecondMs);
        s.alarm.BindDouble(8, 31.5);
        s.alarm.BindDouble(9, 30.0);
        s.alarm.BindText(10, "");
        if (s.alarm.Run() != SQLITE_DONE) return Fail(db, message);
        if (AddEvent(s, minuteMs + 5 * kSecondMs, "alarm-raised", id, "") != SQLITE_DONE ||
            AddEvent(s, minuteMs + 95 * kSecondMs, "alarm-cleared", id, "") != SQLITE_DONE) {
          return Fail(db, message);
        }
      }
    }
  }
  // The statements are finalized while the connection is still open, before the commit and the
  // switch back to WAL.
  inserts.reset();
  if (history::Execute(db, "COMMIT; PRAGMA journal_mode = WAL;") != SQLITE_OK) return Fail(db, message);
  {
    std::ofstream out(marker);
    // The end time written is that of the final reading: endMs 12:34:00.000 gives 12:33:59.613.
    out << ShapeText(shape) << "\n" << endMs - kSecondMs + 613 << "\n";
  }
  plant.endMs = endMs - kSecondMs + 613;
  plant.bytes = FileSize(path);
  return true;
}

}  // namespace velmora::bench
