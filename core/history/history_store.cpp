/*
 * Opens, upgrades and writes the SQLite history database. Open checks an existing file through a
 * read-only connection, moves a damaged file aside and starts a new one, refuses foreign or newer
 * files, runs the missing upgrade steps, switches to WAL and prepares the statements that the
 * write methods reuse. Writers call Begin, then the Write, Raise and Clear methods, then Commit or
 * Rollback. WriteMinute notes the hours it touches and Commit rolls them up inside the same
 * transaction. Reconcile maps device ids to row keys, PruneStep deletes one bounded batch per call
 * in its own transaction, and every failure returns a SQLite result code that DescribeFailure
 * turns into a message.
 */
#include "history/history_store.h"

#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <map>

#include "history/device_changes.h"
#include "history/history_schema.h"
#include "history/hour_rollup.h"
#include "history/value_codec.h"
#include "model/channel_rules.h"
#include "model/model_catalogue.h"
#include "platform/file_ops.h"

namespace velmora::history {

namespace {

// How long a write waits for another connection's transaction (an acknowledgement, a reader's
// checkpoint) before the recorder counts the file as locked by another program.
constexpr int kBusyTimeoutMs = 1000;
// The write-ahead log is cut back to this size after checkpoints.
constexpr int kJournalSizeLimit = 64 * 1024 * 1024;

// Extended result codes are switched on, and their low byte is the primary code, so an extended
// corruption code compares equal to SQLITE_CORRUPT here.
int Primary(int code) { return code & 0xFF; }

// A path without a separator lies in ".", and a separator at index 0 means the root: "h.db" gives
// ".", "/h.db" gives "/" and "data/h.db" gives "data".
std::string FolderOf(const std::string& path) {
  const auto slash = LastPathSeparator(path);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool FolderWritable(const std::string& path) { return CanCreateFilesIn(FolderOf(path)); }

bool Exists(const std::string& path) { return PathEntryExists(path); }

// An unset limit is stored as NULL, so a reader can tell "no limit" from a limit of 0.
void BindLimit(Statement& statement, int index, const AlarmLimit& limit) {
  if (limit.set) {
    statement.BindDouble(index, limit.value);
  } else {
    statement.BindNull(index);
  }
}

// Replaces a device's channel rows: it deletes them all, then inserts one per channel. It returns
// the first failing code, and SQLITE_OK otherwise.
int WriteChannels(sqlite3* db, std::int64_t key, const DeviceConfig& device, int channelCount) {
  Statement clear(db, "DELETE FROM channels WHERE device_key = ?1");
  clear.BindInt(1, key);
  int rc = clear.Run();
  if (rc != SQLITE_DONE) return rc;
  Statement insert(db,
                   "INSERT INTO channels (device_key, channel, name, i_min, i_max, u_min, u_max) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  // The cap keeps the index inside device.Channels even when the model reports more than
  // kMaxChannels channels.
  for (int c = 0; c < channelCount && c < kMaxChannels; ++c) {
    const ChannelConfig& channel = device.Channels[static_cast<std::size_t>(c)];
    insert.BindInt(1, key);
    insert.BindInt(2, c);
    insert.BindText(3, ChannelDisplayName(device, c));
    BindLimit(insert, 4, channel.IMin);
    BindLimit(insert, 5, channel.IMax);
    BindLimit(insert, 6, channel.UMin);
    BindLimit(insert, 7, channel.UMax);
    rc = insert.Run();
    if (rc != SQLITE_DONE) return rc;
  }
  return SQLITE_OK;
}

// Only these two layouts carry voltage values; every other model is recorded without voltage.
bool ModelHasVoltage(const ModelInfo& model) {
  return model.layoutKind == kLayoutCurrentVoltage || model.layoutKind == kLayoutThreePhase;
}

// A statement that ran to completion returns SQLITE_DONE. This maps it to SQLITE_OK, so callers
// check a single success code.
int Done(int rc) { return rc == SQLITE_DONE ? SQLITE_OK : rc; }

// Closes a connection without the checkpoint SQLite makes when the last connection to a WAL
// database closes, so that nothing more is written into the database file.
void CloseWithoutCheckpoint(sqlite3* db) {
  if (db == nullptr) return;
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(db);
}

// Reads an existing file through a read-only connection, before anything may write to it (or to
// its -wal or -journal file): whether it is a history database, and whether SQLite can read every
// page of it. state and version as from InspectSchema; the SQLite result code, SQLITE_CORRUPT when
// the check finds damage.
int CheckExisting(const std::string& path, bool fullCheck, SchemaState& state, int& version) {
  state = SchemaState::Failed;
  version = 0;
  sqlite3* db = nullptr;
  // A read-only open creates nothing. When the file cannot be opened, rc holds the reason and
  // state stays Failed.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    state = InspectSchema(db, version, rc);
  }
  // Only files the program may go on to write are read page by page. A foreign or newer file is
  // refused after the cheap inspection.
  if (fullCheck && rc == SQLITE_OK && (state == SchemaState::Current || state == SchemaState::Older)) {
    // quick_check reads every page of every table and index (it leaves out only the comparison
    // of indexes with their tables); it gives one row "ok" for a sound file. Mapped reads save a
    // system call per page.
    Execute(db, "PRAGMA mmap_size = 1099511627776");
    Statement check(db, "PRAGMA quick_check(1)");
    rc = check.Step();
    // Any row other than "ok" counts as damage. A step that gives no row leaves its own code in
    // rc, for example SQLITE_NOTADB.
    if (rc == SQLITE_ROW) rc = check.Text(0) == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
  }
  CloseWithoutCheckpoint(db);
  return rc;
}

}  // namespace

HistoryStore::~HistoryStore() { Close(); }

// Close comes first, so a second Open starts clean. The loop tries at most twice: the second pass
// follows only a move of a damaged file on the first pass. The result is Opened, or Refused with
// message set. notice is set whenever a file was moved aside.
HistoryStore::OpenResult HistoryStore::Open(const std::string& path, std::string& message, std::string& notice,
                                             Check check) {
  Close();
  path_ = path;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Checked again on each pass: after a move the path is gone, so the second pass creates a new
    // file.
    const bool existed = Exists(path);
    // Only a new file needs a writable folder here. Open failures on an existing file are reported
    // from its result code.
    if (!existed && !FolderWritable(path)) {
      message = Exists(FolderOf(path)) ? "历史数据库文件夹不可写：" + FolderOf(path)
                                       : "历史数据库文件夹不存在：" + FolderOf(path);
      return OpenResult::Refused;
    }
    int version = 0;
    SchemaState state = SchemaState::Failed;
    int rc = SQLITE_OK;
    if (existed) {
      // A damaged file is moved aside as it was found: it is checked before it is opened for
      // writing, since even an open that only recovers a -wal file or sets the journal mode writes.
      rc = CheckExisting(path, check == Check::Full, state, version);
      if (rc == SQLITE_OK && (state == SchemaState::Foreign || state == SchemaState::Newer)) {
        message = SchemaRefusalMessage(state, version, path);
        return OpenResult::Refused;
      }
      // Only the first pass moves a file aside. Damage found on the second pass falls through to
      // an ordinary refusal.
      if (IsDamage(rc) && attempt == 0) {
        std::string movedTo;
        if (!MoveAside(path, movedTo)) {
          message = "历史数据库已损坏，且无法改名：" + path;
          return OpenResult::Refused;
        }
        notice = "历史数据库已损坏，已改名为 " + movedTo + "，并新建数据库";
        continue;
      }
    }
    rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(db_, kBusyTimeoutMs);
      sqlite3_extended_result_codes(db_, 1);
      // Look before changing anything: another program's file is never touched.
      state = InspectSchema(db_, version, rc);
    }
    // journal_mode answers with the mode now in effect. Any answer other than "wal" means WAL
    // could not be set, and it is reported as read-only.
    if (rc == SQLITE_OK && state != SchemaState::Foreign && state != SchemaState::Newer) {
      Statement wal(db_, "PRAGMA journal_mode = WAL");
      rc = wal.Step();
      if (rc == SQLITE_ROW) {
        rc = wal.Text(0) == "wal" ? SQLITE_OK : SQLITE_READONLY;
      }
    }
    // Damage can also show first when the read-write connection reads the file, for example after
    // a quick rather than full check. CloseDamaged keeps the close from checkpointing into the
    // file before it is renamed.
    if (rc != SQLITE_OK && IsDamage(rc) && attempt == 0) {
      CloseDamaged();
      std::string movedTo;
      if (!MoveAside(path, movedTo)) {
        message = "历史数据库已损坏，且无法改名：" + path;
        return OpenResult::Refused;
      }
      notice = "历史数据库已损坏，已改名为 " + movedTo + "，并新建数据库";
      continue;
    }
    if (rc != SQLITE_OK) {
      message = DescribeFailure(rc);
      Close();
      return OpenResult::Refused;
    }
    if (state == SchemaState::Foreign || state == SchemaState::Newer) {
      message = SchemaRefusalMessage(state, version, path);
      Close();
      return OpenResult::Refused;
    }
    // An empty file runs every step from 0. An older file runs only the steps after its version:
    // version 2 runs steps 2 and 3 and ends at 4.
    if (state != SchemaState::Current) {
      rc = UpgradeSchema(db_, state == SchemaState::Empty ? 0 : version);
    }
    if (rc == SQLITE_OK) {
      const std::string pragmas =
          "PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = " + std::to_string(kJournalSizeLimit) + ";";
      rc = Execute(db_, pragmas.c_str());
    }
    // Preparing comes after the upgrade because the statements name tables, such as hours, that
    // only the later steps create.
    if (rc == SQLITE_OK) rc = Prepare();
    if (rc != SQLITE_OK) {
      message = DescribeFailure(rc);
      Close();
      return OpenResult::Refused;
    }
    return OpenResult::Opened;
  }
  message = "无法打开历史数据库：" + path;
  return OpenResult::Refused;
}

