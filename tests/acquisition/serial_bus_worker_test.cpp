#include "acquisition/serial_bus_worker.h"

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
using test::RtuDevice;

const std::string kReopenGarbled = "RS485 COM3 连续出现特征或长度异常，正在关闭并重新打开";
const std::string kReopenBroken = "RS485 COM3 串口异常，正在关闭并重新打开";

// RTU slaves of the simulator on a pseudo-terminal that the engine finds as COM3.
class SerialBusWorkerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    test::StopAcquisition(session_);
    sim_.reset();
  }

  void StartSimulator(const std::vector<std::string>& units) {
    std::vector<std::string> args = {"--pty", "--alias", deviceDir_.File("COM3")};
    for (const std::string& unit : units) {
      args.push_back("--unit");
      args.push_back(unit);
    }
    sim_ = std::make_unique<test::SimulatorProcess>(args);
  }

  void Start(const std::vector<DeviceConfig>& devices) { session_.Start(devices, receiver_); }

  bool WaitFor(const std::function<bool(const MessageList&)>& condition, std::chrono::milliseconds timeout = 10s) {
    return receiver_->WaitFor(condition, timeout);
  }

  test::ScopedDeviceDirectory deviceDir_;
  std::unique_ptr<test::SimulatorProcess> sim_;
  std::shared_ptr<test::RecordingReceiver> receiver_ = std::make_shared<test::RecordingReceiver>();
  AcquisitionSession session_;
};

TEST_F(SerialBusWorkerTest, ReadsTheDevicesOfOneBusInTurnWithEachDevicesPause) {
  const std::vector<double> currents16 = {1.5, 2.25, 0, 30, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12.5};
  StartSimulator({"1:QX-16C-R1:current=" + test::ValueList(currents16),
                  "2:QX-4CV-R1:current=1/2/3/4,voltage=220/221.5/222/223"});
  DeviceConfig a = RtuDevice("A", 3, 1, 0, 20);  // 20 ms counts as 80 ms
  DeviceConfig b = RtuDevice("B", 3, 2, 11, 150);
  b.Baud = 19200;  // the bus keeps the first device's settings
  Start({a, b});

  ASSERT_TRUE(WaitFor([](const MessageList& messages) { return messages.size() >= 9; }))
      << Describe(receiver_->Messages());
  const MessageList messages = receiver_->Messages();
  EXPECT_EQ(messages[0].text, "RS485 COM3 已启动，共 2 台设备");
  for (std::size_t i = 1; i < 9; ++i) {
    SCOPED_TRACE(i);
    const DeviceStatus& update = messages[i].update;
    ASSERT_FALSE(messages[i].isLog);
    EXPECT_EQ(update.deviceId, i % 2 == 1 ? "A" : "B");
    EXPECT_EQ(update.status, UpdateStatus::Ok);
    EXPECT_EQ(update.message, "正常");
    if (i >= 2) {
      // The gap after a device is at least its pause (the next exchange adds to it).
      const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(messages[i].at - messages[i - 1].at);
      EXPECT_GE(gap.count(), messages[i - 1].update.deviceId == "A" ? 78 : 148);
    }
  }
  const DeviceStatus& first = messages[1].update;
  EXPECT_EQ(first.channelCount, 16);
  EXPECT_EQ(first.hasVoltage, 0);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_DOUBLE_EQ(first.current[i], currents16[i]) << i;
  const DeviceStatus& second = messages[2].update;
  EXPECT_EQ(second.channelCount, 4);
  EXPECT_EQ(second.hasVoltage, 1);
  EXPECT_DOUBLE_EQ(second.current[3], 4.0);
  EXPECT_DOUBLE_EQ(second.voltage[1], 221.5);
}

