/*
 * Keeps a small stack of idle libpq connections behind a mutex. Take pops the most recently
 * returned connection or opens a new one outside the lock, and Give pushes it back only when it is
 * healthy and outside a transaction. Query brackets one PQexecParams between the two, copies the
 * result into owned strings, and maps failures to Down or Failed while logging the server's
 * reason. The destructor closes only the connections that are idle at that time.
 */
#include "pg_pool.h"

#include <libpq-fe.h>

namespace velmora::web {

namespace {

constexpr std::size_t kMaxIdle = 8;

// Trailing newlines and spaces of libpq's message are removed so the text fits on one log line.
std::string ErrorText(const pg_conn* conn) {
  std::string text = conn != nullptr ? PQerrorMessage(conn) : "no connection";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

Database::Database(std::string conninfo, bool readOnly, std::function<void(const std::string&)> log)
    : conninfo_(std::move(conninfo)), readOnly_(readOnly), log_(std::move(log)) {}

Database::~Database() {
  for (pg_conn* conn : idle_) PQfinish(conn);
}

pg_conn* Database::Take(std::string& message) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!idle_.empty()) {
      pg_conn* conn = idle_.back();
      idle_.pop_back();
      return conn;
    }
  }
  // Defaults first; the connection string's own values come later and win, except for the
  // options, which this view always sets.
  const char* options = readOnly_ ? "-c default_transaction_read_only=on -c statement_timeout=10000" : "";
  // The final argument 1 to PQconnectdbParams expands the dbname value as a full connection
  // string.
  const char* keywords[] = {"connect_timeout", "application_name", "dbname", "options", nullptr};
  const char* values[] = {"5", "velmora-web", conninfo_.c_str(), options, nullptr};
  pg_conn* conn = PQconnectdbParams(keywords, values, 1);
  if (PQstatus(conn) != CONNECTION_OK) {
    message = ErrorText(conn);
    PQfinish(conn);
    return nullptr;
  }
  // A no-op notice processor keeps server notices from being printed by libpq's default processor.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  return conn;
}

void Database::Give(pg_conn* conn) {
  // A connection that is broken or left inside a transaction is closed, so the next Take starts
  // fresh.
  if (PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) == PQTRANS_IDLE) {
    std::lock_guard<std::mutex> guard(lock_);
    // At most kMaxIdle (8) connections are kept; any more returned at the same time are closed.
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(conn);
      return;
    }
  }
  PQfinish(conn);
}

bool Database::Check(std::string& message) {
  pg_conn* conn = Take(message);
  if (conn == nullptr) return false;
  Give(conn);
  return true;
}

QueryResult Database::Query(const char* sql, const std::vector<std::string>& params) {
  QueryResult answer;
  std::string message;
  pg_conn* conn = Take(message);
  if (conn == nullptr) {
    answer.outcome = QueryResult::Outcome::Down;
    log_("PostgreSQL 无法连接：" + message);
    return answer;
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const std::string& p : params) values.push_back(p.c_str());
  // The null types, lengths and formats send every parameter as text for the server to type, and
  // the final 0 asks for results as text.
  PGresult* result = PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                  nullptr, 0);
  const ExecStatusType status = PQresultStatus(result);
  if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
    answer.outcome = QueryResult::Outcome::Ok;
    const int rows = PQntuples(result);
    const int columns = PQnfields(result);
    answer.rows.resize(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      Row& row = answer.rows[static_cast<std::size_t>(r)];
      row.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(result, r, c)) {
          row.emplace_back();
        } else {
          row.emplace_back(std::string(PQgetvalue(result, r, c), static_cast<std::size_t>(PQgetlength(result, r, c))));
        }
      }
    }
  } else {
    // When the statement failed and the connection is also gone, the outcome is Down, so the
    // caller answers 503 rather than 500.
    answer.outcome = PQstatus(conn) == CONNECTION_OK ? QueryResult::Outcome::Failed : QueryResult::Outcome::Down;
    log_("PostgreSQL 查询失败：" + ErrorText(conn));
  }
  PQclear(result);
  Give(conn);
  return answer;
}

}  // namespace velmora::web
