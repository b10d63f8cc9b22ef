#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::history {

// A prepared SQLite statement, finalised on destruction. Values are always bound, never pasted
// into the SQL text. Index arguments count from 1 for Bind and from 0 for the column getters,
// as in SQLite.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Valid() const { return stmt_ != nullptr; }
  // The result code of preparing (SQLITE_OK when valid).
  int PrepareCode() const { return prepareCode_; }

  void BindInt(int index, std::int64_t value);
  void BindDouble(int index, double value);  // NaN binds NULL
  void BindText(int index, std::string_view value);
  void BindBlob(int index, std::string_view bytes);  // empty binds NULL
  void BindNull(int index);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  // Runs to the end; SQLITE_DONE or the error code.
  int Run();
  void Reset();

  bool IsNull(int column) const;
  std::int64_t Int(int column) const;
  double Double(int column) const;  // NULL reads as NaN
  std::string Text(int column) const;
  std::string_view Blob(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int prepareCode_ = 0;
};

// Closes a connection; with sqlite3_close_v2 the order against its statements does not matter.
struct DatabaseCloser {
  void operator()(sqlite3* db) const;
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

// Runs SQL without results (several statements allowed); the SQLite result code.
int Execute(sqlite3* db, const char* sql);

}  // namespace velmora::history
