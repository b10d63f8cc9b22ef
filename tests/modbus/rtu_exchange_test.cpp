/*
 * Drives RtuReadRegisters over a pseudo-terminal whose far side is played by an RtuPeer. The peer
 * answers each request with the next scripted step and records the requests it received. Before
 * each test the fixture points the device folder at a temporary directory, aliases the pty as port
 * 5 and opens it at 9600 baud. After each test it closes the link and restores /dev. Exchange
 * times every call, so tests check the message, both flags, the returned bytes and, where it
 * matters, the elapsed time against the 800 ms response budget.
 */
#include "modbus/rtu_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_ports.h"
#include "platform/serial_link.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "test_peers.h"

namespace velmora {
namespace {

using test::Bytes;
using test::PeerStep;
using Clock = std::chrono::steady_clock;

// One number serves both the pty alias and OpenSerialPort, so both always name the same port.
constexpr int kPort = 5;
constexpr std::uint8_t kSlave = 1;
// Sixteen registers give 32 data bytes, so a full response is 3 header bytes + 32 + 2 check bytes
// = 37, the figure in the length messages below.
constexpr int kCount = 16;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A serial link to a pseudo-terminal behind the alias COM5 in a temporary device folder.
class RtuExchangeTest : public ::testing::Test {
 protected:
  // The order matters: the folder must be set and the alias made before OpenSerialPort resolves
  // port 5 to a file. A failed open stops the test and prints the driver message.
  void SetUp() override {
    SetDeviceDirectory(devices_.path());
    pty_.MakeAlias(devices_.path(), kPort);
    std::string message;
    ASSERT_TRUE(OpenSerialPort(kPort, 9600, 0, 0, link_, message)) << message;
  }
  // Restoring /dev keeps later tests from resolving ports inside this fixture's temporary folder.
  void TearDown() override {
    CloseSerialPort(link_);
    SetDeviceDirectory("/dev");
  }

  struct Outcome {
    bool ok = false;
    std::string message;
    bool linkError = true;  // the exchange must clear both flags itself
    bool frameError = true;
    Bytes data;
    long long elapsedMs = 0;
  };

  // Reads from start address 8 for slave 1. The count defaults to 16 and is pushed out of range
  // only by the refusal test.
  Outcome Exchange(int count = kCount) {
    Outcome outcome;
    const auto start = Clock::now();
    outcome.ok =
        RtuReadRegisters(link_, kSlave, 8, count, outcome.data, outcome.message, outcome.linkError, outcome.frameError);
    outcome.elapsedMs = MsSince(start);
    return outcome;
  }

