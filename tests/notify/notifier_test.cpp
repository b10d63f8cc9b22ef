// The notifier behind a real acquisition session on the module simulator: a limit crossed and
// restored reaches a loopback SMTP server and a webhook receiver within seconds, the station's stop
// follows, a flood is cut at the ceiling with one summary, and every outcome is in the delivery log.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "acquisition/acquisition_session.h"
#include "acquisition/message_fanout.h"
#include "engine_fixtures.h"
#include "model/model_catalogue.h"
#include "notify/delivery_log.h"
#include "notify/notifier.h"
#include "notify_test_servers.h"
#include "recording_receiver.h"
#include "support/child_process.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using nlohmann::json;
using std::chrono::steady_clock;

// Id 2 is the 12-channel Ethernet model in the catalogue, and every device and reading below uses
// it.
constexpr int kModel = 2;

// Mail records carry the event name directly, while webhook records hold the posted JSON as a
// string that must be parsed first.
std::vector<std::string> Events(const std::vector<json>& records, bool mail) {
  std::vector<std::string> events;
  for (const json& r : records) {
    events.push_back(mail ? r["event"].get<std::string>()
                          : json::parse(r["body"].get<std::string>())["event"].get<std::string>());
  }
  return events;
}

class NotifierTest : public ::testing::Test {
 protected:
  // The second argument to TcpDevice is a loopback address; only the first channels channels get
  // an enabled upper current limit.
  DeviceConfig Device(int port, double currentLimit, int channels) {
    DeviceConfig d = test::TcpDevice("M1", "127.0.0.1", port, 1, kModel, 100);
    d.Name = "一号柜";
    for (int i = 0; i < channels; ++i) d.Channels[static_cast<std::size_t>(i)].IMax = {true, currentLimit};
    return d;
  }

  // The log callback appends under lock_, and the tests take the same lock before reading log_.
  std::shared_ptr<Notifier> MakeNotifier(const NotifySettings& settings,
                                         const std::vector<DeviceConfig>& devices) {
    NotifierOptions options;
    options.settings = settings;
    options.configPath = dir_.File("Velmora.ini");
    options.historyPath = history_;
    options.station = "line3";
    options.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(lock_);
      log_.push_back(line);
    };
    return std::make_shared<Notifier>(std::move(options), devices);
  }

  test::TempDir dir_;
  // Initialised from dir_, so dir_ must stay declared above it.
  std::string history_ = dir_.File("VelmoraHistory.db");
  std::mutex lock_;
  std::vector<std::string> log_;
};

