/*
 * Builds the outgoing channels from the notify settings and implements each one's Send: a generic
 * JSON webhook with an optional bearer token, the WeCom and DingTalk group robots sharing one
 * text-message class, and SMTP mail. MakeNotifyChannels checks every configured channel, reads its
 * secret file and returns either all channels or, at the first problem, none with a message.
 * Secrets are kept inside the channel objects; each Send builds its request, calls HttpPost or
 * SendMail, then overwrites the secret copies it made, and the destructors zero the stored ones. A
 * send succeeds only with a working transfer, a 2xx status and, for robots, a zero errcode.
 */
#include "notify/notify_channel.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

#include "acquisition/worker_messages.h"
#include "notify/curl_transfer.h"
#include "publish/broker_login.h"
#include "publish/iso_time.h"
#include "publish/json_out.h"

namespace velmora {

namespace {

// Default robot endpoints, used when the settings give no URL of their own.
constexpr const char* kWeComUrl = "https://qyapi.weixin.qq.com/cgi-bin/webhook/send";
constexpr const char* kDingTalkUrl = "https://oapi.dingtalk.com/robot/send";
// Appended to the channel's name, hence the leading space.
constexpr const char* kBadUrl = " 地址无效：必须以 http:// 或 https:// 开头";

// Adds a comma unless out holds only its opening brace, so every object must start as exactly "{".
void Key(std::string& out, const char* key) {
  if (out.size() > 1) out += ',';
  AppendJsonString(out, key);
  out += ':';
}

std::string HttpStatusText(long status) { return "HTTP 状态 " + std::to_string(status); }

// The robots answer {"errcode":0,"errmsg":"ok"}; another code is a refusal.
bool RobotAccepted(const std::string& body, std::string& error) {
  // A body without an errcode field, or without a colon after it, counts as accepted; strtol reads
  // 0 from text that is not a number, so that passes too. Only a nonzero code is a refusal.
  const std::size_t at = body.find("\"errcode\"");
  if (at == std::string::npos) return true;
  std::size_t p = body.find(':', at);
  if (p == std::string::npos) return true;
  const long code = std::strtol(body.c_str() + p + 1, nullptr, 10);
  if (code == 0) return true;
  std::string reason;
  const std::size_t msg = body.find("\"errmsg\"");
  if (msg != std::string::npos) {
    // The reason is the text between the first two quotes after errmsg's colon, capped at 200
    // characters; with no closing quote it stays empty.
    const std::size_t open = body.find('"', body.find(':', msg) + 1);
    const std::size_t close = open == std::string::npos ? open : body.find('"', open + 1);
    if (close != std::string::npos)
      reason = body.substr(open + 1, std::min<std::size_t>(close - open - 1, 200));
  }
  error = "机器人返回错误 " + std::to_string(code) + "：" + reason;
  return false;
}

// Where a secret may go: over TLS, or to this machine.
bool SecretMayTravel(const std::string& url, const char* what, std::string& message) {
  // Plain http is allowed only to a loopback host, so a secret sent by a checked channel is not
  // carried unencrypted off this machine; any other scheme or an unparsable URL is refused.
  std::string scheme, host;
  if (!UrlParts(url, scheme, host) || (scheme != "http" && scheme != "https")) {
    message = std::string(what) + kBadUrl;
    return false;
  }
  if (scheme == "http" && !IsLoopbackHost(host)) {
    message = std::string(what) + " 的密钥只能通过 https 发送（本机地址除外）";
    return false;
  }
  return true;
}

bool ReadSecret(const std::string& configPath, const std::string& file, std::string& secret,
                std::string& message) {
  // The file name is resolved against the configuration path, so relative names are found beside
  // it.
  return ReadPasswordFile(SettingsFilePath(configPath, file), secret, message);
}

// Overwrites the characters in place with zeros; the length is kept, only the contents go.
void Wipe(std::string& secret) { std::fill(secret.begin(), secret.end(), '\0'); }

std::string WithQuery(const std::string& url, const std::string& query) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + query;
}

// Posts WebhookJson to the configured URL, with caFile_ passed to the transfer for certificate
// checks.
class WebhookChannel : public NotifyChannel {
 public:
  WebhookChannel(std::string url, std::string token, std::string caFile, int timeoutS)
      : url_(std::move(url)), token_(std::move(token)), caFile_(std::move(caFile)), timeoutS_(timeoutS) {}
  ~WebhookChannel() override { Wipe(token_); }
  const char* Name() const override { return "webhook"; }
  bool Send(const Notification& n, const std::atomic<bool>& cancel, std::string& error) override {
    HttpPostRequest request{url_, WebhookJson(n), {}, caFile_, timeoutS_};
    if (!token_.empty()) request.headers.push_back("Authorization: Bearer " + token_);
    const TransferResult result = HttpPost(request, cancel);
    // The Authorization header is the only one added, so back() is the token copy; it is
    // overwritten right after the transfer.
    if (!request.headers.empty()) Wipe(request.headers.back());
    if (!result.ok) {
      error = result.error;
      return false;
    }
    // Any non-2xx answer fails with only the status text, so nothing from the response body
    // reaches the error.
    if (result.status < 200 || result.status > 299) {
      error = HttpStatusText(result.status);
      return false;
    }
    return true;
  }

