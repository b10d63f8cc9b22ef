#pragma once

// One PostgreSQL server for a whole GoogleTest program: started before the first test, stopped
// after the last. Register it once per program with
//   ::testing::AddGlobalTestEnvironment(new test::PostgresEnvironment);
// PostgresEnvironment::server is null while no server runs (PostgreSQL not installed).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/postgres_server.h"

namespace velmora::test {

class PostgresEnvironment : public ::testing::Environment {
 public:
  inline static PostgresServer* server = nullptr;

  void SetUp() override {
    if (PostgresServer::BinDir().empty()) return;
    owned_ = std::make_unique<PostgresServer>();
    std::string error;
    ASSERT_TRUE(owned_->Start(error)) << error;
    server = owned_.get();
  }
  void TearDown() override {
    server = nullptr;
    owned_.reset();
  }

 private:
  std::unique_ptr<PostgresServer> owned_;
};

}  // namespace velmora::test
