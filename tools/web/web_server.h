#pragma once

#include <functional>
#include <string>

namespace velmora::web {

struct ServerOptions {
  std::string conninfo;
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string certFile;  // TLS when both are given
  std::string keyFile;
  std::string usersFile;  // log-in required when given
  bool allowAnonymous = false;
  std::string pageDir;
};

// Whether the client address (as the socket gives it) is on this machine: 127.0.0.0/8, ::1, or
// an IPv4 loopback address mapped into IPv6.
bool IsLoopbackClient(const std::string& address);

// Serves the page and the API until a stop is requested (SIGINT, SIGTERM). The exit code:
// 0 after a stop, 1 when the server cannot start (the reason went to log).
int RunServer(const ServerOptions& options, const std::function<void(const std::string&)>& log);

}  // namespace velmora::web