TEST_F(NotifierTest, LimitCrossedReachesMailAndWebhookOncePerAlarmAndTheClearFollows) {
  // The simulated unit uses id 2 to match kModel and starts at 1 A, below the 5 A limit.
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:id=2:current=1"});
  auto smtp = test::NotifyServer::Smtp(dir_, "smtp", "station", "secret-pw");
  auto hook = test::NotifyServer::Http(dir_, "hook");
  ASSERT_TRUE(smtp->ready() && hook->ready());

  NotifySettings s;
  s.enabled = true;
  s.cooldownS = 0;
  s.smtpHost = "127.0.0.1";
  s.smtpPort = smtp->port();
  s.smtpUser = "station";
  s.smtpPasswordFile = test::WriteSecretFile(dir_, "smtp.pass", "secret-pw");
  s.smtpCaFile = smtp->caFile();
  s.mailFrom = "velmora@plant.example";
  s.mailTo = "duty@plant.example";
  s.webhookUrl = hook->Url("/hook");
  const std::vector<DeviceConfig> devices{Device(sim.TcpPort(), 5.0, 1)};
  auto notifier = MakeNotifier(s, devices);
  std::string message;
  // Start must succeed before the session starts feeding the notifier; on failure message says
  // why.
  ASSERT_TRUE(notifier->Start(message)) << message;
  EXPECT_EQ(notifier->ChannelNames(), (std::vector<std::string>{"email", "webhook"}));

  auto window = std::make_shared<test::RecordingReceiver>();
  AcquisitionSession session;
  // The fanout hands each message to both the recording window and the notifier.
  session.Start(devices, std::make_shared<MessageFanout>(
                             std::vector<std::shared_ptr<WorkerMessageReceiver>>{window, notifier}));
  // Waiting for two messages makes sure acquisition is running before the value is raised.
  ASSERT_TRUE(window->WaitFor([](const test::MessageList& m) { return m.size() >= 2; }));

  // 6.5 A crosses the 5 A limit on channel 0, so one raise is expected per channel.
  ASSERT_EQ(sim.Command("values 0 1 current=6.5"), "ok");
  const auto crossed = steady_clock::now();
  ASSERT_TRUE(smtp->WaitFor(1, 5000));
  ASSERT_TRUE(hook->WaitFor(1, 5000));
  EXPECT_LT(steady_clock::now() - crossed, std::chrono::seconds(5));

  // Back to 1 A, inside the limit, which should produce exactly one clear per channel.
  ASSERT_EQ(sim.Command("values 0 1 current=1"), "ok");
  ASSERT_TRUE(smtp->WaitFor(2, 5000));
  ASSERT_TRUE(hook->WaitFor(2, 5000));
  // Nothing more while the value stays in its limits.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Acquisition stops first, then the station-stopped event is queued, and Stop waits up to 5000
  // ms for delivery.
  test::StopAcquisition(session);
  notifier->StationStopped("");
  notifier->Stop(5000);

  const auto mails = smtp->Received();
  const auto posts = hook->Received();
  EXPECT_EQ(Events(mails, true),
            (std::vector<std::string>{"alarm-raised", "alarm-cleared", "station-stopped"}));
  EXPECT_EQ(Events(posts, false),
            (std::vector<std::string>{"alarm-raised", "alarm-cleared", "station-stopped"}));
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_EQ(mails[0]["subject"], "[line3] 报警：一号柜，通道A，电流超上限");
  EXPECT_EQ(mails[1]["subject"], "[line3] 报警解除：一号柜，通道A，电流超上限");
  EXPECT_TRUE(mails[0]["tls"].get<bool>());
  const json cleared = json::parse(posts[1]["body"].get<std::string>());
  EXPECT_EQ(cleared["alarm"]["value"], 1.0);
  EXPECT_FALSE(cleared["alarm"]["raisedTime"].is_null());

  std::vector<DeliveryLogRow> rows;
  ASSERT_TRUE(ReadDeliveryLog(history_, rows, message)) << message;
  // Three events over two channels give six rows, each sent on the first attempt.
  ASSERT_EQ(rows.size(), 6u);
  for (const DeliveryLogRow& row : rows) {
    EXPECT_EQ(row.status, "sent") << row.channel << " " << row.event;
    EXPECT_EQ(row.attempts, 1);
  }
  std::lock_guard<std::mutex> lock(lock_);
  // An empty log means no delivery failure was reported.
  EXPECT_TRUE(log_.empty()) << log_.front();
}

