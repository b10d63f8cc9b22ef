#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "config/station_settings.h"
#include "notify/notify_event.h"

namespace velmora {

// One way of reaching people. Send runs on the channel's delivery thread and blocks for at most
// the configured time-out (or until cancel is set). A failed send gives the reason, which never
// holds a secret.
class NotifyChannel {
 public:
  virtual ~NotifyChannel() = default;
  // "email", "webhook", "wecom", "dingtalk": the delivery log's channel column.
  virtual const char* Name() const = 0;
  virtual bool Send(const Notification& notification, const std::atomic<bool>& cancel,
                    std::string& error) = 0;
};

// The shown name of a channel: "电子邮件", "Webhook", "企业微信", "钉钉".
std::string ChannelDisplayName(const std::string& name);

// Builds the channels [Notify] configures, reading their secrets from their files (owner-only,
// as the broker's password file). False with the Chinese message of the first problem; channels
// then holds nothing. No channel configured is not a problem: channels stays empty.
bool MakeNotifyChannels(const NotifySettings& settings, const std::string& configPath,
                        std::vector<std::unique_ptr<NotifyChannel>>& channels, std::string& message);

// The JSON the generic webhook posts for a notification (documented in docs/NOTIFY.md).
std::string WebhookJson(const Notification& notification);

// The text-message JSON of the WeCom and DingTalk group robots.
std::string RobotTextJson(const Notification& notification);

// DingTalk's signature of a robot call: base64 of HMAC-SHA256 over "timestamp\nsecret" keyed with
// the secret, URL-encoded for the query.
std::string DingTalkSignature(std::int64_t timestampMs, const std::string& secret);

// The mail of a notification: headers (UTF-8 subject encoded for mail), empty line, the text in
// base64, CRLF line ends.
std::string MailMessage(const Notification& notification, const std::string& from,
                        const std::vector<std::string>& to, std::int64_t nowMs);

// Whether a text is one plain mail address (local@domain, nothing that could end a header or a
// command).
bool IsPlainMailAddress(const std::string& address);

}  // namespace velmora
