/*
 * Tests TcpReadRegisters over loopback against a TcpPeer that answers each request with a scripted
 * step and records the requests it received. Every call goes through Exchange, which times it and
 * starts both flags set. The shared argument selects the mode for an endpoint that serves several
 * units, and the two failure tables show how the flags differ in that mode. Expected messages are
 * built from the transaction identifier, taken as one past TransactionCounter before the call, and
 * the recorded requests confirm which identifiers went out.
 */
#include "modbus/tcp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_link.h"
#include "test_peers.h"

namespace velmora {
namespace {

using test::Bytes;
using test::PeerStep;
using Clock = std::chrono::steady_clock;

// Unit 2 is also written into forged frames, so unit-mismatch messages read as x/2.
constexpr std::uint8_t kUnit = 2;
// Sixteen registers make a full answer 7 MBAP bytes + function + byte count + 32 = 41 bytes. The
// MBAP length field counts from the unit byte, which gives 35.
constexpr int kCount = 16;

struct Outcome {
  bool ok = false;
  std::string message;
  bool linkError = true;  // the exchange must clear both flags itself
  bool frameError = true;
  Bytes data;
  long long elapsedMs = 0;
};

// Reads from address 8. The count changes only in the range test.
Outcome Exchange(const TcpLink& link, bool shared, int count = kCount) {
  Outcome outcome;
  const auto start = Clock::now();
  outcome.ok = TcpReadRegisters(link, kUnit, 8, count, shared, outcome.data, outcome.message, outcome.linkError,
                                outcome.frameError);
  outcome.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return outcome;
}

// EXPECT rather than ASSERT, because this helper returns a value. After a failed connect the test
// goes on with a closed link.
TcpLink Connect(const test::TcpPeer& peer) {
  TcpLink link;
  std::string message;
  EXPECT_TRUE(TcpConnect("127.0.0.1", peer.port(), link, message)) << message;
  return link;
}

// The transaction identifier is the first two bytes, high byte first.
std::uint16_t TransactionOf(const Bytes& frame) { return static_cast<std::uint16_t>((frame[0] << 8) | frame[1]); }

// A response to the request with one field changed.
std::function<Bytes(const Bytes&)> Changed(std::function<void(Bytes&)> change) {
  // The lambda holds its own copy of change, so the returned reply can outlive the caller's
  // temporary.
  return [change](const Bytes& request) {
    Bytes frame = test::TcpResponse(request);
    change(frame);
    return frame;
  };
}

// Writes the high byte first, for example 36 becomes 0x00, 0x24.
void SetWord(Bytes& frame, std::size_t offset, int value) {
  frame[offset] = static_cast<std::uint8_t>(value >> 8);
  frame[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

struct FailureRow {
  const char* name;
  std::function<Bytes(const Bytes&)> reply;
  // The expected message; "%t" stands for the transaction identifier that was sent.
  std::string message;
  bool linkError;
  bool frameError;
};

// Replaces the first %t with the sent identifier and the first %n with the next one, wrapping at
// 16 bits, so a sent 65535 gives 0 for %n.
std::string WithTransaction(std::string text, std::uint16_t sent) {
  const auto at = text.find("%t");
  if (at != std::string::npos) {
    text.replace(at, 2, std::to_string(sent));
  }
  const auto next = text.find("%n");
  if (next != std::string::npos) {
    text.replace(next, 2, std::to_string(static_cast<std::uint16_t>(sent + 1)));
  }
  return text;
}

// The rows run in order on one connection, and each row consumes one scripted reply.
void RunRows(const std::vector<FailureRow>& rows, bool shared) {
  std::vector<PeerStep> steps;
  for (const FailureRow& row : rows) {
    steps.push_back(PeerStep::Reply(row.reply));
  }
  test::TcpPeer peer(steps);
  const TcpLink link = Connect(peer);
  std::vector<std::uint16_t> sent;
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The test expects the exchange to take its identifier as one past this counter value.
    const std::uint32_t before = TransactionCounter().load();
    const Outcome outcome = Exchange(link, shared);
    const auto transaction = static_cast<std::uint16_t>(before + 1);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, WithTransaction(row.message, transaction));
    EXPECT_EQ(outcome.linkError, row.linkError);
    EXPECT_EQ(outcome.frameError, row.frameError);
    EXPECT_TRUE(outcome.data.empty());
    // Every row is judged on the bytes received, well before the 1500 ms budget.
    EXPECT_LT(outcome.elapsedMs, kTcpResponseBudgetMs);
    sent.push_back(transaction);
  }
  const auto requests = peer.Finish();
  ASSERT_EQ(requests.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Each request must have carried the identifier that its expected message was built from.
    EXPECT_EQ(TransactionOf(requests[i]), sent[i]);
  }
}

TEST(TcpExchangeTest, FailuresOfASingleDeviceEndpoint) {
  RunRows(
      {
          {"exception-looking frame with a wrong protocol", Changed([](Bytes& f) {
             // A 9-byte frame shaped like an exception but with protocol field 1. A single-device
             // endpoint reports an exception-frame length error and raises both flags.
             f = {f[0], f[1], 0, 1, 0, 3, kUnit, 0x83, 0x04};
           }),
           "异常帧长度错误 9", true, true},
          {"frame shorter than expected", Changed([](Bytes& f) { f = {f[0], f[1], 0, 0, 0, 3, kUnit, 0x03, 0x00}; }),
           "TCP应答长度错误 9/41", true, true},
          {"transaction mismatch", Changed([](Bytes& f) { SetWord(f, 0, TransactionOf(f) + 1); }),
           "事务标识不匹配 %n/%t", true, true},
          {"protocol identifier", Changed([](Bytes& f) { SetWord(f, 2, 1); }), "MBAP协议标识错误", false, true},
          {"unit mismatch", Changed([](Bytes& f) { f[6] = 3; }), "单元标识不匹配 3/2", false, true},
          {"function mismatch", Changed([](Bytes& f) { f[7] = 0x04; }), "功能码错误 0x04", false, true},
          // The announced length (42 bytes) differs from what the request asked for; the capacity
          // of a single-device endpoint stops the receive at the expected 41 bytes.
          {"MBAP length", Changed([](Bytes& f) { SetWord(f, 4, 36); }), "MBAP长度错误 36/35", false, true},
          {"byte count", Changed([](Bytes& f) { f[8] = 30; }), "MBAP长度错误 35/35", false, true},
          {"exception response", Changed([](Bytes& f) { f = {f[0], f[1], 0, 0, 0, 3, kUnit, 0x83, 0x04}; }),
           "从站异常 0x04 从站故障", false, false},
          {"exception from another unit", Changed([](Bytes& f) { f = {f[0], f[1], 0, 0, 0, 3, 9, 0x83, 0x04}; }),
           "单元标识不匹配 9/2", false, true},
      },
      false);
}

// On a shared endpoint only the length and transaction faults raise flags. Protocol, unit,
// function and byte-count faults leave both flags clear.
TEST(TcpExchangeTest, FailuresOfASharedEndpoint) {
  RunRows(
      {
          {"announced length below a frame", Changed([](Bytes& f) { f = {f[0], f[1], 0, 0, 0, 1, kUnit}; }),
           "TCP应答长度错误 7/41", true, true},
          {"transaction mismatch", Changed([](Bytes& f) { SetWord(f, 0, TransactionOf(f) + 1); }),
           "事务标识不匹配 %n/%t", true, true},
          {"protocol identifier", Changed([](Bytes& f) { SetWord(f, 2, 1); }), "MBAP协议标识错误", false, false},
          {"exception frame shorter than its header", Changed([](Bytes& f) {
             // An 8-byte frame ends at the exception function byte, with no exception code after
             // it.
             f = {f[0], f[1], 0, 0, 0, 2, kUnit, 0x83};
           }),
           "异常帧长度错误 8", false, false},
          {"unit mismatch", Changed([](Bytes& f) { f[6] = 3; }), "单元标识不匹配 3/2", false, false},
          {"function mismatch", Changed([](Bytes& f) { f[7] = 0x04; }), "功能码错误 0x04", false, false},
          {"byte count", Changed([](Bytes& f) { f[8] = 30; }), "MBAP长度错误 35/35", false, false},
          {"exception response", Changed([](Bytes& f) { f = {f[0], f[1], 0, 0, 0, 3, kUnit, 0x83, 0x02}; }),
           "从站异常 0x02 非法数据地址", false, false},
      },
      true);
}

TEST(TcpExchangeTest, ValidResponseOnBothKindsOfEndpoint) {
  test::TcpPeer peer({PeerStep::Reply(test::TcpResponse), PeerStep::Reply(test::TcpResponse)});
  const TcpLink link = Connect(peer);
  for (bool shared : {false, true}) {
    const Outcome outcome = Exchange(link, shared);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_FALSE(outcome.linkError);
    EXPECT_FALSE(outcome.frameError);
    ASSERT_EQ(outcome.data.size(), 32u);
    EXPECT_EQ(outcome.data[0], 0);
    EXPECT_EQ(outcome.data[1], 100);
    EXPECT_EQ(outcome.data[31], 115);
  }
  const auto requests = peer.Finish();
  ASSERT_EQ(requests.size(), 2u);
  // The comparison starts at byte 2, because the identifier comes from the global counter. The
  // second request must carry the next identifier, with 16-bit wrap.
  const Bytes expected{0, 0, 0, 0, 0, 6, kUnit, 0x03, 0x00, 0x08, 0x00, 0x10};
  EXPECT_EQ(Bytes(requests[0].begin() + 2, requests[0].end()), Bytes(expected.begin() + 2, expected.end()));
  EXPECT_EQ(TransactionOf(requests[1]), static_cast<std::uint16_t>(TransactionOf(requests[0]) + 1));
}

TEST(TcpExchangeTest, ResponseInPiecesIsCollected) {
  // Split inside the MBAP header and inside the registers.
  test::TcpPeer peer({PeerStep::Split(test::TcpResponse, 4, 100), PeerStep::Split(test::TcpResponse, 20, 100)});
  const TcpLink link = Connect(peer);
  for (bool shared : {false, true}) {
    const Outcome outcome = Exchange(link, shared);
    EXPECT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(outcome.data.size(), 32u);
  }
}

// Unlike the serial exchange, a TCP time-out raises frameError.
TEST(TcpExchangeTest, SilentDeviceTimesOutWithFrameError) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    test::TcpPeer peer({PeerStep::Silent()});
    const TcpLink link = Connect(peer);
    const Outcome outcome = Exchange(link, shared);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, "TCP接收超时");
    EXPECT_FALSE(outcome.linkError);
    EXPECT_TRUE(outcome.frameError);
    EXPECT_GE(outcome.elapsedMs, kTcpResponseBudgetMs);
  }
}

