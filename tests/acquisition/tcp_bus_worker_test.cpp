#include "acquisition/tcp_bus_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/acquisition_session.h"
#include "engine_fixtures.h"
#include "recording_receiver.h"
#include "support/simulator_process.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::MessageList;
using test::RecordedMessage;
using test::TcpDevice;

// A simulated Modbus TCP gateway on loopback with the given units behind one port.
class TcpBusWorkerTest : public ::testing::Test {
 protected:
  void TearDown() override { test::StopAcquisition(session_); }

  void StartSimulator(const std::vector<std::string>& units) {
    std::vector<std::string> args = {"--tcp", "127.0.0.1:0"};
    for (const std::string& unit : units) {
      args.push_back("--unit");
      args.push_back(unit);
    }
    sim_ = std::make_unique<test::SimulatorProcess>(args);
    port_ = sim_->TcpPort(0);
    endpoint_ = "TCP 127.0.0.1:" + std::to_string(port_);
  }

  DeviceConfig Device(const std::string& id, int unit, const std::string& ip = "127.0.0.1") {
    return TcpDevice(id, ip, port_, unit, 2);  // QX-12C-E1
  }

  bool WaitFor(const std::function<bool(const MessageList&)>& condition, std::chrono::milliseconds timeout = 15s) {
    return receiver_->WaitFor(condition, timeout);
  }

  std::unique_ptr<test::SimulatorProcess> sim_;
  int port_ = 0;
  std::string endpoint_;
  std::shared_ptr<test::RecordingReceiver> receiver_ = std::make_shared<test::RecordingReceiver>();
  AcquisitionSession session_;
};

TEST_F(TcpBusWorkerTest, SharedEndpointKeepsItsConnectionWhileOneUnitIsSilent) {
  StartSimulator({"1:QX-12C-E1:current=" + test::ValueList(std::vector<double>(12, 7.5)), "2:QX-12C-E1",
                  "3:QX-12C-E1:fault=silent"});
  // Differently written addresses of one endpoint share the worker and the connection.
  session_.Start({Device("A", 1, " 127.0.0.1"), Device("B", 2, "127.0.0.1 "), Device("C", 3)}, receiver_);
  EXPECT_EQ(session_.WorkerCount(), 1);

  ASSERT_TRUE(WaitFor([](const MessageList& messages) {
    return CountUpdates(messages, "C", UpdateStatus::ReadFailed, "TCP接收超时") >= 2 &&
           UpdatesOf(messages, "A").size() >= 3;
  })) << Describe(receiver_->Messages());
  test::StopAcquisition(session_);

  const MessageList messages = receiver_->Messages();
  EXPECT_EQ(LogTexts(messages), std::vector<std::string>{endpoint_ + " 已启动，共 3 台设备"}) << Describe(messages);
  EXPECT_EQ(CountUpdates(messages, "A", UpdateStatus::Ok, "正常"), static_cast<int>(UpdatesOf(messages, "A").size()));
  EXPECT_EQ(CountUpdates(messages, "B", UpdateStatus::Ok, "正常"), static_cast<int>(UpdatesOf(messages, "B").size()));
  EXPECT_EQ(CountUpdates(messages, "C", UpdateStatus::Ok), 0);
  const DeviceStatus a = UpdatesOf(messages, "A").front().update;
  EXPECT_EQ(a.channelCount, 12);
  EXPECT_DOUBLE_EQ(a.current[11], 7.5);
}

TEST_F(TcpBusWorkerTest, SharedEndpointReconnectsAfterTwoPassesWithoutAnyAnswer) {
  StartSimulator({"1:QX-12C-E1:fault=silent", "2:QX-12C-E1:fault=silent"});
  session_.Start({Device("A", 1), Device("B", 2)}, receiver_);

  const std::string silentLine = endpoint_ + " 连续整组无应答，正在断开重连";
  ASSERT_TRUE(WaitFor([&](const MessageList& messages) { return CountLogs(messages, silentLine) >= 1; }, 20s))
      << Describe(receiver_->Messages());
  EXPECT_EQ(sim_->Command("fault 0 1 none"), "ok");
  ASSERT_TRUE(WaitFor([](const MessageList& messages) { return CountUpdates(messages, "A", UpdateStatus::Ok) >= 1; }))
      << Describe(receiver_->Messages());
  test::StopAcquisition(session_);

  // Two full silent passes (A, B, A, B) and then the reconnect notice.
  const MessageList messages = receiver_->Messages();
  std::vector<std::string> beforeNotice;
  for (const RecordedMessage& message : messages) {
    if (message.isLog && message.text == silentLine) break;
    if (!message.isLog) {
      EXPECT_EQ(message.update.message, "TCP接收超时");
      beforeNotice.push_back(message.update.deviceId);
    }
  }
  EXPECT_EQ(beforeNotice, (std::vector<std::string>{"A", "B", "A", "B"})) << Describe(messages);
  EXPECT_EQ(CountLogsContaining(messages, "帧识别或长度异常"), 0);
  EXPECT_EQ(CountLogsContaining(messages, "连接异常"), 0);
}

