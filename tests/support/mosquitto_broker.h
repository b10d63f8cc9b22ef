#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace velmora::test {

struct BrokerOptions {
  // Users and passwords of a password file; anonymous clients are refused when there are any.
  std::vector<std::pair<std::string, std::string>> users;
  // TLS on the listener when set (PEM files).
  std::string caFile;
  std::string certFile;
  std::string keyFile;
};

// A real Mosquitto broker for a test: its own configuration, password file and persistence in a
// temporary folder, one listener on 127.0.0.1 at a free port. Sessions and queued messages
// survive Stop()/Start() (saved on a clean stop), as with a broker restarted on a plant.
class MosquittoBroker {
 public:
  explicit MosquittoBroker(BrokerOptions options = {});
  ~MosquittoBroker();  // Stop()
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Starts the broker and waits until it accepts connections. False (with the broker's log in
  // error) when it does not come up.
  bool Start(std::string& error);
  // Ends it cleanly (SIGTERM), so it saves its sessions.
  void Stop();

  int port() const { return port_; }
  const std::string& folder() const { return dir_.path(); }
  std::string Log() const;

  // The path of mosquitto, or "" when it is not installed.
  static std::string BrokerPath();

 private:
  TempDir dir_;
  BrokerOptions options_;
  int port_ = -1;
  std::unique_ptr<ChildProcess> process_;
};

// A certificate authority and a server certificate for 127.0.0.1 made with openssl in folder:
// ca.pem, server.pem, server.key. False with openssl's output in error when that fails.
bool MakeTestCertificates(const std::string& folder, std::string& error);

}  // namespace velmora::test
