/*
 * Tests TcpConnect and TcpLink over loopback. Covered are refused arguments and their messages, a
 * refused connect, shutdown through any copy, and the connect time limit and cancellation against
 * a full accept queue. Also covered are a Shutdown from another thread ending blocked waits and
 * receives, each receive outcome, and how errno values map to receive results. Listener binds a
 * kernel-chosen port and accepts only when a test asks; its destructor closes both the sockets it
 * accepted and the listening socket.
 */
#include "platform/tcp_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/cancel_event.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

// Elapsed milliseconds on the steady clock, truncated toward zero.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A loopback listener that accepts nothing by itself.
class Listener {
 public:
  explicit Listener(int backlog = 8) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // EXPECT records a failure without leaving the constructor, and the port is still read
    // afterwards.
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd_, backlog), 0);
    // Binding port 0 lets the kernel choose a port, and getsockname reports which one.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() {
    for (int fd : accepted_) {
      close(fd);
    }
    close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }
  // Every accepted descriptor is kept so the destructor can close it. The test keeps using the
  // returned value as the peer.
  int Accept() {
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    accepted_.push_back(fd);
    return fd;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

int ClosedLoopbackPort() {
  Listener probe;
  return probe.port();  // nothing listens there once the probe is gone
}

TEST(TcpConnectTest, RefusedArguments) {
  struct Row {
    std::string ip;
    int port;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"127.0.0.1", 0, "端口无效"},
      {"127.0.0.1", 65536, "端口无效"},
      {"not an address", -5, "端口无效"},  // the port is checked first
      {"192.168.1.300", 502, "IP地址无效"},
      {"0.0.0.0", 502, "IP地址无效"},
      {"255.255.255.255", 502, "IP地址无效"},
      {"127.1", 502, "IP地址无效"},  // inet_addr would accept this short form
      {"", 502, "IP地址无效"},
  };
  for (const Row& row : rows) {
    TcpLink link;
    std::string message;
    EXPECT_FALSE(TcpConnect(row.ip, row.port, link, message)) << row.ip << ":" << row.port;
    EXPECT_EQ(message, row.message);
    EXPECT_TRUE(link.Empty());
  }
}

TEST(TcpConnectTest, ClosedPortFailsAtOnceWithTheEndpointInTheMessage) {
  const int port = ClosedLoopbackPort();
  TcpLink link;
  std::string message;
  EXPECT_FALSE(TcpConnect("127.0.0.1", port, link, message));
  EXPECT_EQ(message, "连接 127.0.0.1:" + std::to_string(port) + " 失败");
  EXPECT_TRUE(link.Empty());
}

TEST(TcpConnectTest, ConnectsAndShutdownClosesEveryCopy) {
  Listener listener;
  TcpLink link;
  // The preset text shows that a successful connect leaves the message untouched.
  std::string message = "unchanged";
  ASSERT_TRUE(TcpConnect("127.0.0.1", listener.port(), link, message));
  EXPECT_EQ(message, "unchanged");
  EXPECT_TRUE(link.IsOpen());
  const TcpLink copy = link;
  EXPECT_TRUE(copy.SameAs(link));
  // Shutdown is called on a const copy and still closes the shared link. Afterwards both copies
  // report closed, a receive gives kDisconnected and a send fails.
  copy.Shutdown();
  EXPECT_FALSE(link.IsOpen());
  EXPECT_FALSE(copy.IsOpen());
  std::size_t count = 0;
  std::uint8_t byte = 0;
  EXPECT_EQ(TcpReceive(link, &byte, 1, count), TcpReceiveResult::kDisconnected);
  EXPECT_FALSE(TcpSendAll(link, &byte, 1));
}

// A listener whose accept queue is full drops further connection requests, so the connect
// waits for its whole limit.
class FullBacklogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 4; ++i) {
      // Nonblocking, so each connect returns at once even when the queue cannot take it; the
      // results are ignored. Four connections are meant to fill the accept queue of a backlog-0
      // listener.
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(listener_.port()));
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(fd);
    }
    // The pause gives the filler handshakes time to settle before the test connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  void TearDown() override {
    for (int fd : fillers_) {
      close(fd);
    }
  }

  // A backlog of 0 keeps the accept queue as small as the kernel allows.
  Listener listener_{0};
  std::vector<int> fillers_;
};