TEST(TcpExchangeTest, IncompleteResponseWaitsForTheBudgetThenReportsTheLength) {
  // A shared endpoint judges by the announced length: a frame shorter than its header says must
  // fail there too, never hand out registers that never arrived.
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    test::TcpPeer peer({PeerStep::Reply([](const Bytes& request) {
      Bytes frame = test::TcpResponse(request);
      // Only 30 of 41 bytes arrive, while the header announces the full length, so the exchange
      // waits out the budget.
      frame.resize(30);
      return frame;
    })});
    const TcpLink link = Connect(peer);
    const Outcome outcome = Exchange(link, shared);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, "TCP应答长度错误 30/41");
    EXPECT_TRUE(outcome.linkError);
    EXPECT_TRUE(outcome.frameError);
    EXPECT_TRUE(outcome.data.empty());
    EXPECT_GE(outcome.elapsedMs, kTcpResponseBudgetMs);
  }
}

TEST(TcpExchangeTest, PeerClosingOrResettingGivesLinkError) {
  // A close and a reset must give the same disconnect message and link flag.
  for (PeerStep step : {PeerStep::Close(), PeerStep::Reset()}) {
    SCOPED_TRACE(step.kind);
    test::TcpPeer peer({step});
    const TcpLink link = Connect(peer);
    const Outcome outcome = Exchange(link, false);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, "TCP连接已断开");
    EXPECT_TRUE(outcome.linkError);
    EXPECT_FALSE(outcome.frameError);
  }
}