TEST_F(NotifierTest, AFloodGivesTheCeilingPlusOneSummaryAndTheLogHoldsTheRest) {
  // Channel i carries i + 1 A; every limit of 0.5 A is crossed on the first read.
  const int channels = FindModelById(kModel).channels;
  // The model needs enough channels for the flood to pass the ceiling of 3 by several alarms.
  ASSERT_GE(channels, 8);
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:id=2:values=fixed"});
  auto hook = test::NotifyServer::Http(dir_, "hook");
  ASSERT_TRUE(hook->ready());
  NotifySettings s;
  s.enabled = true;
  s.maxPerHour = 3;
  s.webhookUrl = hook->Url("/hook");
  const std::vector<DeviceConfig> devices{Device(sim.TcpPort(), 0.5, channels)};
  auto notifier = MakeNotifier(s, devices);
  std::string message;
  ASSERT_TRUE(notifier->Start(message)) << message;
  auto window = std::make_shared<test::RecordingReceiver>();
  AcquisitionSession session;
  session.Start(devices, std::make_shared<MessageFanout>(
                             std::vector<std::shared_ptr<WorkerMessageReceiver>>{window, notifier}));
  // Three alarms plus the summary give four posts; station-stopped comes later.
  ASSERT_TRUE(hook->WaitFor(4, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  test::StopAcquisition(session);
  notifier->StationStopped("");
  notifier->Stop(5000);

  // The station's stop is outside the ceiling.
  EXPECT_EQ(Events(hook->Received(), false), (std::vector<std::string>{"alarm-raised", "alarm-raised", "alarm-raised",
                                                                       "summary", "station-stopped"}));
  std::vector<DeliveryLogRow> rows;
  ASSERT_TRUE(ReadDeliveryLog(history_, rows, message)) << message;
  int sent = 0;
  int held = 0;
  for (const DeliveryLogRow& row : rows) {
    if (row.status == "sent") ++sent;
    if (row.status == "held") {
      ++held;
      EXPECT_EQ(row.detail, "已达到每小时通知上限") << row.event;
    }
  }
  // Three alarms, one summary and station-stopped give five sent rows.
  EXPECT_EQ(sent, 5);
  // Every alarm beyond the third.
  EXPECT_EQ(held, channels - 3);
}

// Builds a reading with every channel at the same current, posted straight to the notifier without
// a simulator or session.
DeviceStatus Reading(std::int64_t timeMs, double current) {
  DeviceStatus s;
  s.deviceId = "M1";
  s.status = UpdateStatus::Ok;
  s.channelCount = FindModelById(kModel).channels;
  for (int i = 0; i < s.channelCount; ++i) s.current[static_cast<std::size_t>(i)] = current;
  s.timeMs = timeMs;
  return s;
}

// A failed read carries no channel values, only status, message and time.
DeviceStatus Failure(std::int64_t timeMs) {
  DeviceStatus s;
  s.deviceId = "M1";
  s.status = UpdateStatus::ReadFailed;
  s.message = "接收超时";
  s.timeMs = timeMs;
  return s;
}

TEST_F(NotifierTest, OfflineLastsFromTheFirstFailedReadAndTheStopSaysWhy) {
  auto hook = test::NotifyServer::Http(dir_, "hook");
  ASSERT_TRUE(hook->ready());
  NotifySettings s;
  s.enabled = true;
  s.webhookUrl = hook->Url("/hook");
  // Port 1 is never contacted, since every update in this test is posted directly.
  auto notifier = MakeNotifier(s, {Device(1, 100.0, 1)});
  std::string message;
  ASSERT_TRUE(notifier->Start(message)) << message;
  // kT0 is in milliseconds; the first failure comes at kT0 + 400 and recovery at kT0 + 10000.
  constexpr std::int64_t kT0 = 1700000000000;
  notifier->PostDeviceUpdate(std::make_unique<DeviceStatus>(Reading(kT0, 1.0)));
  // Silent from 0.4 s; offline once the third read failed at 4 s; back at 10 s.
  for (const std::int64_t at : {400, 1400, 4000}) notifier->PostDeviceUpdate(std::make_unique<DeviceStatus>(Failure(kT0 + at)));
  notifier->PostDeviceUpdate(std::make_unique<DeviceStatus>(Reading(kT0 + 10000, 1.0)));
  notifier->StationStopped("操作员停止了采集");
  notifier->Stop(5000);
  // The stop went ahead of what waited; each event once.
  std::map<std::string, json> posts;
  for (const json& r : hook->Received()) {
    const json body = json::parse(r["body"].get<std::string>());
    // emplace returns false for an event already seen, so a duplicate post fails here.
    EXPECT_TRUE(posts.emplace(body["event"].get<std::string>(), body).second) << body["event"];
  }
  ASSERT_EQ(posts.size(), 3u);
  ASSERT_EQ(posts.count("offline"), 1u);
  const json online = posts["online"];
  // The offline alarm is dated from the first failed read at +400 ms, not the third at +4000.
  EXPECT_EQ(online["alarm"]["raisedTime"], "2023-11-14T22:13:20.400Z");
  // The text reports 10 seconds; the gap from the first failure at +400 ms to recovery at +10000
  // ms is 9.6 s.
  EXPECT_NE(online["text"].get<std::string>().find("中断 10 秒"), std::string::npos) << online["text"];
  const json stopped = posts["station-stopped"];
  EXPECT_EQ(stopped["message"], "操作员停止了采集");
  EXPECT_NE(stopped["text"].get<std::string>().find("原因：操作员停止了采集"), std::string::npos) << stopped["text"];
}

TEST_F(NotifierTest, ADeadChannelInAStormWritesOneLinePerMinuteAndTheLogKeepsEveryRow) {
  NotifySettings s;
  s.enabled = true;
  s.retries = 0;
  s.cooldownS = 0;
  // A free loopback port has nothing listening, so every post fails, and with zero retries each
  // fails once.
  s.webhookUrl = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/hook";
  const int channels = FindModelById(kModel).channels;
  auto notifier = MakeNotifier(s, {Device(1, 0.5, channels)});
  std::string message;
  ASSERT_TRUE(notifier->Start(message)) << message;
  notifier->PostDeviceUpdate(std::make_unique<DeviceStatus>(Reading(1700000000000, 1.0)));
  notifier->StationStopped("");
  notifier->Stop(10000);

  std::vector<DeliveryLogRow> rows;
  ASSERT_TRUE(ReadDeliveryLog(history_, rows, message)) << message;
  // One alarm per channel plus station-stopped: 13 rows for the 12-channel model.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(channels + 1));
  for (const DeliveryLogRow& row : rows) EXPECT_EQ(row.status, "failed") << row.event;
  std::lock_guard<std::mutex> lock(lock_);
  // Only the first failure is written in full; the rest are folded into one summary line.
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0].rfind("通知发送失败（Webhook）：[line3] ", 0), 0u) << log_[0];
  // The summary counts the remaining failures, channels out of channels + 1.
  EXPECT_EQ(log_[1], "通知发送失败（Webhook）：另有 " + std::to_string(channels) + " 条通知发送失败，详见通知日志");
}

