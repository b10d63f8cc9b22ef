#pragma once

// A database of its own for each test, on the one PostgreSQL server of the test program (see
// PostgresEnvironment, registered once by each program).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/postgres_environment.h"

namespace velmora::ingest {

inline constexpr int kWaitMs = 30000;
inline constexpr std::int64_t kT0 = 1741941000000;

class PgStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::PostgresEnvironment::server == nullptr) GTEST_SKIP() << "PostgreSQL is not installed";
    static int counter = 0;
    database_ = "ingest_" + std::to_string(++counter);
    std::string error;
    test::PostgresEnvironment::server->Query("CREATE DATABASE " + database_, &error);
    ASSERT_TRUE(error.empty()) << error;
  }

  std::string ConnInfo() const { return test::PostgresEnvironment::server->ConnInfo(database_); }
  std::string Query(const std::string& sql) const {
    std::string error;
    const std::string out = test::PostgresEnvironment::server->Query(sql, &error, database_);
    EXPECT_TRUE(error.empty()) << sql << ": " << error;
    return out;
  }

  std::string database_;
};

}  // namespace velmora::ingest
