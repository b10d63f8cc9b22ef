/*
 * Runs a real mosquitto broker for tests from a temporary folder. Start writes a configuration
 * file covering the listener, an optional password file and TLS, persistence and the log, then
 * launches the broker as a child process and waits for its port. Stop ends the broker with SIGTERM
 * and falls back to SIGKILL. The port is picked once in the constructor, so a broker restarted
 * with Start after Stop listens where clients already point, and it reuses its persistence folder
 * and password file. MakeTestCertificates builds a throwaway CA and a server certificate with the
 * openssl command line.
 */
#include "support/mosquitto_broker.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>

namespace velmora::test {

namespace {

constexpr int kStartTimeoutMs = 10000;

// X_OK means a broker path only counts when it is executable, not merely present.
bool Exists(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace

std::string MosquittoBroker::BrokerPath() {
  // The first executable among these fixed locations wins; when none is found, the result is "",
  // which Start reports as not installed.
  for (const char* path : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto", "/usr/local/sbin/mosquitto"}) {
    if (Exists(path)) return path;
  }
  return "";
}

MosquittoBroker::MosquittoBroker(BrokerOptions options)
    : options_(std::move(options)), port_(FreeLoopbackPort()) {}

MosquittoBroker::~MosquittoBroker() { Stop(); }

std::string MosquittoBroker::Log() const { return ReadFileBytes(dir_.File("mosquitto.log")); }

bool MosquittoBroker::Start(std::string& error) {
  // A second Start while the broker runs does nothing.
  if (process_ && process_->Running()) return true;
  const std::string broker = BrokerPath();
  if (broker.empty()) {
    error = "mosquitto is not installed (scripts/install-deps.sh installs it)";
    return false;
  }
  std::ofstream conf(dir_.File("mosquitto.conf"), std::ios::trunc);
  conf << "listener " << port_ << " 127.0.0.1\n";
  if (options_.users.empty()) {
    conf << "allow_anonymous true\n";
  } else {
    const std::string passwords = dir_.File("passwords");
    // The password file is made only on the first Start; a restart keeps the file already written.
    if (::access(passwords.c_str(), F_OK) != 0) {
      bool first = true;
      for (const auto& [user, password] : options_.users) {
        std::vector<std::string> argv = {"mosquitto_passwd"};
        // -c creates a new password file, so only the first user gets it; every later user is
        // appended to that file.
        if (first) argv.push_back("-c");
        argv.insert(argv.end(), {"-b", passwords, user, password});
        std::string output;
        if (RunCommand(argv, &output, 20000) != 0) {
          error = "mosquitto_passwd failed: " + output;
          return false;
        }
        first = false;
      }
    }
    conf << "allow_anonymous false\npassword_file " << passwords << "\n";
  }
  if (!options_.caFile.empty()) {
    conf << "cafile " << options_.caFile << "\ncertfile " << options_.certFile << "\nkeyfile "
         << options_.keyFile << "\n";
  }
  // Persistence lives in the test folder, so sessions and queued messages survive a restart. The
  // message queue limit is raised to 2000000 with no byte limit, so large bursts queued for absent
  // clients are kept.
  conf << "persistence true\npersistence_location " << dir_.path() << "/\n"
       << "max_queued_messages 2000000\nmax_queued_bytes 0\nmax_inflight_messages 1000\n"
       << "log_dest file " << dir_.File("mosquitto.log") << "\n"
       << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
  // Run as root, mosquitto would switch to its own user, which cannot read this folder.
  if (::geteuid() == 0) conf << "user root\n";
  conf.close();

  process_ =
      std::make_unique<ChildProcess>(std::vector<std::string>{broker, "-c", dir_.File("mosquitto.conf")},
                                     dir_.File("stdout.log"), dir_.File("stderr.log"));
  // Running() is checked again after the port opens, so a broker that exits right away still fails
  // Start. On failure the child is dropped and the log plus stderr go into error.
  if (!process_->started() || !WaitForPort(port_, kStartTimeoutMs) || !process_->Running()) {
    error = "mosquitto did not start on port " + std::to_string(port_) + ":\n" + Log() +
            ReadFileBytes(dir_.File("stderr.log"));
    process_.reset();
    return false;
  }
  return true;
}

void MosquittoBroker::Stop() {
  if (!process_) return;
  // SIGTERM comes first so the broker can save its persistence; SIGKILL is sent only when the
  // SIGTERM wait reports -1.
  if (process_->Signal(SIGTERM, 10000) == -1) process_->Signal(SIGKILL, 10000);
  process_.reset();
}

bool MakeTestCertificates(const std::string& folder, std::string& error) {
  const std::string ca = folder + "/ca";
  const std::string server = folder + "/server";
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
       "/CN=Velmora Test CA", "-keyout", ca + ".key", "-out", ca + ".pem"},
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
       server + ".key", "-out", server + ".csr"},
      {"openssl", "x509", "-req", "-in", server + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
       "-CAcreateserial", "-days", "2", "-extfile", folder + "/san.ext", "-out", server + ".pem"},
  };
  // san.ext is written before the steps because the third step reads it. Its subjectAltName lets
  // clients that check the server by its IP accept the certificate.
  std::ofstream(folder + "/san.ext") << "subjectAltName=IP:127.0.0.1\n";
  for (const auto& step : steps) {
    std::string output;
    if (RunCommand(step, &output, 60000) != 0) {
      error = "openssl failed: " + output;
      return false;
    }
  }
  return true;
}

}  // namespace velmora::test
