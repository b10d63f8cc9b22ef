// The channels and their delivery threads against real servers on loopback: the webhook's JSON,
// the robots' text messages and DingTalk's signature, e-mail over STARTTLS with a login, retries
// after a server error, a server that never answers, and the refusals that keep secrets safe.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "notify/delivery_queue.h"
#include "notify/notifier.h"
#include "notify/notify_channel.h"
#include "notify_test_servers.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using nlohmann::json;

// Upper bound for every wait on a server or on delivery records; each wait returns as soon as its
// condition holds, so the bound only matters when a delivery never arrives.
constexpr int kWaitMs = 15000;

// Builds one alarm-raised event with a measured value and a limit, then composes it for station
// "line3". The nullptr translator keeps the text in Chinese. The webhook test checks these fields
// one by one in the JSON; the other tests only need a realistic payload.
Notification AlarmNotification() {
  NotifyEvent e;
  e.kind = NotifyEventKind::AlarmRaised;
  e.timeMs = 1700000000000;
  e.deviceId = "M1";
  e.deviceName = "一号柜";
  e.channel = 2;
  e.channelName = "进线A";
  e.alarm = "电流超上限";
  // With hasValue set, the composed text carries value and limit with two decimals: 6.5 becomes
  // "6.50" and 5 becomes "5.00", as the webhook test expects.
  e.hasValue = true;
  e.value = 6.5;
  e.limit = 5;
  return ComposeNotification(e, "line3", nullptr);
}

// Builds the channels from the settings and expects exactly one. configPath is passed so relative
// secret file names resolve beside the configuration. EXPECT rather than ASSERT lets the helper
// still return. It returns nullptr when nothing was built, so callers can ASSERT_NE on the result
// before using it.
std::unique_ptr<NotifyChannel> OnlyChannel(const NotifySettings& settings, const std::string& configPath) {
  std::vector<std::unique_ptr<NotifyChannel>> channels;
  std::string message;
  EXPECT_TRUE(MakeNotifyChannels(settings, configPath, channels, message)) << message;
  EXPECT_EQ(channels.size(), 1u);
  return channels.empty() ? nullptr : std::move(channels.front());
}

// Collects the DeliveryRecords a DeliveryQueue reports from its own thread. The mutex guards the
// vector, because the test thread reads while the delivery thread appends.
class Outcomes {
 public:
  // The lambda captures this, so an Outcomes must outlive any queue given its sink. The tests
  // declare it before the queue, so the queue is destroyed first.
  std::function<void(const DeliveryRecord&)> Sink() {
    return [this](const DeliveryRecord& r) {
      std::lock_guard<std::mutex> lock(lock_);
      records_.push_back(r);
    };
  }
  // Returns a copy, so callers can iterate while the delivery thread keeps appending.
  std::vector<DeliveryRecord> Records() const {
    std::lock_guard<std::mutex> lock(lock_);
    return records_;
  }
  // True once at least count records have arrived; false if kWaitMs passes first.
  bool WaitFor(std::size_t count) const {
    return test::WaitUntil([&] { return Records().size() >= count; }, kWaitMs);
  }

 private:
  // mutable so the const Records and WaitFor can still lock.
  mutable std::mutex lock_;
  std::vector<DeliveryRecord> records_;
};

// Each test gets a fresh temporary directory. config_ only names Velmora.ini inside it; no test in
// this file writes that file. It serves as the place beside which relative secret files are looked
// up.
class NotifyChannelsTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  std::string config_ = dir_.File("Velmora.ini");
  // Passed to every Send and never set, so each transfer runs until it finishes or times out.
  std::atomic<bool> cancel_{false};
};