  // Declaration order is construction order: the folder exists before the pty alias is made in it,
  // and link_ is destroyed first.
  test::TempDir devices_;
  test::PtyPair pty_;
  SerialLink link_;
};

// Copies a frame and cuts it, for example from 37 to 30 bytes for the wrong-length row.
Bytes Truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// XOR with the nonzero 0x5A always changes the byte, so the frame keeps its length but no longer
// matches its check bytes.
Bytes Corrupted(Bytes bytes, std::size_t index) {
  bytes[index] ^= 0x5A;
  return bytes;
}

// One scripted reply and the message and flags the exchange must make of it.
struct FailureRow {
  const char* name;
  Bytes reply;
  std::string message;
  bool linkError;
  bool frameError;
  bool waitsFullBudget;  // nothing tells the exchange that the answer is complete before 800 ms
};

TEST_F(RtuExchangeTest, EveryFailureOfTheResponseGivesItsMessageAndFlags) {
  const Bytes good = test::RtuResponse(kSlave, kCount);
  // Changing a field and then recomputing the check bytes lets the frame pass its CRC, so the
  // field check itself must catch it. Byte 2 becomes 16 while 16 registers need 32, which gives
  // 16/32.
  Bytes wrongByteCount = good;
  wrongByteCount[2] = 0x10;
  wrongByteCount = test::WithCrc(Truncated(wrongByteCount, wrongByteCount.size() - 2));
  // The same for the function byte, set to 0x04 where the request sent 0x03.
  Bytes wrongFunction = good;
  wrongFunction[1] = 0x04;
  wrongFunction = test::WithCrc(Truncated(wrongFunction, wrongFunction.size() - 2));

  // Rows run in order over one open link. Frames that fail on length or CRC raise frameError.
  // Address, function, count and exception failures leave both flags clear. No row raises
  // linkError.
  const std::vector<FailureRow> rows = {
      {"exception frame with bad CRC", {0x01, 0x83, 0x02, 0x00, 0x00}, "异常帧CRC校验错误", false, true, true},
      {"exception frame longer than 5 bytes", [] {
         // A well-formed exception frame from slave 2 with one extra byte, so 6 bytes arrive where
         // 5 were expected.
         Bytes frame = test::WithCrc({0x02, 0x83, 0x02});
         frame.push_back(0x00);
         return frame;
       }(), "应答长度错误 6/5", false, true, true},
      {"normal frame of wrong length", Truncated(good, 30), "应答长度错误 30/37", false, true, true},
      {"CRC mismatch", Corrupted(good, 10), "CRC校验错误", false, true, false},
      {"address mismatch", test::RtuResponse(2, kCount), "从站地址错误 0x02/0x01", false, false, false},
      {"function mismatch", wrongFunction, "功能码错误 0x04", false, false, false},
      {"byte count mismatch", wrongByteCount, "字节计数错误 16/32", false, false, false},
      {"exception response", {0x01, 0x83, 0x02, 0xC0, 0xF1}, "从站异常 0x02 非法数据地址", false, false, false},
      {"exception without a name", test::WithCrc({0x01, 0x83, 0x07}), "从站异常 0x07", false, false, false},
      {"exception response from another slave", test::WithCrc({0x02, 0x83, 0x02}), "从站地址错误 0x02/0x01", false,
       false, true},
  };
  // One Fixed step per row, so the peer answers the n-th request with the n-th reply.
  std::vector<PeerStep> steps;
  for (const FailureRow& row : rows) {
    steps.push_back(PeerStep::Fixed(row.reply));
  }
  test::RtuPeer peer(pty_, steps);
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome outcome = Exchange();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, row.message);
    EXPECT_EQ(outcome.linkError, row.linkError);
    EXPECT_EQ(outcome.frameError, row.frameError);
    EXPECT_TRUE(outcome.data.empty());
    // These rows give the exchange no sign that the answer is complete, so it must wait until the
    // budget ends.
    if (row.waitsFullBudget) {
      EXPECT_GE(outcome.elapsedMs, kRtuResponseBudgetMs);
    } else {
      // Answers that are complete are judged at once, long before the budget runs out.
      EXPECT_LT(outcome.elapsedMs, kRtuResponseBudgetMs);
    }
  }
  // Every row, including those judged early, sent exactly one request, so the exchange never
  // retried.
  EXPECT_EQ(peer.Finish().size(), rows.size());
}

TEST_F(RtuExchangeTest, ValidResponseGivesTheRegisterBytesAndTheRequestIsExact) {
  test::RtuPeer peer(pty_, {PeerStep::Fixed(test::RtuResponse(kSlave, kCount))});
  const Outcome outcome = Exchange();
  ASSERT_TRUE(outcome.ok) << outcome.message;
  EXPECT_FALSE(outcome.linkError);
  EXPECT_FALSE(outcome.frameError);
  const Bytes good = test::RtuResponse(kSlave, kCount);
  // The register bytes are the response without its 3-byte header and its 2 check bytes.
  EXPECT_EQ(outcome.data, Bytes(good.begin() + 3, good.end() - 2));
  const auto requests = peer.Finish();
  ASSERT_EQ(requests.size(), 1u);
  // The request must be slave 1, function 3, start 8 and count 16 as big-endian words, followed by
  // two check bytes.
  EXPECT_EQ(requests[0], (Bytes{0x01, 0x03, 0x00, 0x08, 0x00, 0x10, 0xC5, 0xC4}));
}

