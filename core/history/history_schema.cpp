#include "history/history_schema.h"

#include <sqlite3.h>

#include <string>

#include "history/sqlite_statement.h"

namespace velmora::history {

namespace {

// Step k brings a database from version k - 1 to version k. A step never changes data that an
// older program still reads in a way it cannot understand; each runs in one transaction together
// with the new user_version, so a crash leaves either the old or the new version.
const char* const kUpgradeSteps[] = {
    // 0 -> 1: the first layout.
    R"sql(
CREATE TABLE devices (
  key INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  model INTEGER NOT NULL,
  model_name TEXT NOT NULL,
  channel_count INTEGER NOT NULL,
  has_voltage INTEGER NOT NULL,
  settings TEXT NOT NULL DEFAULT '',
  added_ms INTEGER NOT NULL,
  deleted_ms INTEGER
);
CREATE TABLE channels (
  device_key INTEGER NOT NULL,
  channel INTEGER NOT NULL,
  name TEXT NOT NULL,
  i_min REAL,
  i_max REAL,
  u_min REAL,
  u_max REAL,
  PRIMARY KEY (device_key, channel)
) WITHOUT ROWID;
CREATE TABLE texts (
  key INTEGER PRIMARY KEY,
  text TEXT NOT NULL UNIQUE
);
CREATE TABLE readings (
  device_key INTEGER NOT NULL,
  slot_ms INTEGER NOT NULL,
  time_ms INTEGER NOT NULL,
  status INTEGER NOT NULL,
  message_key INTEGER NOT NULL,
  samples INTEGER NOT NULL,
  channel_count INTEGER NOT NULL,
  has_voltage INTEGER NOT NULL,
  vals BLOB,
  PRIMARY KEY (device_key, slot_ms)
) WITHOUT ROWID;
CREATE TABLE minutes (
  device_key INTEGER NOT NULL,
  minute_ms INTEGER NOT NULL,
  count INTEGER NOT NULL,
  channel_count INTEGER NOT NULL,
  has_voltage INTEGER NOT NULL,
  stats BLOB NOT NULL,
  PRIMARY KEY (device_key, minute_ms)
) WITHOUT ROWID;
CREATE TABLE events (
  id INTEGER PRIMARY KEY,
  time_ms INTEGER NOT NULL,
  kind TEXT NOT NULL,
  device TEXT,
  channel INTEGER,
  quantity TEXT,
  side TEXT,
  value REAL,
  limit_value REAL,
  message TEXT NOT NULL DEFAULT ''
);
CREATE INDEX events_by_time ON events (time_ms);
CREATE INDEX events_by_device ON events (device, time_ms);
CREATE TABLE alarms (
  id INTEGER PRIMARY KEY,
  device TEXT NOT NULL,
  type INTEGER NOT NULL,
  channel INTEGER,
  quantity TEXT,
  side TEXT,
  raised_ms INTEGER NOT NULL,
  cleared_ms INTEGER,
  value REAL,
  limit_value REAL,
  message TEXT NOT NULL DEFAULT '',
  acked_ms INTEGER,
  acked_by TEXT
);
CREATE INDEX alarms_by_raised ON alarms (raised_ms);
CREATE INDEX alarms_by_cleared ON alarms (cleared_ms);
)sql",
    // 1 -> 2: the delivery log of notifications (e-mail, webhooks, group robots).
    R"sql(
CREATE TABLE notify_log (
  id INTEGER PRIMARY KEY,
  time_ms INTEGER NOT NULL,
  channel TEXT NOT NULL,
  event TEXT NOT NULL,
  device TEXT,
  subject TEXT NOT NULL,
  status TEXT NOT NULL,
  attempts INTEGER NOT NULL,
  detail TEXT NOT NULL DEFAULT ''
);
CREATE INDEX notify_log_by_time ON notify_log (time_ms);
)sql",
    // 2 -> 3: failed read attempts per device and minute. Rows exist only for minutes with
    // failures. failures_counted_since holds the time from which they are counted: the end of what
    // the file held when the table was added (the smallest integer for a new file), so a reader
    // can tell "no failures" from "not counted then".
    R"sql(
CREATE TABLE minute_failures (
  device_key INTEGER NOT NULL,
  minute_ms INTEGER NOT NULL,
  failures INTEGER NOT NULL,
  PRIMARY KEY (device_key, minute_ms)
) WITHOUT ROWID;
CREATE TABLE failures_counted_since (
  since_ms INTEGER NOT NULL
);
INSERT INTO failures_counted_since (since_ms)
SELECT coalesce(max(t), -9223372036854775807 - 1) FROM (
  SELECT max(time_ms) AS t FROM events
  UNION ALL
  SELECT (SELECT minute_ms + 60000 FROM minutes WHERE device_key = d.key ORDER BY minute_ms DESC LIMIT 1)
    FROM devices AS d
  UNION ALL
  SELECT (SELECT time_ms FROM readings WHERE device_key = d.key ORDER BY slot_ms DESC LIMIT 1)
    FROM devices AS d
);
)sql",
    // 3 -> 4: the minute aggregates of each device and hour folded together, for long periods.
    // Hours of an upgraded file are not rolled up: readers take their minutes instead.
    R"sql(