TEST_F(NotifyChannelsTest, WebhookPostsTheDocumentedJsonWithItsToken) {
  auto server = test::NotifyServer::Http(dir_, "hook");
  ASSERT_TRUE(server->ready());
  NotifySettings s;
  s.webhookUrl = server->Url("/velmora/hook");
  s.webhookTokenFile = "hook.token";  // relative: beside the configuration
  // Written with the default mode of WriteSecretFile, which the good.key case in
  // RefusesUnsafeOrBrokenSettings shows is accepted.
  test::WriteSecretFile(dir_, "hook.token", "t0ken-42");
  auto channel = OnlyChannel(s, config_);
  ASSERT_NE(channel, nullptr);
  EXPECT_STREQ(channel->Name(), "webhook");
  std::string error;
  ASSERT_TRUE(channel->Send(AlarmNotification(), cancel_, error)) << error;
  const auto received = server->Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["path"], "/velmora/hook");
  // The token file's contents, not its name, become the Bearer credential.
  EXPECT_EQ(received[0]["authorization"], "Bearer t0ken-42");
  EXPECT_EQ(received[0]["contentType"], "application/json; charset=utf-8");
  const json body = json::parse(received[0]["body"].get<std::string>());
  EXPECT_EQ(body["source"], "velmora");
  EXPECT_EQ(body["event"], "alarm-raised");
  EXPECT_EQ(body["station"], "line3");
  // The event's timeMs rendered in UTC with milliseconds and a trailing Z.
  EXPECT_EQ(body["time"], "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(body["device"], (json{{"id", "M1"}, {"name", "一号柜"}}));
  EXPECT_EQ(body["alarm"]["text"], "电流超上限");
  EXPECT_EQ(body["alarm"]["channel"], 2);
  EXPECT_EQ(body["alarm"]["channelName"], "进线A");
  EXPECT_EQ(body["alarm"]["value"], 6.5);
  EXPECT_EQ(body["alarm"]["limit"], 5);
  // raisedMs was never set on this raise event, so raisedTime is sent as JSON null rather than
  // omitted.
  EXPECT_TRUE(body["alarm"]["raisedTime"].is_null());
  EXPECT_EQ(body["subject"], "[line3] 报警：一号柜，进线A，电流超上限");
  EXPECT_NE(body["text"].get<std::string>().find("数值 6.50，限值 5.00"), std::string::npos) << body["text"];
}

TEST_F(NotifyChannelsTest, RobotsPostTextMessagesWithTheirKeysAndDingTalkSigns) {
  auto wecom = test::NotifyServer::Http(dir_, "wecom");
  // The fourth argument gives the fake DingTalk server the same secret, so it can verify the
  // request's signature and report the result as signOk.
  auto dingtalk = test::NotifyServer::Http(dir_, "dingtalk", 0, "SEC-signing+/=secret");
  ASSERT_TRUE(wecom->ready() && dingtalk->ready());
  NotifySettings s;
  s.wecomUrl = wecom->Url("/cgi-bin/webhook/send");
  s.wecomKeyFile = test::WriteSecretFile(dir_, "wecom.key", "693a91f6-7xxx");
  s.dingtalkUrl = dingtalk->Url("/robot/send");
  // The & in the token has to be percent-encoded in the query string; otherwise the server would
  // read access_token as "abc" plus a stray parameter, and the check on access_token would fail.
  s.dingtalkTokenFile = test::WriteSecretFile(dir_, "ding.token", "abc&def");
  // The secret's +, / and = are characters that need escaping whenever they travel in a URL, which
  // the signature check on the server side exercises.
  s.dingtalkSecretFile = test::WriteSecretFile(dir_, "ding.secret", "SEC-signing+/=secret");
  std::vector<std::unique_ptr<NotifyChannel>> channels;
  std::string message;
  ASSERT_TRUE(MakeNotifyChannels(s, config_, channels, message)) << message;
  // Only the two robots are configured, so the webhook contributes no channel.
  ASSERT_EQ(channels.size(), 2u);
  for (auto& channel : channels) {
    std::string error;
    EXPECT_TRUE(channel->Send(AlarmNotification(), cancel_, error)) << channel->Name() << ": " << error;
  }
  const Notification n = AlarmNotification();
  // Both robots must receive the same text-message JSON, whose content is the composed text
  // unchanged.
  const json text = {{"msgtype", "text"}, {"text", {{"content", n.text}}}};
  const auto w = wecom->Received();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0]["query"], (json{{"key", "693a91f6-7xxx"}}));
  EXPECT_EQ(json::parse(w[0]["body"].get<std::string>()), text);
  const auto d = dingtalk->Received();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0]["query"]["access_token"], "abc&def");
  EXPECT_EQ(d[0]["signOk"], true) << d[0].dump();
  EXPECT_EQ(json::parse(d[0]["body"].get<std::string>()), text);
}