TEST(TcpExchangeTest, SendingToAClosedPeerFailsWithoutRaisingSigpipe) {
  test::TcpPeer peer({PeerStep::Close()});
  const TcpLink link = Connect(peer);
  EXPECT_EQ(Exchange(link, false).message, "TCP连接已断开");
  // The peer is gone: the next request draws a reset, the one after it a broken pipe. Neither may
  // end the process.
  bool sendFailed = false;
  // Up to three tries, because a send can still go out before a later one fails.
  for (int attempt = 0; attempt < 3 && !sendFailed; ++attempt) {
    const Outcome outcome = Exchange(link, false);
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.linkError);
    sendFailed = outcome.message == "TCP发送失败";
  }
  EXPECT_TRUE(sendFailed);
}

TEST(TcpExchangeTest, InvalidSocketAndRegisterCount) {
  // A default TcpLink counts as disconnected.
  const Outcome closed = Exchange(TcpLink(), false);
  EXPECT_EQ(closed.message, "TCP连接已断开");
  EXPECT_TRUE(closed.linkError);
  EXPECT_FALSE(closed.frameError);

  // The peer has no steps, so a bad count must be refused before any request is sent.
  test::TcpPeer peer({});
  const TcpLink link = Connect(peer);
  for (int count : {0, 121}) {
    const Outcome outcome = Exchange(link, false, count);
    EXPECT_EQ(outcome.message, "寄存器数量无效");
    EXPECT_FALSE(outcome.linkError);
    EXPECT_FALSE(outcome.frameError);
  }
}