// A pass in which a unit answers, even without success, is not silent but does not end a run of
// silent passes either: silent, exception, silent reconnects after the third pass.
TEST_F(TcpBusWorkerTest, AnAnswerWithoutSuccessNeitherCountsNorEndsSilentPasses) {
  StartSimulator({"1:QX-12C-E1:fault=silent", "2:QX-12C-E1:fault=silent"});
  // B's fault is switched right after its update, before the worker reads on: B answers with an
  // exception in the second pass only.
  int updatesOfB = 0;
  receiver_->SetOnUpdate([&](const DeviceStatus& update) {
    if (update.deviceId != "B") return;
    ++updatesOfB;
    if (updatesOfB == 1) {
      EXPECT_EQ(sim_->Command("fault 0 2 exception:2"), "ok");
    } else if (updatesOfB == 2) {
      EXPECT_EQ(sim_->Command("fault 0 2 silent"), "ok");
    }
  });
  session_.Start({Device("A", 1), Device("B", 2)}, receiver_);

  const std::string silentLine = endpoint_ + " 连续整组无应答，正在断开重连";
  ASSERT_TRUE(WaitFor([&](const MessageList& messages) { return CountLogs(messages, silentLine) >= 1; }, 30s))
      << Describe(receiver_->Messages());
  test::StopAcquisition(session_);

  std::vector<std::string> beforeNotice;
  for (const RecordedMessage& message : receiver_->Messages()) {
    if (message.isLog && message.text == silentLine) break;
    if (!message.isLog) {
      EXPECT_EQ(message.update.status, UpdateStatus::ReadFailed);
      beforeNotice.push_back(message.update.deviceId + " " + message.update.message);
    }
  }
  const std::vector<std::string> expected = {"A TCP接收超时", "B TCP接收超时", "A TCP接收超时",
                                             "B 从站异常 0x02 非法数据地址", "A TCP接收超时", "B TCP接收超时"};
  EXPECT_EQ(beforeNotice, expected) << Describe(receiver_->Messages());
}

// On a shared endpoint a unit that breaks the connection (closes it, or answers with a frame
// whose transaction or length does not fit) makes the worker reconnect with the connection
// notice, and the pass goes on with the unit after it, so that one still gets its updates.
TEST_F(TcpBusWorkerTest, SharedEndpointReconnectsAfterABrokenFrameAndGoesOnWithTheNextUnit) {
  struct Case {
    const char* fault;
    const char* readMessagePrefix;
  };
  const Case cases[] = {
      {"close", "TCP连接已断开"},
      {"wrong-tid", "事务标识不匹配 "},
      {"truncate", "TCP应答长度错误 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    receiver_ = std::make_shared<test::RecordingReceiver>();
    StartSimulator({"1:QX-12C-E1", std::string("2:QX-12C-E1:fault=") + c.fault, "3:QX-12C-E1"});
    session_.Start({Device("A", 1), Device("B", 2), Device("C", 3)}, receiver_);

    const std::string notice = endpoint_ + " 连接异常，正在断开重连";
    ASSERT_TRUE(WaitFor([&](const MessageList& messages) {
      return CountLogs(messages, notice) >= 2 && CountUpdates(messages, "C", UpdateStatus::Ok) >= 2;
    })) << Describe(receiver_->Messages());
    test::StopAcquisition(session_);

    const MessageList messages = receiver_->Messages();
    EXPECT_EQ(CountLogsContaining(messages, "帧识别或长度异常"), 0) << Describe(messages);
    for (const RecordedMessage& update : UpdatesOf(messages, "B")) {
      EXPECT_EQ(update.update.status, UpdateStatus::ReadFailed);
      EXPECT_EQ(update.update.message.rfind(c.readMessagePrefix, 0), 0u) << update.update.message;
    }
    for (const char* id : {"A", "C"}) {
      EXPECT_EQ(CountUpdates(messages, id, UpdateStatus::Ok, "正常"), static_cast<int>(UpdatesOf(messages, id).size()))
          << id;
    }
    // Each failure of B is followed by the notice and then by C, not by A again.
    for (std::size_t i = 0; i + 2 < messages.size(); ++i) {
      if (messages[i].isLog || messages[i].update.deviceId != "B") continue;
      EXPECT_EQ(messages[i + 1].text, notice) << Describe(messages);
      EXPECT_EQ(messages[i + 2].update.deviceId, "C") << Describe(messages);
    }
    sim_.reset();
  }
}

TEST_F(TcpBusWorkerTest, SingleDeviceEndpointReconnectsAfterAMissingAnswerOrAClosedConnection) {
  struct Case {
    const char* fault;
    const char* readMessage;
    const char* logSuffix;
  };
  const Case cases[] = {
      {"silent", "TCP接收超时", " 帧识别或长度异常，正在断开重连"},
      {"close", "TCP连接已断开", " 连接异常，正在断开重连"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    receiver_ = std::make_shared<test::RecordingReceiver>();
    StartSimulator({std::string("1:QX-12C-E1:fault=") + c.fault});
    session_.Start({Device("A", 1)}, receiver_);

    const std::string notice = endpoint_ + c.logSuffix;
    ASSERT_TRUE(WaitFor([&](const MessageList& messages) { return CountLogs(messages, notice) >= 1; }))
        << Describe(receiver_->Messages());
    EXPECT_EQ(sim_->Command("fault 0 1 none"), "ok");
    ASSERT_TRUE(WaitFor([](const MessageList& messages) { return CountUpdates(messages, "A", UpdateStatus::Ok) >= 1; }))
        << Describe(receiver_->Messages());
    test::StopAcquisition(session_);

    const MessageList messages = receiver_->Messages();
    // Each failed read is followed by the notice at once, and the next attempt comes at least
    // the reconnect pause of 300 ms later.
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (messages[i].isLog || messages[i].update.status != UpdateStatus::ReadFailed) continue;
      EXPECT_EQ(messages[i].update.message, c.readMessage);
      ASSERT_LT(i + 1, messages.size());
      EXPECT_EQ(messages[i + 1].text, notice) << Describe(messages);
      if (i + 2 < messages.size()) {
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(messages[i + 2].at - messages[i + 1].at).count(),
                  290);
      }
    }
    EXPECT_EQ(CountUpdates(messages, "A", UpdateStatus::LinkUnavailable), 0);
    sim_.reset();
  }
}

}  // namespace
}  // namespace velmora
