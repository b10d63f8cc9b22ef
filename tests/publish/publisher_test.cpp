// The publisher against a real Mosquitto broker started by the test: what it publishes, how it
// keeps messages on disk while the broker is away and sends them afterwards, and how it reports
// a refused login, a failed TLS handshake and a full queue.

#include "publish/publisher.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/channel_rules.h"
#include "publish/iso_time.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_probe.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

// Upper bound in milliseconds on every wait for a log line, a message or a status.
constexpr int kWaitMs = 15000;
constexpr std::int64_t kT0 = 1741941000000;  // 2025-03-14T08:30:00.000Z

// Log lines and the latest status the publisher reported.
class HookRecorder {
 public:
  // The lambdas capture this, so the recorder must outlive any publisher holding them. As a
  // fixture member, it outlives the publishers made inside test bodies. The hooks may run on a
  // thread other than the test's, so they and every reader take lock_.
  PublisherHooks Hooks() {
    PublisherHooks hooks;
    hooks.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(lock_);
      lines_.push_back(line);
    };
    hooks.status = [this](const PublisherStatus& status) {
      std::lock_guard<std::mutex> lock(lock_);
      status_ = status;
    };
    return hooks;
  }
  // A substring match over all lines, so tests can look for fragments of lines that also carry
  // ports or counts.
  bool HasLine(const std::string& part) const {
    std::lock_guard<std::mutex> lock(lock_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  bool WaitForLine(const std::string& part) const {
    return test::WaitUntil([&] { return HasLine(part); }, kWaitMs);
  }
  // Returns a copy of the last status reported, taken under the lock.
  PublisherStatus Status() const {
    std::lock_guard<std::mutex> lock(lock_);
    return status_;
  }
  // Joins every line with newlines, for failure output.
  std::string Lines() const {
    std::lock_guard<std::mutex> lock(lock_);
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
  PublisherStatus status_;
};

// A four-channel reading with voltage, where only channel 0 is set. The first test shows the rest
// read as 0: current [1,0,0,0] and voltage [230,0,0,0].
std::unique_ptr<DeviceStatus> Ok(const std::string& id, std::int64_t t, double current0) {
  auto s = std::make_unique<DeviceStatus>();
  s->deviceId = id;
  s->timeMs = t;
  s->message = "正常";
  s->channelCount = 4;
  s->hasVoltage = 1;
  s->current[0] = current0;
  s->voltage[0] = 230.0;
  return s;
}

// A failed read with no channel values. In the first test, three of these in a row send the
// device's offline state.
std::unique_ptr<DeviceStatus> Failed(const std::string& id, std::int64_t t) {
  auto s = std::make_unique<DeviceStatus>();
  s->deviceId = id;
  s->timeMs = t;
  s->status = UpdateStatus::ReadFailed;
  s->message = "响应超时";
  return s;
}

// M2 is copied from M1, so both share the model, channel names and the 5 A limit on channel 0;
// only Id and Name differ.
std::vector<DeviceConfig> Devices() {
  DeviceConfig m1;
  m1.Id = "M1";
  m1.Name = "一号柜";
  m1.Model = 11;  // four channels with current and voltage
  InitChannelNames(m1);
  ParseLimit("5.00", m1.Channels[0].IMax);
  DeviceConfig m2 = m1;
  m2.Id = "M2";
  m2.Name = "二号柜";
  return {m1, m2};
}

// The "t" of each reading payload on the topic, in arrival order.
std::vector<std::string> ReadingTimes(const test::MqttProbe& probe, const std::string& topic) {
  // 5 skips the characters "t":" and 24 is the length of a time such as
  // "YYYY-MM-DDTHH:MM:SS.mmmZ". Payloads without "t" are skipped.
  std::vector<std::string> times;
  for (const test::ProbeMessage& m : probe.MessagesOn(topic)) {
    const std::size_t at = m.payload.find("\"t\":\"");
    if (at != std::string::npos) times.push_back(m.payload.substr(at + 5, 24));
  }
  return times;
}

// Each time once, in the order first seen (QoS 1 may deliver a message twice after a loss).
std::vector<std::string> FirstOccurrences(const std::vector<std::string>& times) {
  // A linear search per element is enough at these sizes. Later copies of a time are dropped, and
  // first arrivals keep their order.
  std::vector<std::string> out;
  for (const std::string& t : times) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  }
  return out;
}

// For example (kT0, 200, 3) gives the texts for kT0, kT0 + 200 and kT0 + 400.
std::vector<std::string> ExpectedTimes(std::int64_t first, std::int64_t step, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(FormatUtcIsoMs(first + step * i));
  return out;
}

class PublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests need a real broker binary, so without one they are skipped instead of failing.
    if (test::MosquittoBroker::BrokerPath().empty()) GTEST_SKIP() << "mosquitto is not installed";
  }

  // The topic prefix is left as it is, and the tests expect topics under "velmora/line3/".
  MqttSettings Settings(int port) const {
    MqttSettings mqtt;
    mqtt.enabled = true;
    mqtt.host = "127.0.0.1";
    mqtt.port = port;
    mqtt.station = "line3";
    return mqtt;
  }

  // EXPECT, not ASSERT, because gtest's fatal assertions need a void function. A publisher whose
  // Start failed is still returned.
  std::unique_ptr<Publisher> StartPublisher(const MqttSettings& mqtt,
                                            std::vector<DeviceConfig> devices = Devices()) {
    auto publisher = std::make_unique<Publisher>(mqtt, ConfigPath(), std::move(devices), hooks_.Hooks());
    std::string message;
    EXPECT_TRUE(publisher->Start(message)) << message;
    return publisher;
  }

  // Relative files such as "mqtt.pw" and "ca.pem" resolve against this file's folder, which is
  // dir_.
  std::string ConfigPath() const { return dir_.File("Velmora.ini"); }

  test::TempDir dir_;
  HookRecorder hooks_;
};