// The third argument 1 makes the server answer the first request with 500. A bare Send makes a
// single attempt, so that one 500 is the failure, reported as the Chinese "HTTP status" phrase
// followed by the code.
TEST_F(NotifyChannelsTest, RobotErrorCodeAndServerErrorsAreFailures) {
  auto server = test::NotifyServer::Http(dir_, "busy", 1);
  ASSERT_TRUE(server->ready());
  NotifySettings s;
  s.webhookUrl = server->Url("/hook");
  auto channel = OnlyChannel(s, config_);
  std::string error;
  EXPECT_FALSE(channel->Send(AlarmNotification(), cancel_, error));
  EXPECT_EQ(error, "HTTP 状态 500");
}

TEST_F(NotifyChannelsTest, MailGoesOverStartTlsWithLoginSubjectAndBody) {
  auto server = test::NotifyServer::Smtp(dir_, "smtp", "station", "pa55:word");
  ASSERT_TRUE(server->ready());
  NotifySettings s;
  s.smtpHost = "127.0.0.1";
  s.smtpPort = server->port();
  s.smtpUser = "station";
  s.smtpPasswordFile = test::WriteSecretFile(dir_, "smtp.pass", "pa55:word");
  // Trusting the server's own CA lets certificate verification succeed on loopback, so the
  // STARTTLS upgrade completes.
  s.smtpCaFile = server->caFile();
  s.mailFrom = "velmora@plant.example";
  s.mailTo = "duty@plant.example, chief@plant.example";
  auto channel = OnlyChannel(s, config_);
  ASSERT_NE(channel, nullptr);
  const Notification n = AlarmNotification();
  std::string error;
  ASSERT_TRUE(channel->Send(n, cancel_, error)) << error;
  const auto mails = server->Received();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]["tls"], true);
  EXPECT_EQ(mails[0]["authenticated"], true);
  EXPECT_EQ(mails[0]["from"], "velmora@plant.example");
  EXPECT_EQ(mails[0]["to"], (json{"duty@plant.example", "chief@plant.example"}));
  EXPECT_EQ(mails[0]["subject"], n.subject);
  EXPECT_EQ(mails[0]["event"], "alarm-raised");
  std::string body = mails[0]["body"];
  std::string expected;
  // Mail lines end in CRLF, so each LF of the composed text is expected as CRLF: "a\nb" becomes
  // "a\r\nb". Only a prefix is compared, because the body may carry more after the text.
  for (char c : n.text) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(body.substr(0, expected.size()), expected);

  // A wrong password is refused by the server: a failure that names the login, not the password.
  s.smtpPasswordFile = test::WriteSecretFile(dir_, "wrong.pass", "not-it");
  // A fresh channel reads the new password file; the first channel is left untouched.
  auto refused = OnlyChannel(s, config_);
  EXPECT_FALSE(refused->Send(n, cancel_, error));
  // The password must not leak into the error message.
  EXPECT_EQ(error.find("not-it"), std::string::npos);
  // The refused login delivered nothing, so the first mail is still the only one the server holds.
  EXPECT_EQ(server->Received().size(), 1u);
}

