#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;

namespace velmora::web {

// One row of a result: each column's text, or nothing for NULL.
using Row = std::vector<std::optional<std::string>>;

struct QueryResult {
  enum class Outcome {
    Ok,
    Down,    // no connection to the server (it is down, refuses us, or the connection broke)
    Failed,  // the server refused the statement; the reason went to the log, never to a client
  };
  Outcome outcome = Outcome::Failed;
  std::vector<Row> rows;
  bool ok() const { return outcome == Outcome::Ok; }
};

// Connections to the plant database for the server's request threads. A request takes an idle
// connection (or makes one), runs its statements with bound parameters and gives it back; a
// connection that broke is dropped, so the next request connects again and a database that comes
// back is used without a restart. Connections of the view are read-only and each statement is
// given up after ten seconds, so neither a mistake nor a heavy request can change or stall the
// database.
class Database {
 public:
  // log receives the server's reasons for failures (one line each).
  Database(std::string conninfo, bool readOnly, std::function<void(const std::string&)> log);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs one statement. Parameters are always sent apart from the statement text.
  QueryResult Query(const char* sql, const std::vector<std::string>& params = {});

  // Connects once and reports the reason when that fails (without the password).
  bool Check(std::string& message);

 private:
  pg_conn* Take(std::string& message);
  void Give(pg_conn* conn);

  std::string conninfo_;
  bool readOnly_;
  std::function<void(const std::string&)> log_;
  std::mutex lock_;
  std::vector<pg_conn*> idle_;
};

}  // namespace velmora::web