CREATE TABLE hours (
  device_key INTEGER NOT NULL,
  hour_ms INTEGER NOT NULL,
  count INTEGER NOT NULL,
  channel_count INTEGER NOT NULL,
  has_voltage INTEGER NOT NULL,
  stats BLOB NOT NULL,
  PRIMARY KEY (device_key, hour_ms)
) WITHOUT ROWID;
)sql",
};

constexpr int kStepCount = static_cast<int>(sizeof(kUpgradeSteps) / sizeof(kUpgradeSteps[0]));
static_assert(kStepCount == kSchemaVersion, "one upgrade step per schema version");

bool ReadPragma(sqlite3* db, const char* sql, int& value, int& code) {
  Statement statement(db, sql);
  code = statement.Step();
  if (code != SQLITE_ROW) {
    return false;
  }
  value = static_cast<int>(statement.Int(0));
  code = SQLITE_OK;
  return true;
}

}  // namespace

SchemaState InspectSchema(sqlite3* db, int& version, int& sqliteCode) {
  version = 0;
  sqliteCode = SQLITE_OK;
  int applicationId = 0;
  int tables = 0;
  if (!ReadPragma(db, "PRAGMA user_version", version, sqliteCode) ||
      !ReadPragma(db, "PRAGMA application_id", applicationId, sqliteCode) ||
      !ReadPragma(db, "SELECT count(*) FROM sqlite_schema", tables, sqliteCode)) {
    return SchemaState::Failed;
  }
  if (applicationId == 0 && version == 0 && tables == 0) {
    return SchemaState::Empty;
  }
  if (applicationId != kApplicationId) {
    return SchemaState::Foreign;
  }
  if (version > kSchemaVersion) {
    return SchemaState::Newer;
  }
  return version == kSchemaVersion ? SchemaState::Current : SchemaState::Older;
}

int UpgradeSchema(sqlite3* db, int version) {
  for (int step = version; step < kSchemaVersion; ++step) {
    int rc = Execute(db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
      return rc;
    }
    rc = Execute(db, kUpgradeSteps[step]);
    if (rc == SQLITE_OK) {
      // PRAGMA takes no bound parameters; the values are integers of this program.
      const std::string pragmas = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                                  "; PRAGMA user_version = " + std::to_string(step + 1) + ";";
      rc = Execute(db, pragmas.c_str());
    }
    if (rc == SQLITE_OK) {
      rc = Execute(db, "COMMIT");
    }
    if (rc != SQLITE_OK) {
      Execute(db, "ROLLBACK");
      return rc;
    }
  }
  return SQLITE_OK;
}

std::string SchemaRefusalMessage(SchemaState state, int version, const std::string& path) {
  switch (state) {
    case SchemaState::Foreign:
      return "文件不是历史数据库：" + path;
    case SchemaState::Newer:
      return "历史数据库版本 " + std::to_string(version) + " 比本程序支持的版本 " + std::to_string(kSchemaVersion) +
             " 新：" + path;
    case SchemaState::Empty:
      return "历史数据库为空：" + path;
    case SchemaState::Current:
    case SchemaState::Older:
    case SchemaState::Failed:
      break;
  }
  return "无法读取历史数据库：" + path;
}

}  // namespace velmora::history
