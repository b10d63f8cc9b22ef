#include "rtu_endpoint.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "frame_io.h"
#include "reply_builder.h"
#include "reply_plan.h"

namespace velmora::sim {
namespace {

constexpr std::size_t kRequestLength = 8;
constexpr int kBroadcastAddress = 0;
// A partial request older than this is dropped: the master has given up on it.
constexpr int kFrameGapMs = 500;
// While idle the line is looked at this often (see Serve).
constexpr int kIdlePollMs = 250;

speed_t BaudConstant(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B9600;
  }
}

std::uint16_t Crc16(const std::uint8_t* data, std::size_t size) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

bool IsRequestFrame(const std::vector<std::uint8_t>& bytes) {
  const std::uint16_t crc = Crc16(bytes.data(), kRequestLength - 2);
  return bytes[6] == (crc & 0xFF) && bytes[7] == (crc >> 8);
}

}  // namespace

RtuEndpoint::RtuEndpoint(const EndpointSettings& settings, std::vector<std::unique_ptr<SimUnit>> units)
    : Endpoint(std::move(units)), settings_(settings) {}

RtuEndpoint::~RtuEndpoint() {
  RemoveAlias();
  if (slaveFd_ >= 0) {
    close(slaveFd_);
  }
  if (fd_ >= 0) {
    close(fd_);
  }
}

bool RtuEndpoint::Open(std::string& error) {
  return settings_.kind == EndpointKind::kPty ? OpenPty(error) : OpenSerial(error);
}

bool RtuEndpoint::OpenPty(std::string& error) {
  fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0 || grantpt(fd_) != 0 || unlockpt(fd_) != 0) {
    error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  char name[128] = {};
  if (ptsname_r(fd_, name, sizeof name) != 0) {
    error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  path_ = name;
  slaveFd_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slaveFd_ < 0) {
    error = "cannot open " + path_ + ": " + std::strerror(errno);
    return false;
  }
  // The line must be raw before any client opens it: no echo, no line editing, no CR/LF mapping.
  if (!Configure(slaveFd_, error)) {
    return false;
  }
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  return settings_.alias.empty() || MakeAlias(error);
}

bool RtuEndpoint::OpenSerial(std::string& error) {
  path_ = settings_.device;
  fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open " + path_ + ": " + std::strerror(errno);
    return false;
  }
  if (!isatty(fd_)) {
    error = path_ + " is not a serial device";
    return false;
  }
  return Configure(fd_, error);
}

bool RtuEndpoint::Configure(int fd, std::string& error) const {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    error = "cannot read the line settings of " + path_ + ": " + std::strerror(errno);
    return false;
  }
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8;
  if (settings_.parity != 'N') {
    tio.c_cflag |= PARENB;
    if (settings_.parity == 'O') {
      tio.c_cflag |= PARODD;
    }
  }
  if (settings_.stopBits == 2) {
    tio.c_cflag |= CSTOPB;
  }
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, BaudConstant(settings_.baud));
  cfsetospeed(&tio, BaudConstant(settings_.baud));
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    error = "cannot set the line settings of " + path_ + ": " + std::strerror(errno);
    return false;
  }
  tcflush(fd, TCIOFLUSH);
  return true;
}

bool RtuEndpoint::MakeAlias(std::string& error) {
  struct stat existing {};
  if (lstat(settings_.alias.c_str(), &existing) == 0) {
    // A symlink left behind by an earlier run is replaced; anything else is not ours to touch.
    if (!S_ISLNK(existing.st_mode)) {
      error = "cannot make the alias " + settings_.alias + ": a file of that name exists";
      return false;
    }
    unlink(settings_.alias.c_str());
  }
  if (symlink(path_.c_str(), settings_.alias.c_str()) != 0) {
    error = "cannot make the alias " + settings_.alias + ": " + std::strerror(errno);
    return false;
  }
  aliasMade_ = true;
  return true;
}

void RtuEndpoint::RemoveAlias() {
  if (!aliasMade_) {
    return;
  }
  aliasMade_ = false;
  char target[256] = {};
  const ssize_t length = readlink(settings_.alias.c_str(), target, sizeof target - 1);
  if (length >= 0 && path_ == std::string(target, static_cast<std::size_t>(length))) {
    unlink(settings_.alias.c_str());
  }
}

std::string RtuEndpoint::Description(int index) const {
  const std::string kind = settings_.kind == EndpointKind::kPty ? "pty " : "serial ";
  return kind + std::to_string(index) + " " + path_ + (settings_.alias.empty() ? "" : " " + settings_.alias);
}

void RtuEndpoint::Start(const StopSignal& stop, SimClock::time_point epoch) {
  thread_ = std::thread([this, &stop, epoch] { Serve(stop, epoch); });
}

void RtuEndpoint::Finish() {
  if (thread_.joinable()) {
    thread_.join();
  }
  RemoveAlias();
}

void RtuEndpoint::Serve(const StopSignal& stop, SimClock::time_point epoch) {
  ReplyBuilder builder(Transport::kRtu);
  std::minstd_rand random(static_cast<unsigned>(fd_) * 104729u + 3u);
  std::vector<std::uint8_t> pending;
  while (true) {
    // A client that locks the pseudo-terminal with TIOCEXCL leaves the lock behind when it closes
    // (the master side keeps the terminal alive), which would keep every later unprivileged client
    // out. The line is meant to be reopened, so the lock is lifted each time round; a client's
    // advisory lock (flock) still keeps a second client out while the first has it open.
    if (slaveFd_ >= 0) {
      ioctl(slaveFd_, TIOCNXCL);
    }
    const int ready = WaitReadable(fd_, pending.empty() ? kIdlePollMs : kFrameGapMs, stop);
    if (ready < 0) {
      return;
    }
    if (ready == 0) {
      pending.clear();
      continue;
    }
    std::uint8_t chunk[256];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      // A serial adapter that went away: keep trying without spinning.
      if (!stop.Sleep(kIdlePollMs)) {
        return;
      }
      continue;
    }
    pending.insert(pending.end(), chunk, chunk + n);
    while (pending.size() >= kRequestLength) {
      if (!IsRequestFrame(pending)) {
        pending.erase(pending.begin());  // resynchronise on the next byte
        continue;
      }
      const std::vector<std::uint8_t> request(pending.begin(), pending.begin() + kRequestLength);
      pending.erase(pending.begin(), pending.begin() + kRequestLength);
      SimUnit* unit = request[0] == kBroadcastAddress ? nullptr : FindUnit(request[0]);
      if (unit == nullptr) {
        continue;  // another slave's request, or a broadcast: a slave never answers those
      }
      const ReplyPlan plan = PlanReply(Transport::kRtu, request, *unit, SecondsSince(epoch), builder, random);
      if (plan.action == ReplyPlan::Action::kSend &&
          !WriteFrame(fd_, false, plan.bytes, plan.delayMs, plan.dripMs, stop) && stop.stopped()) {
        return;
      }
    }
  }
}

}  // namespace velmora::sim
