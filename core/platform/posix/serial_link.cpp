#include "platform/serial_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/cancel_event.h"
#include "platform/com_ports.h"
#include "platform/descriptor_wait.h"

namespace velmora {

// The open descriptor and the event that wakes every blocked call on it. The descriptor is
// closed by the destructor only, that is when the last SerialLink copy lets go, so no thread
// can ever use a descriptor number that was closed and handed out again.
struct SerialLink::Port {
  explicit Port(int descriptor) : fd(descriptor) {}
  ~Port() {
    // Exclusive mode stays on a terminal until its last close; another holder of the same
    // terminal must not keep us locked out after we let go. Only the holder that set the mode
    // ends it: a refused open must leave the current holder's mode alone.
    if (exclusive) {
      ioctl(fd, TIOCNXCL);
    }
    close(fd);
  }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  const int fd;
  bool exclusive = false;  // this holder put the terminal into exclusive mode
  CancelEvent wake;
  std::atomic<bool> aborted{false};
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWriteMsPerByte = 4;
constexpr int kWriteConstantMs = 500;

std::string FormatPortMessage(const char* format, int port) {
  char text[64];
  std::snprintf(text, sizeof text, format, port);
  return text;
}

// "打开COMn失败" with why the port could not be had, so that an operator can tell an absent port
// from one the program may not open (the fix for that: the dialout group, which owns the serial
// ports) and from one another program holds.
std::string OpenFailedMessage(const std::string& openFailed, int error, const std::string& path) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return openFailed + "：串口不存在（" + path + "）";
    case EACCES:
    case EPERM:
      return openFailed + "：没有权限打开 " + path +
             "；请把运行本程序的用户加入 dialout 组（sudo usermod -aG dialout 用户名），重新登录后生效";
    case EBUSY:
    case EWOULDBLOCK:
      return openFailed + "：串口已被其他程序占用（" + path + "）";
    default:
      break;
  }
  const char* description = strerrordesc_np(error);  // thread-safe, unlike strerror
  return openFailed + "：" + (description != nullptr ? description : "errno " + std::to_string(error)) + "（" +
         path + "）";
}

bool BaudConstant(int baud, speed_t& speed) {
  struct Entry {
    int baud;
    speed_t speed;
  };
  static constexpr Entry kTable[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
      {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
      {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
      {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
  };
  for (const Entry& entry : kTable) {
    if (entry.baud == baud) {
      speed = entry.speed;
      return true;
    }
  }
  return false;
}

// Applies the line settings to a termios block. The parity codes are 0 none, 1 odd, 2 even,
// 3 mark, 4 space; the stop-bit codes 0 one, 2 two (1, one and a half, does not exist here).
bool ApplyLineSettings(termios& settings, int baud, int parity, int stopBits) {
  speed_t speed = B9600;
  if (!BaudConstant(baud, speed)) {
    return false;
  }
  cfmakeraw(&settings);
  if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0) {
    return false;
  }
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  switch (parity) {
    case 0:
      break;
    case 1:
      settings.c_cflag |= PARENB | PARODD;
      break;
    case 2:
      settings.c_cflag |= PARENB;
      break;
    case 3:
      settings.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case 4:
      settings.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      return false;
  }
  if (parity != 0) {
    settings.c_iflag |= INPCK;
  }
  if (stopBits == 2) {
    settings.c_cflag |= CSTOPB;
  } else if (stopBits != 0) {
    return false;
  }
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  return true;
}

// Slaves of Unix98 pseudo-terminals have the character majors 136 to 143, those of the old BSD
// pseudo-terminals major 3.
bool IsPseudoTerminalSlave(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    return false;
  }
  const unsigned deviceMajor = major(st.st_rdev);
  return (deviceMajor >= 136 && deviceMajor <= 143) || deviceMajor == 3;
}

// A pseudo-terminal has no parity hardware: its driver clears PARENB in every setting it takes.
// glibc's tcsetattr reads the settings back and answers EINVAL when PARENB did not stick and
// nothing else changed either, which is the case whenever a pseudo-terminal is opened again with
// the same parity (its first open changes the speed or the flags and passes). On a
// pseudo-terminal the settings count as applied when everything except PARENB reads back as
// asked; a real serial port that drops a setting still fails.
bool PseudoTerminalTookSettings(int fd, const termios& wanted) {
  if (errno != EINVAL || !IsPseudoTerminalSlave(fd)) {
    return false;
  }
  termios actual{};
  if (tcgetattr(fd, &actual) != 0) {
    return false;
  }
  const tcflag_t cflagMask = ~static_cast<tcflag_t>(PARENB);
  return actual.c_iflag == wanted.c_iflag && actual.c_oflag == wanted.c_oflag &&
         actual.c_lflag == wanted.c_lflag && (actual.c_cflag & cflagMask) == (wanted.c_cflag & cflagMask) &&
         cfgetispeed(&actual) == cfgetispeed(&wanted) && cfgetospeed(&actual) == cfgetospeed(&wanted) &&
         actual.c_cc[VMIN] == wanted.c_cc[VMIN] && actual.c_cc[VTIME] == wanted.c_cc[VTIME];
}

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

bool SerialLink::IsOpen() const { return port_ && !port_->aborted.load(); }

void SerialLink::Abort() const {
  if (port_) {
    port_->aborted.store(true);
    port_->wake.Signal();
  }
}

bool OpenSerialPort(int port, int baud, int parity, int stopBits, SerialLink& link, std::string& message) {
  link.Reset();
  if (port < 1 || port > 256) {
    message = "串口号无效";
    return false;
  }
  const std::string openFailed = FormatPortMessage("打开COM%d失败", port);
  const std::string path = ComPortPath(port);
  if (path.empty()) {
    message = openFailed;
    return false;
  }
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    message = OpenFailedMessage(openFailed, errno, path);
    return false;
  }
  auto handle = std::make_shared<SerialLink::Port>(fd);
  // No sharing: the lock keeps out privileged openers and other instances of this program,
  // exclusive terminal mode keeps out every other opener. The mode is set only once the lock is
  // ours, so a refused open never touches the mode of the port's holder.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    message = OpenFailedMessage(openFailed, errno == EWOULDBLOCK ? EBUSY : errno, path);
    return false;
  }
  handle->exclusive = ioctl(fd, TIOCEXCL) == 0;
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    message = "读取串口参数失败";
    return false;
  }
  if (!ApplyLineSettings(settings, baud, parity, stopBits) ||
      (tcsetattr(fd, TCSANOW, &settings) != 0 && !PseudoTerminalTookSettings(fd, settings))) {
    message = "设置串口参数失败";
    return false;
  }
  // DTR held on, RTS held off. A pseudo-terminal has no modem lines and refuses both.
  const int dtr = TIOCM_DTR;
  const int rts = TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &dtr);
  ioctl(fd, TIOCMBIC, &rts);
  tcflush(fd, TCIOFLUSH);
  link = SerialLink(std::move(handle));
  return true;
}

