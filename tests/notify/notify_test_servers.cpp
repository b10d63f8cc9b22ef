/*
 * Starts the notification servers of a Python script as child processes on loopback ports and
 * reads back what they record. Each factory sets out_ and port_ (Smtp also sets caFile_ and makes
 * a key pair first) and then calls Launch, which starts the script with a mode word, the port, the
 * output path and any extra arguments. ready_ holds whether the child started and its port
 * answered in time. Received parses the output file as JSON lines, and WaitFor re-reads the file
 * until enough records are there. SilentListener listens on a kernel-chosen loopback port and
 * never accepts.
 */
#include "notify_test_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace velmora::test {

namespace {

const char* const kPython = "/usr/bin/python3";

std::string Script() { return std::string(VELMORA_NOTIFY_TEST_DIR) + "/notify_servers.py"; }

}  // namespace

std::unique_ptr<NotifyServer> NotifyServer::Http(const TempDir& dir, const std::string& name, int failures,
                                                 const std::string& dingTalkSecret) {
  std::unique_ptr<NotifyServer> server(new NotifyServer());
  server->out_ = dir.File(name + ".jsonl");
  server->port_ = FreeLoopbackPort();
  // The argument order is mode, port, output path, failure count. The secret is appended only when
  // it is non-empty, so an empty secret adds no argument at all.
  std::vector<std::string> args{
      kPython, Script(), "http", std::to_string(server->port_), server->out_, std::to_string(failures)};
  if (!dingTalkSecret.empty()) args.push_back(dingTalkSecret);
  server->ready_ = server->Launch(args);
  return server;
}

std::unique_ptr<NotifyServer> NotifyServer::Smtp(const TempDir& dir, const std::string& name,
                                                 const std::string& user, const std::string& password) {
  std::unique_ptr<NotifyServer> server(new NotifyServer());
  server->out_ = dir.File(name + ".jsonl");
  server->caFile_ = dir.File(name + "-cert.pem");
  const std::string key = dir.File(name + "-key.pem");
  const int made = RunCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                               "-out", server->caFile_, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                               "subjectAltName=IP:127.0.0.1,DNS:localhost"});
  // If openssl fails, the server is returned with ready_ false, port_ -1 and no process, so the
  // destructor has nothing to stop.
  if (made != 0) return server;
  server->port_ = FreeLoopbackPort();
  server->ready_ = server->Launch({kPython, Script(), "smtp", std::to_string(server->port_), server->out_,
                                   server->caFile_, key, user, password});
  return server;
}

std::unique_ptr<NotifyServer> NotifyServer::PlainSmtp(const TempDir& dir, const std::string& name) {
  std::unique_ptr<NotifyServer> server(new NotifyServer());
  server->out_ = dir.File(name + ".jsonl");
  server->port_ = FreeLoopbackPort();
  server->ready_ = server->Launch({kPython, Script(), "smtp-plain", std::to_string(server->port_), server->out_});
  return server;
}

std::unique_ptr<NotifyServer> NotifyServer::ShortHttp(const TempDir& dir, const std::string& name) {
  std::unique_ptr<NotifyServer> server(new NotifyServer());
  server->out_ = dir.File(name + ".jsonl");
  server->port_ = FreeLoopbackPort();
  server->ready_ = server->Launch({kPython, Script(), "http-short", std::to_string(server->port_), server->out_});
  return server;
}

bool NotifyServer::Launch(const std::vector<std::string>& args) {
  // The script's stdout and stderr go beside the record file as .stdout and .stderr.
  process_ = std::make_unique<ChildProcess>(args, out_ + ".stdout", out_ + ".stderr");
  // ready() is true only when the child started and WaitForPort succeeded on its port within 15000
  // ms.
  return process_->started() && WaitForPort(port_, 15000);
}

NotifyServer::~NotifyServer() {
  // A server that has already exited, or was never launched, is not signalled.
  if (process_ != nullptr && process_->Running()) process_->Signal(SIGTERM, 5000);
}

std::string NotifyServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<nlohmann::json> NotifyServer::Received() const {
  std::vector<nlohmann::json> records;
  std::ifstream in(out_);
  for (std::string line; std::getline(in, line);) {
    // Blank lines are skipped rather than treated as the end of the records.
    if (line.empty()) continue;
    // With exceptions off (nullptr callback, false), bad JSON gives a discarded value instead of
    // throwing.
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    // A line being written is complete only once it parses.
    if (record.is_discarded()) break;
    records.push_back(record);
  }
  return records;
}

bool NotifyServer::WaitFor(std::size_t count, int timeoutMs) const {
  // Each check re-reads the whole file, so count is the total received since launch, not the
  // number of new records.
  return WaitUntil([&] { return Received().size() >= count; }, timeoutMs, 50);
}

SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The zeroed address has port 0, so the kernel picks a free port and getsockname reads it back.
  // If any step fails, port_ stays -1. Connections complete in the kernel backlog because nothing
  // ever accepts them.
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::listen(fd_, 16) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::string WriteSecretFile(const TempDir& dir, const std::string& name, const std::string& secret,
                            int mode) {
  const std::string path = dir.WriteFile(name, secret + "\n");
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
  return path;
}

}  // namespace velmora::test