TEST_F(NotifierTest, ChannelsThatHangDrainSideBySideWithinTheOneDeadlineOfTheStop) {
  test::SilentListener a;
  test::SilentListener b;
  test::SilentListener c;
  // Each silent listener accepts connections but never answers, so every post hangs until cut off.
  const auto url = [](const test::SilentListener& l) { return "http://127.0.0.1:" + std::to_string(l.port()) + "/x"; };
  NotifySettings s;
  s.enabled = true;
  // The 30 s timeout is far longer than the 2 s grace, so only the stop deadline can end the
  // posts.
  s.timeoutS = 30;
  s.webhookUrl = url(a);
  s.wecomUrl = url(b);
  s.wecomKeyFile = test::WriteSecretFile(dir_, "wecom.key", "k");
  s.dingtalkUrl = url(c);
  s.dingtalkTokenFile = test::WriteSecretFile(dir_, "dingtalk.token", "t");
  auto notifier = MakeNotifier(s, {Device(1, 100.0, 1)});
  std::string message;
  ASSERT_TRUE(notifier->Start(message)) << message;
  // WeCom and DingTalk need their secret files; three names confirm that all three channels are
  // active.
  ASSERT_EQ(notifier->ChannelNames().size(), 3u);
  notifier->StationStopped("");
  // One after another, three channels would take three grace periods.
  constexpr int kGraceMs = 2000;
  const auto stop = steady_clock::now();
  notifier->Stop(kGraceMs);
  // If the three channels drained one after another, they would take about 6 s; the check allows
  // under 4 s.
  EXPECT_LT(steady_clock::now() - stop, std::chrono::milliseconds(kGraceMs * 2));
  std::vector<DeliveryLogRow> rows;
  ASSERT_TRUE(ReadDeliveryLog(history_, rows, message)) << message;
  // Each hung channel still leaves one failed station-stopped row.
  ASSERT_EQ(rows.size(), 3u);
  for (const DeliveryLogRow& row : rows) {
    EXPECT_EQ(row.status, "failed") << row.channel;
    EXPECT_EQ(row.event, "station-stopped");
  }
}

}  // namespace
}  // namespace velmora
