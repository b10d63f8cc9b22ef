#include "platform/serial_link.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_ports.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Pseudo-terminals behind COM<n> aliases in a temporary device folder; the machine's own serial
// ports are never touched.
class SerialLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDeviceDirectory(devices_.path());
    pty_.MakeAlias(devices_.path(), 12);
  }
  void TearDown() override { SetDeviceDirectory("/dev"); }

  SerialLink Open(int baud = 9600, int parity = 0, int stopBits = 0) {
    SerialLink link;
    std::string message;
    EXPECT_TRUE(OpenSerialPort(12, baud, parity, stopBits, link, message)) << message;
    return link;
  }

  struct ReadOutcome {
    bool ok = false;
    std::size_t received = 0;
    std::string message;
    bool linkError = false;
    long long elapsedMs = 0;
    Bytes bytes;
  };

  static ReadOutcome Read(const SerialLink& link, std::size_t wanted, int limitMs) {
    ReadOutcome outcome;
    outcome.bytes.resize(wanted);
    const auto start = Clock::now();
    outcome.ok = ReadSerial(link, outcome.bytes.data(), wanted, limitMs, outcome.received, outcome.message,
                            outcome.linkError);
    outcome.elapsedMs = MsSince(start);
    outcome.bytes.resize(outcome.received);
    return outcome;
  }

  test::TempDir devices_;
  test::PtyPair pty_;
};

TEST_F(SerialLinkTest, PortNumberOutOfRangeIsRefusedBeforeAnythingIsOpened) {
  for (int port : {0, 257, -1}) {
    SerialLink link;
    std::string message;
    EXPECT_FALSE(OpenSerialPort(port, 9600, 0, 0, link, message));
    EXPECT_EQ(message, "串口号无效");
    EXPECT_TRUE(link.Empty());
  }
}

TEST_F(SerialLinkTest, OpenFailures) {
  devices_.WriteFile("COM3", "not a terminal");
  struct Row {
    int port;
    int baud;
    int parity;
    int stopBits;
    std::string message;
  };
  const std::vector<Row> rows = {
      {7, 9600, 0, 0, "打开COM7失败：串口不存在（" + devices_.File("ttyS6") + "）"},  // no such node
      {3, 9600, 0, 0, "读取串口参数失败"},  // a plain file has no line settings
      {12, 12345, 0, 0, "设置串口参数失败"},
      {12, 9600, 5, 0, "设置串口参数失败"},
      {12, 9600, 0, 1, "设置串口参数失败"},  // one and a half stop bits do not exist here
  };
  for (const Row& row : rows) {
    SerialLink link;
    std::string message;
    EXPECT_FALSE(OpenSerialPort(row.port, row.baud, row.parity, row.stopBits, link, message)) << row.message;
    EXPECT_EQ(message, row.message);
    EXPECT_TRUE(link.Empty());
  }
  // Failed opens left nothing open: the exclusive open succeeds.
  EXPECT_TRUE(Open().IsOpen());
}

// A port the user may not open: the message says so and names the fix, the dialout group that
// owns the serial ports.
TEST_F(SerialLinkTest, RefusedPermissionNamesTheDialoutGroup) {
  const std::string path = devices_.WriteFile("COM5", "");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  std::string message;
  if (geteuid() != 0) {
    SerialLink link;
    EXPECT_FALSE(OpenSerialPort(5, 9600, 0, 0, link, message));
  } else {
    // root may open anything: a child that gives up root tries the open and reports its message.
    // It may look into the device folder, as a user may look into /dev.
    ASSERT_EQ(chmod(devices_.path().c_str(), 0755), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      std::string text = "could not give up root";
      SerialLink link;
      if (setgid(65534) == 0 && setuid(65534) == 0) OpenSerialPort(5, 9600, 0, 0, link, text);
      const ssize_t written = write(fds[1], text.data(), text.size());
      _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(fds[1]);
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(message, "打开COM5失败：没有权限打开 " + path +
                         "；请把运行本程序的用户加入 dialout 组（sudo usermod -aG dialout 用户名），重新登录后生效");
}

TEST_F(SerialLinkTest, PortIsNotShared) {
  const SerialLink held = Open();
  SerialLink second;
  std::string message;
  EXPECT_FALSE(OpenSerialPort(12, 9600, 0, 0, second, message));
  EXPECT_EQ(message, "打开COM12失败：串口已被其他程序占用（" + devices_.File("COM12") + "）");
  // The refused open must not end the holder's exclusive mode: an unprivileged opener is still
  // turned away, a privileged one still sees the mode set.
  const int fd = open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    EXPECT_EQ(errno, EBUSY);
  } else {
    int exclusive = 0;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);
    close(fd);
  }
}