TEST_F(PublisherTest, PublishesStatusDevicesReadingsStatesAndAlarms) {
  test::MosquittoBroker broker;
  std::string error;
  ASSERT_TRUE(broker.Start(error)) << error;
  test::MqttProbe probe;
  ASSERT_TRUE(probe.Connect(broker.port(), "velmora/#", error)) << error;

  auto publisher = StartPublisher(Settings(broker.port()));
  ASSERT_TRUE(hooks_.WaitForLine("已连接到 MQTT 服务器 127.0.0.1:" + std::to_string(broker.port())))
      << hooks_.Lines();
  EXPECT_EQ(hooks_.Status().state, BrokerState::Connected);
  EXPECT_TRUE(publisher->IsAlive());

  // Readings at 0, 200 and 400 ms: 6.5 A raises channel 0's alarm and 2.0 A clears it. The
  // acknowledgement below adds a third alarm message.
  publisher->PostDeviceUpdate(Ok("M1", kT0, 1.0));
  publisher->PostDeviceUpdate(Ok("M1", kT0 + 200, 6.5));  // above the 5 A limit of channel 0
  publisher->PostDeviceUpdate(Ok("M1", kT0 + 400, 2.0));
  // Failures at 0, 100 and 200 ms; the first M2 state message carries the third failure's time.
  for (int i = 0; i < 3; ++i) publisher->PostDeviceUpdate(Failed("M2", kT0 + 100 * i));
  AlarmAcknowledgement ack;
  ack.deviceId = "M1";
  ack.channel = 0;
  ack.text = "电流超上限";
  ack.raisedMs = kT0 + 200;
  ack.timeMs = kT0 + 300;
  ack.by = "值班员";
  publisher->AcknowledgeAlarm(ack);
  publisher->PostDeviceUpdate(Ok("UNKNOWN", kT0, 1.0));  // not configured: not published

  // The checks below run only after M2's state and all three alarm messages have arrived.
  ASSERT_TRUE(probe.WaitFor([](const test::ProbeMessage& m) { return m.topic == "velmora/line3/M2/state"; },
                            kWaitMs));
  ASSERT_TRUE(
      test::WaitUntil([&] { return probe.MessagesOn("velmora/line3/M1/alarm").size() == 3; }, kWaitMs));

  EXPECT_EQ(ReadingTimes(probe, "velmora/line3/M1/reading"), ExpectedTimes(kT0, 200, 3));
  const auto firstReading = probe.MessagesOn("velmora/line3/M1/reading").at(0);
  EXPECT_EQ(firstReading.payload,
            R"({"t":"2025-03-14T08:30:00.000Z","status":"Ok","model":"QX-4CV-R1","current":[1,0,0,0],)"
            R"("voltage":[230,0,0,0]})");
  const auto alarms = probe.MessagesOn("velmora/line3/M1/alarm");
  EXPECT_NE(alarms[0].payload.find(R"("event":"raised","channel":0)"), std::string::npos)
      << alarms[0].payload;
  EXPECT_NE(alarms[0].payload.find(R"("value":6.5,"limit":5)"), std::string::npos) << alarms[0].payload;
  EXPECT_NE(alarms[1].payload.find(R"("event":"cleared")"), std::string::npos) << alarms[1].payload;
  EXPECT_EQ(alarms[2].payload,
            R"({"t":"2025-03-14T08:30:00.300Z","event":"acknowledged","channel":0,)"
            R"("channelName":")" +
                DefaultChannelName(0, 11) +
                R"(","quantity":"current","side":"high","limit":5,)"
                R"("raised":"2025-03-14T08:30:00.200Z","by":"值班员","message":"电流超上限"})");
  // The online state carries an empty message, although the reading's message is set.
  EXPECT_EQ(probe.MessagesOn("velmora/line3/M1/state").at(0).payload,
            R"({"online":true,"t":"2025-03-14T08:30:00.000Z","message":""})");
  EXPECT_EQ(probe.MessagesOn("velmora/line3/M2/state").at(0).payload,
            R"({"online":false,"t":"2025-03-14T08:30:00.200Z","message":"响应超时"})");
  EXPECT_EQ(ReadingTimes(probe, "velmora/line3/M2/reading").size(), 3u);
  EXPECT_TRUE(probe.MessagesOn("velmora/line3/UNKNOWN/reading").empty());

  // A subscriber that comes later finds the station, its devices and each device's state retained.
  test::MqttProbe late;
  ASSERT_TRUE(late.Connect(broker.port(), "velmora/#", error)) << error;
  // Four retained messages are expected: the station status, the device list and the two device
  // states.
  ASSERT_TRUE(test::WaitUntil([&] { return late.Messages().size() >= 4; }, kWaitMs));
  const auto retained = [&](const std::string& topic) {
    const auto messages = late.MessagesOn(topic);
    return messages.size() == 1 && messages[0].retain ? messages[0].payload : std::string("(not retained)");
  };
  EXPECT_EQ(retained("velmora/line3/status"), "online");
  EXPECT_EQ(retained("velmora/line3/M2/state").substr(0, 16), R"({"online":false,)");
  EXPECT_NE(retained("velmora/line3/devices").find(R"("id":"M1","name":"一号柜","model":"QX-4CV-R1")"),
            std::string::npos);
  // Readings are not retained, so a late subscriber gets none.
  EXPECT_TRUE(late.MessagesOn("velmora/line3/M1/reading").empty());

  // A new device list is published again.
  std::vector<DeviceConfig> changed = Devices();
  changed[1].Name = "新名称";
  publisher->SetDevices(changed);
  ASSERT_TRUE(late.WaitFor(
      [](const test::ProbeMessage& m) { return m.payload.find("新名称") != std::string::npos; }, kWaitMs));

  // Stopping says "offline" itself (retained), and posts are refused afterwards.
  publisher->Stop();
  EXPECT_FALSE(publisher->IsAlive());
  // Posting after Stop is refused.
  EXPECT_FALSE(publisher->PostDeviceUpdate(Ok("M1", kT0 + 1000, 1.0)));
  ASSERT_TRUE(probe.WaitFor(
      [](const test::ProbeMessage& m) { return m.topic == "velmora/line3/status" && m.payload == "offline"; },
      kWaitMs));
  EXPECT_EQ(hooks_.Status().state, BrokerState::Stopped);
}

