#include "acquisition/acquisition_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixtures.h"
#include "recording_receiver.h"
#include "support/simulator_process.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::MessageList;
using test::RtuDevice;
using test::TcpDevice;

bool HasOk(const MessageList& messages) {
  for (const test::RecordedMessage& message : messages) {
    if (!message.isLog && message.update.status == UpdateStatus::Ok) return true;
  }
  return false;
}

bool HasUpdate(const MessageList& messages) {
  for (const test::RecordedMessage& message : messages) {
    if (!message.isLog) return true;
  }
  return false;
}

// A loopback listener whose accept queue is full, so that a further connect hangs until its
// time limit.
class FullListener {
 public:
  FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 4; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(fd);
    }
  }
  ~FullListener() {
    for (int fd : fillers_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

class SessionStopTest : public ::testing::Test {
 protected:
  void TearDown() override { test::StopAcquisition(session_); }

  // Runs the stop sequence and checks that nothing arrived once the running flag was cleared.
  std::chrono::milliseconds StopAndCheckSilence() {
    const auto start = std::chrono::steady_clock::now();
    session_.ClearRunning();
    const std::size_t attempts = receiver_->Attempts();
    session_.CloseAllLinks();
    session_.WaitForWorkers();
    session_.ClearReceiver();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(receiver_->Attempts(), attempts) << "posted after the running flag was cleared";
    EXPECT_FALSE(session_.IsRunning());
    return took;
  }

  test::ScopedDeviceDirectory deviceDir_;
  std::shared_ptr<test::RecordingReceiver> receiver_ = std::make_shared<test::RecordingReceiver>();
  AcquisitionSession session_;
};

TEST_F(SessionStopTest, StopEndsAWorkerBlockedInASerialRead) {
  test::SimulatorProcess sim({"--pty", "--alias", deviceDir_.File("COM4"), "--unit", "1:QX-8C-R1:fault=silent"});
  session_.Start({RtuDevice("A", 4, 1, 3)}, receiver_);
  ASSERT_TRUE(receiver_->WaitFor(HasUpdate)) << Describe(receiver_->Messages());
  std::this_thread::sleep_for(200ms);  // inside the next 800 ms wait for an answer
  EXPECT_LT(StopAndCheckSilence().count(), 2000);
  EXPECT_EQ(session_.WorkerCount(), 1);
}

TEST_F(SessionStopTest, StopEndsAWorkerBlockedInATcpReceive) {
  test::SimulatorProcess sim(
      {"--tcp", "127.0.0.1:0", "--unit", "1:QX-12C-E1:fault=silent", "--unit", "2:QX-12C-E1:fault=silent"});
  const int port = sim.TcpPort(0);
  session_.Start({TcpDevice("A", "127.0.0.1", port, 1), TcpDevice("B", "127.0.0.1", port, 2)}, receiver_);
  ASSERT_TRUE(receiver_->WaitFor(HasUpdate)) << Describe(receiver_->Messages());
  std::this_thread::sleep_for(300ms);  // B's receive waits up to 1500 ms from about 80 ms after A's failure
  EXPECT_LT(StopAndCheckSilence().count(), 1000);
}

// CloseAllLinks while acquisition still runs, so that the worker reports what it saw. A worker
// waiting for a silent module's answer must be woken by the taken link: it reports a link failure
// instead of the time-out, logs the reopen and goes on with a new link. A close that lands in the
// pause between two reads is noticed at the next pass without any message, so it is tried again.
TEST_F(SessionStopTest, ClosingTheLinksWakesAWorkerWaitingForAnAnswer) {
  struct Case {
    const char* name;
    bool serial;
    const char* timedOut;  // the message of an answer that did not come
    const char* woken;     // the message of a read whose link was taken away
  };
  const Case cases[] = {
      {"serial", true, "应答超时", "串口读取失败"},
      {"tcp", false, "TCP接收超时", "TCP连接已断开"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    receiver_ = std::make_shared<test::RecordingReceiver>();
    std::unique_ptr<test::SimulatorProcess> sim;
    DeviceConfig device;
    std::string reopenNotice;
    if (c.serial) {
      sim = std::make_unique<test::SimulatorProcess>(std::vector<std::string>{
          "--pty", "--alias", deviceDir_.File("COM7"), "--unit", "1:QX-8C-R1:fault=silent"});
      device = RtuDevice("A", 7, 1, 3);
      reopenNotice = "RS485 COM7 串口异常，正在关闭并重新打开";
    } else {
      sim = std::make_unique<test::SimulatorProcess>(
          std::vector<std::string>{"--tcp", "127.0.0.1:0", "--unit", "1:QX-12C-E1:fault=silent"});
      device = TcpDevice("A", "127.0.0.1", sim->TcpPort(0), 1);
      reopenNotice = "TCP 127.0.0.1:" + std::to_string(sim->TcpPort(0)) + " 连接异常，正在断开重连";
    }
    session_.Start({device}, receiver_);

    bool woken = false;
    for (int attempt = 0; attempt < 6 && !woken; ++attempt) {
      const std::size_t seen = UpdatesOf(receiver_->Messages(), "A").size();
      ASSERT_TRUE(receiver_->WaitFor(
          [&](const MessageList& messages) { return UpdatesOf(messages, "A").size() > seen; }))
          << Describe(receiver_->Messages());
      // The next wait for an answer starts about 85 ms (serial) or 300 ms (TCP, after its
      // reconnect) later and lasts 800 or 1500 ms.
      std::this_thread::sleep_for(600ms);
      session_.CloseAllLinks();
      ASSERT_TRUE(receiver_->WaitFor(
          [&](const MessageList& messages) { return UpdatesOf(messages, "A").size() > seen + 1; }))
          << Describe(receiver_->Messages());
      woken = UpdatesOf(receiver_->Messages(), "A")[seen + 1].update.message == c.woken;
    }
    ASSERT_TRUE(woken) << Describe(receiver_->Messages());

    // The worker gives the link up, gets a new one and waits for answers again.
    ASSERT_TRUE(receiver_->WaitFor([&](const MessageList& messages) {
      bool noticed = false;
      for (const test::RecordedMessage& message : messages) {
        if (message.isLog && message.text == reopenNotice) noticed = true;
        if (noticed && !message.isLog && message.update.message == c.timedOut) return true;
      }
      return false;
    })) << Describe(receiver_->Messages());
    const MessageList messages = receiver_->Messages();
    for (const test::RecordedMessage& message : messages) {
      if (message.isLog) continue;
      EXPECT_TRUE(message.update.message == c.timedOut || message.update.message == c.woken)
          << Describe(messages);
      EXPECT_NE(message.update.status, UpdateStatus::LinkUnavailable);
    }
    StopAndCheckSilence();
  }
}

TEST_F(SessionStopTest, StopEndsAWorkerInsideAConnect) {
  FullListener listener;
  ASSERT_GT(listener.port(), 0);
  session_.Start({TcpDevice("A", "127.0.0.1", listener.port(), 1)}, receiver_);
  std::this_thread::sleep_for(300ms);
  // The connect has not finished yet: no update so far.
  EXPECT_FALSE(HasUpdate(receiver_->Messages())) << Describe(receiver_->Messages());
  EXPECT_LT(StopAndCheckSilence().count(), 1000);
}

TEST_F(SessionStopTest, StopEndsAWorkerInsideALongPause) {
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-12C-E1"});
  session_.Start({TcpDevice("A", "127.0.0.1", sim.TcpPort(0), 1, 2, 60000)}, receiver_);  // 5000 ms pause
  ASSERT_TRUE(receiver_->WaitFor(HasOk)) << Describe(receiver_->Messages());
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(StopAndCheckSilence().count(), 2000);
  EXPECT_EQ(UpdatesOf(receiver_->Messages(), "A").size(), 1u);
}

// The serial open is exclusive: if a second Start opened COM5 before the first run let go of it,
// the second run would report the port unavailable.
TEST_F(SessionStopTest, StartingAgainEndsTheRunningWorkersBeforeOpeningAnyPort) {
  test::SimulatorProcess sim({"--pty", "--alias", deviceDir_.File("COM5"), "--unit", "1:QX-8C-R1", "--tcp",
                              "127.0.0.1:0", "--unit", "1:QX-12C-E1"});
  const std::vector<DeviceConfig> devices = {RtuDevice("A", 5, 1, 3), TcpDevice("T", "127.0.0.1", sim.TcpPort(1), 1)};
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    receiver_ = std::make_shared<test::RecordingReceiver>();
    session_.Start(devices, receiver_);
    EXPECT_EQ(session_.WorkerCount(), 2);
    ASSERT_TRUE(receiver_->WaitFor([](const MessageList& messages) {
      return CountUpdates(messages, "A", UpdateStatus::Ok) >= 1 && CountUpdates(messages, "T", UpdateStatus::Ok) >= 1;
    })) << Describe(receiver_->Messages());
    EXPECT_EQ(CountUpdates(receiver_->Messages(), "A", UpdateStatus::LinkUnavailable), 0);
  }
  // Back to back, without waiting for traffic in between.
  for (int run = 0; run < 5; ++run) session_.Start(devices, receiver_);
  ASSERT_TRUE(receiver_->WaitFor([](const MessageList& messages) {
    return CountUpdates(messages, "A", UpdateStatus::Ok) >= 1;
  })) << Describe(receiver_->Messages());
  StopAndCheckSilence();
  EXPECT_EQ(CountUpdates(receiver_->Messages(), "A", UpdateStatus::LinkUnavailable), 0)
      << Describe(receiver_->Messages());
}

// Starts and stops many times while traffic flows on a serial bus and a TCP endpoint. Under the
// sanitizers this also shows that no payload leaks and no worker touches freed state.
TEST_F(SessionStopTest, StartStopChurnPostsNothingAfterStop) {
  test::SimulatorProcess sim({"--pty", "--alias", deviceDir_.File("COM6"), "--unit", "1:QX-8C-R1", "--unit",
                              "2:QX-8C-R1", "--tcp", "127.0.0.1:0", "--unit", "1:QX-12C-E1", "--unit", "2:QX-12C-E1"});
  const int port = sim.TcpPort(1);
  const std::vector<DeviceConfig> devices = {RtuDevice("A", 6, 1, 3), RtuDevice("B", 6, 2, 3),
                                             TcpDevice("T1", "127.0.0.1", port, 1),
                                             TcpDevice("T2", "127.0.0.1", port, 2)};
  int cyclesWithTraffic = 0;
  for (int cycle = 0; cycle < 300; ++cycle) {
    receiver_ = std::make_shared<test::RecordingReceiver>();
    session_.Start(devices, receiver_);
    if (cycle % 25 == 0) {
      ASSERT_TRUE(receiver_->WaitFor([](const MessageList& messages) {
        return CountUpdates(messages, "A", UpdateStatus::Ok) >= 1 && CountUpdates(messages, "T2", UpdateStatus::Ok) >= 1;
      })) << Describe(receiver_->Messages());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(cycle % 7));
    }
    StopAndCheckSilence();
    if (HasOk(receiver_->Messages())) ++cyclesWithTraffic;
    EXPECT_EQ(CountUpdates(receiver_->Messages(), "A", UpdateStatus::LinkUnavailable), 0)
        << Describe(receiver_->Messages());
    if (HasFailure()) break;
  }
  EXPECT_GE(cyclesWithTraffic, 12);
  // The destructor of a session that still runs stops it as well.
  {
    auto receiver = std::make_shared<test::RecordingReceiver>();
    AcquisitionSession session;
    session.Start(devices, receiver);
    ASSERT_TRUE(receiver->WaitFor(HasOk));
  }
}

}  // namespace
}  // namespace velmora
