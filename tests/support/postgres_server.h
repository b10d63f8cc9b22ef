#pragma once

#include <string>
#include <vector>

namespace velmora::test {

// A real PostgreSQL server for a test: a cluster made with initdb in a fresh temporary folder,
// listening on 127.0.0.1 at a free port with its socket in that folder, with trust
// authentication for the local user "postgres". When the tests run as root, the server runs as
// the unprivileged system user "postgres" (through runuser), as PostgreSQL requires.
class PostgresServer {
 public:
  PostgresServer();
  ~PostgresServer();  // Stop() and removes the folder
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Makes the cluster on first use, starts the server and waits until it takes connections.
  // False with the reason (and the server's log) in error.
  bool Start(std::string& error);
  // A fast shutdown; the cluster stays for a later Start().
  void Stop();
  bool Running() const { return running_; }

  int port() const { return port_; }
  // A libpq connection string for the database.
  std::string ConnInfo(const std::string& database = "postgres") const;

  // Runs SQL through psql and returns its unaligned, tuples-only output ("" on failure; error
  // then holds psql's output).
  std::string Query(const std::string& sql, std::string* error = nullptr,
                    const std::string& database = "postgres") const;

  // The folder of the server programs (the newest /usr/lib/postgresql/*/bin), or "".
  static std::string BinDir();

 private:
  std::vector<std::string> AsServerUser(std::vector<std::string> argv) const;
  std::string Log() const;

  std::string folder_;
  std::string dataDir_;
  int port_ = -1;
  bool initialised_ = false;
  bool running_ = false;
};

}  // namespace velmora::test