TEST_F(PublisherTest, ReadingsWaitOnDiskWhileTheBrokerIsDownAndFollowInOrder) {
  test::MosquittoBroker broker;
  std::string error;
  // The subscriber's session is made first and kept by the broker across its restart.
  ASSERT_TRUE(broker.Start(error)) << error;
  // The fixed client id lets the broker keep this subscriber's session while it is down.
  test::MqttProbe probe("probe-waiting");
  ASSERT_TRUE(probe.Connect(broker.port(), "velmora/line3/+/reading", error)) << error;
  broker.Stop();

  auto publisher = StartPublisher(Settings(broker.port()));
  // The publisher starts while the broker is down, so it must log the failed connection and that
  // messages go to disk.
  ASSERT_TRUE(hooks_.WaitForLine("无法连接到 MQTT 服务器 127.0.0.1:" + std::to_string(broker.port())))
      << hooks_.Lines();
  EXPECT_TRUE(hooks_.HasLine("消息暂存到磁盘")) << hooks_.Lines();
  constexpr int kCount = 400;
  // 400 readings 100 ms apart, all posted while nothing can be sent.
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(publisher->PostDeviceUpdate(Ok("M1", kT0 + 100 * i, 1.0)));
  ASSERT_TRUE(test::WaitUntil([&] { return hooks_.Status().queued >= kCount; }, kWaitMs))
      << hooks_.Status().queued;
  EXPECT_EQ(hooks_.Status().state, BrokerState::Waiting);

  // The broker comes back on the same port, and the publisher reconnects and drains the queue by
  // itself.
  ASSERT_TRUE(broker.Start(error)) << error;
  ASSERT_TRUE(hooks_.WaitForLine("补发缓存的")) << hooks_.Lines();
  ASSERT_TRUE(hooks_.WaitForLine("缓存的 MQTT 消息已全部补发")) << hooks_.Lines();
  ASSERT_TRUE(test::WaitUntil(
      [&] { return FirstOccurrences(ReadingTimes(probe, "velmora/line3/M1/reading")).size() >= kCount; },
      kWaitMs));
  // After duplicates are removed, all 400 times must arrive with none missing and in posting
  // order.
  EXPECT_EQ(FirstOccurrences(ReadingTimes(probe, "velmora/line3/M1/reading")),
            ExpectedTimes(kT0, 100, kCount));
  EXPECT_TRUE(test::WaitUntil([&] { return hooks_.Status().queued == 0; }, kWaitMs));
}

