/*
 * Reads devices, readings, minute aggregates, events and alarms from an existing history database,
 * and acknowledges alarms in it. OpenExisting is the way in for HistoryReader, OpenHistoryDatabase
 * and the acknowledgement functions: it checks the file, opens it with a busy timeout and accepts
 * only a current or older schema. Each query binds its values as numbered parameters, steps rows
 * into records and ends on SQLITE_DONE or with a Chinese message built by Failed from SQLite's
 * error text. ForEachReading and ForEachMinute hand rows to a visitor that can stop early;
 * ReadReadings and ReadMinutes collect them into vectors through those.
 */
#include "history/history_reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <limits>

#include "history/history_schema.h"
#include "history/sqlite_statement.h"
#include "history/value_codec.h"
#include "model/channel_rules.h"
#include "platform/file_ops.h"

namespace velmora::history {

namespace {

// How long a reader or an acknowledgement waits for the recorder's transaction.
constexpr int kBusyTimeoutMs = 5000;

// Readings are filtered on their interval's start first (the primary key), then on their time.
constexpr std::int64_t kLongestIntervalMs = 3600000;

// The earliest interval start that can hold a reading at fromMs.
std::int64_t EarliestSlot(std::int64_t fromMs) {
  // A reading lies at most kLongestIntervalMs after its interval's start, so slots from fromMs -
  // 3600000 on are searched; fromMs = 10,000,000 gives 6,400,000. Near kStartOfTime the result is
  // kStartOfTime itself, so the subtraction never goes below it.
  return fromMs < kStartOfTime + kLongestIntervalMs ? kStartOfTime : fromMs - kLongestIntervalMs;
}

// sqlite3_open_v2 leaves a null handle only when it could not allocate one, hence "out of memory".
std::string SqliteText(sqlite3* db) { return db == nullptr ? std::string("out of memory") : sqlite3_errmsg(db); }

// Opens an existing history database (never creates one) with the given SQLite flags.
sqlite3* OpenExisting(const std::string& path, int flags, std::string& message) {
  PathInfo info;
  // A path QueryPath cannot query, or a folder, gets its own message before SQLite is tried; the
  // callers pass no SQLITE_OPEN_CREATE, so nothing is created.
  if (path.empty() || QueryPath(path, info) != 0) {
    message = "历史数据库不存在：" + path;
    return nullptr;
  }
  if (info.isDirectory) {
    message = "历史数据库不是文件：" + path;
    return nullptr;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The error text is taken before sqlite3_close_v2 releases the handle that sqlite3_open_v2 may
    // return even on failure.
    message = "无法打开历史数据库：" + path + "（" + SqliteText(db) + "）";
    sqlite3_close_v2(db);
    return nullptr;
  }
  // Set before InspectSchema, so reading the schema also waits up to 5 seconds for a writer's
  // transaction instead of failing as busy.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  int version = 0;
  int code = SQLITE_OK;
  const SchemaState state = InspectSchema(db, version, code);
  // Current and Older are readable; a failed inspection reports SQLite's text for the returned
  // code, and any other state gets SchemaRefusalMessage.
  if (state != SchemaState::Current && state != SchemaState::Older) {
    message = state == SchemaState::Failed
                  ? "无法读取历史数据库：" + path + "（" + sqlite3_errstr(code) + "）"
                  : SchemaRefusalMessage(state, version, path);
    sqlite3_close_v2(db);
    return nullptr;
  }
  return db;
}

bool Failed(sqlite3* db, std::string& message) {
  message = "读取历史数据库失败（" + SqliteText(db) + "）";
  return false;
}

bool DeviceKey(sqlite3* db, const std::string& deviceId, std::int64_t& key, std::string& message) {
  Statement find(db, "SELECT key FROM devices WHERE id = ?1");
  find.BindText(1, deviceId);
  const int rc = find.Step();
  // No row means the id was never recorded, which gets its own message; any other step result is
  // an error.
  if (rc == SQLITE_ROW) {
    key = find.Int(0);
    return true;
  }
  if (rc == SQLITE_DONE) {
    message = "没有设备 " + deviceId + " 的历史记录";
    return false;
  }
  return Failed(db, message);
}

AlarmLimit LimitFrom(const Statement& row, int column) {
  AlarmLimit limit;
  // A NULL column means no limit: set stays false and value keeps its default.
  if (!row.IsNull(column)) {
    limit.set = true;
    limit.value = row.Double(column);
  }
  return limit;
}

// Fills the first and last data time of a device from its readings and minutes. A minute that
// holds the first kept reading does not make the span start at the minute's beginning.
bool ReadSpan(sqlite3* db, std::int64_t key, RecordedDevice& device) {
  static constexpr const char* kQueries[] = {
      "SELECT time_ms FROM readings WHERE device_key = ?1 ORDER BY slot_ms LIMIT 1",
      "SELECT time_ms FROM readings WHERE device_key = ?1 ORDER BY slot_ms DESC LIMIT 1",
      "SELECT minute_ms FROM minutes WHERE device_key = ?1 ORDER BY minute_ms LIMIT 1",
      "SELECT minute_ms FROM minutes WHERE device_key = ?1 ORDER BY minute_ms DESC LIMIT 1",
  };
  std::optional<std::int64_t> times[4];
  for (int i = 0; i < 4; ++i) {
    Statement query(db, kQueries[i]);
    query.BindInt(1, key);
    const int rc = query.Step();
    if (rc == SQLITE_ROW) {
      times[i] = query.Int(0);
    } else if (rc != SQLITE_DONE) {
      return false;
    }
  }
  const auto& [firstReading, lastReading, firstMinute, lastMinute] = times;
  constexpr std::int64_t kMinuteMs = 60000;
  // Example: first minute 60000 and first reading 90000 give 90000, since the minute ends at
  // 120000, after the reading; with first minute 0 the minute ends at 60000, before it, so the
  // span starts at 0. With no minutes the first reading decides; with neither, 0.
  device.firstMs = firstReading && (!firstMinute || *firstMinute + kMinuteMs > *firstReading)
                       ? *firstReading
                       : firstMinute.value_or(0);
  // lastMinute is a minute's start, so a span ending on minutes ends at that minute's beginning.
  device.lastMs = std::max(lastReading.value_or(0), lastMinute.value_or(0));
  return true;
}

bool ReadChannels(sqlite3* db, std::int64_t key, RecordedDevice& device) {
  Statement query(db, "SELECT channel, name, i_min, i_max, u_min, u_max FROM channels WHERE device_key = ?1");
  query.BindInt(1, key);
  int rc = SQLITE_OK;
  while ((rc = query.Step()) == SQLITE_ROW) {
    const std::int64_t channel = query.Int(0);
    // Channel numbers outside 0 to kMaxChannels - 1 are skipped, keeping the array index in range.
    if (channel < 0 || channel >= kMaxChannels) continue;
    ChannelConfig& config = device.channels[static_cast<std::size_t>(channel)];
    config.ChName = query.Text(1);
    config.IMin = LimitFrom(query, 2);
    config.IMax = LimitFrom(query, 3);
    config.UMin = LimitFrom(query, 4);
    config.UMax = LimitFrom(query, 5);
    device.channelNames[static_cast<std::size_t>(channel)] = config.ChName;
  }
  return rc == SQLITE_DONE;
}

constexpr const char* kDeviceColumns =
    "SELECT key, id, name, model, model_name, channel_count, has_voltage, deleted_ms FROM devices ";

bool ReadDeviceRow(sqlite3* db, const Statement& row, RecordedDevice& device) {
  const std::int64_t key = row.Int(0);
  // Resetting first clears anything an earlier row left in a reused record; channels the table
  // lacks keep their defaults.
  device = RecordedDevice();
  device.id = row.Text(1);
  device.name = row.Text(2);
  device.model = static_cast<int>(row.Int(3));
  device.modelName = row.Text(4);
  device.channelCount = static_cast<int>(row.Int(5));
  device.hasVoltage = row.Int(6) != 0;
  if (!row.IsNull(7)) device.deletedMs = row.Int(7);
  // These queries run while the caller's devices query is still stepping; a false from either is
  // reported by the caller through Failed.
  return ReadChannels(db, key, device) && ReadSpan(db, key, device);
}

UpdateStatus StatusFrom(std::int64_t value) {
  switch (value) {
    // 1 and 2 are the stored failure codes; any other value reads as Ok.
    case 1:
      return UpdateStatus::ReadFailed;
    case 2:
      return UpdateStatus::LinkUnavailable;
    default:
      return UpdateStatus::Ok;
  }
}

void FillNaN(std::array<double, kMaxChannels>& values, int from) {
  // Channels from `from` on become NaN, so slots past the recorded channel count, or every voltage
  // slot when there was no voltage, are not taken for measured values.
  for (int c = from; c < kMaxChannels; ++c) values[static_cast<std::size_t>(c)] = std::nan("");
}

}  // namespace

HistoryReader::HistoryReader() = default;

HistoryReader::~HistoryReader() { Close(); }

bool HistoryReader::Open(const std::string& path, std::string& message) {
  // Closing first lets one reader reopen another file; sqlite3_close_v2 does nothing for a null
  // handle.
  Close();
  db_ = OpenExisting(path, SQLITE_OPEN_READONLY, message);
  return db_ != nullptr;
}

void HistoryReader::Close() {
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool HistoryReader::ListDevices(std::vector<RecordedDevice>& devices, std::string& message) const {
  devices.clear();
  Statement query(db_, std::string(kDeviceColumns) + "ORDER BY id");
  int rc = SQLITE_OK;
  while ((rc = query.Step()) == SQLITE_ROW) {
    RecordedDevice device;
    // The first row that fails ends the list with an error; devices keeps the rows read before it.
    if (!ReadDeviceRow(db_, query, device)) return Failed(db_, message);
    devices.push_back(std::move(device));
  }
  return rc == SQLITE_DONE || Failed(db_, message);
}

bool HistoryReader::FindDevice(const std::string& deviceId, RecordedDevice& device, std::string& message) const {
  Statement query(db_, std::string(kDeviceColumns) + "WHERE id = ?1");
  query.BindText(1, deviceId);
  const int rc = query.Step();
  // SQLITE_DONE on the first step means no device has this id.
  if (rc == SQLITE_DONE) {
    message = "没有设备 " + deviceId + " 的历史记录";
    return false;
  }
  if (rc != SQLITE_ROW || !ReadDeviceRow(db_, query, device)) return Failed(db_, message);
  return true;
}

bool HistoryReader::ForEachReading(const std::string& deviceId, std::int64_t fromMs, std::int64_t toMs,
                                   const std::function<bool(const RecordedReading&)>& visit, std::string& message,
                                   bool withMessages) const {
  std::int64_t key = 0;
  if (!DeviceKey(db_, deviceId, key, message)) return false;
  // With messages, the LEFT JOIN keeps readings that have no text, giving NULL for it; without, a
  // NULL column takes its place so one loop reads both. ?3 bounds both slot_ms and time_ms.
  Statement query(db_, withMessages
                           ? "SELECT r.time_ms, r.status, t.text, r.samples, r.channel_count, r.has_voltage, r.vals "
                             "FROM readings r LEFT JOIN texts t ON t.key = r.message_key "
                             "WHERE r.device_key = ?1 AND r.slot_ms >= ?2 AND r.slot_ms < ?3 "
                             "AND r.time_ms >= ?4 AND r.time_ms < ?3 ORDER BY r.slot_ms"
                           : "SELECT time_ms, status, NULL, samples, channel_count, has_voltage, vals FROM readings "
                             "WHERE device_key = ?1 AND slot_ms >= ?2 AND slot_ms < ?3 "
                             "AND time_ms >= ?4 AND time_ms < ?3 ORDER BY slot_ms");
  query.BindInt(1, key);
  // The slot range uses the primary key; time_ms then keeps only readings within [fromMs, toMs).
  query.BindInt(2, EarliestSlot(fromMs));
  query.BindInt(3, toMs);
  query.BindInt(4, fromMs);
  int rc = SQLITE_OK;
  while ((rc = query.Step()) == SQLITE_ROW) {
    RecordedReading reading;
    reading.timeMs = query.Int(0);
    reading.status = StatusFrom(query.Int(1));
    reading.message = query.Text(2);
    reading.samples = static_cast<int>(query.Int(3));
    reading.channelCount = static_cast<int>(query.Int(4));
    reading.hasVoltage = query.Int(5) != 0;
    // A blob DecodeReadingValues rejects ends the whole read with the damage message instead of
    // skipping that reading.
    if (!DecodeReadingValues(query.Blob(6), reading)) {
      message = "历史数据库中设备 " + deviceId + " 的读数已损坏";
      return false;
    }
    for (auto* values : {&reading.voltage, &reading.voltageMin, &reading.voltageMax}) {
      // Voltages become NaN past channelCount when the reading had voltage and everywhere when it
      // had none; currents past channelCount.
      FillNaN(*values, reading.hasVoltage ? reading.channelCount : 0);
    }
    for (auto* values : {&reading.current, &reading.currentMin, &reading.currentMax}) {
      FillNaN(*values, reading.channelCount);
    }
    // A false from the visitor stops the read with success.
    if (!visit(reading)) return true;
  }
  return rc == SQLITE_DONE || Failed(db_, message);
}

bool HistoryReader::ReadReadings(const std::string& deviceId, std::int64_t fromMs, std::int64_t toMs,
                                 std::vector<RecordedReading>& readings, std::string& message) const {
  readings.clear();
  return ForEachReading(deviceId, fromMs, toMs, [&readings](const RecordedReading& r) {
    readings.push_back(r);
    return true;
  }, message);
}

bool HistoryReader::ForEachMinute(const std::string& deviceId, std::int64_t fromMs, std::int64_t toMs,
                                  const std::function<bool(const MinuteAggregate&)>& visit,
                                  std::string& message) const {
  std::int64_t key = 0;
  if (!DeviceKey(db_, deviceId, key, message)) return false;
  Statement query(db_,
                  "SELECT minute_ms, count, channel_count, has_voltage, stats FROM minutes "
                  "WHERE device_key = ?1 AND minute_ms >= ?2 AND minute_ms < ?3 ORDER BY minute_ms");
  query.BindInt(1, key);
  // Minutes match on minute_ms alone, so one starting before fromMs is left out even if it
  // overlaps.
  query.BindInt(2, fromMs);
  query.BindInt(3, toMs);
  int rc = SQLITE_OK;
  while ((rc = query.Step()) == SQLITE_ROW) {
    MinuteAggregate minute;
    minute.minuteMs = query.Int(0);
    minute.count = static_cast<int>(query.Int(1));
    minute.channelCount = static_cast<int>(query.Int(2));
    minute.hasVoltage = query.Int(3) != 0;
    if (!DecodeMinuteStats(query.Blob(4), minute)) {
      message = "历史数据库中设备 " + deviceId + " 的分钟统计已损坏";
      return false;
    }
    const double nan = std::nan("");
    for (int c = 0; c < kMaxChannels; ++c) {
      // The same rule as for readings: currents past channelCount, voltages past it or all of them
      // when the minute had no voltage.
      if (c >= minute.channelCount) minute.current[c] = {nan, nan, nan};
      if (c >= minute.channelCount || !minute.hasVoltage) minute.voltage[c] = {nan, nan, nan};
    }
    if (!visit(minute)) return true;
  }
  return rc == SQLITE_DONE || Failed(db_, message);
}

bool HistoryReader::ReadMinutes(const std::string& deviceId, std::int64_t fromMs, std::int64_t toMs,
                                std::vector<MinuteAggregate>& minutes, std::string& message) const {
  minutes.clear();
  return ForEachMinute(deviceId, fromMs, toMs, [&minutes](const MinuteAggregate& m) {
    minutes.push_back(m);
    return true;
  }, message);
}

bool HistoryReader::ReadEvents(const EventFilter& filter, std::vector<HistoryEvent>& events,
                               std::string& message) const {
  events.clear();
  std::string sql =
      "SELECT id, time_ms, kind, device, channel, quantity, side, value, limit_value, message FROM events "
      "WHERE time_ms >= ?1 AND time_ms < ?2";
  if (!filter.deviceId.empty()) sql += " AND device = ?3";
  if (filter.stationWide) sql += " AND device IS NULL";
  std::vector<std::string> kindNames;
  for (EventCategory category : filter.categories) {
    for (EventKind kind : KindsOf(category)) kindNames.emplace_back(EventKindName(kind));
  }
  if (!kindNames.empty()) {
    sql += " AND kind IN (";
    for (std::size_t i = 0; i < kindNames.size(); ++i) {
      // Kind placeholders start at ?10 so they never meet ?1 to ?4; two kinds give " AND kind IN
      // (?10, ?11)".
      sql += (i > 0 ? ", ?" : "?") + std::to_string(10 + i);
    }
    sql += ")";
  }
  sql += " ORDER BY time_ms, id";
  // LIMIT applies in SQL, before unknown kinds are skipped below, so fewer than limit events can
  // come back.
  if (filter.limit > 0) sql += " LIMIT ?4";
  Statement query(db_, sql);
  query.BindInt(1, filter.fromMs);
  query.BindInt(2, filter.toMs);
  if (!filter.deviceId.empty()) query.BindText(3, filter.deviceId);
  if (filter.limit > 0) query.BindInt(4, static_cast<std::int64_t>(filter.limit));
  for (std::size_t i = 0; i < kindNames.size(); ++i) query.BindText(static_cast<int>(10 + i), kindNames[i]);
  int rc = SQLITE_OK;
  while ((rc = query.Step()) == SQLITE_ROW) {
    HistoryEvent event;
    event.id = query.Int(0);
    event.timeMs = query.Int(1);
    const auto kind = EventKindFromName(query.Text(2));
    if (!kind) continue;  // a kind of a newer program
    event.kind = *kind;
    event.deviceId = query.Text(3);
    event.channel = query.IsNull(4) ? -1 : static_cast<int>(query.Int(4));
    event.quantity = QuantityFromName(query.Text(5)).value_or(AlarmQuantity::Current);
    event.side = SideFromName(query.Text(6)).value_or(AlarmSide::High);
    event.value = query.Double(7);
    event.limit = query.Double(8);
    event.message = query.Text(9);
    events.push_back(std::move(event));
  }
  return rc == SQLITE_DONE || Failed(db_, message);
}

bool HistoryReader::ReadAlarms(const AlarmFilter& filter, std::vector<AlarmRecord>& alarms,
                               std::string& message) const {
  alarms.clear();
  // The same columns and overlap condition as the alarm journal, with ?1 = toMs and ?2 = fromMs;
  // each flag adds its own condition.
  std::string sql =
      "SELECT id, device, type, channel, quantity, side, raised_ms, cleared_ms, value, limit_value, message, "
      "acked_ms, acked_by FROM alarms WHERE raised_ms < ?1 AND (cleared_ms IS NULL OR cleared_ms >= ?2)";
  if (!filter.deviceId.empty()) sql += " AND device = ?3";
  if (filter.activeOnly) sql += " AND cleared_ms IS NULL";
  if (filter.unacknowledgedOnly) sql += " AND acked_ms IS NULL";
  sql += " ORDER BY raised_ms DESC, id DESC";
  // ORDER BY comes first, so the limit keeps the latest raised alarms.
  if (filter.limit > 0) sql += " LIMIT ?4";
  Statement query(db_, sql);
  query.BindInt(1, filter.toMs);
  query.BindInt(2, filter.fromMs);
  if (!filter.deviceId.empty()) query.BindText(3, filter.deviceId);
  if (filter.limit > 0) query.BindInt(4, static_cast<std::int64_t>(filter.limit));
  int rc = SQLITE_OK;
  while ((rc = query.Step()) == SQLITE_ROW) {
    AlarmRecord alarm;
    alarm.id = query.Int(0);
    alarm.deviceId = query.Text(1);
    alarm.type = query.Int(2) == 1 ? AlarmType::Offline : AlarmType::Channel;
    alarm.channel = query.IsNull(3) ? -1 : static_cast<int>(query.Int(3));
    alarm.quantity = QuantityFromName(query.Text(4)).value_or(AlarmQuantity::Current);
    alarm.side = SideFromName(query.Text(5)).value_or(AlarmSide::High);
    alarm.text = alarm.type == AlarmType::Offline ? std::string(kOfflineAlarmText)
                                                  : AlarmText(AlarmBit(alarm.quantity, alarm.side));
    alarm.raisedMs = query.Int(6);
    if (!query.IsNull(7)) alarm.clearedMs = query.Int(7);
    alarm.value = query.Double(8);
    alarm.limit = query.Double(9);
    alarm.message = query.Text(10);
    if (!query.IsNull(11)) alarm.acknowledgedMs = query.Int(11);
    alarm.acknowledgedBy = query.Text(12);
    alarms.push_back(std::move(alarm));
  }
  return rc == SQLITE_DONE || Failed(db_, message);
}

bool HistoryReader::CountAlarms(const AlarmFilter& filter, std::int64_t& count, std::string& message) const {
  count = 0;
  // The conditions of ReadAlarms without its limit, so this counts every alarm such a read could
  // list.
  std::string sql = "SELECT COUNT(*) FROM alarms WHERE raised_ms < ?1 AND (cleared_ms IS NULL OR cleared_ms >= ?2)";
  if (!filter.deviceId.empty()) sql += " AND device = ?3";
  if (filter.activeOnly) sql += " AND cleared_ms IS NULL";
  if (filter.unacknowledgedOnly) sql += " AND acked_ms IS NULL";
  Statement query(db_, sql);
  query.BindInt(1, filter.toMs);
  query.BindInt(2, filter.fromMs);
  if (!filter.deviceId.empty()) query.BindText(3, filter.deviceId);
  if (query.Step() != SQLITE_ROW) return Failed(db_, message);
  count = query.Int(0);
  return true;
}

bool AcknowledgeAlarm(const std::string& path, std::int64_t alarmId, const std::string& user, std::int64_t timeMs,
                      std::string& message) {
  if (user.empty()) {
    message = "确认报警需要用户名";
    return false;
  }
  // Each call opens its own read-write connection, with the same existence and schema checks as
  // the reader.
  const Database db(OpenExisting(path, SQLITE_OPEN_READWRITE, message));
  if (!db) return false;
  // "acked_ms IS NULL" keeps an earlier acknowledgement; when nothing changed, the SELECT below
  // tells an already acknowledged alarm from a missing id.
  Statement update(db.get(), "UPDATE alarms SET acked_ms = ?1, acked_by = ?2 WHERE id = ?3 AND acked_ms IS NULL");
  update.BindInt(1, timeMs);
  update.BindText(2, user);
  update.BindInt(3, alarmId);
  if (update.Run() != SQLITE_DONE) {
    message = "无法写入历史数据库（" + SqliteText(db.get()) + "）";
    return false;
  }
  if (sqlite3_changes(db.get()) > 0) return true;
  Statement exists(db.get(), "SELECT 1 FROM alarms WHERE id = ?1");
  exists.BindInt(1, alarmId);
  const int rc = exists.Step();
  if (rc == SQLITE_ROW) return true;  // acknowledged before: the first acknowledgement stays
  message = rc == SQLITE_DONE ? "没有编号为 " + std::to_string(alarmId) + " 的报警"
                              : "读取历史数据库失败（" + SqliteText(db.get()) + "）";
  return false;
}

bool AcknowledgeActiveAlarms(const std::string& path, const std::string& user, std::int64_t timeMs, int& count,
                             std::string& message, bool includeCleared) {
  count = 0;
  if (user.empty()) {
    message = "确认报警需要用户名";
    return false;
  }
  const Database db(OpenExisting(path, SQLITE_OPEN_READWRITE, message));
  if (!db) return false;
  // includeCleared widens the update from active alarms to every unacknowledged one; count comes
  // from sqlite3_changes for this UPDATE.
  Statement update(db.get(), includeCleared ? "UPDATE alarms SET acked_ms = ?1, acked_by = ?2 WHERE acked_ms IS NULL"
                                            : "UPDATE alarms SET acked_ms = ?1, acked_by = ?2 "
                                              "WHERE acked_ms IS NULL AND cleared_ms IS NULL");
  update.BindInt(1, timeMs);
  update.BindText(2, user);
  if (update.Run() != SQLITE_DONE) {
    message = "无法写入历史数据库（" + SqliteText(db.get()) + "）";
    return false;
  }
  count = sqlite3_changes(db.get());
  return true;
}

sqlite3* OpenHistoryDatabase(const std::string& path, bool writable, std::string& message) {
  // Neither flag set holds SQLITE_OPEN_CREATE, so a writable open still needs an existing file.
  return OpenExisting(path, writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, message);
}

}  // namespace velmora::history