TEST_F(FullBacklogTest, ConnectGivesUpAfterTwoSeconds) {
  TcpLink link;
  std::string message;
  const auto start = Clock::now();
  const bool connected = TcpConnect("127.0.0.1", listener_.port(), link, message);
  const long long elapsed = MsSince(start);
  // Some kernels still complete the connection, so the test is skipped rather than failed.
  if (connected) {
    GTEST_SKIP() << "this kernel accepted the connection despite the full backlog";
  }
  EXPECT_EQ(message, "连接 127.0.0.1:" + std::to_string(listener_.port()) + " 失败");
  // With the queue full, the connect runs until its 2000 ms limit.
  EXPECT_GE(elapsed, 2000);
}

TEST_F(FullBacklogTest, CancelEventEndsAConnectEarly) {
  CancelEvent cancel;
  std::thread stopper([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.Signal();
  });
  TcpLink link;
  std::string message;
  const auto start = Clock::now();
  // The cancel event is signalled after 100 ms, so the connect must end well before the 2000 ms
  // limit; 1900 ms is the upper bound.
  const bool connected = TcpConnect("127.0.0.1", listener_.port(), link, message, &cancel);
  const long long elapsed = MsSince(start);
  stopper.join();
  if (connected) {
    GTEST_SKIP() << "this kernel accepted the connection despite the full backlog";
  }
  EXPECT_EQ(message, "连接 127.0.0.1:" + std::to_string(listener_.port()) + " 失败");
  EXPECT_LT(elapsed, 1900);
}

TEST(TcpLinkTest, ShutdownFromAnotherThreadEndsABlockedWait) {
  Listener listener;
  TcpLink link;
  std::string message;
  ASSERT_TRUE(TcpConnect("127.0.0.1", listener.port(), link, message));
  // The connection is accepted so the wait finds a live, silent socket rather than a refused one.
  listener.Accept();
  const TcpLink stopPath = link;
  std::thread stopper([&stopPath] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stopPath.Shutdown();
  });
  const auto start = Clock::now();
  // A Shutdown through the copy, after 100 ms, makes the 20000 ms wait report kFailed. Under 15000
  // ms elapsed proves the wait was woken and did not time out.
  EXPECT_EQ(TcpWaitReadable(link, 20000), TcpWaitResult::kFailed);
  stopper.join();
  EXPECT_LT(MsSince(start), 15000);
}

TEST(TcpLinkTest, ReceiveOutcomes) {
  Listener listener;
  TcpLink link;
  std::string message;
  ASSERT_TRUE(TcpConnect("127.0.0.1", listener.port(), link, message));
  const int peer = listener.Accept();
  const std::uint8_t hello[] = {1, 2, 3};
  ASSERT_EQ(send(peer, hello, sizeof hello, 0), 3);
  ASSERT_EQ(TcpWaitReadable(link, 10000), TcpWaitResult::kReadable);
  std::uint8_t buffer[8];
  std::size_t count = 0;
  EXPECT_EQ(TcpReceive(link, buffer, sizeof buffer, count), TcpReceiveResult::kReceived);
  EXPECT_EQ(count, 3u);
  // All three bytes were taken, so a 50 ms wait finds nothing and times out.
  EXPECT_EQ(TcpWaitReadable(link, 50), TcpWaitResult::kTimedOut);

  ASSERT_EQ(send(peer, hello, sizeof hello, 0), 3);
  ASSERT_EQ(TcpWaitReadable(link, 10000), TcpWaitResult::kReadable);
  // The first call returns the three bytes it discarded; the second finds none left.
  EXPECT_EQ(TcpDiscardPending(link, 4096), 3u);
  EXPECT_EQ(TcpDiscardPending(link, 4096), 0u);

  // The peer half-closes, which makes the link readable, and the receive reports kPeerClosed
  // rather than data.
  shutdown(peer, SHUT_WR);
  ASSERT_EQ(TcpWaitReadable(link, 10000), TcpWaitResult::kReadable);
  EXPECT_EQ(TcpReceive(link, buffer, sizeof buffer, count), TcpReceiveResult::kPeerClosed);
}

