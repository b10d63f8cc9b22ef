/*
 * Carries notifications over libcurl. HttpPost and SendMail each build an easy handle, apply the
 * shared settings of Common, and hand it to Perform. Perform drives the handle through a multi
 * handle, so the caller's cancel flag is seen within kCancelPollMs. KeepAnswer keeps the start of
 * the answer, ReadUpload feeds the mail text, and FailureText turns a failed code into a log
 * sentence followed by libcurl's own text. GlobalInit runs once per process before any handle is
 * made, and UrlParts, IsLoopbackHost and UrlEncode help build and check URLs.
 */
#include "notify/curl_transfer.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace velmora {

namespace {

// The start of an HTTP answer that is kept (for the robots' error code); the rest is discarded.
constexpr std::size_t kMaxAnswerBytes = 16384;

// A transfer looks at its cancel flag at least this often.
constexpr int kCancelPollMs = 100;

// curl_global_init must run once before other libcurl calls and must not be raced, so call_once
// guards it for every thread that starts a transfer.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyCloser {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListCloser {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyCloser>;
using List = std::unique_ptr<curl_slist, ListCloser>;

// Always returns the full count, because returning less makes libcurl abort the transfer; only the
// room left under kMaxAnswerBytes is kept. With 16000 bytes stored and a 1000-byte chunk, 384
// bytes are appended and 1000 are reported.
std::size_t KeepAnswer(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t bytes = size * count;
  if (body->size() < kMaxAnswerBytes) body->append(data, std::min(bytes, kMaxAnswerBytes - body->size()));
  return bytes;
}

// A nonzero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK; user is the
// cancel flag registered in Common.
int CheckCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

struct Upload {
  const std::string* text;
  std::size_t offset = 0;
};

// Copies the next part of the message into libcurl's buffer and advances offset; once the text is
// used up it returns 0, which libcurl takes as the end of the upload.
std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const std::size_t room = size * count;
  const std::size_t left = upload->text->size() - upload->offset;
  const std::size_t n = std::min(room, left);
  std::memcpy(buffer, upload->text->data() + upload->offset, n);
  upload->offset += n;
  return n;
}

// The settings every transfer shares.
void Common(CURL* curl, const char* protocols, const std::string& caFile, int timeoutS,
            const std::atomic<bool>& cancel, char* errorBuffer) {
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters because transfers
  // run on delivery threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  // The same seconds bound both the connection phase and the whole transfer.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeoutS));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeoutS));
  // Progress reporting must be switched on (0 here), or the xferinfo callback, and with it
  // CheckCancel, is never called.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckCancel);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancel);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  // Cleared after registration so FailureText can tell whether libcurl wrote a message during this
  // transfer; an empty buffer falls back to curl_easy_strerror.
  errorBuffer[0] = '\0';
}

// What a failure means for the people who read the log, for the failures that happen in the
// field; the library's own text follows in brackets (it names the host and port at most, never
// the URL's query or a password).
const char* FailureSentence(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "超时未完成：服务器在规定时间内没有应答";
    case CURLE_COULDNT_CONNECT:
      return "无法连接：服务器拒绝连接或无法到达";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "无法连接：找不到服务器的地址";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return "服务器证书验证失败：证书不受信任、已过期或与地址不符";
    case CURLE_SSL_CONNECT_ERROR:
      return "加密连接（TLS）建立失败";
    case CURLE_USE_SSL_FAILED:
      return "服务器不支持加密连接（STARTTLS），邮件未以明文发送";
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
      return "登录被拒绝：用户名或密码不对";
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return "连接中途断开，传输未完成";
    case CURLE_WEIRD_SERVER_REPLY:
      return "服务器的应答无法识别";
    default:
      break;
  }
  return "传输失败";
}

std::string FailureText(CURLcode code, const char* errorBuffer, const std::atomic<bool>& cancel) {
  // An abort by callback counts as a cancel only while the flag is set; the same code without the
  // flag gets the general sentence.
  if (code == CURLE_ABORTED_BY_CALLBACK && cancel.load()) return "已取消";
  const std::string library = errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
  return std::string(FailureSentence(code)) + "（" + library + "）";
}

// Runs the transfer through a multi handle that wakes at least every kCancelPollMs, so a cancel
// ends it at once even while it waits for a silent server (the progress callback alone may be
// called only once a second).
CURLcode Perform(CURL* easy, const std::atomic<bool>& cancel) {
  CURLM* multi = curl_multi_init();
  // Without a multi handle the transfer runs blocking, and a cancel then reaches it only through
  // CheckCancel.
  if (multi == nullptr) return curl_easy_perform(easy);
  CURLcode result = CURLE_OK;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return curl_easy_perform(easy);
  }
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    // running drops to 0 once the single transfer ends; its final code is taken from the done
    // message, and stays CURLE_OK if no message for this handle is found.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
      }
      break;
    }
    // Checked between rounds, so a cancel ends the loop without waiting for the server to answer.
    if (cancel.load()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Sleeps until socket activity or kCancelPollMs, whichever comes first.
    curl_multi_poll(multi, nullptr, 0, kCancelPollMs, nullptr);
  }
  // The easy handle leaves the multi handle before the multi handle is cleaned up; the caller
  // still owns and frees the easy handle.
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  return result;
}

}  // namespace