TEST_F(PublisherTest, ABrokerRestartMidStreamLosesNothing) {
  test::MosquittoBroker broker;
  std::string error;
  ASSERT_TRUE(broker.Start(error)) << error;
  test::MqttProbe probe("probe-restart");
  ASSERT_TRUE(probe.Connect(broker.port(), "velmora/line3/+/reading", error)) << error;
  auto publisher = StartPublisher(Settings(broker.port()));
  ASSERT_TRUE(hooks_.WaitForLine("已连接到 MQTT 服务器")) << hooks_.Lines();

  // A worker-like feeder keeps posting while the broker goes away and comes back.
  std::atomic<int> posted{0};
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    for (int i = 0; feeding.load(); ++i) {
      publisher->PostDeviceUpdate(Ok("M1", kT0 + 10 * i, 1.0));
      // Stored after each post returns, so after the join, count equals the number of posts made.
      posted.store(i + 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // About 300 ms of traffic, then 1.5 s with the broker down, then 300 ms after reconnecting.
  // Readings posted in each phase must all arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  broker.Stop();
  ASSERT_TRUE(hooks_.WaitForLine("的连接断开")) << hooks_.Lines();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(broker.Start(error)) << error;
  ASSERT_TRUE(test::WaitUntil([&] { return hooks_.Status().state == BrokerState::Connected; }, kWaitMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  feeding.store(false);
  feeder.join();

  const int count = posted.load();
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        return static_cast<int>(FirstOccurrences(ReadingTimes(probe, "velmora/line3/M1/reading")).size()) >=
               count;
      },
      kWaitMs));
  const std::vector<std::string> got = FirstOccurrences(ReadingTimes(probe, "velmora/line3/M1/reading"));
  const std::vector<std::string> expected = ExpectedTimes(kT0, 10, count);
  // The four-iterator mismatch stops at the shorter range. Requiring both ends therefore checks
  // equal length as well as equal content.
  const auto mismatch = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  EXPECT_TRUE(mismatch.first == got.end() && mismatch.second == expected.end())
      << "first difference at " << (mismatch.first - got.begin()) << ": got "
      << (mismatch.first != got.end() ? *mismatch.first : "(end)") << ", expected "
      << (mismatch.second != expected.end() ? *mismatch.second : "(end)") << "; " << got.size() << " of "
      << expected.size() << "\n"
      << hooks_.Lines();
}

TEST_F(PublisherTest, AWrongPasswordIsReportedAndUpdatesAreStillTaken) {
  test::BrokerOptions options;
  options.users = {{"station", "right-password"}};
  test::MosquittoBroker broker(options);
  std::string error;
  ASSERT_TRUE(broker.Start(error)) << error;

  const std::string passwordFile = dir_.WriteFile("mqtt.pw", "wrong-password\n");
  ::chmod(passwordFile.c_str(), 0600);
  MqttSettings mqtt = Settings(broker.port());
  mqtt.username = "station";
  mqtt.passwordFile = "mqtt.pw";
  auto publisher = StartPublisher(mqtt);
  // A wrong password must be logged as a refused login, and the password itself must never reach
  // the log.
  ASSERT_TRUE(hooks_.WaitForLine("拒绝连接：")) << hooks_.Lines();
  EXPECT_TRUE(hooks_.HasLine("用户名或密码错误")) << hooks_.Lines();
  EXPECT_FALSE(hooks_.HasLine("wrong-password")) << hooks_.Lines();
  EXPECT_EQ(hooks_.Status().state, BrokerState::LoginRefused);
  EXPECT_NE(BrokerStatusText(hooks_.Status()).find("登录被拒绝"), std::string::npos);

  EXPECT_TRUE(publisher->IsAlive());
  // While the login is refused, updates are still accepted and queued.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(publisher->PostDeviceUpdate(Ok("M1", kT0 + 100 * i, 1.0)));
  EXPECT_TRUE(test::WaitUntil([&] { return hooks_.Status().queued >= 10; }, kWaitMs));

  // With the right password the same publisher setup logs in.
  publisher->Stop();
  ::chmod(passwordFile.c_str(), 0600);
  dir_.WriteFile("mqtt.pw", "right-password\n");
  // A second Start on the same settings reads the rewritten file and logs in.
  auto second = StartPublisher(mqtt);
  ASSERT_TRUE(hooks_.WaitForLine("已连接到 MQTT 服务器")) << hooks_.Lines();
}

TEST_F(PublisherTest, APasswordFileOthersCanReadStopsThePublisherFromStarting) {
  const std::string passwordFile = dir_.WriteFile("mqtt.pw", "secret\n");
  ::chmod(passwordFile.c_str(), 0644);
  // No broker runs here, because the refusal comes from Start itself before any connection.
  MqttSettings mqtt = Settings(test::FreeLoopbackPort());
  mqtt.username = "station";
  mqtt.passwordFile = passwordFile;
  Publisher publisher(mqtt, ConfigPath(), Devices(), hooks_.Hooks());
  std::string message;
  EXPECT_FALSE(publisher.Start(message));
  EXPECT_NE(message.find("chmod 600"), std::string::npos) << message;
  EXPECT_FALSE(publisher.IsAlive());
  EXPECT_FALSE(publisher.PostDeviceUpdate(Ok("M1", kT0, 1.0)));
}

TEST_F(PublisherTest, TlsWithTheBrokersAuthorityConnectsAndWithAnotherFails) {
  std::string error;
  // Two independent certificate sets: the broker uses the first, and the second set's CA did not
  // sign the broker's certificate.
  ASSERT_TRUE(test::MakeTestCertificates(dir_.path(), error)) << error;
  test::TempDir other;
  ASSERT_TRUE(test::MakeTestCertificates(other.path(), error)) << error;
  test::BrokerOptions options;
  options.caFile = dir_.File("ca.pem");
  options.certFile = dir_.File("server.pem");
  options.keyFile = dir_.File("server.key");
  test::MosquittoBroker broker(options);
  ASSERT_TRUE(broker.Start(error)) << error;

  MqttSettings mqtt = Settings(broker.port());
  // The relative name resolves to dir_/ca.pem, the broker's own CA.
  mqtt.caFile = "ca.pem";
  {
    // This publisher's scope ends before the second one starts.
    auto publisher = StartPublisher(mqtt);
    ASSERT_TRUE(hooks_.WaitForLine("已连接到 MQTT 服务器")) << hooks_.Lines();
  }
  mqtt.caFile = other.File("ca.pem");
  auto publisher = StartPublisher(mqtt);
  ASSERT_TRUE(hooks_.WaitForLine("TLS 握手失败")) << hooks_.Lines();
  // Verifying against the unrelated CA fails, and the status must say so.
  EXPECT_EQ(hooks_.Status().state, BrokerState::TlsFailed);
}

TEST_F(PublisherTest, AFullQueueKeepsTheNewestAndTheRestIsSentByTheNextStart) {
  // One device read every 5 s and a one-hour bound: room for 1,792 messages.
  std::vector<DeviceConfig> devices = {Devices()[0]};
  devices[0].Interval = 5000;
  // Nothing listens on this port, so every post ends up in the queue.
  MqttSettings mqtt = Settings(test::FreeLoopbackPort());
  mqtt.queueHours = 1;
  const std::int64_t capacity = OutboxCapacity(devices, mqtt);
  ASSERT_EQ(capacity, 1792);
  constexpr int kCount = 2500;
  {
    auto publisher = StartPublisher(mqtt, devices);
    // 2500 readings 10 ms apart, more than the capacity, so the oldest must be dropped.
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(publisher->PostDeviceUpdate(Ok("M1", kT0 + 10 * i, 1.0)));
    ASSERT_TRUE(hooks_.WaitForLine("MQTT 消息缓存已满（上限 1792 条），丢弃了最早的")) << hooks_.Lines();
    publisher->Stop();
    const PublisherStatus status = hooks_.Status();
    EXPECT_LE(status.queued, capacity);
    // Every update gave one reading, plus one state message for the first.
    EXPECT_EQ(status.queued + status.dropped, kCount + 1);
    EXPECT_TRUE(hooks_.HasLine("条消息留在缓存中，下次启动时补发")) << hooks_.Lines();
  }

  // The next run on the same configuration sends what was kept, the newest reading last.
  test::MosquittoBroker broker;
  std::string error;
  ASSERT_TRUE(broker.Start(error)) << error;
  test::MqttProbe probe;
  ASSERT_TRUE(probe.Connect(broker.port(), "velmora/line3/M1/reading", error)) << error;
  mqtt.port = broker.port();
  auto publisher = StartPublisher(mqtt, devices);
  ASSERT_TRUE(hooks_.WaitForLine("缓存的 MQTT 消息已全部补发")) << hooks_.Lines();
  ASSERT_TRUE(test::WaitUntil([&] { return hooks_.Status().queued == 0; }, kWaitMs));
  const std::vector<std::string> times = FirstOccurrences(ReadingTimes(probe, "velmora/line3/M1/reading"));
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(times.back(), FormatUtcIsoMs(kT0 + 10 * (kCount - 1)));
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  // Integer division gives 1792 − 17 − 1 = 1774. At least that many distinct readings must arrive,
  // allowing the queue to be pruned below its bound.
  EXPECT_GE(static_cast<std::int64_t>(times.size()), capacity - capacity / 100 - 1);
}

TEST_F(PublisherTest, APublishIntervalThinsOutReadingsButNotEvents) {
  test::MosquittoBroker broker;
  std::string error;
  ASSERT_TRUE(broker.Start(error)) << error;
  test::MqttProbe probe;
  ASSERT_TRUE(probe.Connect(broker.port(), "velmora/#", error)) << error;
  MqttSettings mqtt = Settings(broker.port());
  mqtt.publishIntervalMs = 1000;
  auto publisher = StartPublisher(mqtt);
  ASSERT_TRUE(hooks_.WaitForLine("已连接到 MQTT 服务器")) << hooks_.Lines();
  // Readings every 250 ms for three seconds; channel 0 crosses its limit at 1,750 ms.
  for (int i = 0; i < 12; ++i) publisher->PostDeviceUpdate(Ok("M1", kT0 + 250 * i, i == 7 ? 9.0 : 1.0));
  ASSERT_TRUE(
      test::WaitUntil([&] { return probe.MessagesOn("velmora/line3/M1/alarm").size() == 2; }, kWaitMs));
  publisher->Stop();
  // With a 1000 ms interval, only the readings at 0, 1000 and 2000 ms are published. The 1750 ms
  // reading is not, though its alarm is.
  EXPECT_EQ(ReadingTimes(probe, "velmora/line3/M1/reading"), ExpectedTimes(kT0, 1000, 3));
}

}  // namespace
}  // namespace velmora
