// velmora-cli notify-test and poll --notify, run as child processes against the simulator and
// loopback servers; the [Notify] settings as the configuration file keeps them.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "config/config_store.h"
#include "config/station_settings.h"
#include "engine_fixtures.h"
#include "notify/delivery_log.h"
#include "notify_test_servers.h"
#include "support/child_process.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using nlohmann::json;

// Runs the built CLI with the given arguments, collects its output into output, allows up to 60 s,
// and returns the exit status.
int RunCli(const std::vector<std::string>& args, std::string& output) {
  std::vector<std::string> argv{VELMORA_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  const int status = test::RunCommand(argv, &output, 60000);
  return status;
}

class NotifyCliTest : public ::testing::Test {
 protected:
  // Saves the devices with notify as the station's [Notify] settings into config_, checks that
  // reading the file back gives the same settings, and returns the path for the CLI calls.
  std::string Save(const std::vector<DeviceConfig>& devices, const NotifySettings& notify) {
    StationSettings settings;
    settings.notify = notify;
    EXPECT_TRUE(SaveConfiguration(config_, devices, settings, nullptr));
    // What the file keeps is what was saved.
    EXPECT_EQ(ReadStationSettings(config_).notify, notify);
    return config_;
  }

  test::TempDir dir_;
  std::string config_ = dir_.File("Velmora.ini");
};

TEST_F(NotifyCliTest, NotifyTestReportsEachChannelInEitherLanguageWithItsExitStatus) {
  auto hook = test::NotifyServer::Http(dir_, "hook");
  ASSERT_TRUE(hook->ready());
  NotifySettings s;
  s.webhookUrl = hook->Url("/hook");
  s.wecomUrl = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/send";
  // A relative name, resolved beside the configuration, as in the channel tests.
  s.wecomKeyFile = "wecom.key";
  // The bit mask is written to the file as event names.
  s.events = kNotifyAlarmRaised | kNotifyOffline;
  s.cooldownS = 60;
  test::WriteSecretFile(dir_, "wecom.key", "k-1");
  Save({}, s);
  const std::string ini = test::ReadFileBytes(config_);
  // The events follow the section header directly, followed by CooldownS.
  EXPECT_NE(ini.find("[Notify]\nEvents=alarm-raised,offline\nCooldownS=60\n"), std::string::npos) << ini;
  // Only the key file's path is saved, never the key itself.
  EXPECT_EQ(ini.find("k-1"), std::string::npos);

  std::string output;
  // Exit status 1 because the wecom channel cannot connect, even though the webhook succeeds.
  EXPECT_EQ(RunCli({"notify-test", config_}, output), 1);
  EXPECT_NE(output.find("Webhook：已发送"), std::string::npos) << output;
  EXPECT_NE(output.find("企业微信：发送失败：无法连接"), std::string::npos) << output;
  EXPECT_EQ(RunCli({"--lang", "en", "notify-test", config_}, output), 1);
  EXPECT_NE(output.find("Webhook: sent"), std::string::npos) << output;
  EXPECT_NE(output.find("WeCom: not sent: Cannot connect"), std::string::npos) << output;
  EXPECT_EQ(RunCli({"notify-test", config_, "--json"}, output), 1);
  const json answer = json::parse(output);
  EXPECT_EQ(answer["channels"][0], (json{{"channel", "webhook"}, {"sent", true}, {"detail", ""}}));
  EXPECT_EQ(answer["channels"][1]["sent"], false);
  // Three notify-test runs, one post each.
  EXPECT_EQ(hook->Received().size(), 3u);

  s.wecomKeyFile.clear();
  Save({}, s);
  // With the key file cleared, no channel fails and the exit status is 0.
  EXPECT_EQ(RunCli({"notify-test", config_}, output), 0) << output;

  Save({}, NotifySettings{});
  EXPECT_EQ(RunCli({"--lang", "en", "notify-test", config_}, output), 1);
  EXPECT_NE(output.find("No notification channel is set"), std::string::npos) << output;
  // Status 2 when the configuration path is missing.
  EXPECT_EQ(RunCli({"notify-test"}, output), 2);
  // The help exits 0 in either language and describes the exit statuses.
  EXPECT_EQ(RunCli({"notify-test", "--help", "--lang", "en"}, output), 0);
  EXPECT_NE(output.find("whatever its Enabled says"), std::string::npos) << output;
  EXPECT_NE(output.find("1  a channel failed, or none can be used"), std::string::npos) << output;
  EXPECT_EQ(RunCli({"notify-test", "--help", "--lang", "zh_CN"}, output), 0);
  EXPECT_NE(output.find("不论其 Enabled 如何"), std::string::npos) << output;
}

TEST_F(NotifyCliTest, PollNotifiesAnAlarmAndItsStopAndKeepsTheDeliveryLog) {
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:id=2:current=7"});
  auto hook = test::NotifyServer::Http(dir_, "hook");
  ASSERT_TRUE(hook->ready());
  DeviceConfig device = test::TcpDevice("M1", "127.0.0.1", sim.TcpPort(), 1, 2, 100);
  // The limit of 5 is enabled and the simulated current of 7 exceeds it, so polling raises an
  // alarm.
  device.Channels[0].IMax = {true, 5.0};
  NotifySettings s;
  s.enabled = true;
  s.webhookUrl = hook->Url("/hook");
  Save({device}, s);
  std::string output;
  // --seconds 2 ends the run by itself, and the end is notified as station-stopped.
  EXPECT_EQ(RunCli({"poll", config_, "--seconds", "2", "--notify"}, output), 0) << output;
  const auto posts = hook->Received();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(json::parse(posts[0]["body"].get<std::string>())["event"], "alarm-raised");
  const json stopped = json::parse(posts[1]["body"].get<std::string>());
  EXPECT_EQ(stopped["event"], "station-stopped");
  EXPECT_EQ(stopped["message"], "运行时间已到（--seconds 2）");
  std::vector<DeliveryLogRow> rows;
  std::string message;
  // The delivery log is kept in VelmoraHistory.db, beside the configuration.
  ASSERT_TRUE(ReadDeliveryLog(dir_.File("VelmoraHistory.db"), rows, message)) << message;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].device, "M1");
  EXPECT_EQ(rows[0].status, "sent");

  // Switched off in the file: the run goes on without notifying.
  s.enabled = false;
  // Enabled=0 in the file wins over --notify on the command line.
  Save({device}, s);
  EXPECT_EQ(RunCli({"--lang", "en", "poll", config_, "--seconds", "1", "--notify"}, output), 0) << output;
  EXPECT_NE(output.find("Notifications are off ([Notify] Enabled=0)"), std::string::npos) << output;
  EXPECT_EQ(hook->Received().size(), 2u);

  // Stopped by the service manager: the message names the signal.
  s.enabled = true;
  Save({device}, s);
  // Without --seconds the poll runs until it is signalled.
  test::ChildProcess poll({VELMORA_CLI_PATH, "poll", config_, "--notify"}, dir_.File("poll.out"), dir_.File("poll.err"));
  // Post 3 is this run's alarm, so notifying is active before the signal is sent.
  ASSERT_TRUE(hook->WaitFor(3, 15000));
  // SIGTERM counts as an orderly stop: exit status 0.
  EXPECT_EQ(poll.Signal(SIGTERM, 15000), 0);
  // Post 4 is the station-stopped message naming the signal.
  ASSERT_TRUE(hook->WaitFor(4, 5000));
  EXPECT_EQ(json::parse(hook->Received()[3]["body"].get<std::string>())["message"], "收到停止请求（SIGTERM）");
}

