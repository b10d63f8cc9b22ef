/*
 * Wraps the SQLite C API: Statement owns one prepared statement, binds parameters, steps and reads
 * columns, and finalises it when destroyed or overwritten by a move. A statement that failed to
 * prepare keeps no handle but remembers the prepare code, which Step and Run then return.
 */
#include "history/sqlite_statement.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <utility>

namespace velmora::history {

Statement::Statement(sqlite3* db, std::string_view sql) {
  prepareCode_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (prepareCode_ != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// The source loses its handle, so only one object ever finalises it.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), prepareCode_(other.prepareCode_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    prepareCode_ = other.prepareCode_;
  }
  return *this;
}

void Statement::BindInt(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void Statement::BindDouble(int index, double value) {
  if (std::isnan(value)) {
    sqlite3_bind_null(stmt_, index);
  } else {
    sqlite3_bind_double(stmt_, index, value);
  }
}

void Statement::BindText(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call.
  sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

void Statement::BindBlob(int index, std::string_view bytes) {
  if (bytes.empty()) {
    sqlite3_bind_null(stmt_, index);
  } else {
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
}

void Statement::BindNull(int index) { sqlite3_bind_null(stmt_, index); }

int Statement::Step() { return stmt_ == nullptr ? prepareCode_ : sqlite3_step(stmt_); }

// Result rows are skipped; Reset follows both SQLITE_DONE and errors so the statement can be run
// again.
int Statement::Run() {
  int rc = Step();
  while (rc == SQLITE_ROW) {
    rc = Step();
  }
  Reset();
  return rc;
}

void Statement::Reset() {
  if (stmt_ != nullptr) {
    sqlite3_reset(stmt_);
    // Clearing bindings means a reused statement starts with every parameter NULL.
    sqlite3_clear_bindings(stmt_);
  }
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::Double(int column) const {
  if (IsNull(column)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return sqlite3_column_double(stmt_, column);
}

std::string Statement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  // A NULL column yields an empty string; the byte count keeps the exact length.
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

// The view points into SQLite's memory and is valid only until the statement is stepped, reset or
// finalised.
std::string_view Statement::Blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  return data == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

void DatabaseCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

int Execute(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

}  // namespace velmora::history