bool ReadSerial(const SerialLink& link, std::uint8_t* buffer, std::size_t wanted, int limitMs,
                std::size_t& received, std::string& message, bool& linkError) {
  received = 0;
  const auto fail = [&] {
    message = "串口读取失败";
    linkError = true;
    return false;
  };
  if (!link.IsOpen()) {
    return fail();
  }
  SerialLink::Port& port = *link.Get();
  const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs < 0 ? 0 : limitMs);
  while (received < wanted) {
    const ssize_t got = read(port.fd, buffer + received, wanted - received);
    if (got > 0) {
      received += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno != EAGAIN && errno != EINTR) {
      return fail();
    }
    if (Clock::now() >= deadline) {
      break;
    }
    short revents = 0;
    const WaitResult wait =
        WaitForDescriptor(port.fd, POLLIN, port.wake.Descriptor(), RemainingMs(deadline), &revents);
    if (wait == WaitResult::kWoken || wait == WaitResult::kFailed || port.aborted.load()) {
      return fail();
    }
    if (wait == WaitResult::kTimedOut) {
      break;
    }
    if ((revents & (POLLERR | POLLNVAL)) != 0) {
      return fail();
    }
    if ((revents & POLLHUP) != 0 && (revents & POLLIN) == 0) {
      // The device went away (adapter unplugged, other end of the terminal closed).
      return fail();
    }
  }
  return true;
}

bool WriteSerial(const SerialLink& link, const std::uint8_t* data, std::size_t size, std::size_t& written) {
  written = 0;
  if (!link.IsOpen()) {
    return false;
  }
  SerialLink::Port& port = *link.Get();
  const auto deadline = Clock::now() + std::chrono::milliseconds(
                                           kWriteConstantMs + kWriteMsPerByte * static_cast<long long>(size));
  while (written < size) {
    const ssize_t sent = write(port.fd, data + written, size - written);
    if (sent > 0) {
      written += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    }
    if (Clock::now() >= deadline) {
      // The write time-out ran out: a short write, reported through the count.
      return true;
    }
    short revents = 0;
    const WaitResult wait =
        WaitForDescriptor(port.fd, POLLOUT, port.wake.Descriptor(), RemainingMs(deadline), &revents);
    if (wait == WaitResult::kWoken || wait == WaitResult::kFailed || port.aborted.load()) {
      return false;
    }
    if (wait == WaitResult::kTimedOut) {
      return true;
    }
    if ((revents & (POLLERR | POLLNVAL | POLLHUP)) != 0 && (revents & POLLOUT) == 0) {
      return false;
    }
  }
  return true;
}

void ClearSerialInput(const SerialLink& link) {
  if (link.IsOpen()) {
    tcflush(link.Get()->fd, TCIFLUSH);
  }
}

void CloseSerialPort(SerialLink& link) {
  if (!link.Empty()) {
    if (link.IsOpen()) {
      tcflush(link.Get()->fd, TCIOFLUSH);
    }
    link.Abort();
  }
  link.Reset();
}

void ReleaseSerialPort(SerialLink& link) {
  link.Abort();
  link.Reset();
}

}  // namespace velmora