// A channel that cannot be set up stops notifying, not the station: acquisition and recording go
// on, and the refusal is told once.
TEST_F(NotifyCliTest, PollRecordsOnWhenAChannelCannotBeSetUpAndSaysSoOnce) {
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:id=2:current=7"});
  const DeviceConfig device = test::TcpDevice("M1", "127.0.0.1", sim.TcpPort(), 1, 2, 100);
  NotifySettings s;
  s.enabled = true;
  // Mode 0604 lets others read the key, so channel setup is refused.
  s.wecomKeyFile = test::WriteSecretFile(dir_, "wecom.key", "k", 0604);
  Save({device}, s);
  std::string output;
  // Exit 0: the refusal stops only the notifying, and --record keeps writing readings.
  EXPECT_EQ(RunCli({"poll", config_, "--seconds", "2", "--notify", "--record"}, output), 0) << output;
  const std::string refusal = "通知未启动：密码文件 " + s.wecomKeyFile + " 的权限为 0604";
  const std::size_t at = output.find(refusal);
  EXPECT_NE(at, std::string::npos) << output;
  // A second search starting after the first hit proves the refusal is printed once.
  EXPECT_EQ(output.find(refusal, at + 1), std::string::npos) << output;
  EXPECT_NE(output.find("；只采集和记录"), std::string::npos) << output;
  std::string readings;
  ASSERT_EQ(RunCli({"history", dir_.File("VelmoraHistory.db"), "export", "--device", "M1"}, readings), 0) << readings;
  // A header and the readings of two seconds.
  EXPECT_GE(std::count(readings.begin(), readings.end(), '\n'), 3) << readings;
}

// Events names that are no event's would silently notify nothing: check-config names them.
TEST_F(NotifyCliTest, CheckConfigNamesUnknownEvents) {
  struct Case {
    const char* events;
    int status;
    std::vector<std::string> problems;
  };
  // Correct names, with a space after the comma, pass with status 0 and no problems key. A name
  // differing only in case gets the correct spelling as a hint. An unknown name gets the list of
  // known events. Either problem gives status 3.
  const Case cases[] = {
      {"alarm-raised, offline", 0, {}},
      {"Alarm-Raised,ofline",
       3,
       {"[Notify] Events 中的 Alarm-Raised 不是已知的事件，不会通知；应写作 alarm-raised",
        "[Notify] Events 中的 ofline 不是已知的事件，不会通知（已知的事件：alarm-raised,alarm-cleared,offline,online,"
        "station-stopped,recording-stopped）"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events);
    test::TempDir dir;
    // Each case writes its own file into its own directory, containing nothing but the Events
    // line.
    const std::string config = dir.WriteFile("Velmora.ini", std::string("[Notify]\nEvents=") + c.events + "\n");
    std::string output;
    EXPECT_EQ(RunCli({"check-config", config, "--json"}, output), c.status) << output;
    const json answer = json::parse(output);
    EXPECT_EQ(answer.value("problems", json::array()), json(c.problems));
    // With no problems, the key is absent rather than an empty array.
    EXPECT_EQ(answer.contains("problems"), !c.problems.empty());
    EXPECT_EQ(RunCli({"--lang", "en", "check-config", config}, output), c.status) << output;
    if (!c.problems.empty()) {
      // The English output is checked only for the unknown-name problem.
      EXPECT_NE(output.find("problem: ofline in [Notify] Events is not a known event and notifies nothing"),
                std::string::npos)
          << output;
    }
  }
}

}  // namespace
}  // namespace velmora