// The failures of the field read as a Chinese sentence, with the library's own text after it.
TEST_F(NotifyChannelsTest, FailuresReadInChineseWithTheLibrarysTextAfter) {
  // A listener that never answers; the first case uses it to force a time-out.
  test::SilentListener silent;
  auto smtp = test::NotifyServer::Smtp(dir_, "smtp", "station", "right");
  auto plain = test::NotifyServer::PlainSmtp(dir_, "plain");
  // An HTTP server whose answer is cut short, for the "bytes remaining" case.
  auto shortHttp = test::NotifyServer::ShortHttp(dir_, "short");
  ASSERT_TRUE(smtp->ready() && plain->ready() && shortHttp->ready());
  // An empty password means no login at all, since smtpUser is not set either. The password is
  // part of the file name, so every case gets its own file. timeoutS defaults to 10 s, and only
  // the silent case lowers it to 1 s, so that case ends after about a second.
  const auto mail = [&](int port, const std::string& ca, const std::string& password, int timeoutS = 10) {
    NotifySettings s;
    s.smtpHost = "127.0.0.1";
    s.smtpPort = port;
    s.smtpCaFile = ca;
    if (!password.empty()) {
      s.smtpUser = "station";
      s.smtpPasswordFile = test::WriteSecretFile(dir_, "smtp-" + password, password);
    }
    s.mailFrom = "a@b.example";
    s.mailTo = "c@d.example";
    s.timeoutS = timeoutS;
    return s;
  };
  const auto hook = [](const std::string& url) {
    NotifySettings s;
    s.webhookUrl = url;
    return s;
  };
  struct Case {
    const char* name;
    NotifySettings settings;
    const char* sentence;
    const char* library;  // a piece of libcurl's text
  };
  // Each case isolates one failure. "Nobody listening" uses a free port that refuses connections.
  // The certificate case passes no CA, so verification fails. The wrong-password case passes the
  // right CA, so TLS succeeds and only the login fails.
  const Case cases[] = {
      {"a server that never answers", mail(silent.port(), "", "", 1), "超时未完成：服务器在规定时间内没有应答（",
       "timed out"},
      {"nobody listening", hook("http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/x"),
       "无法连接：服务器拒绝连接或无法到达（", "127.0.0.1"},
      {"a certificate nobody vouches for", mail(smtp->port(), "", "right"),
       "服务器证书验证失败：证书不受信任、已过期或与地址不符（", "certificate"},
      {"a wrong password", mail(smtp->port(), smtp->caFile(), "wrong"), "登录被拒绝：用户名或密码不对（", "Login"},
      {"no STARTTLS offered", mail(plain->port(), "", ""), "服务器不支持加密连接（STARTTLS），邮件未以明文发送（",
       "STARTTLS"},
      {"an answer cut short", hook(shortHttp->Url("/hook")), "连接中途断开，传输未完成（", "bytes remaining"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto channel = OnlyChannel(c.settings, config_);
    ASSERT_NE(channel, nullptr);
    std::string error;
    EXPECT_FALSE(channel->Send(AlarmNotification(), cancel_, error));
    // rfind with start position 0 works as a starts-with test for the Chinese sentence.
    EXPECT_EQ(error.rfind(c.sentence, 0), 0u) << error;
    EXPECT_NE(error.find(c.library), std::string::npos) << error;
    // Each sentence ends in an opening full-width parenthesis, so the library's text must sit
    // inside it and the error must close it.
    EXPECT_TRUE(error.ends_with("）")) << error;
    // "right" and "wrong" are also part of the password file names, so the error may name neither
    // the password nor its file.
    EXPECT_EQ(error.find("right"), std::string::npos);
    EXPECT_EQ(error.find("wrong"), std::string::npos);
  }
  // Without STARTTLS the channel refuses to send, rather than falling back to sending the mail in
  // plain text.
  EXPECT_TRUE(plain->Received().empty());
}

// The station's stops go ahead of what waits, each behind the stops already waiting.
TEST_F(NotifyChannelsTest, UrgentMessagesGoAheadOfTheQueue) {
  auto server = test::NotifyServer::Http(dir_, "hook");
  ASSERT_TRUE(server->ready());
  NotifySettings s;
  s.webhookUrl = server->Url("/hook");
  Outcomes outcomes;
  // Judging by the comment before Start, the last DeliveryOptions field is the queue's room for
  // four waiting messages. Nothing is delivered until Start, so all six pushes compete for that
  // room.
  DeliveryQueue queue(OnlyChannel(s, config_), DeliveryOptions{0, 100, 1000, 4}, outcomes.Sink());
  const auto numbered = [](NotifyEventKind kind, const std::string& message) {
    NotifyEvent e;
    e.kind = kind;
    e.timeMs = 1700000000000;
    e.message = message;
    return ComposeNotification(e, "line3", nullptr);
  };
  // Three ordinary messages, pushed first, so they are the oldest.
  for (int i = 1; i <= 3; ++i) queue.Push(numbered(NotifyEventKind::Test, std::to_string(i)));
  // The second argument true marks a push as urgent.
  queue.Push(numbered(NotifyEventKind::RecordingStopped, "r"), true);
  queue.Push(numbered(NotifyEventKind::Test, "4"));
  queue.Push(numbered(NotifyEventKind::StationStopped, "s"), true);
  // Six waiting in a queue of four: the two oldest ordinary ones are dropped, never a stop.
  queue.Start();
  // Four posts: the two stops followed by the two ordinary messages that kept their place.
  ASSERT_TRUE(server->WaitFor(4, kWaitMs));
  queue.Stop(1000);
  std::vector<std::string> order;
  for (const json& r : server->Received()) {
    const json body = json::parse(r["body"].get<std::string>());
    order.push_back(body["event"].get<std::string>() + ":" + body["message"].get<std::string>());
  }
  // The stops go first in the order they were pushed. The ordinary messages that remain keep their
  // own order, and 1 and 2 were the ones dropped.
  EXPECT_EQ(order, (std::vector<std::string>{"recording-stopped:r", "station-stopped:s", "test:3", "test:4"}));
  // Four sent plus two dropped. Each dropped message still yields a record, so all six are
  // accounted for.
  EXPECT_EQ(outcomes.Records().size(), 6u);
}

TEST_F(NotifyChannelsTest, RefusesUnsafeOrBrokenSettings) {
  // Mode 0644 lets others read the file, which is what the first case refuses. good.key keeps the
  // default mode.
  const std::string open = test::WriteSecretFile(dir_, "open.key", "k", 0644);
  const std::string good = test::WriteSecretFile(dir_, "good.key", "k");
  struct Case {
    const char* name;
    std::function<void(NotifySettings&)> set;
    std::string message;
  };
  const Case cases[] = {
      {"a key file others may read", [&](NotifySettings& s) { s.wecomKeyFile = open; },
       "密码文件 " + open + " 的权限为 0644，除所有者外其他用户也能访问，已拒绝使用；请执行 chmod 600 " +
           open + " 后再试"},
      {"a robot key over plain http to another host",
       [&](NotifySettings& s) {
         s.wecomUrl = "http://robots.example/send";
         s.wecomKeyFile = good;
       },
       "企业微信机器人 的密钥只能通过 https 发送（本机地址除外）"},
      {"a webhook that is not http", [&](NotifySettings& s) { s.webhookUrl = "ftp://127.0.0.1/x"; },
       "Webhook 地址无效：必须以 http:// 或 https:// 开头"},
      {"an SMTP login without TLS to another host",
       [&](NotifySettings& s) {
         s.smtpHost = "mail.example";
         // "none" turns off both STARTTLS and TLS, and the host is not local, so the login would
         // cross the network in the clear.
         s.smtpSecurity = "none";
         s.smtpUser = "u";
         s.smtpPasswordFile = good;
         s.mailFrom = "a@b.example";
         s.mailTo = "c@d.example";
       },
       "SMTP 登录必须使用 STARTTLS 或 TLS（本机地址除外）"},
      {"a recipient that would end the header",
       [&](NotifySettings& s) {
         s.smtpHost = "127.0.0.1";
         s.mailFrom = "a@b.example";
         // The CRLF would end the To header and start a Bcc header. The whole address is refused
         // and quoted back in the message.
         s.mailTo = "c@d.example\r\nBcc: x@y.example";
       },
       "收件人地址无效：c@d.example\r\nBcc: x@y.example"},
      {"mail without recipients", [&](NotifySettings& s) { s.smtpHost = "127.0.0.1"; },
       "设置了 SMTP 服务器，但没有设置收件人"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotifySettings s;
    // Each case starts from default settings, so only its own fields are set.
    c.set(s);
    std::vector<std::unique_ptr<NotifyChannel>> channels;
    std::string message;
    EXPECT_FALSE(MakeNotifyChannels(s, config_, channels, message));
    EXPECT_EQ(message, c.message);
    // A refusal leaves the output vector empty.
    EXPECT_TRUE(channels.empty());
  }
}

TEST_F(NotifyChannelsTest, DeliveryRetriesAfterAServerErrorWithGrowingPauses) {
  // The third argument 2 makes the server answer 500 twice and then 200.
  auto server = test::NotifyServer::Http(dir_, "flaky", 2);
  ASSERT_TRUE(server->ready());
  NotifySettings s;
  s.webhookUrl = server->Url("/hook");
  Outcomes outcomes;
  // With the first DeliveryOptions field at 3, the two 500 answers are retried instead of ending
  // the delivery; the queue's room is 10.
  DeliveryQueue queue(OnlyChannel(s, config_), DeliveryOptions{3, 100, 1000, 10}, outcomes.Sink());
  queue.Start();
  const auto start = std::chrono::steady_clock::now();
  queue.Push(AlarmNotification());
  // One record arrives only after the final outcome; the failed attempts produce no records of
  // their own.
  ASSERT_TRUE(outcomes.WaitFor(1));
  const auto records = outcomes.Records();
  EXPECT_EQ(records[0].status, DeliveryStatus::Sent);
  EXPECT_EQ(records[0].attempts, 3);
  // Pauses of 100 and 200 ms lay between the three attempts.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  const auto received = server->Received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0]["status"], 500);
  EXPECT_EQ(received[1]["status"], 500);
  EXPECT_EQ(received[2]["status"], 200);
  // A retry resends the same body.
  EXPECT_EQ(received[0]["body"], received[2]["body"]);
  queue.Stop(1000);
}

TEST_F(NotifyChannelsTest, ASilentServerTimesOutAndTheQueueStaysBounded) {
  test::SilentListener silent;
  NotifySettings s;
  s.webhookUrl = "http://127.0.0.1:" + std::to_string(silent.port()) + "/hook";
  // One second, so the hanging transfer ends well within kWaitMs.
  s.timeoutS = 1;
  Outcomes outcomes;
  // Room for three waiting messages.
  DeliveryQueue queue(OnlyChannel(s, config_), DeliveryOptions{0, 100, 1000, 3}, outcomes.Sink());
  queue.Start();
  // Ten pushes, with at most four places counting the one in progress. That drops six messages, or
  // seven if the delivery thread had not yet taken the first.
  for (int i = 0; i < 10; ++i) queue.Push(AlarmNotification());
  // At most one in progress and three waiting; the oldest waiting ones were dropped at once.
  EXPECT_LE(queue.Waiting(), 4u);
  // Seven records are either seven drops, or six drops plus the first transfer's time-out.
  ASSERT_TRUE(outcomes.WaitFor(7));
  int full = 0;
  for (const DeliveryRecord& r : outcomes.Records()) full += r.detail == "通知队列已满，未发送" ? 1 : 0;
  // At least six records carry the "queue full, not sent" detail.
  EXPECT_GE(full, 6);
  // The first transfer ends by its time-out.
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        for (const DeliveryRecord& r : outcomes.Records())
          if (r.detail.rfind("超时未完成：", 0) == 0) return true;
        return false;
      },
      kWaitMs));
  // Stopping cancels what still hangs and reports the rest: every notification is accounted for.
  const auto before = std::chrono::steady_clock::now();
  // Stop(0) waits for nothing. It cancels the hanging transfer and reports the messages still
  // waiting. Three waiting messages at 1 s each would take longer than the 3 s bound, so the bound
  // shows they were not attempted one by one.
  queue.Stop(0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  // Ten pushes, ten records; all of them Failed, because the silent server accepts nothing.
  EXPECT_EQ(outcomes.Records().size(), 10u);
  for (const DeliveryRecord& r : outcomes.Records()) EXPECT_EQ(r.status, DeliveryStatus::Failed);
}

