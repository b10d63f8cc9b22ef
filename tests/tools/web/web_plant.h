#pragma once

// A plant for the view's tests, every part real and started once per test program: PostgreSQL,
// Mosquitto, two module simulators, `velmora-cli ingest`, and two stations
// (`velmora-cli poll --publish`): "line1" ran for a few seconds and was stopped (its data is
// complete), "line2" keeps running (live values, an alarm that stays raised). A subscriber of
// the test records everything the stations published, to compare the view's answers with.

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace velmora::test {

// One published message, parsed.
struct Published {
  std::string station;
  std::string device;
  std::string kind;  // "reading", "alarm", "state", ...
  nlohmann::json payload;
};

class Plant {
 public:
  // The plant of this program, started on first use; null (with the reason) when it cannot run
  // here (PostgreSQL or Mosquitto not installed).
  static Plant* Get(std::string& skipReason);
  static void Shutdown();

  const std::string& ConnInfo() const { return conninfo_; }
  std::string Query(const std::string& sql) const;  // psql's unaligned output
  // Everything published, in order of arrival.
  std::vector<Published> Messages(const std::string& station, const std::string& kind) const;

  ~Plant();

 private:
  Plant() = default;
  bool Start(std::string& error);
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::string conninfo_;
};

// A velmora-web started by a test on a free loopback port, stopped when destroyed.
class WebServer {
 public:
  // extra: further arguments (--users, --cert ...). The page is the build's.
  WebServer(const std::string& conninfo, const std::vector<std::string>& extra = {});
  ~WebServer();
  bool Ready(std::string& error);  // waits for the port; false with the server's output
  int port() const { return port_; }
  std::string Log() const;
  httplib::Client Client() const;

 private:
  TempDir dir_;
  int port_ = -1;
  std::unique_ptr<ChildProcess> process_;
};

// GET with the response's status and body (status -1 when the request failed).
struct Answer {
  int status = -1;
  std::string body;
  nlohmann::json json;  // discarded when the body is not JSON
  httplib::Headers headers;
};
Answer Get(httplib::Client& client, const std::string& path, const httplib::Headers& headers = {});
Answer PostJson(httplib::Client& client, const std::string& path, const std::string& body,
                const httplib::Headers& headers = {});

// Runs velmora-web with arguments to its end; its exit code, output in output.
int RunWeb(const std::vector<std::string>& args, std::string* output);
// Makes a users file with one user through `velmora-web --add-user` (password on its input).
bool MakeUsersFile(const std::string& path, const std::string& user, const std::string& password, std::string& output);

}  // namespace velmora::test
