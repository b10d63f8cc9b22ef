#pragma once

#include <cstdint>
#include <string>

namespace velmora::test {

// Runs SQL on a database file with its own connection (the tests' way of shaping or damaging a
// history file behind the recorder's back); the SQLite result code.
int ExecuteSql(const std::string& path, const std::string& sql);

// The first column of the first row of a query, read on a read-only connection; -1 when the file
// or the query gives none.
std::int64_t QueryInt64(const std::string& path, const std::string& sql);

}  // namespace velmora::test