TEST_F(SerialLinkTest, LineSettingsAreAppliedRaw) {
  struct Row {
    int baud;
    speed_t speed;
    int parity;
    int stopBits;
    tcflag_t parityFlags;
  };
  for (const Row& row : {Row{9600, B9600, 0, 0, 0}, Row{19200, B19200, 1, 0, PARENB | PARODD},
                         Row{115200, B115200, 2, 0, PARENB}, Row{1200, B1200, 0, 2, 0}}) {
    SCOPED_TRACE(row.baud);
    SerialLink link = Open(row.baud, row.parity, row.stopBits);
    termios settings{};
    // On the master side the settings read are those of the slave the link opened.
    ASSERT_EQ(tcgetattr(pty_.master(), &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), row.speed);
    EXPECT_EQ(cfgetispeed(&settings), row.speed);
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // A pseudo-terminal has no parity hardware and drops PARENB; PARODD and INPCK stay visible.
    EXPECT_EQ(settings.c_cflag & PARODD, row.parityFlags & PARODD);
    EXPECT_EQ((settings.c_cflag & CSTOPB) != 0, row.stopBits == 2);
    EXPECT_EQ((settings.c_iflag & INPCK) != 0, row.parity != 0);
    EXPECT_NE(settings.c_cflag & CLOCAL, 0u);
    EXPECT_NE(settings.c_cflag & CREAD, 0u);
    EXPECT_EQ(settings.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | IXANY), 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    EXPECT_EQ(settings.c_cc[VMIN], 0);
    EXPECT_EQ(settings.c_cc[VTIME], 0);
    CloseSerialPort(link);
  }
}

// The pseudo-terminal driver drops PARENB, so a second open with the same parity finds nothing
// to change; it must succeed all the same, as the first open does.
TEST_F(SerialLinkTest, ReopeningWithTheSameSettingsWorksAsTheFirstOpen) {
  struct Row {
    const char* name;
    int baud;
    int parity;
    int stopBits;
  };
  for (const Row& row : {Row{"E,8,1", 19200, 2, 0}, Row{"O,8,1", 9600, 1, 0}, Row{"N,8,2", 4800, 0, 2},
                         Row{"N,8,1", 115200, 0, 0}}) {
    SCOPED_TRACE(row.name);
    for (int open = 1; open <= 3; ++open) {
      SCOPED_TRACE(open);
      SerialLink link;
      std::string message;
      ASSERT_TRUE(OpenSerialPort(12, row.baud, row.parity, row.stopBits, link, message)) << message;
      // The reopened link carries data as the first one did.
      ASSERT_TRUE(pty_.Write({0x5A}));
      EXPECT_EQ(Read(link, 1, 5000).bytes, Bytes{0x5A});
      CloseSerialPort(link);
    }
  }
}

TEST_F(SerialLinkTest, SilentLineReturnsNothingAfterTheLimit) {
  const SerialLink link = Open();
  const ReadOutcome outcome = Read(link, 5, 800);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.received, 0u);
  EXPECT_FALSE(outcome.linkError);
  EXPECT_GE(outcome.elapsedMs, 800);
}