// Unlike the frame failures, silence leaves both flags clear. Only the message and the elapsed
// time show what happened.
TEST_F(RtuExchangeTest, SilentSlaveTimesOutAfterTheBudgetWithoutFlags) {
  test::RtuPeer peer(pty_, {PeerStep::Silent()});
  const Outcome outcome = Exchange();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "应答超时");
  EXPECT_FALSE(outcome.linkError);
  EXPECT_FALSE(outcome.frameError);
  EXPECT_GE(outcome.elapsedMs, kRtuResponseBudgetMs);
}

TEST_F(RtuExchangeTest, ResponseArrivingInPiecesWithinTheBudgetIsAccepted) {
  // The reply is written in three parts at about 0, 100 and 200 ms, all well inside 800 ms. The
  // exchange must keep reading until all 37 bytes are in.
  test::RtuPeer peer(pty_, {PeerStep::Reply([this](const Bytes&) {
                       const Bytes good = test::RtuResponse(kSlave, kCount);
                       pty_.Write(Bytes(good.begin(), good.begin() + 3));
                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                       pty_.Write(Bytes(good.begin() + 3, good.begin() + 20));
                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                       return Bytes(good.begin() + 20, good.end());
                     })});
  const Outcome outcome = Exchange();
  EXPECT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(outcome.data.size(), 32u);
}

// The 800 ms are one budget for the whole answer: the read for the rest of it gets only what is
// left. Here the first bytes come after 500 ms and the rest after 1050 ms, which a read with a
// fresh 800 ms would still have collected.
TEST_F(RtuExchangeTest, TheRestOfTheAnswerMustComeWithinTheSameBudget) {
  test::RtuPeer peer(pty_, {PeerStep::Reply([this](const Bytes&) {
                       const Bytes good = test::RtuResponse(kSlave, kCount);
                       std::this_thread::sleep_for(std::chrono::milliseconds(500));
                       pty_.Write(Bytes(good.begin(), good.begin() + 5));
                       std::this_thread::sleep_for(std::chrono::milliseconds(550));
                       return Bytes(good.begin() + 5, good.end());
                     })});
  const Outcome outcome = Exchange();
  EXPECT_FALSE(outcome.ok);
  // Only the 5 bytes that came within the one budget count, which gives 5/37 with frameError.
  EXPECT_EQ(outcome.message, "应答长度错误 5/37");
  EXPECT_FALSE(outcome.linkError);
  EXPECT_TRUE(outcome.frameError);
  // Still one request: the short answer was not retried.
  EXPECT_EQ(peer.Finish().size(), 1u);
}

TEST_F(RtuExchangeTest, LateBytesOfAnEarlierAnswerAreDiscardedBeforeTheNextRequest) {
  Bytes withTrailer = test::RtuResponse(kSlave, kCount);
  // Six extra bytes follow a complete 37-byte answer and stay on the line after the first exchange
  // has taken its frame.
  withTrailer.insert(withTrailer.end(), {0x01, 0x03, 0x20, 0x00, 0x00, 0x00});
  test::RtuPeer peer(pty_, {PeerStep::Fixed(withTrailer), PeerStep::Fixed(test::RtuResponse(kSlave, kCount))});
  EXPECT_TRUE(Exchange().ok);
  const Outcome second = Exchange();
  // This succeeds only if the stale six bytes are thrown away before the second request. Otherwise
  // its reply would begin with them.
  EXPECT_TRUE(second.ok) << second.message;
  EXPECT_EQ(peer.Finish().size(), 2u);
}

TEST_F(RtuExchangeTest, RegisterCountOutOfRangeIsRefusedWithoutTraffic) {
  // Both sides of the range: zero and negatives below, 121 and more above. Each must be refused
  // before anything is written.
  for (int count : {0, -1, 121, 1000}) {
    SCOPED_TRACE(count);
    const Outcome outcome = Exchange(count);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, "寄存器数量无效");
    EXPECT_FALSE(outcome.linkError);
    EXPECT_FALSE(outcome.frameError);
  }
  // A short read on the far side of the pty finds nothing, so no bad count produced any traffic.
  EXPECT_TRUE(pty_.Read(1, 50).empty());
}