 private:
  std::string url_;
  std::string token_;
  std::string caFile_;
  int timeoutS_;
};

// WeCom and DingTalk: the same text message, the secret in the query, an error code in the answer.
class RobotChannel : public NotifyChannel {
 public:
  // url_ already carries the key or access token in its query, which is why the destructor wipes
  // it like a secret.
  RobotChannel(const char* name, std::string url, std::string signSecret, int timeoutS)
      : name_(name), url_(std::move(url)), signSecret_(std::move(signSecret)), timeoutS_(timeoutS) {}
  ~RobotChannel() override {
    Wipe(url_);
    Wipe(signSecret_);
  }
  const char* Name() const override { return name_; }
  bool Send(const Notification& n, const std::atomic<bool>& cancel, std::string& error) override {
    HttpPostRequest request{url_, RobotTextJson(n), {}, {}, timeoutS_};
    // With a sign secret, each send appends the current timestamp and its signature to a fresh
    // copy of the URL; url_ itself stays unsigned, and the copy is wiped after the transfer.
    if (!signSecret_.empty()) {
      const std::int64_t now = UtcNowMs();
      request.url = WithQuery(
          url_, "timestamp=" + std::to_string(now) + "&sign=" + DingTalkSignature(now, signSecret_));
    }
    const TransferResult result = HttpPost(request, cancel);
    Wipe(request.url);
    if (!result.ok) {
      error = result.error;
      return false;
    }
    if (result.status < 200 || result.status > 299) {
      error = HttpStatusText(result.status);
      return false;
    }
    // A 2xx answer can still be a refusal, so the robot's errcode decides.
    return RobotAccepted(result.body, error);
  }

 private:
  const char* name_;
  std::string url_;  // with the key or access token
  std::string signSecret_;
  int timeoutS_;
};

class MailChannel : public NotifyChannel {
 public:
  MailChannel(MailRequest request) : request_(std::move(request)) {}
  ~MailChannel() override { Wipe(request_.password); }
  const char* Name() const override { return "email"; }
  bool Send(const Notification& n, const std::atomic<bool>& cancel, std::string& error) override {
    // Each send copies the stored request, password included, and fills in a message stamped with
    // the current time; the copy's password is wiped once SendMail returns.
    MailRequest request = request_;
    request.message = MailMessage(n, request.from, request.to, UtcNowMs());
    const TransferResult result = SendMail(request, cancel);
    Wipe(request.password);
    if (!result.ok) error = result.error;
    return result.ok;
  }

 private:
  MailRequest request_;
};

// Splits on commas or semicolons, trims spaces and tabs and skips empty items: " a@x ; ,b@y" gives
// a@x and b@y. Looping while start <= size takes the item after the last separator; an empty text
// yields nothing.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find_first_of(",;", start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(start, comma - start);
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    if (!item.empty()) items.push_back(item);
    start = comma + 1;
  }
  return items;
}