TEST_F(SerialLinkTest, PartialDataIsReturnedOnceTheLimitHasPassed) {
  const SerialLink link = Open();
  ASSERT_TRUE(pty_.Write({0x11, 0x22, 0x33}));
  const ReadOutcome outcome = Read(link, 5, 300);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.bytes, (Bytes{0x11, 0x22, 0x33}));
  EXPECT_GE(outcome.elapsedMs, 300);
}

TEST_F(SerialLinkTest, ReadWithEverythingWantedReturnsAtOnce) {
  const SerialLink link = Open();
  std::thread device([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty_.Write({1, 2});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty_.Write({3, 4, 5, 6});
  });
  const ReadOutcome outcome = Read(link, 5, 20000);
  device.join();
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.bytes, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_LT(outcome.elapsedMs, 15000);
  // The sixth byte stays for the next read.
  EXPECT_EQ(Read(link, 5, 100).bytes, Bytes{6});
}

TEST_F(SerialLinkTest, WrittenBytesReachTheLine) {
  const SerialLink link = Open();
  const Bytes request{0x01, 0x03, 0x00, 0x08, 0x00, 0x10, 0xC5, 0xC4};
  std::size_t written = 0;
  EXPECT_TRUE(WriteSerial(link, request.data(), request.size(), written));
  EXPECT_EQ(written, request.size());
  EXPECT_EQ(pty_.Read(8, 5000), request);
}

TEST_F(SerialLinkTest, ClearDiscardsPendingInput) {
  const SerialLink link = Open();
  ASSERT_TRUE(pty_.Write({9, 8, 7, 6, 5, 4}));
  EXPECT_EQ(Read(link, 1, 5000).bytes, Bytes{9});  // the rest has arrived too
  ClearSerialInput(link);
  EXPECT_EQ(Read(link, 5, 100).received, 0u);
}

TEST_F(SerialLinkTest, HangUpOfTheLineIsADriverError) {
  const SerialLink link = Open();
  pty_.CloseMaster();
  const ReadOutcome outcome = Read(link, 5, 5000);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "串口读取失败");
  EXPECT_TRUE(outcome.linkError);
  std::size_t written = 0;
  const Bytes request{1, 2, 3};
  EXPECT_FALSE(WriteSerial(link, request.data(), request.size(), written));
}

TEST_F(SerialLinkTest, AbortFromAnotherThreadEndsABlockedRead) {
  SerialLink link = Open();
  const SerialLink stopPathCopy = link;
  std::thread stopper([&stopPathCopy] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stopPathCopy.Abort();
  });
  const ReadOutcome outcome = Read(link, 5, 20000);
  stopper.join();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "串口读取失败");
  EXPECT_TRUE(outcome.linkError);
  EXPECT_LT(outcome.elapsedMs, 15000);
  // Later I/O on any copy fails at once.
  EXPECT_FALSE(link.IsOpen());
  EXPECT_FALSE(Read(link, 5, 20000).ok);
  std::size_t written = 0;
  const Bytes request{1};
  EXPECT_FALSE(WriteSerial(link, request.data(), request.size(), written));
}

TEST_F(SerialLinkTest, PortClosesWhenTheLastCopyLetsGo) {
  SerialLink worker = Open();
  SerialLink stopPath = worker;
  EXPECT_TRUE(stopPath.SameAs(worker));
  CloseSerialPort(stopPath);
  EXPECT_TRUE(stopPath.Empty());
  EXPECT_FALSE(worker.IsOpen());
  // The worker still holds the descriptor: nobody else can have the port (or its number) yet.
  SerialLink other;
  std::string message;
  EXPECT_FALSE(OpenSerialPort(12, 9600, 0, 0, other, message));
  worker.Reset();
  EXPECT_TRUE(OpenSerialPort(12, 9600, 0, 0, other, message)) << message;
  ReleaseSerialPort(other);
  EXPECT_TRUE(other.Empty());
  EXPECT_TRUE(Open().IsOpen());
}

}  // namespace
}  // namespace velmora
