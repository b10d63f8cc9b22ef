/*
 * Manages a throwaway PostgreSQL cluster through the server's command-line programs. The
 * constructor reserves a port and a temporary folder, Start runs initdb once and then pg_ctl
 * start, Stop runs pg_ctl stop, and Query runs psql against the running server. When the process
 * is root, the server programs are wrapped with runuser so the postgres user owns and runs the
 * cluster, which is why the folder is handed to that user at construction. The destructor stops
 * the server and deletes the folder, data included.
 */
#include "support/postgres_server.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace velmora::test {

namespace {

constexpr const char* kServerUser = "postgres";

bool RunningAsRoot() { return ::geteuid() == 0; }

}  // namespace

std::string PostgresServer::BinDir() {
  std::vector<std::filesystem::path> candidates;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ignored)) {
    if (std::filesystem::exists(entry.path() / "bin" / "initdb", ignored))
      candidates.push_back(entry.path() / "bin");
  }
  if (candidates.empty()) return "";
  // Sorts by the numeric version directory: 16 sorts after 9.6 because atoi gives 16 and 9. A name
  // that is not a number counts as 0.
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return std::atoi(a.parent_path().filename().c_str()) < std::atoi(b.parent_path().filename().c_str());
  });
  return candidates.back().string();
}

PostgresServer::PostgresServer() : port_(FreeLoopbackPort()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-pg-XXXXXX").string();
  // When mkdtemp fails, folder_ stays empty and Start refuses to run.
  if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
  dataDir_ = folder_ + "/data";
  if (!folder_.empty() && RunningAsRoot()) {
    if (const passwd* user = ::getpwnam(kServerUser)) {
      // The server user must be able to create the data directory and the socket inside this
      // folder.
      [[maybe_unused]] const int changed = ::chown(folder_.c_str(), user->pw_uid, user->pw_gid);
    }
  }
}

PostgresServer::~PostgresServer() {
  Stop();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

std::vector<std::string> PostgresServer::AsServerUser(std::vector<std::string> argv) const {
  if (!RunningAsRoot()) return argv;
  std::vector<std::string> wrapped = {"runuser", "-u", kServerUser, "--"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

std::string PostgresServer::Log() const { return ReadFileBytes(folder_ + "/server.log"); }

bool PostgresServer::Start(std::string& error) {
  if (running_) return true;
  const std::string bin = BinDir();
  if (bin.empty()) {
    error =
        "PostgreSQL server programs not found in /usr/lib/postgresql/*/bin (scripts/install-deps.sh installs "
        "them)";
    return false;
  }
  if (folder_.empty() || port_ <= 0) {
    error = "no temporary folder or free port for PostgreSQL";
    return false;
  }
  if (RunningAsRoot() && ::getpwnam(kServerUser) == nullptr) {
    error = "running as root, but there is no user 'postgres' to run the server as";
    return false;
  }
  std::string output;
  if (!initialised_) {
    // Only the first Start creates the cluster; later starts reuse its data. Trust authentication
    // lets ConnInfo connect without a password, and --no-sync skips flushing to disk.
    if (RunCommand(AsServerUser({bin + "/initdb", "-D", dataDir_, "-U", "postgres", "-A", "trust", "-E",
                                 "UTF8", "--locale=C", "--no-sync"}),
                   &output, 120000) != 0) {
      error = "initdb failed:\n" + output;
      return false;
    }
    initialised_ = true;
  }
  // The socket goes in the private folder. fsync, synchronous commit and full page writes are off
  // because a test cluster needs no durability.
  const std::string options = "-p " + std::to_string(port_) + " -k " + folder_ +
                              " -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off"
                              " -c full_page_writes=off -c max_connections=30";
  // -w -t 60 makes pg_ctl wait, for up to 60 s, until the server accepts connections.
  if (RunCommand(AsServerUser({bin + "/pg_ctl", "-D", dataDir_, "-l", folder_ + "/server.log", "-o", options,
                               "-w", "-t", "60", "start"}),
                 &output, 90000) != 0) {
    error = "pg_ctl start failed:\n" + output + "\n" + Log();
    return false;
  }
  running_ = true;
  return true;
}

void PostgresServer::Stop() {
  if (!running_) return;
  const std::string bin = BinDir();
  std::string output;
  RunCommand(AsServerUser({bin + "/pg_ctl", "-D", dataDir_, "-m", "fast", "-w", "-t", "60", "stop"}), &output,
             90000);
  // running_ is cleared even when pg_ctl stop fails.
  running_ = false;
}

std::string PostgresServer::ConnInfo(const std::string& database) const {
  return "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres dbname=" + database +
         " connect_timeout=5";
}

std::string PostgresServer::Query(const std::string& sql, std::string* error,
                                  const std::string& database) const {
  std::string output;
  // -X skips startup files, -A -t give bare values without headers, and ON_ERROR_STOP makes a
  // failed statement end psql with a nonzero code.
  const int code = RunCommand({BinDir() + "/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d",
                               ConnInfo(database), "-c", sql},
                              &output, 60000);
  if (code != 0) {
    if (error != nullptr) *error = output;
    return "";
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

}  // namespace velmora::test
