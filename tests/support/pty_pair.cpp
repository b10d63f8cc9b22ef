/*
 * Creates a pseudo-terminal in raw, non-blocking mode and gives the test read and write access to
 * its master side. Code under test opens the slave path or a COMn symlink to it. Read and Write
 * loop over the non-blocking descriptor with short polls. CloseMaster can be called more than once
 * and also runs in the destructor.
 */
#include "support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace velmora::test {

PtyPair::PtyPair() {
  // O_NOCTTY keeps the terminal from becoming the test's controlling terminal; grantpt and
  // unlockpt must succeed before the slave side can be opened.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("cannot create a pseudo-terminal");
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    throw std::runtime_error("cannot name the pseudo-terminal");
  }
  slavePath_ = name;
  // On a master descriptor the terminal settings are those of the slave side.
  termios settings{};
  if (tcgetattr(master_, &settings) == 0) {
    cfmakeraw(&settings);
    tcsetattr(master_, TCSANOW, &settings);
  }
  // The descriptor is non-blocking so Read returns to check its deadline instead of hanging inside
  // read.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() { CloseMaster(); }

std::string PtyPair::MakeAlias(const std::string& directory, int port) const {
  const std::string alias = directory + "/COM" + std::to_string(port);
  std::error_code ignored;
  // An alias left from an earlier pair would make create_symlink fail, so it is removed first.
  std::filesystem::remove(alias, ignored);
  std::filesystem::create_symlink(slavePath_, alias);
  return alias;
}

std::vector<std::uint8_t> PtyPair::Read(std::size_t size, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[512];
  // Returns fewer bytes than asked when the deadline passes or the master side has been closed.
  while (bytes.size() < size && master_ >= 0 && Clock::now() < deadline) {
    const std::size_t wanted = std::min(size - bytes.size(), sizeof chunk);
    const ssize_t got = read(master_, chunk, wanted);
    if (got > 0) {
      bytes.insert(bytes.end(), chunk, chunk + got);
      continue;
    }
    // EAGAIN: nothing yet; EIO: the slave side is not open at the moment. Both mean wait.
    pollfd entry{master_, POLLIN, 0};
    if (got < 0 && errno == EIO) {
      // A plain 5 ms sleep before retrying.
      poll(nullptr, 0, 5);
    } else {
      poll(&entry, 1, 20);
    }
  }
  return bytes;
}

bool PtyPair::Write(const std::vector<std::uint8_t>& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t result = write(master_, bytes.data() + written, bytes.size() - written);
    if (result > 0) {
      written += static_cast<std::size_t>(result);
    } else if (result < 0 && errno == EAGAIN) {
      pollfd entry{master_, POLLOUT, 0};
      poll(&entry, 1, 20);
    } else {
      return false;
    }
  }
  return true;
}

void PtyPair::CloseMaster() {
  if (master_ >= 0) {
    close(master_);
    master_ = -1;
  }
}

}  // namespace velmora::test
