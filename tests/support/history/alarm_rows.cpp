/*
 * Writes alarms in one transaction through HistoryStore. Each row raises an offline alarm and,
 * when clearedMs is nonzero, clears it. The first failing call stops the loop, its code is
 * described into message, and the transaction is rolled back.
 */
#include "support/history/alarm_rows.h"

#include <sqlite3.h>

#include "history/history_store.h"

namespace velmora::test {

bool WriteAlarmRows(const std::string& path, const std::vector<AlarmRow>& rows, std::string& message) {
  history::HistoryStore store;
  std::string notice;
  if (store.Open(path, message, notice) != history::HistoryStore::OpenResult::Opened) return false;
  int rc = store.Begin();
  for (const AlarmRow& row : rows) {
    if (rc != SQLITE_OK) break;
    rc = store.RaiseOfflineAlarm(row.deviceId, row.raisedMs, "应答超时");
    if (rc == SQLITE_OK && row.clearedMs != 0) rc = store.ClearOfflineAlarm(row.deviceId, row.clearedMs);
  }
  if (rc == SQLITE_OK) rc = store.Commit();
  if (rc != SQLITE_OK) {
    message = store.DescribeFailure(rc);
    store.Rollback();
    return false;
  }
  return true;
}

}  // namespace velmora::test