bool MakeMail(const NotifySettings& s, const std::string& configPath, std::unique_ptr<NotifyChannel>& channel,
              std::string& message) {
  MailRequest r;
  r.to = SplitList(s.mailTo);
  // Recipients are checked before the sender, so the first bad address found is the one reported.
  if (r.to.empty()) {
    message = "设置了 SMTP 服务器，但没有设置收件人";
    return false;
  }
  r.from = s.mailFrom;
  for (const std::string& address : r.to) {
    if (!IsPlainMailAddress(address)) {
      message = "收件人地址无效：" + address;
      return false;
    }
  }
  if (!IsPlainMailAddress(r.from)) {
    message = "发件人地址无效：" + r.from;
    return false;
  }
  const bool loopback = IsLoopbackHost(s.smtpHost);
  const std::string host = s.smtpHost.find(':') != std::string::npos ? "[" + s.smtpHost + "]" : s.smtpHost;
  const bool implicitTls = s.smtpSecurity == "tls";
  r.url = std::string(implicitTls ? "smtps://" : "smtp://") + host + ":" + std::to_string(s.smtpPort);
  r.startTls = s.smtpSecurity == "starttls";
  r.caFile = SettingsFilePath(configPath, s.smtpCaFile);
  r.timeoutS = s.timeoutS;
  r.username = s.smtpUser;
  // A password is read only when a password file is set, which then requires a user name and, off
  // loopback, some TLS.
  if (!s.smtpPasswordFile.empty()) {
    if (s.smtpUser.empty()) {
      message = "设置了 SMTP 密码文件，但没有设置用户名";
      return false;
    }
    if (s.smtpSecurity == "none" && !loopback) {
      message = "SMTP 登录必须使用 STARTTLS 或 TLS（本机地址除外）";
      return false;
    }
    if (!ReadSecret(configPath, s.smtpPasswordFile, r.password, message)) return false;
  }
  channel = std::make_unique<MailChannel>(std::move(r));
  return true;
}

}  // namespace

// Any name not listed, "webhook" included, shows as Webhook.
std::string ChannelDisplayName(const std::string& name) {
  if (name == "email") return "电子邮件";
  if (name == "wecom") return "企业微信";
  if (name == "dingtalk") return "钉钉";
  return "Webhook";
}

// Channels are built in the fixed order mail, webhook, WeCom, DingTalk into a local list and moved
// out only at the end, so a failure leaves channels empty. Each channel is configured by a
// nonempty host, URL or secret file, not by any enabled flag.
bool MakeNotifyChannels(const NotifySettings& s, const std::string& configPath,
                        std::vector<std::unique_ptr<NotifyChannel>>& channels, std::string& message) {
  channels.clear();
  std::vector<std::unique_ptr<NotifyChannel>> made;
  if (!s.smtpHost.empty()) {
    std::unique_ptr<NotifyChannel> mail;
    if (!MakeMail(s, configPath, mail, message)) return false;
    made.push_back(std::move(mail));
  }
  if (!s.webhookUrl.empty()) {
    std::string token;
    if (!s.webhookTokenFile.empty()) {
      if (!SecretMayTravel(s.webhookUrl, "Webhook", message)) return false;
      if (!ReadSecret(configPath, s.webhookTokenFile, token, message)) return false;
    } else {
      // Without a token file the webhook may use plain http to any host; only its scheme is
      // checked.
      std::string scheme, host;
      if (!UrlParts(s.webhookUrl, scheme, host) || (scheme != "http" && scheme != "https")) {
        message = std::string("Webhook") + kBadUrl;
        return false;
      }
    }
    made.push_back(std::make_unique<WebhookChannel>(
        s.webhookUrl, std::move(token), SettingsFilePath(configPath, s.webhookCaFile), s.timeoutS));
  }
  if (!s.wecomKeyFile.empty()) {
    const std::string url = s.wecomUrl.empty() ? kWeComUrl : s.wecomUrl;
    std::string key;
    if (!SecretMayTravel(url, "企业微信机器人", message) ||
        !ReadSecret(configPath, s.wecomKeyFile, key, message))
      return false;
    // The key is URL-encoded into the query, and the local copy is wiped once the channel holds
    // its own.
    made.push_back(
        std::make_unique<RobotChannel>("wecom", WithQuery(url, "key=" + UrlEncode(key)), "", s.timeoutS));
    Wipe(key);
  }
  if (!s.dingtalkTokenFile.empty()) {
    const std::string url = s.dingtalkUrl.empty() ? kDingTalkUrl : s.dingtalkUrl;
    std::string token, secret;
    if (!SecretMayTravel(url, "钉钉机器人", message) ||
        !ReadSecret(configPath, s.dingtalkTokenFile, token, message))
      return false;
    // The signing secret is optional; when its file is set but cannot be read, the token already
    // read is wiped before failing.
    if (!s.dingtalkSecretFile.empty() && !ReadSecret(configPath, s.dingtalkSecretFile, secret, message)) {
      Wipe(token);
      return false;
    }
    made.push_back(std::make_unique<RobotChannel>(
        "dingtalk", WithQuery(url, "access_token=" + UrlEncode(token)), std::move(secret), s.timeoutS));
    Wipe(token);
  }
  channels = std::move(made);
  return true;
}

