/*
 * Tests the helpers that post device updates and log lines to a session's receiver, with the test
 * standing in for a worker. The fixture starts a session with an empty device list, so it runs
 * with zero workers, and a RecordingReceiver keeps each message it is given. The cases cover
 * cutting the id to 63 and the message to 255 UTF-16 units without splitting a character, clamping
 * channelCount to 0..16 and hasVoltage to 0 or 1, zeros for a null reading, the time stamp, and
 * posts that are dropped.
 */
#include "acquisition/worker_messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "acquisition/acquisition_session.h"
#include "engine_fixtures.h"
#include "model/text_units.h"
#include "recording_receiver.h"

namespace velmora {
namespace {

using test::RecordingReceiver;

// A running session without workers, so that the test itself posts as a worker would.
class WorkerMessagesTest : public ::testing::Test {
 protected:
  // Each test reads Messages() right after posting, with no WaitFor, so it expects a post to have
  // reached the receiver by the time the call returns.
  void SetUp() override {
    receiver_ = std::make_shared<RecordingReceiver>();
    session_.Start({}, receiver_);
    ASSERT_TRUE(session_.IsRunning());
    ASSERT_EQ(session_.WorkerCount(), 0);
  }

  AcquisitionSession session_;
  std::shared_ptr<RecordingReceiver> receiver_;
};

TEST_F(WorkerMessagesTest, UpdateCarriesTheReadingAndCutsTextsToTheirLimits) {
  // A 70-character ASCII id is 70 UTF-16 units, so it is cut to the first 63.
  DeviceConfig device = test::RtuDevice(std::string(70, 'D'), 3, 1);
  DeviceReading reading;
  reading.channelCount = 4;
  reading.hasVoltage = 1;
  for (int i = 0; i < 16; ++i) {
    reading.current[static_cast<std::size_t>(i)] = i * 0.25;
    reading.voltage[static_cast<std::size_t>(i)] = 220.0 + i;
  }
  std::string longMessage;
  // 300 copies of a three-byte character make 900 bytes; the cut keeps 255 characters, which is
  // 765 bytes.
  for (int i = 0; i < 300; ++i) longMessage += "错";

  PostDeviceUpdate(session_, device, &reading, UpdateStatus::Ok, longMessage);

  const test::MessageList messages = receiver_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  const DeviceStatus& update = messages[0].update;
  EXPECT_EQ(update.deviceId, std::string(63, 'D'));
  EXPECT_EQ(update.message.size(), 255u * 3);  // 255 characters of three UTF-8 bytes each
  EXPECT_EQ(Utf16Length(update.message), 255u);
  EXPECT_EQ(update.status, UpdateStatus::Ok);
  EXPECT_EQ(update.channelCount, 4);
  EXPECT_EQ(update.hasVoltage, 1);
  EXPECT_EQ(update.current, reading.current);
  EXPECT_EQ(update.voltage, reading.voltage);
}

// 62 units plus the two-unit character would need 64, so that character is dropped whole and the
// 'y' after it goes too, leaving 62 rather than 63.
TEST_F(WorkerMessagesTest, CutNeverSplitsACharacterOfTwoUnits) {
  // 62 units, then a character outside the basic plane (two units) that does not fit into 63.
  DeviceConfig device = test::RtuDevice(std::string(62, 'x') + "\xF0\x9F\x98\x80" + "y", 3, 1);
  PostDeviceUpdate(session_, device, nullptr, UpdateStatus::ReadFailed, "应答超时");
  const test::MessageList messages = receiver_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].update.deviceId, std::string(62, 'x'));
}

TEST_F(WorkerMessagesTest, ChannelCountIsLimitedAndAMissingReadingGivesZeros) {
  struct Case {
    int channelCount;
    int hasVoltage;
    int expectedCount;
    int expectedVoltage;
  };
  // For example, -5 becomes 0, 17 and 1000 become 16, and a hasVoltage of 7 becomes 1.
  const Case cases[] = {{-5, 0, 0, 0}, {0, 0, 0, 0}, {16, 1, 16, 1}, {17, 0, 16, 0}, {1000, 7, 16, 1}};
  for (const Case& c : cases) {
    DeviceReading reading;
    reading.channelCount = c.channelCount;
    reading.hasVoltage = c.hasVoltage;
    PostDeviceUpdate(session_, test::RtuDevice("A", 1, 1), &reading, UpdateStatus::Ok, "正常");
  }
  // A null reading with LinkUnavailable must match a default DeviceStatus in everything but id,
  // status, message and time, so every channel value is zero.
  PostDeviceUpdate(session_, test::RtuDevice("A", 1, 1), nullptr, UpdateStatus::LinkUnavailable, "打开COM1失败");

  // Taken after all the posts, so the last update's time stamp must be no later than this and at
  // most 60 s earlier.
  const std::int64_t after = UtcNowMs();
  const test::MessageList messages = receiver_->Messages();
  ASSERT_EQ(messages.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].channelCount);
    EXPECT_EQ(messages[i].update.channelCount, cases[i].expectedCount);
    EXPECT_EQ(messages[i].update.hasVoltage, cases[i].expectedVoltage);
  }
  DeviceStatus expected;
  expected.deviceId = "A";
  expected.status = UpdateStatus::LinkUnavailable;
  expected.message = "打开COM1失败";
  // Every update carries the wall-clock time of its read.
  EXPECT_GE(messages.back().update.timeMs, after - 60000);
  EXPECT_LE(messages.back().update.timeMs, after);
  // The time stamp cannot be predicted, so it is copied over before the whole struct is compared.
  expected.timeMs = messages.back().update.timeMs;
  EXPECT_EQ(messages.back().update, expected);
}

TEST_F(WorkerMessagesTest, LogLineArrivesUnchanged) {
  PostLogLine(session_, "RS485 COM3 已启动，共 2 台设备");
  const test::MessageList messages = receiver_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].isLog);
  EXPECT_EQ(messages[0].text, "RS485 COM3 已启动，共 2 台设备");
}

// Three separate reasons to drop a post, in turn: a receiver that is not alive, a cleared running
// flag, then no receiver at all. Alive is restored before the second step so that only the flag
// blocks it.
TEST_F(WorkerMessagesTest, NothingIsPostedWhenStoppedWithoutReceiverOrToADeadReceiver) {
  const DeviceConfig device = test::RtuDevice("A", 1, 1);

  receiver_->SetAlive(false);
  PostDeviceUpdate(session_, device, nullptr, UpdateStatus::ReadFailed, "应答超时");
  PostLogLine(session_, "line");
  receiver_->SetAlive(true);

  session_.ClearRunning();
  PostDeviceUpdate(session_, device, nullptr, UpdateStatus::ReadFailed, "应答超时");
  PostLogLine(session_, "line");

  session_.ClearReceiver();
  EXPECT_EQ(session_.Receiver(), nullptr);
  PostDeviceUpdate(session_, device, nullptr, UpdateStatus::ReadFailed, "应答超时");
  PostLogLine(session_, "line");

  // Not even offered: the receiver never saw a payload.
  EXPECT_EQ(receiver_->Attempts(), 0u);
}

}  // namespace
}  // namespace velmora