// Each member statement is prepared once per open and reused by binding and running it. The first
// prepare failure returns its code. On a conflict the upserts replace every column, so a row
// written again replaces the earlier one; addFailures instead adds to the stored count.
int HistoryStore::Prepare() {
  const struct {
    Statement* statement;
    const char* sql;
  } statements[] = {
      {&insertText_, "INSERT OR IGNORE INTO texts (text) VALUES (?1)"},
      {&findText_, "SELECT key FROM texts WHERE text = ?1"},
      {&upsertReading_,
       "INSERT INTO readings (device_key, slot_ms, time_ms, status, message_key, samples, channel_count, has_voltage, "
       "vals) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT (device_key, slot_ms) DO UPDATE SET "
       "time_ms = excluded.time_ms, status = excluded.status, message_key = excluded.message_key, "
       "samples = excluded.samples, channel_count = excluded.channel_count, has_voltage = excluded.has_voltage, "
       "vals = excluded.vals"},
      {&findMinute_,
       "SELECT count, channel_count, has_voltage, stats FROM minutes WHERE device_key = ?1 AND minute_ms = ?2"},
      {&upsertMinute_,
       "INSERT INTO minutes (device_key, minute_ms, count, channel_count, has_voltage, stats) "
       "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (device_key, minute_ms) DO UPDATE SET "
       "count = excluded.count, channel_count = excluded.channel_count, has_voltage = excluded.has_voltage, "
       "stats = excluded.stats"},
      {&minutesOfHour_,
       "SELECT minute_ms, count, channel_count, has_voltage, stats FROM minutes WHERE device_key = ?1 "
       "AND minute_ms >= ?2 AND minute_ms < ?3 ORDER BY minute_ms"},
      {&upsertHour_,
       "INSERT INTO hours (device_key, hour_ms, count, channel_count, has_voltage, stats) "
       "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (device_key, hour_ms) DO UPDATE SET "
       "count = excluded.count, channel_count = excluded.channel_count, has_voltage = excluded.has_voltage, "
       "stats = excluded.stats"},
      {&deleteHour_, "DELETE FROM hours WHERE device_key = ?1 AND hour_ms = ?2"},
      {&addFailures_,
       "INSERT INTO minute_failures (device_key, minute_ms, failures) VALUES (?1, ?2, ?3) "
       "ON CONFLICT (device_key, minute_ms) DO UPDATE SET failures = failures + excluded.failures"},
      {&insertEvent_,
       "INSERT INTO events (time_ms, kind, device, channel, quantity, side, value, limit_value, message) "
       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"},
      {&insertAlarm_,
       "INSERT INTO alarms (device, type, channel, quantity, side, raised_ms, value, limit_value, message) "
       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"},
      {&clearChannelAlarm_,
       "UPDATE alarms SET cleared_ms = ?1, message = ?2 WHERE device = ?3 AND type = 0 AND channel = ?4 "
       "AND quantity = ?5 AND side = ?6 AND cleared_ms IS NULL"},
      {&clearOfflineAlarm_,
       "UPDATE alarms SET cleared_ms = ?1 WHERE device = ?2 AND type = 1 AND cleared_ms IS NULL"},
  };
  for (const auto& entry : statements) {
    *entry.statement = Statement(db_, entry.sql);
    if (!entry.statement->Valid()) return entry.statement->PrepareCode();
  }
  return SQLITE_OK;
}

void HistoryStore::Close() {
  // Statements are released before the connection, since sqlite3_close_v2 only defers the close
  // while statements remain. The text-key cache is cleared because its keys belong to this file.
  for (Statement* statement : {&insertText_, &findText_, &upsertReading_, &findMinute_, &upsertMinute_,
                               &addFailures_, &minutesOfHour_, &upsertHour_, &deleteHour_, &insertEvent_,
                               &insertAlarm_, &clearChannelAlarm_, &clearOfflineAlarm_}) {
    *statement = Statement();
  }
  textKeys_.clear();
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

// Closes without the final checkpoint, so nothing more is written into a file about to be moved
// aside.
void HistoryStore::CloseDamaged() {
  if (db_ != nullptr) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  Close();
}

// IMMEDIATE takes the write lock at once, so a file locked by another connection fails here, after
// the busy timeout, rather than halfway through a batch.
int HistoryStore::Begin() { return Execute(db_, "BEGIN IMMEDIATE"); }

int HistoryStore::Commit() {
  // The hours are rolled up in the transaction of their minutes, so they always agree.
  for (const auto& [deviceKey, hourMs] : touchedHours_) {
    const int rc = RollUpHour(deviceKey, hourMs);
    // A failed rollup returns before COMMIT. The transaction stays open, and touchedHours_ is
    // kept, for the caller's Rollback.
    if (rc != SQLITE_OK) return rc;
  }
  touchedHours_.clear();
  return Execute(db_, "COMMIT");
}

// Returns SQLITE_OK after writing or deleting the hour row. A minute that fails to decode, or that
// HourRollup::Add refuses, makes the hour non-uniform.
int HistoryStore::RollUpHour(std::int64_t deviceKey, std::int64_t hourMs) {
  // Folded anew from all its minutes (at most 60): a minute written again replaces what it held.
  Statement& minutes = minutesOfHour_;
  minutes.BindInt(1, deviceKey);
  minutes.BindInt(2, hourMs);
  minutes.BindInt(3, hourMs + kRollupHourMs);
  HourRollup hour;
  hour.hourMs = hourMs;
  bool uniform = true;
  int rc = SQLITE_OK;
  MinuteAggregate minute;
  while ((rc = minutes.Step()) == SQLITE_ROW) {
    minute.minuteMs = minutes.Int(0);
    minute.count = static_cast<int>(minutes.Int(1));
    minute.channelCount = static_cast<int>(minutes.Int(2));
    minute.hasVoltage = minutes.Int(3) != 0;
    // The && short-circuits, so after the first refusal the remaining minutes are still stepped
    // through but no longer decoded or added.
    uniform = uniform && DecodeMinuteStats(minutes.Blob(4), minute) && hour.Add(minute);
  }
  // Reset makes the shared statement ready for the next hour.
  minutes.Reset();
  rc = Done(rc);
  if (rc != SQLITE_OK) return rc;
  // An hour with no minutes left, or with mixed shapes, loses its rollup row, so readers fall back
  // to the minutes.
  if (!uniform || hour.count == 0) {
    // Readers take the minutes of an hour that has no rollup.
    deleteHour_.BindInt(1, deviceKey);
    deleteHour_.BindInt(2, hourMs);
    return Done(deleteHour_.Run());
  }
  Statement& s = upsertHour_;
  s.BindInt(1, deviceKey);
  s.BindInt(2, hourMs);
  s.BindInt(3, hour.count);
  s.BindInt(4, hour.channelCount);
  s.BindInt(5, hour.hasVoltage ? 1 : 0);
  s.BindBlob(6, EncodeHourStats(hour));
  return Done(s.Run());
}

void HistoryStore::Rollback() {
  touchedHours_.clear();
  // ROLLBACK is issued only while a transaction is open, so calling this after a failed BEGIN or
  // COMMIT does no harm.
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) Execute(db_, "ROLLBACK");
  // Keys handed out inside the rolled-back transaction are gone.
  textKeys_.clear();
}

// Interns a text: a cached key is returned at once. Otherwise INSERT OR IGNORE keeps one row per
// text, and the SELECT reads its key whether the row is new or old. On failure rc is set and 0 is
// returned. rc is written only on a cache miss, so the caller must start it at SQLITE_OK.
std::int64_t HistoryStore::TextKey(const std::string& text, int& rc) {
  const auto it = textKeys_.find(text);
  if (it != textKeys_.end()) return it->second;
  insertText_.BindText(1, text);
  rc = Done(insertText_.Run());
  if (rc != SQLITE_OK) return 0;
  findText_.BindText(1, text);
  rc = findText_.Step();
  const std::int64_t key = rc == SQLITE_ROW ? findText_.Int(0) : 0;
  rc = rc == SQLITE_ROW ? SQLITE_OK : rc;
  findText_.Reset();
  // Only keys read successfully are cached.
  if (rc == SQLITE_OK) textKeys_.emplace(text, key);
  return key;
}

// Brings the devices table in line with the configured devices. New ids are inserted. Rows whose
// settings text changed, or that were marked deleted, are rewritten along with their channels.
// Rows missing from the configuration are marked deleted at timeMs. keys receives the row key of
// every configured id. Events are written only when recordEvents is set and the table already held
// devices.
int HistoryStore::Reconcile(const std::vector<DeviceConfig>& devices, std::int64_t timeMs, bool recordEvents,
                            std::unordered_map<std::string, std::int64_t>& keys) {
  struct Known {
    std::int64_t key;
    std::string settings;
    bool deleted;
  };
  std::map<std::string, Known> known;
  {
    Statement all(db_, "SELECT key, id, settings, deleted_ms FROM devices");
    int rc = SQLITE_OK;
    while ((rc = all.Step()) == SQLITE_ROW) {
      known.emplace(all.Text(1), Known{all.Int(0), all.Text(2), !all.IsNull(3)});
    }
    if (rc != SQLITE_DONE) return rc;
  }
  const bool firstRecording = known.empty();
  const auto event = [&](EventKind kind, const std::string& id, const std::string& message) {
    if (!recordEvents || firstRecording) return SQLITE_OK;
    HistoryEvent e;
    e.timeMs = timeMs;
    e.kind = kind;
    e.deviceId = id;
    e.message = message;
    return WriteEvent(e);
  };

  keys.clear();
  for (const DeviceConfig& device : devices) {
    const ModelInfo& model = FindModelById(device.Model);
    const std::string settings = DeviceSettingsText(device);
    const auto it = known.find(device.Id);
    std::int64_t key = 0;
    int rc = SQLITE_OK;
    if (it == known.end()) {
      Statement insert(db_,
                       "INSERT INTO devices (id, name, model, model_name, channel_count, has_voltage, settings, "
                       "added_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
      insert.BindText(1, device.Id);
      insert.BindText(2, device.Name);
      insert.BindInt(3, device.Model);
      insert.BindText(4, model.modelName);
      insert.BindInt(5, model.channels);
      insert.BindInt(6, ModelHasVoltage(model) ? 1 : 0);
      insert.BindText(7, settings);
      insert.BindInt(8, timeMs);
      rc = Done(insert.Run());
      if (rc != SQLITE_OK) return rc;
      key = sqlite3_last_insert_rowid(db_);
      rc = WriteChannels(db_, key, device, model.channels);
      if (rc == SQLITE_OK) {
        rc = event(EventKind::DeviceAdded, device.Id, "Name=" + device.Name + "；Model=" + std::string(model.modelName));
      }
    } else {
      key = it->second.key;
      // A device with unchanged settings that is still live is not written; its key is reused.
      if (it->second.settings != settings || it->second.deleted) {
        Statement update(db_,
                         "UPDATE devices SET name = ?1, model = ?2, model_name = ?3, channel_count = ?4, "
                         "has_voltage = ?5, settings = ?6, deleted_ms = NULL WHERE key = ?7");
        update.BindText(1, device.Name);
        update.BindInt(2, device.Model);
        update.BindText(3, model.modelName);
        update.BindInt(4, model.channels);
        update.BindInt(5, ModelHasVoltage(model) ? 1 : 0);
        update.BindText(6, settings);
        update.BindInt(7, key);
        rc = Done(update.Run());
        if (rc == SQLITE_OK) rc = WriteChannels(db_, key, device, model.channels);
        // A device that returns after deletion is recorded as added again, not as edited.
        if (rc == SQLITE_OK && it->second.deleted) {
          rc = event(EventKind::DeviceAdded, device.Id,
                     "Name=" + device.Name + "；Model=" + std::string(model.modelName));
        } else if (rc == SQLITE_OK) {
          rc = event(EventKind::DeviceEdited, device.Id, DescribeSettingsChange(it->second.settings, settings));
        }
      }
      it->second.deleted = false;
      it->second.settings.clear();
      // Erasing leaves in known only the devices that are no longer configured, for the loop
      // below.
      known.erase(it);
    }
    if (rc != SQLITE_OK) return rc;
    keys[device.Id] = key;
  }
  for (const auto& [id, entry] : known) {
    // A device already marked deleted keeps its first deletion time and gets no second event.
    if (entry.deleted) continue;
    Statement mark(db_, "UPDATE devices SET deleted_ms = ?1 WHERE key = ?2");
    mark.BindInt(1, timeMs);
    mark.BindInt(2, entry.key);
    int rc = Done(mark.Run());
    if (rc == SQLITE_OK) rc = event(EventKind::DeviceDeleted, id, "");
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// An upsert keyed by device and slot: a slot written again replaces its row. The message is stored
// as a key into texts.
int HistoryStore::WriteReading(const ReadingRow& row) {
  int rc = SQLITE_OK;
  const std::int64_t messageKey = TextKey(row.reading.message, rc);
  if (rc != SQLITE_OK) return rc;
  const std::string values = EncodeReadingValues(row.reading);
  Statement& s = upsertReading_;
  s.BindInt(1, row.deviceKey);
  s.BindInt(2, row.slotMs);
  s.BindInt(3, row.reading.timeMs);
  s.BindInt(4, static_cast<int>(row.reading.status));
  s.BindInt(5, messageKey);
  s.BindInt(6, row.reading.samples);
  // When no values are encoded, the channel count is stored as 0, so it agrees with the empty vals
  // blob.
  s.BindInt(7, values.empty() ? 0 : row.reading.channelCount);
  s.BindInt(8, row.reading.hasVoltage ? 1 : 0);
  s.BindBlob(9, values);
  return Done(s.Run());
}

int HistoryStore::WriteMinute(const MinuteRow& row) {
  // An empty accumulator writes nothing and touches no hour.
  if (row.minute.Empty()) return SQLITE_OK;
  // The readings of the row join those the database already holds for the minute (an earlier
  // share of this run, or an earlier run: stop and start, a restart after a crash). A stored row
  // of another shape (the device's model changed within the minute) gives way to the new one.
  MinuteAccumulator minute = row.minute;
  Statement& find = findMinute_;
  find.BindInt(1, row.deviceKey);
  find.BindInt(2, minute.MinuteMs());
  int rc = find.Step();
  if (rc == SQLITE_ROW) {
    MinuteAccumulator stored;
    if (stored.Restore(minute.MinuteMs(), static_cast<int>(find.Int(0)), static_cast<int>(find.Int(1)),
                       find.Int(2) != 0, find.Blob(3)) &&
        stored.Merge(minute)) {
      minute = stored;
    }
    rc = SQLITE_OK;
  } else {
    rc = Done(rc);
  }
  find.Reset();
  if (rc != SQLITE_OK) return rc;
  Statement& s = upsertMinute_;
  s.BindInt(1, row.deviceKey);
  s.BindInt(2, minute.MinuteMs());
  s.BindInt(3, minute.Count());
  s.BindInt(4, minute.ChannelCount());
  s.BindInt(5, minute.HasVoltage() ? 1 : 0);
  s.BindBlob(6, minute.Encode());
  rc = Done(s.Run());
  if (rc == SQLITE_OK) {
    const std::int64_t m = minute.MinuteMs();
    // Floor division, so a time before 1970 lands in the hour that holds it. With an hour of H ms,
    // m = -60000 gives -H, where truncation would give 0. m = H + 5 gives H.
    const std::int64_t hourMs = (m >= 0 ? m : m - kRollupHourMs + 1) / kRollupHourMs * kRollupHourMs;
    // Noted so that Commit rolls this hour up before the transaction ends.
    touchedHours_.emplace(row.deviceKey, hourMs);
  }
  return rc;
}

// A zero or negative count writes nothing. Otherwise the count is added to the minute's stored
// count, so several batches in one minute sum.
int HistoryStore::WriteFailures(const FailureRow& row) {
  if (row.failures <= 0) return SQLITE_OK;
  Statement& s = addFailures_;
  s.BindInt(1, row.deviceKey);
  s.BindInt(2, row.minuteMs);
  s.BindInt(3, row.failures);
  return Done(s.Run());
}

int HistoryStore::WriteEvent(const HistoryEvent& event) {
  Statement& s = insertEvent_;
  s.BindInt(1, event.timeMs);
  s.BindText(2, EventKindName(event.kind));
  // An empty device id is stored as NULL and marks a station-wide event.
  if (event.deviceId.empty()) {
    s.BindNull(3);
  } else {
    s.BindText(3, event.deviceId);
  }
  // Channel, quantity, side, value and limit belong to alarms; other events leave them NULL.
  if (CategoryOf(event.kind) == EventCategory::Alarm) {
    s.BindInt(4, event.channel);
    s.BindText(5, QuantityName(event.quantity));
    s.BindText(6, SideName(event.side));
    s.BindDouble(7, event.value);
    s.BindDouble(8, event.limit);
  }
  s.BindText(9, event.message);
  return Done(s.Run());
}

// Inserts an active journal entry, with cleared_ms NULL and an empty message.
int HistoryStore::RaiseChannelAlarm(const DeviceEvent& event) {
  Statement& s = insertAlarm_;
  s.BindText(1, event.deviceId);
  s.BindInt(2, static_cast<int>(AlarmType::Channel));
  s.BindInt(3, event.channel);
  s.BindText(4, QuantityName(event.quantity));
  s.BindText(5, SideName(event.side));
  s.BindInt(6, event.timeMs);
  s.BindDouble(7, event.value);
  s.BindDouble(8, event.limit);
  s.BindText(9, "");
  return Done(s.Run());
}

// Closes every still-active alarm of that device, channel, quantity and side. When none matches,
// nothing changes and the result is still SQLITE_OK.
int HistoryStore::ClearChannelAlarm(const DeviceEvent& event) {
  Statement& s = clearChannelAlarm_;
  s.BindInt(1, event.timeMs);
  s.BindText(2, event.message);
  s.BindText(3, event.deviceId);
  s.BindInt(4, event.channel);
  s.BindText(5, QuantityName(event.quantity));
  s.BindText(6, SideName(event.side));
  return Done(s.Run());
}

// The failure message becomes the alarm's message.
int HistoryStore::RaiseOfflineAlarm(const std::string& deviceId, std::int64_t timeMs, const std::string& message) {
  Statement& s = insertAlarm_;
  s.BindText(1, deviceId);
  s.BindInt(2, static_cast<int>(AlarmType::Offline));
  s.BindInt(6, timeMs);
  s.BindText(9, message);
  return Done(s.Run());
}

// Clears the device's active offline alarm at timeMs and leaves the failure message it was raised
// with.
int HistoryStore::ClearOfflineAlarm(const std::string& deviceId, std::int64_t timeMs) {
  Statement& s = clearOfflineAlarm_;
  s.BindInt(1, timeMs);
  s.BindText(2, deviceId);
  return Done(s.Run());
}

// Ends every active alarm at timeMs, but never before it was raised: raised at 5000 with timeMs
// 4000 gives 5000. The reason replaces the message of channel alarms only; offline alarms keep
// their failure message.
int HistoryStore::ClearActiveAlarms(std::int64_t timeMs, const std::string& reason) {
  Statement s(db_,
              "UPDATE alarms SET cleared_ms = max(raised_ms, ?1), "
              "message = CASE WHEN type = 0 THEN ?2 ELSE message END WHERE cleared_ms IS NULL");
  s.BindInt(1, timeMs);
  s.BindText(2, reason);
  return Done(s.Run());
}

// For each alarm still active in the file, the clearing time is the time of its device's latest
// reading row, or its raising time when there is none, and never earlier than the raising.
int HistoryStore::ClearAbandonedAlarms(const std::string& reason) {
  Statement s(db_,
              "UPDATE alarms SET cleared_ms = max(raised_ms, coalesce((SELECT r.time_ms FROM readings r "
              "JOIN devices d ON d.key = r.device_key WHERE d.id = alarms.device ORDER BY r.slot_ms DESC LIMIT 1), "
              "raised_ms)), message = CASE WHEN type = 0 THEN ?1 ELSE message END WHERE cleared_ms IS NULL");
  s.BindText(1, reason);
  return Done(s.Run());
}

// Deletes at most maxRows older than a cutoff from one table, and from one device for the
// per-device tables, in its own transaction. pruneTable_ and pruneDevice_ carry the position from
// call to call. deleted receives the count of deleted rows.
int HistoryStore::PruneStep(std::int64_t rawCutoffMs, std::int64_t keepCutoffMs, int maxRows, int& deleted) {
  deleted = 0;
  std::vector<std::int64_t> deviceKeys;
  {
    // The device keys are read on every step, so devices added since the last step get their turn.
    Statement all(db_, "SELECT key FROM devices ORDER BY key");
    int rc = SQLITE_OK;
    while ((rc = all.Step()) == SQLITE_ROW) deviceKeys.push_back(all.Int(0));
    if (rc != SQLITE_DONE) return rc;
  }
  // One step deletes from one table (and, for the per-device tables, one device); the next step
  // moves on, so every table and device gets its turn.
  const int table = pruneTable_;
  std::int64_t deviceKey = 0;
  constexpr int kDeviceTables = 4;  // readings, minutes, minute_failures, hours
  constexpr int kTables = 6;        // then events and alarms
  if (table < kDeviceTables) {
    // With no devices, the step moves on to events and deletes nothing this time.
    if (deviceKeys.empty()) {
      pruneTable_ = kDeviceTables;
      return SQLITE_OK;
    }
    // The modulo keeps the position in range when the device list has shrunk since the last step.
    deviceKey = deviceKeys[pruneDevice_ % deviceKeys.size()];
  }
  Statement s;
  switch (table) {
    case 0:
      s = Statement(db_,
                    "DELETE FROM readings WHERE device_key = ?1 AND slot_ms IN (SELECT slot_ms FROM readings "
                    "WHERE device_key = ?1 AND slot_ms < ?2 ORDER BY slot_ms LIMIT ?3)");
      s.BindInt(1, deviceKey);
      s.BindInt(2, rawCutoffMs);
      break;
    case 1:
      s = Statement(db_,
                    "DELETE FROM minutes WHERE device_key = ?1 AND minute_ms IN (SELECT minute_ms FROM minutes "
                    "WHERE device_key = ?1 AND minute_ms < ?2 ORDER BY minute_ms LIMIT ?3)");
      s.BindInt(1, deviceKey);
      s.BindInt(2, keepCutoffMs);
      break;
    case 2:
      s = Statement(
          db_,
          "DELETE FROM minute_failures WHERE device_key = ?1 AND minute_ms IN (SELECT minute_ms FROM "
          "minute_failures WHERE device_key = ?1 AND minute_ms < ?2 ORDER BY minute_ms LIMIT ?3)");
      s.BindInt(1, deviceKey);
      s.BindInt(2, keepCutoffMs);
      break;
    case 3:
      // An hour goes once all its minutes have gone.
      s = Statement(db_,
                    "DELETE FROM hours WHERE device_key = ?1 AND hour_ms IN (SELECT hour_ms FROM hours "
                    "WHERE device_key = ?1 AND hour_ms < ?2 ORDER BY hour_ms LIMIT ?3)");
      s.BindInt(1, deviceKey);
      // hour_ms < cutoff - H + 1 means hour_ms + H <= cutoff, so an hour goes only when its whole
      // span lies before the cutoff.
      s.BindInt(2, keepCutoffMs - kRollupHourMs + 1);
      break;
    case 4:
      // The state at the cut stays: the last start and stop of acquisition and each device's last
      // online and offline event before it, so that a run and a device's online time that began
      // before the cut are still known to the periods after it.
      s = Statement(db_,
                    "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE time_ms < ?2 AND id NOT IN "
                    "(SELECT id FROM (SELECT id, max(time_ms) FROM events WHERE time_ms < ?2 AND kind IN "
                    "('acquisition-start', 'acquisition-stop', 'online', 'offline') GROUP BY kind, device)) "
                    "ORDER BY time_ms LIMIT ?3)");
      // This statement uses no device, so ?1 stays unbound.
      s.BindInt(2, keepCutoffMs);
      break;
    default:
      s = Statement(db_,
                    "DELETE FROM alarms WHERE id IN (SELECT id FROM alarms WHERE cleared_ms < ?2 "
                    "ORDER BY cleared_ms LIMIT ?3)");
      // Active alarms have a NULL cleared_ms, which never compares below the cutoff, so they are
      // never pruned.
      s.BindInt(2, keepCutoffMs);
      break;
  }
  s.BindInt(3, maxRows);
  int rc = Begin();
  if (rc == SQLITE_OK) rc = Done(s.Run());
  if (rc == SQLITE_OK) {
    deleted = sqlite3_changes(db_);
    rc = Commit();
  }
  // On failure the position is not advanced, so the next call tries the same table and device
  // again.
  if (rc != SQLITE_OK) {
    Rollback();
    deleted = 0;
    return rc;
  }
  // Stay on a table and device while it has more to delete.
  if (deleted < maxRows) {
    if (table < kDeviceTables && pruneDevice_ + 1 < deviceKeys.size()) {
      ++pruneDevice_;
    } else {
      pruneDevice_ = 0;
      pruneTable_ = (table + 1) % kTables;
    }
  }
  return SQLITE_OK;
}

// Both codes count as a damaged file, which Open moves aside.
bool HistoryStore::IsDamage(int code) { return Primary(code) == SQLITE_NOTADB || Primary(code) == SQLITE_CORRUPT; }

std::string HistoryStore::DescribeFailure(int code) const {
  switch (Primary(code)) {
    case SQLITE_FULL:
      return "磁盘已满：" + path_;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "历史数据库被其他程序锁定：" + path_;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      // Tells a read-only folder from a read-only file in the same folder.
      return FolderWritable(path_) ? "历史数据库文件不可写：" + path_ : "历史数据库文件夹不可写：" + FolderOf(path_);
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return "历史数据库已损坏：" + path_;
    default:
      break;
  }
  return "无法写入历史数据库：" + path_ + "（" + sqlite3_errstr(code) + "）";
}

// The new name is stem + ".damaged-" + local time stamp, then "-n" for n from 1, then the
// extension: "history.db" becomes "history.damaged-STAMP.db". A name is skipped when it, or its
// -wal or -shm file, exists, and at most 1000 names are tried. The side files follow the main
// file, so the moved file keeps its log.
bool HistoryStore::MoveAside(const std::string& path, std::string& movedTo) {
  const auto slash = LastPathSeparator(path);
  const auto dot = path.rfind('.');
  // Only a dot after the last separator starts an extension, so "a.b/history" has none.
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = hasExtension ? path.substr(0, dot) : path;
  const std::string extension = hasExtension ? path.substr(dot) : "";
  const std::tm local = LocalTimeNow();
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  for (int n = 0; n < 1000; ++n) {
    std::string candidate = stem + ".damaged-" + stamp;
    if (n > 0) {
      candidate += '-';
      candidate += std::to_string(n);
    }
    candidate += extension;
    if (Exists(candidate) || Exists(candidate + "-wal") || Exists(candidate + "-shm")) continue;
    // If the main file cannot be renamed, nothing else is moved and the caller refuses to open.
    if (RenamePath(path, candidate) != 0) return false;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      const std::string side = path + suffix;
      if (Exists(side)) RenamePath(side, candidate + suffix);
    }
    movedTo = candidate;
    return true;
  }
  return false;
}

}  // namespace velmora::history
