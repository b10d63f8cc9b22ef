/*
 * Opens the station's security SQLite file, lays down its schema, and reads and writes user rows
 * and the hash-chained audit log. Public changes run inside a BEGIN IMMEDIATE transaction;
 * AppendInTransaction and Audit expect one to be open already, chain the new row onto the last one
 * and move the 'head' entry of audit_chain. Updates of audit rows are rejected by a trigger.
 */
#include "security/security_store.h"

#include <sqlite3.h>

#include <chrono>

#include "platform/file_ops.h"
#include "platform/os_user.h"
#include "security/password_hash.h"

namespace velmora::security {

using history::Statement;

namespace {

constexpr const char* kSecurityFileName = "VelmoraSecurity.db";
// Writers wait up to 5 seconds for another process's lock before SQLite reports busy.
constexpr int kBusyTimeoutMs = 5000;

// The audit rows cannot be changed in place; the chain shows any change made around this.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users(
  name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,
  role TEXT NOT NULL,
  hash TEXT NOT NULL,
  failed INTEGER NOT NULL DEFAULT 0,
  locked_until_ms INTEGER NOT NULL DEFAULT 0,
  created_ms INTEGER NOT NULL,
  changed_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS audit_log(
  id INTEGER PRIMARY KEY,
  time_ms INTEGER NOT NULL,
  user TEXT NOT NULL,
  role TEXT NOT NULL,
  action TEXT NOT NULL,
  object TEXT NOT NULL,
  before TEXT NOT NULL,
  after TEXT NOT NULL,
  result TEXT NOT NULL,
  hash TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS audit_log_time ON audit_log(time_ms);
CREATE TABLE IF NOT EXISTS audit_chain(
  name TEXT NOT NULL PRIMARY KEY,
  id INTEGER NOT NULL,
  hash TEXT NOT NULL);
CREATE TRIGGER IF NOT EXISTS audit_log_append_only BEFORE UPDATE ON audit_log
BEGIN SELECT RAISE(ABORT, 'audit rows are append-only'); END;
)sql";

// Column order must match the SELECT lists in Users and FindUser; a stored role that is none of
// the four reads back as Viewer.
UserRecord ReadUser(const Statement& s) {
  UserRecord u;
  u.name = s.Text(0);
  u.role = ParseRole(s.Text(1)).value_or(Role::Viewer);
  u.failedAttempts = static_cast<int>(s.Int(2));
  u.lockedUntilMs = s.Int(3);
  u.createdMs = s.Int(4);
  u.changedMs = s.Int(5);
  return u;
}

}  // namespace

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Actor CliActor() { return {"cli:" + CurrentUserName(), ""}; }

// Takes the history database path built with default history settings and replaces its file name,
// so a configured [History] Path does not move this file; with no separator the bare file name is
// returned.
std::string SecurityDatabasePath(const std::string& configPath) {
  // The history database's rule with its default name, so both files share a folder.
  std::string path = ProgramHistoryDatabasePath(configPath, HistorySettings{});
  const std::size_t slash = LastPathSeparator(path);
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kSecurityFileName;
}

// Creating the empty file first with mode 0600 means SQLite opens an existing file instead of
// choosing its permissions itself.
bool SecurityStore::OpenFile(const std::string& path, int flags, std::string& message) {
  // A new file is made owner-only before SQLite opens it (its journal files take the same mode):
  // the password hashes are nobody else's to read.
  PathInfo info;
  if ((flags & SQLITE_OPEN_CREATE) != 0 && IsMissingPathError(QueryPath(path, info))) {
    WriteNewFile(path, "", 0600u);  // a file made meanwhile by another process is used as it is
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Wrapped at once so the handle is closed on every early return, including a failed open; the
  // error text comes from the handle when SQLite returned one.
  history::Database db(raw);
  if (rc != SQLITE_OK) {
    message = "无法打开安全数据库 " + path + "：" + (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    return false;
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  // Only a writable open creates tables; every statement is IF NOT EXISTS, so running the schema
  // on each open keeps existing data.
  if ((flags & SQLITE_OPEN_CREATE) != 0 && history::Execute(db.get(), kSchema) != SQLITE_OK) {
    message = "无法打开安全数据库 " + path + "：" + sqlite3_errmsg(db.get());
    return false;
  }
  // A read-only open runs a probe query, so a file without an audit_log table is refused here
  // rather than on the first listing.
  if ((flags & SQLITE_OPEN_CREATE) == 0 && !Statement(db.get(), "SELECT id FROM audit_log LIMIT 1").Valid()) {
    message = "无法打开安全数据库 " + path + "：" + sqlite3_errmsg(db.get());
    return false;
  }
  db_ = std::move(db);
  path_ = path;
  return true;
}

bool SecurityStore::Open(const std::string& path, std::string& message) {
  return OpenFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, message);
}

bool SecurityStore::OpenReadOnly(const std::string& path, std::string& message) {
  return OpenFile(path, SQLITE_OPEN_READONLY, message);
}

// IMMEDIATE takes the write lock at the start, so reads made inside the transaction, such as the
// admin count, still hold when the write follows.
bool SecurityStore::Begin() { return history::Execute(db_.get(), "BEGIN IMMEDIATE") == SQLITE_OK; }

// A failed COMMIT leaves the transaction open, so it is rolled back here and callers only report.
bool SecurityStore::Commit() {
  if (history::Execute(db_.get(), "COMMIT") == SQLITE_OK) return true;
  Rollback();
  return false;
}

void SecurityStore::Rollback() { history::Execute(db_.get(), "ROLLBACK"); }

std::vector<UserRecord> SecurityStore::Users() {
  std::vector<UserRecord> users;
  Statement s(db_.get(),
              "SELECT name, role, failed, locked_until_ms, created_ms, changed_ms FROM users ORDER BY name");
  while (s.Step() == SQLITE_ROW) users.push_back(ReadUser(s));
  return users;
}

std::optional<UserRecord> SecurityStore::FindUser(std::string_view name) {
  Statement s(db_.get(),
              "SELECT name, role, failed, locked_until_ms, created_ms, changed_ms FROM users WHERE name = ?");
  s.BindText(1, name);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return ReadUser(s);
}

std::optional<std::string> SecurityStore::StoredHash(std::string_view name) {
  Statement s(db_.get(), "SELECT hash FROM users WHERE name = ?");
  s.BindText(1, name);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return s.Text(0);
}

int SecurityStore::AdminCount() {
  Statement s(db_.get(), "SELECT count(*) FROM users WHERE role = 'admin'");
  return s.Step() == SQLITE_ROW ? static_cast<int>(s.Int(0)) : 0;
}

bool SecurityStore::HasAdmin() { return AdminCount() > 0; }

// Both statements use the same parameter order so one set of binds serves INSERT and UPDATE; name
// comes last as the UPDATE's key. A null hash keeps the stored one through coalesce. Exactly one
// changed row is required, so updating a missing user returns false.
bool SecurityStore::WriteUser(const UserRecord& u, const std::string* hash, bool create) {
  Statement s(db_.get(), create ? "INSERT INTO users(role, failed, locked_until_ms, changed_ms, created_ms, hash, name) "
                                  "VALUES(?, ?, ?, ?, ?, ?, ?)"
                                : "UPDATE users SET role = ?, failed = ?, locked_until_ms = ?, changed_ms = ?, "
                                  "created_ms = ?, hash = coalesce(?, hash) WHERE name = ?");
  s.BindText(1, RoleName(u.role));
  s.BindInt(2, u.failedAttempts);
  s.BindInt(3, u.lockedUntilMs);
  s.BindInt(4, u.changedMs);
  s.BindInt(5, u.createdMs);
  if (hash != nullptr) {
    s.BindText(6, *hash);
  } else {
    s.BindNull(6);
  }
  s.BindText(7, u.name);
  return s.Run() == SQLITE_DONE && sqlite3_changes(db_.get()) == 1;
}

// Must run inside an open write transaction, so the last id read and the insert act as one step.
// With no audit rows, id and hash come from the audit_chain 'anchor' entry when stored, else id 0
// and ChainStart. Example: last row id 41 with hash H gives id 42 and hash ChainHash(H, row).
bool SecurityStore::AppendInTransaction(AuditRecord& record) {
  std::string previous = ChainStart();
  std::int64_t lastId = 0;
  Statement last(db_.get(), "SELECT id, hash FROM audit_log ORDER BY id DESC LIMIT 1");
  if (last.Step() == SQLITE_ROW) {
    lastId = last.Int(0);
    previous = last.Text(1);
  } else {
    Statement anchor(db_.get(), "SELECT id, hash FROM audit_chain WHERE name = 'anchor'");
    if (anchor.Step() == SQLITE_ROW) {
      lastId = anchor.Int(0);
      previous = anchor.Text(1);
    }
  }
  record.id = lastId + 1;
  if (record.timeMs == 0) record.timeMs = NowMs();
  record.hash = ChainHash(previous, record);
  Statement insert(db_.get(),
                   "INSERT INTO audit_log(id, time_ms, user, role, action, object, before, after, result, hash) "
                   "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  insert.BindInt(1, record.id);
  insert.BindInt(2, record.timeMs);
  // Binds the eight text columns from parameter 3 on; the list order must match the INSERT column
  // list.
  int index = 3;
  for (const std::string* field : {&record.user, &record.role, &record.action, &record.object, &record.before,
                                   &record.after, &record.result, &record.hash}) {
    insert.BindText(index++, *field);
  }
  if (insert.Run() != SQLITE_DONE) return false;
  // The last row's id and hash, so that removing rows from the end shows too.
  Statement head(db_.get(), "INSERT OR REPLACE INTO audit_chain(name, id, hash) VALUES('head', ?, ?)");
  head.BindInt(1, record.id);
  head.BindText(2, record.hash);
  return head.Run() == SQLITE_DONE;
}

// Opens its own transaction, so it must not be called while a change on this store is already
// open.
bool SecurityStore::Append(AuditRecord record, std::string& message) {
  if (!db_) {
    message = "安全数据库未打开";
    return false;
  }
  if (!Begin()) {
    message = std::string("写入审计记录失败：") + sqlite3_errmsg(db_.get());
    return false;
  }
  if (!AppendInTransaction(record)) {
    message = std::string("写入审计记录失败：") + sqlite3_errmsg(db_.get());
    Rollback();
    return false;
  }
  if (!Commit()) {
    message = std::string("写入审计记录失败：") + sqlite3_errmsg(db_.get());
    return false;
  }
  return true;
}

// Opens no transaction, unlike Append: user changes and log-ins call it inside theirs, so the
// audit row commits or rolls back with the change it records.
bool SecurityStore::Audit(const Actor& actor, const char* action, std::string_view object, std::string before,
                          std::string after, std::string result) {
  AuditRecord r;
  r.user = actor.user;
  r.role = actor.role;
  r.action = action;
  r.object = std::string(object);
  r.before = std::move(before);
  r.after = std::move(after);
  r.result = std::move(result);
  return AppendInTransaction(r);
}

}  // namespace velmora::security