bool UrlParts(const std::string& url, std::string& scheme, std::string& host) {
  GlobalInit();
  CURLU* parts = curl_url();
  if (parts == nullptr) return false;
  bool ok = curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* text = nullptr;
  if (ok && curl_url_get(parts, CURLUPART_SCHEME, &text, 0) == CURLUE_OK) {
    scheme = text;
    curl_free(text);
  } else {
    ok = false;
  }
  if (ok && curl_url_get(parts, CURLUPART_HOST, &text, 0) == CURLUE_OK) {
    host = text;
    curl_free(text);
  } else {
    ok = false;
  }
  curl_url_cleanup(parts);
  return ok;
}

bool IsLoopbackHost(const std::string& host) {
  // These names are matched literally; "[::1]" is the bracketed form a URL's host part carries.
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  unsigned a = 0, b = 0, c = 0, d = 0;
  char tail = 0;
  return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 && b < 256 &&
         c < 256 && d < 256;
}

std::string UrlEncode(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes keep isalnum defined for UTF-8 bytes and make the shifts below yield 0 to 15. A
  // space, 0x20, becomes "%20"; each byte of a multibyte character is encoded on its own.
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

TransferResult HttpPost(const HttpPostRequest& request, const std::atomic<bool>& cancel) {
  GlobalInit();
  TransferResult result;
  Easy curl(curl_easy_init());
  if (!curl) {
    result.error = "无法初始化网络传输";
    return result;
  }
  char errorBuffer[CURL_ERROR_SIZE];
  Common(curl.get(), "http,https", request.caFile, request.timeoutS, cancel, errorBuffer);
  // The content type heads the list, so the caller's headers follow it.
  List headers(curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8"));
  for (const std::string& header : request.headers) {
    // curl_slist_append returns the head of the list, which is the node already owned, so
    // ownership is released before reset to avoid freeing the list grown still holds. On a failed
    // append the old list stays owned and that header is skipped.
    curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
    if (grown != nullptr) {
      (void)headers.release();
      headers.reset(grown);
    }
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  // libcurl reads the body from the request's own storage with an explicit size, so the body may
  // hold any bytes; the request outlives the transfer because Perform finishes before return.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, KeepAnswer);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result.body);
  const CURLcode code = Perform(curl.get(), cancel);
  // Read even after a failure; libcurl reports 0 when no reply code was received.
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
  // A completed transfer counts as ok whatever the HTTP status; callers judge status and body.
  result.ok = code == CURLE_OK;
  if (!result.ok) result.error = FailureText(code, errorBuffer, cancel);
  return result;
}

TransferResult SendMail(const MailRequest& request, const std::atomic<bool>& cancel) {
  GlobalInit();
  TransferResult result;
  Easy curl(curl_easy_init());
  if (!curl) {
    result.error = "无法初始化网络传输";
    return result;
  }
  char errorBuffer[CURL_ERROR_SIZE];
  Common(curl.get(), "smtp,smtps", request.caFile, request.timeoutS, cancel, errorBuffer);
  curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
  // CURLUSESSL_ALL makes the transfer fail with CURLE_USE_SSL_FAILED rather than continue in plain
  // text when the server lacks STARTTLS.
  if (request.startTls) curl_easy_setopt(curl.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  // A password is set only together with a user name; an empty user name means no login.
  if (!request.username.empty()) {
    curl_easy_setopt(curl.get(), CURLOPT_USERNAME, request.username.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, request.password.c_str());
  }
  // SMTP's MAIL FROM and RCPT TO carry the addresses in angle brackets.
  const std::string from = "<" + request.from + ">";
  curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, from.c_str());
  List recipients;
  for (const std::string& to : request.to) {
    curl_slist* grown = curl_slist_append(recipients.get(), ("<" + to + ">").c_str());
    if (grown != nullptr) {
      (void)recipients.release();
      recipients.reset(grown);
    }
  }
  curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, recipients.get());
  // offset starts at 0; upload lives on this frame, which outlasts Perform.
  Upload upload{&request.message};
  curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, ReadUpload);
  curl_easy_setopt(curl.get(), CURLOPT_READDATA, &upload);
  // UPLOAD makes libcurl send the message as the mail's data, pulled through ReadUpload.
  curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
  const CURLcode code = Perform(curl.get(), cancel);
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
  result.ok = code == CURLE_OK;
  if (!result.ok) result.error = FailureText(code, errorBuffer, cancel);
  return result;
}

}  // namespace velmora
