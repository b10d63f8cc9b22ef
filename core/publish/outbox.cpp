/*
 * Keeps the publisher's store-and-forward queue in a SQLite table whose AUTOINCREMENT ids give the
 * send order. Open prepares four statements once and caches the row count and the newest id.
 * Append, Remove and DropOldest then keep those counters in step without querying the table.
 * Writes open a transaction lazily through Begin and stay in it until Commit, which the caller
 * runs once per batch.
 */
#include "publish/outbox.h"

#include <sqlite3.h>

#include <algorithm>

namespace velmora {

namespace {

// Zero means a locked file is never waited for.
constexpr int kBusyTimeoutMs = 0;  // a file held by another program is refused at once

}  // namespace

Outbox::~Outbox() { Close(); }

void Outbox::Close() {
  if (db_ == nullptr) return;
  // Pending appends and removals are committed before the statements are finalized and the file is
  // closed.
  if (inTransaction_) Commit();
  for (sqlite3_stmt* s : {insert_, select_, remove_, dropOldest_}) sqlite3_finalize(s);
  insert_ = select_ = remove_ = dropOldest_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
}

bool Outbox::Open(const std::string& path, std::int64_t capacity, std::string& message) {
  Close();
  // A capacity of zero or less is raised to 1.
  capacity_ = std::max<std::int64_t>(capacity, 1);
  // NOMUTEX drops SQLite's own serialization of the handle, so only one thread may use this
  // object.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // A failed open can still leave a handle that holds the error text. Without a handle, the code
    // reports lack of memory.
    message = "无法打开消息缓存文件 " + path + "：" + (db_ != nullptr ? sqlite3_errmsg(db_) : "内存不足");
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // The exclusive lock is taken by the first write below and kept while the file is open, so a
  // second publisher on the same file is refused instead of sending the same messages twice.
  const bool ready = Exec("PRAGMA locking_mode=EXCLUSIVE") && Exec("PRAGMA journal_mode=WAL") &&
                     Exec("PRAGMA synchronous=NORMAL") && Exec("BEGIN IMMEDIATE") &&
                     Exec(
                         "CREATE TABLE IF NOT EXISTS outbox(id INTEGER PRIMARY KEY AUTOINCREMENT, "
                         "topic TEXT NOT NULL, payload BLOB NOT NULL, retain INTEGER NOT NULL)") &&
                     Exec("COMMIT");
  // BUSY or LOCKED here means another connection holds the file, so it is reported as in use
  // rather than as a general error.
  if (!ready) {
    const bool busy = sqlite3_errcode(db_) == SQLITE_BUSY || sqlite3_errcode(db_) == SQLITE_LOCKED;
    message = busy ? "消息缓存文件 " + path + " 正被另一个程序使用"
                   : "无法使用消息缓存文件 " + path + "：" + sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  const struct {
    sqlite3_stmt** statement;
    const char* sql;
  } statements[] = {
      {&insert_, "INSERT INTO outbox(topic, payload, retain) VALUES(?, ?, ?)"},
      {&select_, "SELECT id, topic, payload, retain FROM outbox WHERE id > ? ORDER BY id LIMIT ?"},
      {&remove_, "DELETE FROM outbox WHERE id = ?"},
      {&dropOldest_, "DELETE FROM outbox WHERE id IN (SELECT id FROM outbox ORDER BY id LIMIT ?)"},
  };
  for (const auto& s : statements) {
    // SQLITE_PREPARE_PERSISTENT marks these statements as kept for the life of the connection.
    if (sqlite3_prepare_v3(db_, s.sql, -1, SQLITE_PREPARE_PERSISTENT, s.statement, nullptr) != SQLITE_OK) {
      message = "无法使用消息缓存文件 " + path + "：" + sqlite3_errmsg(db_);
      Close();
      return false;
    }
  }
  sqlite3_stmt* info = nullptr;
  count_ = 0;
  lastId_ = 0;
  // The newest id comes from sqlite_sequence rather than max(id), so it stays right after every
  // row has been removed. On a new table that row is missing, and its NULL reads as 0.
  if (sqlite3_prepare_v2(
          db_, "SELECT count(*), (SELECT seq FROM sqlite_sequence WHERE name = 'outbox') FROM outbox", -1,
          &info, nullptr) == SQLITE_OK &&
      sqlite3_step(info) == SQLITE_ROW) {
    count_ = sqlite3_column_int64(info, 0);
    lastId_ = sqlite3_column_int64(info, 1);
  }
  sqlite3_finalize(info);
  dropped_ = 0;
  return true;
}

bool Outbox::Exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  NoteError();
  return false;
}

void Outbox::NoteError() { lastError_ = db_ != nullptr ? sqlite3_errmsg(db_) : "closed"; }

// Opens a transaction only when none is open; later writes join it until Commit.
bool Outbox::Begin() {
  if (inTransaction_) return true;
  inTransaction_ = Exec("BEGIN");
  return inTransaction_;
}

bool Outbox::Commit() {
  if (db_ == nullptr || !inTransaction_) return true;
  // The flag is cleared before COMMIT, so the next write starts a new transaction even after a
  // failed commit whose writes were rolled back.
  inTransaction_ = false;
  if (Exec("COMMIT")) return true;
  Exec("ROLLBACK");
  return false;
}

bool Outbox::DropOldest(std::int64_t rows) {
  sqlite3_reset(dropOldest_);
  sqlite3_bind_int64(dropOldest_, 1, rows);
  if (sqlite3_step(dropOldest_) != SQLITE_DONE) {
    NoteError();
    return false;
  }
  // Fewer rows may exist than were asked for, so both counters use the number SQLite actually
  // deleted.
  const std::int64_t removed = sqlite3_changes64(db_);
  count_ -= removed;
  dropped_ += removed;
  return true;
}

bool Outbox::Append(const std::string& topic, const std::string& payload, bool retain) {
  if (db_ == nullptr || !Begin()) {
    ++dropped_;
    return false;
  }
  if (count_ >= capacity_) {
    // Room for a hundredth of the capacity at a time, so a full queue is not trimmed per message.
    DropOldest(std::max<std::int64_t>(1, std::min<std::int64_t>(capacity_ / 100, 10000)) +
               (count_ - capacity_));
  }
  sqlite3_reset(insert_);
  // SQLITE_STATIC is enough because the step below runs while topic and payload are still alive.
  // The bindings are cleared right after the step.
  sqlite3_bind_text(insert_, 1, topic.data(), static_cast<int>(topic.size()), SQLITE_STATIC);
  sqlite3_bind_blob(insert_, 2, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
  sqlite3_bind_int(insert_, 3, retain ? 1 : 0);
  const bool ok = sqlite3_step(insert_) == SQLITE_DONE;
  sqlite3_clear_bindings(insert_);
  if (!ok) {
    NoteError();
    // A failed insert counts as dropped, just like an append without an open file or transaction.
    ++dropped_;
    return false;
  }
  ++count_;
  lastId_ = sqlite3_last_insert_rowid(db_);
  return true;
}

bool Outbox::Fetch(std::int64_t afterId, int limit, std::vector<OutboxMessage>& out) {
  out.clear();
  if (db_ == nullptr) return false;
  sqlite3_reset(select_);
  sqlite3_bind_int64(select_, 1, afterId);
  sqlite3_bind_int(select_, 2, limit);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(select_)) == SQLITE_ROW) {
    OutboxMessage m;
    m.id = sqlite3_column_int64(select_, 0);
    const auto* topic = reinterpret_cast<const char*>(sqlite3_column_text(select_, 1));
    // Lengths come from sqlite3_column_bytes, so embedded zero bytes survive. A NULL column
    // becomes an empty string.
    m.topic.assign(topic != nullptr ? topic : "", static_cast<std::size_t>(sqlite3_column_bytes(select_, 1)));
    const auto* payload = static_cast<const char*>(sqlite3_column_blob(select_, 2));
    m.payload.assign(payload != nullptr ? payload : "",
                     static_cast<std::size_t>(sqlite3_column_bytes(select_, 2)));
    m.retain = sqlite3_column_int(select_, 3) != 0;
    out.push_back(std::move(m));
  }
  // The reset ends the read, so the statement holds no cursor on the table between calls.
  sqlite3_reset(select_);
  if (rc != SQLITE_DONE) {
    NoteError();
    return false;
  }
  return true;
}

bool Outbox::Remove(std::int64_t id) {
  if (db_ == nullptr || !Begin()) return false;
  sqlite3_reset(remove_);
  sqlite3_bind_int64(remove_, 1, id);
  if (sqlite3_step(remove_) != SQLITE_DONE) {
    NoteError();
    return false;
  }
  // Removing an id that is no longer present changes no rows, so the count stays as it is.
  count_ -= sqlite3_changes64(db_);
  return true;
}

std::int64_t Outbox::TakeDropped() {
  const std::int64_t dropped = dropped_;
  dropped_ = 0;
  return dropped;
}

}  // namespace velmora
