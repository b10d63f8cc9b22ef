/*
 * Writes and reads the notify_log table of the history database. DeliveryLog opens its connection
 * on the first Write, under its mutex, and checks the schema with the history helpers, creating or
 * upgrading it when needed. It then prunes old rows and prepares the one insert statement that
 * every later Write reuses. A failed write drops both connection and statement, so the next call
 * opens afresh. ReadDeliveryLog opens the file read-only on its own and returns every row in
 * insertion order.
 */
#include "notify/delivery_log.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include "acquisition/worker_messages.h"
#include "history/history_schema.h"

namespace velmora {

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr std::int64_t kDayMs = 86400000;

// sqlite3_open_v2 leaves the handle null only when it could not allocate one, hence the fixed
// text.
std::string SqliteText(sqlite3* db) {
  return db == nullptr ? std::string("out of memory") : sqlite3_errmsg(db);
}

}  // namespace

DeliveryLog::DeliveryLog(std::string path, int keepDays) : path_(std::move(path)), keepDays_(keepDays) {}

DeliveryLog::~DeliveryLog() {
  // The prepared statement is released before the connection it was prepared on.
  insert_ = history::Statement();
  db_.reset();
}

bool DeliveryLog::Open(std::string& message) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Wrapped before the check, so a handle returned by a failed open is still closed.
  history::Database db(raw);
  if (rc != SQLITE_OK) {
    message = "无法打开历史数据库：" + path_ + "（" + SqliteText(db.get()) + "）";
    return false;
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  // The recorder may be creating or upgrading the same file: look again after a failed step.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int version = 0;
    int code = SQLITE_OK;
    const history::SchemaState state = history::InspectSchema(db.get(), version, code);
    if (state == history::SchemaState::Current) break;
    if (state == history::SchemaState::Failed) {
      message = "无法读取历史数据库：" + path_ + "（" + sqlite3_errstr(code) + "）";
      return false;
    }
    if (state == history::SchemaState::Foreign || state == history::SchemaState::Newer) {
      message = history::SchemaRefusalMessage(state, version, path_);
      return false;
    }
    // WAL mode is set only on a new file, before its tables are made; an existing file keeps its
    // journal mode.
    if (state == history::SchemaState::Empty) {
      history::Statement wal(db.get(), "PRAGMA journal_mode = WAL");
      wal.Step();
    }
    // An empty file starts from version 0. A failure on the first attempt is not reported: the
    // loop inspects the file again, since another process may have upgraded it meanwhile.
    rc = history::UpgradeSchema(db.get(), state == history::SchemaState::Empty ? 0 : version);
    if (rc != SQLITE_OK && attempt == 1) {
      message = "无法写入历史数据库：" + path_ + "（" + sqlite3_errstr(rc) + "）";
      return false;
    }
  }
  history::Statement prune(db.get(), "DELETE FROM notify_log WHERE time_ms < ?1");
  // With keepDays 30 the cutoff is now minus 2,592,000,000 ms; a failed prune does not stop the
  // open.
  prune.BindInt(1, UtcNowMs() - std::int64_t{keepDays_} * kDayMs);
  prune.Run();
  insert_ = history::Statement(
      db.get(),
      "INSERT INTO notify_log (time_ms, channel, event, device, subject, status, attempts, "
      "detail) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!insert_.Valid()) {
    message = "无法写入历史数据库：" + path_ + "（" + SqliteText(db.get()) + "）";
    return false;
  }
  // db_ is set only on full success, so a failed Open leaves the log closed and the next Write
  // tries again.
  db_ = std::move(db);
  return true;
}

bool DeliveryLog::Write(const DeliveryRecord& record, std::string& message) {
  // Several delivery threads share one connection and statement, so each write runs under the
  // lock.
  std::lock_guard<std::mutex> lock(lock_);
  if (!db_ && !Open(message)) {
    insert_ = history::Statement();
    return false;
  }
  const NotifyEvent& e = record.notification.event;
  // Reset before binding clears the state of the last run; every parameter is bound again below.
  insert_.Reset();
  insert_.BindInt(1, record.timeMs);
  insert_.BindText(2, record.channel);
  insert_.BindText(3, NotifyEventKindName(e.kind));
  // An event without a device is stored as NULL, which ReadDeliveryLog reads back as an empty
  // string.
  if (e.deviceId.empty()) {
    insert_.BindNull(4);
  } else {
    insert_.BindText(4, e.deviceId);
  }
  insert_.BindText(5, record.notification.subject);
  insert_.BindText(6, DeliveryStatusName(record.status));
  insert_.BindInt(7, record.attempts);
  insert_.BindText(8, record.detail);
  const int rc = insert_.Run();
  insert_.Reset();
  if (rc != SQLITE_DONE) {
    message = "无法写入历史数据库：" + path_ + "（" + sqlite3_errstr(rc) + "）";
    // The next write opens the file again.
    insert_ = history::Statement();
    db_.reset();
    return false;
  }
  return true;
}

bool ReadDeliveryLog(const std::string& path, std::vector<DeliveryLogRow>& rows, std::string& message) {
  rows.clear();
  struct stat info {};
  // Checked first so a missing file gets its own message; the read-only open would not create it.
  if (::stat(path.c_str(), &info) != 0) {
    message = "历史数据库不存在：" + path;
    return false;
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  history::Database db(raw);
  if (rc != SQLITE_OK) {
    message = "无法打开历史数据库：" + path + "（" + SqliteText(db.get()) + "）";
    return false;
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  history::Statement select(
      db.get(),
      "SELECT time_ms, channel, event, coalesce(device, ''), subject, status, attempts, detail "
      "FROM notify_log ORDER BY id");
  if (!select.Valid()) {
    message = "读取历史数据库失败（" + SqliteText(db.get()) + "）";
    return false;
  }
  // Rows are collected until step stops yielding rows; ORDER BY id gives insertion order.
  while (select.Step() == SQLITE_ROW) {
    rows.push_back({select.Int(0), select.Text(1), select.Text(2), select.Text(3), select.Text(4),
                    select.Text(5), static_cast<int>(select.Int(6)), select.Text(7)});
  }
  return true;
}

}  // namespace velmora