TEST(TcpExchangeTest, LateResponseIsDrainedBeforeTheNextRequest) {
  // The pointer is set once the peer is built. The reply lambda reads it only after a request has
  // arrived, which comes later.
  test::TcpPeer* peerPointer = nullptr;
  test::TcpPeer peer({PeerStep::Reply([&peerPointer](const Bytes& request) {
                        // Answer only after the client has given up on this request.
                        peerPointer->WaitForRelease();
                        return test::TcpResponse(request);
                      }),
                      PeerStep::Reply(test::TcpResponse)});
  peerPointer = &peer;
  const TcpLink link = Connect(peer);
  const Outcome late = Exchange(link, false);
  EXPECT_EQ(late.message, "TCP接收超时");
  peer.Release();
  // Wait until the late answer is in the socket, then read again: without draining, the
  // stale answer would fail the transaction check.
  ASSERT_EQ(TcpWaitReadable(link, 10000), TcpWaitResult::kReadable);
  const Outcome next = Exchange(link, false);
  EXPECT_TRUE(next.ok) << next.message;
  EXPECT_EQ(peer.Finish().size(), 2u);
}

TEST(TcpExchangeTest, TrailingBytesAfterAResponseAreDrained) {
  test::TcpPeer peer({PeerStep::Reply([](const Bytes& request) {
                        Bytes frame = test::TcpResponse(request);
                        // Twenty trailing bytes follow a full answer. The second exchange succeeds
                        // only if they are drained before its request.
                        frame.insert(frame.end(), 20, 0xEE);
                        return frame;
                      }),
                      PeerStep::Reply(test::TcpResponse)});
  const TcpLink link = Connect(peer);
  EXPECT_TRUE(Exchange(link, false).ok);
  const Outcome second = Exchange(link, false);
  EXPECT_TRUE(second.ok) << second.message;
}

TEST(TcpExchangeTest, ShutdownFromAnotherThreadEndsABlockedReceive) {
  test::TcpPeer peer({PeerStep::Silent()});
  TcpLink link = Connect(peer);
  // The copy shares the socket with link. The stopper shuts it down and closes it once the request
  // is out, and link must then report itself closed.
  TcpLink stopPathCopy = link;
  std::thread stopper([&stopPathCopy, &peer] {
    for (int wait = 0; wait < 5000 && peer.RequestsSeen() == 0; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stopPathCopy.Shutdown();
    CloseTcpLink(stopPathCopy);
  });
  const Outcome outcome = Exchange(link, false);
  stopper.join();
  // A time-out would report "TCP接收超时" with frameError; the shutdown reports a broken link.
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "TCP连接已断开");
  EXPECT_TRUE(outcome.linkError);
  EXPECT_FALSE(outcome.frameError);
  EXPECT_FALSE(link.IsOpen());
}

}  // namespace
}  // namespace velmora
