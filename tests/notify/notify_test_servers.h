#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace velmora::test {

// The loopback servers of notify_servers.py, each on a free port chosen now, recording what they
// receive as JSON lines that the test reads back.
class NotifyServer {
 public:
  // An HTTP server answering the first `failures` posts with 500; with a DingTalk secret it checks
  // the signature of each post.
  static std::unique_ptr<NotifyServer> Http(const TempDir& dir, const std::string& name, int failures = 0,
                                            const std::string& dingTalkSecret = "");
  // An SMTP server that requires STARTTLS (with a throwaway certificate made now, caFile() to
  // trust it) and a login as user / password.
  static std::unique_ptr<NotifyServer> Smtp(const TempDir& dir, const std::string& name,
                                            const std::string& user, const std::string& password);
  // An SMTP server without STARTTLS and without a login.
  static std::unique_ptr<NotifyServer> PlainSmtp(const TempDir& dir, const std::string& name);
  // An HTTP server whose answers end before their announced length.
  static std::unique_ptr<NotifyServer> ShortHttp(const TempDir& dir, const std::string& name);
  ~NotifyServer();

  bool ready() const { return ready_; }
  int port() const { return port_; }
  const std::string& caFile() const { return caFile_; }
  std::string Url(const std::string& path) const;

  // Everything received so far.
  std::vector<nlohmann::json> Received() const;
  // Waits up to timeoutMs until count records arrived.
  bool WaitFor(std::size_t count, int timeoutMs) const;

 private:
  NotifyServer() = default;
  bool Launch(const std::vector<std::string>& args);

  int port_ = -1;
  std::string out_;
  std::string caFile_;
  bool ready_ = false;
  std::unique_ptr<ChildProcess> process_;
};

// A TCP listener on 127.0.0.1 that takes connections into its backlog and never answers.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = -1;
};

// Writes a secret file with the given mode and returns its path.
std::string WriteSecretFile(const TempDir& dir, const std::string& name, const std::string& secret,
                            int mode = 0600);

}  // namespace velmora::test
