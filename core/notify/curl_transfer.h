#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace velmora {

// One libcurl transfer of a notification, with the common safety settings: only the protocols
// asked for, no redirects, peers' certificates and names always verified (against caFile when
// set), bounded time, and a cancel flag that ends a transfer in progress.
struct TransferResult {
  bool ok = false;    // the transfer completed (an HTTP answer of any status, or the mail accepted)
  long status = 0;    // HTTP status or the SMTP server's last reply code
  std::string body;   // HTTP: the start of the answer
  std::string error;  // when not ok: what failed, without any secret
};

struct HttpPostRequest {
  std::string url;  // with the secret query, when the service wants one
  std::string body;
  std::vector<std::string> headers;  // "Content-Type: application/json" is always sent
  std::string caFile;
  int timeoutS = 10;
};

TransferResult HttpPost(const HttpPostRequest& request, const std::atomic<bool>& cancel);

struct MailRequest {
  std::string url;  // "smtp://host:port" or "smtps://host:port"
  bool startTls = false;
  std::string username;
  std::string password;
  std::string caFile;
  std::string from;
  std::vector<std::string> to;
  std::string message;  // the whole message: headers, empty line, body (CRLF line ends)
  int timeoutS = 10;
};

TransferResult SendMail(const MailRequest& request, const std::atomic<bool>& cancel);

// The scheme and host of a URL ("https", "example.com"); false when it cannot be parsed.
bool UrlParts(const std::string& url, std::string& scheme, std::string& host);

// Whether a host name is this machine's loopback (127.0.0.0/8, ::1, localhost), where a secret
// may travel without TLS.
bool IsLoopbackHost(const std::string& host);

// Percent-encodes everything but unreserved characters.
std::string UrlEncode(const std::string& text);

}  // namespace velmora
