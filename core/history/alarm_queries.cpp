/*
 * Runs the alarm journal's queries against a history database opened through OpenHistoryDatabase.
 * Condition writes one WHERE clause and Bind binds its values for each query, so counting,
 * listing, visiting and acknowledging take the same alarms for a filter. RecordOf turns each
 * result row into an AlarmRecord, and Visit drives the row loop and its error check.
 */
#include "history/alarm_queries.h"

#include <sqlite3.h>

#include "history/history_reader.h"
#include "model/channel_rules.h"

namespace velmora::history {

namespace {

constexpr const char* kAlarmColumns =
    "SELECT id, device, type, channel, quantity, side, raised_ms, cleared_ms, value, limit_value, message, "
    "acked_ms, acked_by FROM alarms WHERE ";

// The condition of a filter over the alarms table. Its values are bound as ?1 to ?4, never
// pasted into the text.
std::string Condition(const JournalFilter& filter) {
  // An alarm overlaps [fromMs, toMs) when raised before toMs and not cleared before fromMs; with
  // 1000 and 2000, one raised at 500 and cleared at 1200 is taken, one cleared at 900 or raised at
  // 2000 is not.
  std::string sql = "raised_ms < ?1 AND (cleared_ms IS NULL OR cleared_ms >= ?2)";
  if (!filter.deviceId.empty()) sql += " AND device = ?3";
  switch (filter.state) {
    case AlarmState::All:
      break;
    case AlarmState::Active:
      sql += " AND cleared_ms IS NULL";
      break;
    case AlarmState::Cleared:
      sql += " AND cleared_ms IS NOT NULL";
      break;
    case AlarmState::Unacknowledged:
      sql += " AND acked_ms IS NULL";
      break;
  }
  if (filter.upToId > 0) sql += " AND id <= ?4";
  return sql;
}

void Bind(Statement& query, const JournalFilter& filter) {
  // ?1 is toMs and ?2 fromMs, as the clause uses them; ?3 and ?4 are bound only when Condition
  // wrote them.
  query.BindInt(1, filter.toMs);
  query.BindInt(2, filter.fromMs);
  if (!filter.deviceId.empty()) query.BindText(3, filter.deviceId);
  if (filter.upToId > 0) query.BindInt(4, filter.upToId);
}

AlarmRecord RecordOf(const Statement& row) {
  AlarmRecord alarm;
  alarm.id = row.Int(0);
  alarm.deviceId = row.Text(1);
  // Type 1 is an offline alarm and any other value a channel alarm; a NULL channel becomes -1, and
  // unknown quantity or side names fall back to Current and High. The text is rebuilt from these
  // fields, not read.
  alarm.type = row.Int(2) == 1 ? AlarmType::Offline : AlarmType::Channel;
  alarm.channel = row.IsNull(3) ? -1 : static_cast<int>(row.Int(3));
  alarm.quantity = QuantityFromName(row.Text(4)).value_or(AlarmQuantity::Current);
  alarm.side = SideFromName(row.Text(5)).value_or(AlarmSide::High);
  alarm.text = alarm.type == AlarmType::Offline ? std::string(kOfflineAlarmText)
                                                : AlarmText(AlarmBit(alarm.quantity, alarm.side));
  alarm.raisedMs = row.Int(6);
  if (!row.IsNull(7)) alarm.clearedMs = row.Int(7);
  alarm.value = row.Double(8);
  alarm.limit = row.Double(9);
  alarm.message = row.Text(10);
  if (!row.IsNull(11)) alarm.acknowledgedMs = row.Int(11);
  alarm.acknowledgedBy = row.Text(12);
  return alarm;
}

bool Failed(sqlite3* db, std::string& message) {
  message = "读取历史数据库失败（" + std::string(db == nullptr ? "out of memory" : sqlite3_errmsg(db)) + "）";
  return false;
}

bool NotOpen(std::string& message) {
  message = "历史数据库未打开";
  return false;
}

bool Visit(sqlite3* db, Statement& query, const std::function<bool(const AlarmRecord&)>& visit,
           std::string& message) {
  int rc = SQLITE_OK;
  while ((rc = query.Step()) == SQLITE_ROW) {
    // A false from visit ends the loop with success, leaving the remaining rows unread.
    if (!visit(RecordOf(query))) return true;
  }
  return rc == SQLITE_DONE || Failed(db, message);
}

}  // namespace

bool AlarmJournal::Open(const std::string& path, bool writable, std::string& message) {
  // OpenHistoryDatabase returns null with the message set when it fails, so Open then reports
  // false.
  db_.reset(OpenHistoryDatabase(path, writable, message));
  return db_ != nullptr;
}

bool AlarmJournal::Count(const JournalFilter& filter, JournalCounts& counts, std::string& message) const {
  counts = {};
  if (!db_) return NotOpen(message);
  // SUM and MAX over no rows give NULL, which COALESCE turns into 0; "x IS NULL" yields 1 or 0, so
  // its SUM counts the matching rows.
  Statement query(
      db_.get(),
      "SELECT COUNT(*), COALESCE(SUM(cleared_ms IS NULL), 0), COALESCE(SUM(acked_ms IS NULL), 0), "
      "COALESCE(MAX(id), 0) FROM alarms WHERE " +
          Condition(filter));
  Bind(query, filter);
  if (query.Step() != SQLITE_ROW) return Failed(db_.get(), message);
  counts.total = query.Int(0);
  counts.active = query.Int(1);
  counts.unacknowledged = query.Int(2);
  counts.lastId = query.Int(3);
  return true;
}

bool AlarmJournal::ReadView(const JournalFilter& filter, std::size_t latest, std::vector<AlarmRecord>& alarms,
                            std::string& message) const {
  alarms.clear();
  if (!db_) return NotOpen(message);
  const std::string condition = Condition(filter);
  std::string sql = kAlarmColumns + condition;
  if (latest > 0) {
    // The subquery repeats the filter with the same ?1 to ?4, one value per number, and picks the
    // ids of the latest `latest` rows; active alarms pass whatever their age.
    sql += " AND (cleared_ms IS NULL OR id IN (SELECT id FROM alarms WHERE " + condition +
           " ORDER BY raised_ms DESC, id DESC LIMIT ?5))";
  }
  sql += " ORDER BY raised_ms DESC, id DESC";
  Statement query(db_.get(), sql);
  Bind(query, filter);
  if (latest > 0) query.BindInt(5, static_cast<std::int64_t>(latest));
  return Visit(
      db_.get(), query,
      [&alarms](const AlarmRecord& alarm) {
        alarms.push_back(alarm);
        return true;
      },
      message);
}

bool AlarmJournal::ForEach(const JournalFilter& filter, const std::function<bool(const AlarmRecord&)>& visit,
                           std::string& message) const {
  if (!db_) return NotOpen(message);
  Statement query(db_.get(), kAlarmColumns + Condition(filter) + " ORDER BY raised_ms DESC, id DESC");
  Bind(query, filter);
  return Visit(db_.get(), query, visit, message);
}

bool AlarmJournal::Acknowledge(const JournalFilter& filter, const std::string& user, std::int64_t timeMs,
                               std::int64_t& count, std::string& message) {
  count = 0;
  if (user.empty()) {
    message = "确认报警需要用户名";
    return false;
  }
  if (!db_) return NotOpen(message);
  // ?1 to ?4 belong to the filter.
  Statement update(db_.get(), "UPDATE alarms SET acked_ms = ?6, acked_by = ?7 WHERE acked_ms IS NULL AND " +
                                  Condition(filter));
  // "acked_ms IS NULL" leaves an earlier acknowledgement in place; ?5 is unused in this statement.
  Bind(update, filter);
  update.BindInt(6, timeMs);
  update.BindText(7, user);
  if (update.Run() != SQLITE_DONE) {
    message = "无法写入历史数据库（" + std::string(sqlite3_errmsg(db_.get())) + "）";
    return false;
  }
  // sqlite3_changes gives the rows this UPDATE changed, so alarms already acknowledged are not
  // counted.
  count = sqlite3_changes(db_.get());
  return true;
}

}  // namespace velmora::history