// One blocking receive waits for bytes that come later, takes what is there, and reports the
// peer's end of stream; on a link already shut down it receives nothing.
TEST(TcpLinkTest, WaitAndReceiveOutcomes) {
  Listener listener;
  TcpLink link;
  std::string message;
  ASSERT_TRUE(TcpConnect("127.0.0.1", listener.port(), link, message));
  const int peer = listener.Accept();
  const std::uint8_t hello[] = {1, 2, 3};
  // The peer is captured by value and hello by reference. The send comes 50 ms later, while the
  // main thread is already blocked in the receive.
  std::thread later([peer, &hello] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send(peer, hello, sizeof hello, 0);
  });
  std::uint8_t buffer[8] = {};
  std::size_t count = 0;
  EXPECT_EQ(TcpWaitAndReceive(link, buffer, sizeof buffer, count), TcpReceiveResult::kReceived);
  later.join();
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(buffer[2], 3);

  // Only as many bytes as asked for; the rest stays for the next receive.
  ASSERT_EQ(send(peer, hello, sizeof hello, 0), 3);
  // Three bytes are pending and the buffer size is 2, so two are taken and the third is left for
  // the next call.
  EXPECT_EQ(TcpWaitAndReceive(link, buffer, 2, count), TcpReceiveResult::kReceived);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(TcpWaitAndReceive(link, buffer, sizeof buffer, count), TcpReceiveResult::kReceived);
  EXPECT_EQ(count, 1u);

  shutdown(peer, SHUT_WR);
  EXPECT_EQ(TcpWaitAndReceive(link, buffer, sizeof buffer, count), TcpReceiveResult::kPeerClosed);
  EXPECT_EQ(count, 0u);

  // Bytes pending on a link that the stop path has shut down are not taken.
  TcpLink second;
  ASSERT_TRUE(TcpConnect("127.0.0.1", listener.port(), second, message));
  const int secondPeer = listener.Accept();
  ASSERT_EQ(send(secondPeer, hello, sizeof hello, 0), 3);
  ASSERT_EQ(TcpWaitReadable(second, 10000), TcpWaitResult::kReadable);
  // Data is pending when the link is shut down, yet the receive reports kDisconnected with a count
  // of 0 instead of taking it.
  second.Shutdown();
  EXPECT_EQ(TcpWaitAndReceive(second, buffer, sizeof buffer, count), TcpReceiveResult::kDisconnected);
  EXPECT_EQ(count, 0u);
}

// The receive blocks in the kernel, not in a wait on the link's wake-up event: the stop path's
// Shutdown() must end it at once all the same, long before the socket's 1500 ms receive time-out.
TEST(TcpLinkTest, ShutdownFromAnotherThreadEndsABlockedWaitAndReceive) {
  Listener listener;
  TcpLink link;
  std::string message;
  ASSERT_TRUE(TcpConnect("127.0.0.1", listener.port(), link, message));
  listener.Accept();
  const TcpLink stopPath = link;
  std::thread stopper([&stopPath] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stopPath.Shutdown();
  });
  std::uint8_t buffer[8];
  std::size_t count = 0;
  const auto start = Clock::now();
  EXPECT_EQ(TcpWaitAndReceive(link, buffer, sizeof buffer, count), TcpReceiveResult::kDisconnected);
  const long long elapsed = MsSince(start);
  stopper.join();
  // 1400 ms stays below the 1500 ms receive time-out, so passing proves the Shutdown woke the
  // receive, not the time-out.
  EXPECT_LT(elapsed, 1400);
}

TEST(TcpLinkTest, ReceiveErrorsByMeaning) {
  struct Row {
    int error;
    TcpReceiveResult result;
  };
  // EINTR and EAGAIN mean try again; errors that say the connection ended mean disconnected;
  // everything else means failed.
  const std::vector<Row> rows = {
      {EINTR, TcpReceiveResult::kRetry},
      {EAGAIN, TcpReceiveResult::kRetry},  // the receive time-out of a blocking socket
      {ECONNRESET, TcpReceiveResult::kDisconnected},
      {ECONNABORTED, TcpReceiveResult::kDisconnected},
      {ENETRESET, TcpReceiveResult::kDisconnected},
      {ENOTCONN, TcpReceiveResult::kDisconnected},
      {EPIPE, TcpReceiveResult::kDisconnected},
      // The kernel gave up on the connection: the link is dead, not merely quiet.
      {ETIMEDOUT, TcpReceiveResult::kFailed},
      {EHOSTUNREACH, TcpReceiveResult::kFailed},
      {ENOMEM, TcpReceiveResult::kFailed},
  };
  for (const Row& row : rows) {
    // The errno number is streamed into the failure message to show which row failed.
    EXPECT_EQ(ReceiveErrorResult(row.error), row.result) << row.error;
  }
}

}  // namespace
}  // namespace velmora