// Failures that do not add up to three garbled responses in a row leave the port open.
TEST_F(SerialBusWorkerTest, SilentDevicesAndInterruptedRunsOfGarbledFramesDoNotReopen) {
  struct Case {
    const char* name;
    std::vector<std::string> units;
    std::string failingMessage;  // the message of device A
  };
  const Case cases[] = {
      {"silent device", {"1:QX-8C-R1:fault=silent", "2:QX-8C-R1"}, "应答超时"},
      {"good read between CRC errors", {"1:QX-8C-R1:fault=bad-crc", "2:QX-8C-R1"}, "CRC校验错误"},
      {"time-out between CRC errors", {"1:QX-8C-R1:fault=bad-crc", "2:QX-8C-R1:fault=silent"}, "CRC校验错误"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    receiver_ = std::make_shared<test::RecordingReceiver>();
    StartSimulator(c.units);
    Start({RtuDevice("A", 3, 1, 3), RtuDevice("B", 3, 2, 3)});

    // Three failures of A, and B's update after the third: a reopen would have been logged by then.
    ASSERT_TRUE(WaitFor([&](const MessageList& messages) {
      const std::vector<RecordedMessage> updates = UpdatesOf(messages, "B");
      return CountUpdates(messages, "A", UpdateStatus::ReadFailed, c.failingMessage) >= 3 && updates.size() >= 3;
    })) << Describe(receiver_->Messages());
    test::StopAcquisition(session_);

    const MessageList messages = receiver_->Messages();
    EXPECT_EQ(CountLogsContaining(messages, "正在关闭并重新打开"), 0) << Describe(messages);
    EXPECT_EQ(CountUpdates(messages, "A", UpdateStatus::Ok), 0);
    if (c.units[1].find("silent") == std::string::npos) {
      EXPECT_EQ(CountUpdates(messages, "B", UpdateStatus::Ok), static_cast<int>(UpdatesOf(messages, "B").size()));
    }
    sim_.reset();
  }
}

TEST_F(SerialBusWorkerTest, ThreeGarbledResponsesInARowReopenThePort) {
  StartSimulator({"1:QX-8C-R1:fault=bad-crc"});
  Start({RtuDevice("A", 3, 1, 3)});

  ASSERT_TRUE(WaitFor([](const MessageList& messages) { return CountLogs(messages, kReopenGarbled) >= 1; }))
      << Describe(receiver_->Messages());
  EXPECT_EQ(sim_->Command("fault 0 1 none"), "ok");
  // After the reopen the port works again.
  ASSERT_TRUE(WaitFor([](const MessageList& messages) {
    return CountUpdates(messages, "A", UpdateStatus::Ok, "正常") >= 1;
  })) << Describe(receiver_->Messages());
  test::StopAcquisition(session_);

  // Every reopen follows exactly three CRC errors since the port was opened.
  const MessageList messages = receiver_->Messages();
  int garbledSinceOpen = 0;
  int reopens = 0;
  for (const RecordedMessage& message : messages) {
    if (message.isLog && message.text == kReopenGarbled) {
      EXPECT_EQ(garbledSinceOpen, 3) << Describe(messages);
      garbledSinceOpen = 0;
      ++reopens;
    } else if (!message.isLog && message.update.message == "CRC校验错误") {
      ++garbledSinceOpen;
      EXPECT_LE(garbledSinceOpen, 3) << Describe(messages);
    }
  }
  EXPECT_GE(reopens, 1);
  EXPECT_EQ(CountLogs(messages, kReopenBroken), 0);
  EXPECT_EQ(CountUpdates(messages, "A", UpdateStatus::LinkUnavailable), 0);
}

// Garbled answers of different devices count together, and after the reopen the pass goes on
// with the device after the third: the devices behind a run of garbled answers are read too.
TEST_F(SerialBusWorkerTest, GarbledAnswersOfDifferentDevicesCountTogetherAndDoNotStarveTheOthers) {
  StartSimulator({"1:QX-8C-R1:fault=bad-crc", "2:QX-8C-R1:fault=bad-crc", "3:QX-8C-R1:fault=bad-crc",
                  "4:QX-8C-R1", "5:QX-8C-R1"});
  Start({RtuDevice("A", 3, 1, 3), RtuDevice("B", 3, 2, 3), RtuDevice("C", 3, 3, 3), RtuDevice("D", 3, 4, 3),
         RtuDevice("E", 3, 5, 3)});

  ASSERT_TRUE(WaitFor([](const MessageList& messages) {
    return CountLogs(messages, kReopenGarbled) >= 2 && CountUpdates(messages, "D", UpdateStatus::Ok) >= 2 &&
           CountUpdates(messages, "E", UpdateStatus::Ok) >= 2;
  })) << Describe(receiver_->Messages());
  test::StopAcquisition(session_);

  // Every reopen follows one CRC error of each of A, B and C, in that order; D and E answer
  // every time they are asked.
  const MessageList messages = receiver_->Messages();
  std::string garbledSinceOpen;
  for (const RecordedMessage& message : messages) {
    if (message.isLog && message.text == kReopenGarbled) {
      EXPECT_EQ(garbledSinceOpen, "ABC") << Describe(messages);
      garbledSinceOpen.clear();
    } else if (!message.isLog && message.update.message == "CRC校验错误") {
      garbledSinceOpen += message.update.deviceId;
    }
  }
  for (const char* id : {"D", "E"}) {
    EXPECT_EQ(CountUpdates(messages, id, UpdateStatus::Ok, "正常"), static_cast<int>(UpdatesOf(messages, id).size()))
        << id;
  }
  EXPECT_EQ(CountLogs(messages, kReopenBroken), 0);
}

TEST_F(SerialBusWorkerTest, VanishedPortIsReopenedAndReportedUnavailableEveryTwoSeconds) {
  StartSimulator({"1:QX-8C-R1"});
  Start({RtuDevice("A", 3, 1, 3)});
  ASSERT_TRUE(WaitFor([](const MessageList& messages) { return CountUpdates(messages, "A", UpdateStatus::Ok) >= 1; }))
      << Describe(receiver_->Messages());

  sim_.reset();  // the adapter goes away: the pseudo-terminal closes and its COM3 entry disappears

  ASSERT_TRUE(WaitFor([](const MessageList& messages) {
    return CountUpdates(messages, "A", UpdateStatus::LinkUnavailable, test::AbsentPortMessage(3)) >= 2 &&
           CountLogs(messages, test::AbsentPortMessage(3)) >= 2;
  })) << Describe(receiver_->Messages());
  test::StopAcquisition(session_);

  const MessageList messages = receiver_->Messages();
  EXPECT_EQ(CountLogs(messages, kReopenBroken), 1) << Describe(messages);
  EXPECT_EQ(CountLogs(messages, kReopenGarbled), 0);
  std::vector<std::chrono::steady_clock::time_point> unavailable;
  bool reopenLogged = false;
  for (const RecordedMessage& message : messages) {
    if (message.isLog && message.text == kReopenBroken) reopenLogged = true;
    if (!message.isLog && message.update.status == UpdateStatus::LinkUnavailable) {
      EXPECT_TRUE(reopenLogged) << "the port is reported unavailable only after it was given up";
      unavailable.push_back(message.at);
    }
  }
  ASSERT_GE(unavailable.size(), 2u);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(unavailable[1] - unavailable[0]).count(), 1900);
  // The failed read that gave the port up names the link failure.
  bool linkFailureSeen = false;
  for (const RecordedMessage& message : messages) {
    if (!message.isLog && message.update.status == UpdateStatus::ReadFailed) {
      linkFailureSeen = linkFailureSeen || message.update.message == "串口读取失败" ||
                        message.update.message == "串口写入失败";
    }
  }
  EXPECT_TRUE(linkFailureSeen) << Describe(messages);
}

}  // namespace
}  // namespace velmora