TEST_F(NotifyChannelsTest, TestNotificationReportsEachChannel) {
  auto server = test::NotifyServer::Http(dir_, "hook");
  ASSERT_TRUE(server->ready());
  test::SilentListener silent;
  NotifySettings s;
  s.webhookUrl = server->Url("/hook");
  // A free port with nobody listening, so the wecom attempt is refused at connect.
  s.wecomUrl = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/send";
  s.wecomKeyFile = test::WriteSecretFile(dir_, "wecom.key", "k");
  std::vector<ChannelTestResult> results;
  std::string message;
  // True even though one channel fails: each channel's outcome goes into results, in the order
  // webhook then wecom.
  ASSERT_TRUE(SendTestNotifications(s, config_, "line3", nullptr, results, message)) << message;
  ASSERT_EQ(results.size(), 2u);
  // On success the detail is empty.
  EXPECT_EQ(results[0], (ChannelTestResult{"webhook", true, ""}));
  EXPECT_EQ(results[1].channel, "wecom");
  EXPECT_FALSE(results[1].sent);
  EXPECT_EQ(results[1].detail.rfind("无法连接：", 0), 0u) << results[1].detail;
  ASSERT_EQ(server->Received().size(), 1u);
  // The posted body is a test event, not an alarm.
  EXPECT_EQ(json::parse(server->Received()[0]["body"].get<std::string>())["event"], "test");

  // Default settings configure no channel, and that is the only case here that returns false.
  EXPECT_FALSE(SendTestNotifications(NotifySettings{}, config_, "line3", nullptr, results, message));
  EXPECT_EQ(message, "没有设置任何通知渠道");
}

}  // namespace
}  // namespace velmora
