/*
 * Both helpers open a connection per call and close it before returning. ExecuteSql gives the code
 * from open, or else from exec. QueryInt64 reads only the first row and gives -1 when open,
 * prepare or step yields none.
 */
#include "support/history/sqlite_file.h"

#include <sqlite3.h>

namespace velmora::test {

int ExecuteSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open(path.c_str(), &db);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc;
}

std::int64_t QueryInt64(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  std::int64_t value = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    value = sqlite3_column_int64(statement, 0);
  }
  // Finalizing a null statement is a no-op in SQLite, so this is fine after a failed prepare.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

}  // namespace velmora::test