TEST_F(RtuExchangeTest, ClosedLinkFailsWithLinkError) {
  // A default SerialLink counts as closed. The flags start opposite to each other, so the exchange
  // must write both.
  SerialLink empty;
  Bytes data;
  std::string message;
  bool linkError = false;
  bool frameError = true;
  EXPECT_FALSE(RtuReadRegisters(empty, kSlave, 8, kCount, data, message, linkError, frameError));
  EXPECT_EQ(message, "串口已关闭");
  EXPECT_TRUE(linkError);
  EXPECT_FALSE(frameError);

  // Closing and replacing the fixture link gives the same message. TearDown then closes an empty
  // link.
  CloseSerialPort(link_);
  link_ = SerialLink();
  EXPECT_FALSE(RtuReadRegisters(link_, kSlave, 8, kCount, data, message, linkError, frameError));
  EXPECT_EQ(message, "串口已关闭");
}

TEST_F(RtuExchangeTest, AbortedCopyMakesTheExchangeReportAClosedPort) {
  // Aborting the copy reaches link_, so copies share one port state.
  const SerialLink copy = link_;
  copy.Abort();
  const Outcome outcome = Exchange();
  EXPECT_EQ(outcome.message, "串口已关闭");
  EXPECT_TRUE(outcome.linkError);
}

TEST_F(RtuExchangeTest, WriteOnAHungUpLineFailsWithLinkError) {
  // Closing the pty master before the request makes the write itself fail.
  pty_.CloseMaster();
  const Outcome outcome = Exchange();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "串口写入失败");
  EXPECT_TRUE(outcome.linkError);
  EXPECT_FALSE(outcome.frameError);
}

TEST_F(RtuExchangeTest, LineHangingUpDuringTheReadFailsWithLinkError) {
  // The peer hangs up after taking the request, so the first read fails.
  test::RtuPeer peer(pty_, {PeerStep::Close()});
  const Outcome outcome = Exchange();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "串口读取失败");
  EXPECT_TRUE(outcome.linkError);
  EXPECT_FALSE(outcome.frameError);
}

TEST_F(RtuExchangeTest, LineHangingUpAfterPartOfTheAnswerFailsWithLinkError) {
  // The first bytes are in and the exchange waits for the rest when the line goes away: the
  // driver error of the second read must not pass for a short answer.
  test::RtuPeer peer(pty_, {PeerStep::Reply([this](const Bytes&) {
                       const Bytes good = test::RtuResponse(kSlave, kCount);
                       pty_.Write(Bytes(good.begin(), good.begin() + 10));
                       std::this_thread::sleep_for(std::chrono::milliseconds(300));
                       pty_.CloseMaster();
                       return Bytes{};
                     })});
  const Outcome outcome = Exchange();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "串口读取失败");
  EXPECT_TRUE(outcome.linkError);
  EXPECT_FALSE(outcome.frameError);
}

TEST_F(RtuExchangeTest, CloseFromAnotherThreadEndsABlockedExchange) {
  test::RtuPeer peer(pty_, {PeerStep::Silent()});
  // The stopper polls every 2 ms, for at most about 10 s, until the peer has the request. Then it
  // closes the port through a copy.
  SerialLink stopPathCopy = link_;
  std::thread stopper([&stopPathCopy, &peer] {
    // Close once the request is out, while the exchange waits for the answer.
    for (int wait = 0; wait < 5000 && peer.RequestsSeen() == 0; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    CloseSerialPort(stopPathCopy);
  });
  const Outcome outcome = Exchange();
  stopper.join();
  // A time-out would give "应答超时" without a flag; only the close gives a read failure.
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "串口读取失败");
  EXPECT_TRUE(outcome.linkError);
  // A close through the copy also leaves link_ closed.
  EXPECT_FALSE(link_.IsOpen());
}

}  // namespace
}  // namespace velmora
