// Reading, checking and trimming the audit trail of the security database.
#include <sqlite3.h>

#include "platform/os_user.h"
#include "security/security_store.h"

namespace velmora::security {

namespace {

constexpr std::int64_t kDayMs = 86400000;

// Reads the ten columns in the order both SELECT lists name them, with the stored hash last.
AuditRecord ReadRecord(const history::Statement& s) {
  AuditRecord r;
  r.id = s.Int(0);
  r.timeMs = s.Int(1);
  r.user = s.Text(2);
  r.role = s.Text(3);
  r.action = s.Text(4);
  r.object = s.Text(5);
  r.before = s.Text(6);
  r.after = s.Text(7);
  r.result = s.Text(8);
  r.hash = s.Text(9);
  return r;
}

// A chain mark (the anchor of removed rows, the head of the last row); none when missing.
bool ReadMark(sqlite3* db, const char* name, std::int64_t& id, std::string& hash) {
  // When no row matches, id and hash keep what the caller put in them; Verify relies on this for
  // its defaults.
  history::Statement s(db, "SELECT id, hash FROM audit_chain WHERE name = ?");
  s.BindText(1, name);
  if (s.Step() != SQLITE_ROW) return false;
  id = s.Int(0);
  hash = s.Text(1);
  return true;
}

ChainCheck Broken(std::int64_t rows, std::int64_t id, std::string message) {
  ChainCheck check;
  check.rows = rows;
  check.firstBadId = id;
  check.message = std::move(message);
  return check;
}

}  // namespace

std::vector<AuditRecord> SecurityStore::Query(const AuditFilter& f) {
  // The filter is bound, never pasted: an empty value or 0 switches its condition off.
  history::Statement s(
      db_.get(),
      "SELECT id, time_ms, user, role, action, object, before, after, result, hash FROM ("
      "SELECT * FROM audit_log WHERE (?1 = 0 OR time_ms >= ?1) AND (?2 = 0 OR time_ms < ?2) "
      "AND (?3 = '' OR user = ?3) AND (?4 = '' OR action = ?4) AND (?5 = '' OR object = ?5) "
      "ORDER BY id DESC LIMIT ?6) ORDER BY id");
  s.BindInt(1, f.fromMs);
  s.BindInt(2, f.toMs);
  s.BindText(3, f.user);
  s.BindText(4, f.action);
  s.BindText(5, f.object);
  // A limit of zero or below binds -1, which SQLite takes as no limit. Otherwise the inner query
  // keeps the newest matching rows by id and the outer query returns them oldest first.
  s.BindInt(6, f.limit > 0 ? f.limit : -1);
  std::vector<AuditRecord> rows;
  while (s.Step() == SQLITE_ROW) rows.push_back(ReadRecord(s));
  return rows;
}

ChainCheck SecurityStore::Verify() {
  // Without an anchor, the walk starts at id 0 and ChainStart's hash. After a prune it resumes
  // from the anchor: an anchor id of 100 means the first row must be 101.
  std::string previous = ChainStart();
  std::int64_t previousId = 0;
  ReadMark(db_.get(), "anchor", previousId, previous);
  history::Statement s(db_.get(),
                       "SELECT id, time_ms, user, role, action, object, before, after, result, hash FROM audit_log "
                       "ORDER BY id");
  std::int64_t rows = 0;
  for (int rc = s.Step(); rc == SQLITE_ROW; rc = s.Step()) {
    const AuditRecord r = ReadRecord(s);
    ++rows;
    // Ids must run without gaps from the anchor, so a missing row is reported at the first id
    // after it.
    if (r.id != previousId + 1) {
      return Broken(rows, r.id,
                    "审计记录第 " + std::to_string(r.id) + " 行之前缺少第 " + std::to_string(previousId + 1) + " 行");
    }
    // Each row's hash is recomputed from its predecessor's, so a changed field, or a row slipped
    // in under an existing id, fails here.
    if (ChainHash(previous, r) != r.hash) {
      return Broken(rows, r.id, "审计记录第 " + std::to_string(r.id) + " 行与散列链不符（内容被改动或插入）");
    }
    previous = r.hash;
    previousId = r.id;
  }
  std::int64_t headId = 0;
  std::string headHash;
  const bool hasHead = ReadMark(db_.get(), "head", headId, headHash);
  // The head mark finds rows missing from the end, which the walk alone cannot see: a head id of
  // 250 with the last row at 240 reports 241.
  if (hasHead && (headId != previousId || headHash != previous)) {
    return Broken(rows, previousId + 1,
                  "审计记录在第 " + std::to_string(previousId) + " 行之后缺少记录（最后一行应为第 " +
                      std::to_string(headId) + " 行）");
  }
  ChainCheck check;
  check.whole = true;
  check.rows = rows;
  return check;
}

int SecurityStore::Prune(int keepDays, std::int64_t nowMs) {
  // Returns -1 on any failure, 0 when no row is old enough, and otherwise the number of rows
  // removed.
  if (!Begin()) return -1;
  // The last row old enough to go becomes the anchor the remaining chain starts from.
  history::Statement last(db_.get(),
                          "SELECT id, hash FROM audit_log WHERE time_ms < ? ORDER BY id DESC LIMIT 1");
  // keepDays 90 puts the cutoff 7,776,000,000 ms before nowMs.
  last.BindInt(1, nowMs - static_cast<std::int64_t>(keepDays) * kDayMs);
  if (last.Step() != SQLITE_ROW) {
    // Nothing is old enough, so the transaction ends without changes.
    Rollback();
    return 0;
  }
  const std::int64_t lastId = last.Int(0);
  const std::string lastHash = last.Text(1);
  // The anchor takes the hash of the last removed row, so Verify can check the first remaining row
  // against it.
  history::Statement remove(db_.get(), "DELETE FROM audit_log WHERE id <= ?");
  remove.BindInt(1, lastId);
  history::Statement anchor(db_.get(), "INSERT OR REPLACE INTO audit_chain(name, id, hash) VALUES('anchor', ?, ?)");
  anchor.BindInt(1, lastId);
  anchor.BindText(2, lastHash);
  if (remove.Run() != SQLITE_DONE) {
    Rollback();
    return -1;
  }
  // Read straight after the delete, because the anchor insert that follows would change the count.
  const int removed = sqlite3_changes(db_.get());
  AuditRecord note;
  note.user = CurrentUserName();
  note.action = kActionAuditPruned;
  note.object = "audit_log";
  note.after = "removed=" + std::to_string(removed) + "\nkeepDays=" + std::to_string(keepDays);
  note.result = kResultOk;
  // The deletion, the anchor and the audit note commit together or not at all, so removed rows
  // never leave the chain without its anchor.
  if (anchor.Run() != SQLITE_DONE || !AppendInTransaction(note) || !Commit()) {
    Rollback();
    return -1;
  }
  return removed;
}

}  // namespace velmora::security

namespace velmora::security {

bool OpenStationSecurity(const std::string& configPath, const SecuritySettings& settings, SecurityStore& store,
                         std::string& message) {
  if (!store.Open(SecurityDatabasePath(configPath), message)) return false;
  // The prune's result is not checked, so opening succeeds even when pruning fails or removes
  // nothing.
  store.Prune(settings.auditKeepDays, NowMs());
  return true;
}

}  // namespace velmora::security