// Fields come in a fixed order. device is null without a device id and alarm null without alarm
// text; inside alarm, the channel fields are null for a negative channel, value and limit when
// hasValue is false, and raisedTime when raisedMs is not positive.
std::string WebhookJson(const Notification& n) {
  const NotifyEvent& e = n.event;
  std::string out = "{";
  Key(out, "source");
  AppendJsonString(out, "velmora");
  Key(out, "event");
  AppendJsonString(out, NotifyEventKindName(e.kind));
  Key(out, "station");
  AppendJsonString(out, n.station);
  Key(out, "time");
  AppendJsonString(out, FormatUtcIsoMs(e.timeMs));
  Key(out, "subject");
  AppendJsonString(out, n.subject);
  Key(out, "text");
  AppendJsonString(out, n.text);
  Key(out, "device");
  if (e.deviceId.empty()) {
    out += "null";
  } else {
    std::string inner = "{";
    Key(inner, "id");
    AppendJsonString(inner, e.deviceId);
    Key(inner, "name");
    AppendJsonString(inner, e.deviceName);
    out += inner + "}";
  }
  Key(out, "alarm");
  if (e.alarm.empty()) {
    out += "null";
  } else {
    std::string inner = "{";
    // Writes the field through write when present, else a JSON null, so every key always appears.
    const auto orNull = [&inner](bool present, const auto& write) {
      if (present) {
        write();
      } else {
        inner += "null";
      }
    };
    Key(inner, "text");
    AppendJsonString(inner, e.alarm);
    Key(inner, "channel");
    orNull(e.channel >= 0, [&] { inner += std::to_string(e.channel); });
    Key(inner, "channelName");
    orNull(e.channel >= 0, [&] { AppendJsonString(inner, e.channelName); });
    Key(inner, "value");
    orNull(e.hasValue, [&] { AppendJsonNumber(inner, e.value); });
    Key(inner, "limit");
    orNull(e.hasValue, [&] { AppendJsonNumber(inner, e.limit); });
    Key(inner, "raisedTime");
    orNull(e.raisedMs > 0, [&] { AppendJsonString(inner, FormatUtcIsoMs(e.raisedMs)); });
    out += inner + "}";
  }
  Key(out, "message");
  AppendJsonString(out, e.message);
  out += "}";
  return out;
}

std::string RobotTextJson(const Notification& n) {
  // Only the text is sent; it already begins with the headline, so no separate subject is needed.
  std::string out = R"({"msgtype":"text","text":{"content":)";
  AppendJsonString(out, n.text);
  out += "}}";
  return out;
}

// For SHA-256 the 32-byte digest becomes 44 base64 characters; the buffer is sized for
// EVP_MAX_MD_SIZE, four characters per three bytes rounded up, plus the terminating zero
// EVP_EncodeBlock writes.
std::string DingTalkSignature(std::int64_t timestampMs, const std::string& secret) {
  const std::string toSign = std::to_string(timestampMs) + "\n" + secret;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size(), digest, &length);
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int encoded = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return UrlEncode(std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(encoded)));
}

}  // namespace velmora
