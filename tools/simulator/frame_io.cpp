/*
 * Writes reply frames to a socket or serial descriptor and waits for input. Every wait also polls
 * the stop signal's descriptor, so a stop ends it at once. WriteFrame can sleep first, then sends
 * the whole frame or drips it byte by byte through WriteSome.
 */
#include "frame_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::sim {
namespace {

constexpr int kWriteTimeoutMs = 2000;

bool WriteSome(int fd, bool isSocket, const std::uint8_t* data, std::size_t size, const StopSignal& stop) {
  while (size > 0) {
    // With MSG_NOSIGNAL, a peer that has gone gives an EPIPE error instead of a SIGPIPE.
    const ssize_t n = isSocket ? send(fd, data, size, MSG_NOSIGNAL) : write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd entries[2] = {{fd, POLLOUT, 0}, {stop.fd(), POLLIN, 0}};
      const int ready = poll(entries, 2, kWriteTimeoutMs);
      // A timeout of 2 s without room to write, or a stop, gives up. So does a poll error.
      if (ready <= 0 || (entries[1].revents & POLLIN) != 0) {
        return false;
      }
      continue;
    }
    // A zero-byte write or any other error ends the frame.
    return false;
  }
  return true;
}

}  // namespace

bool WriteFrame(int fd, bool isSocket, const std::vector<std::uint8_t>& bytes, int delayMs, int dripMs,
                const StopSignal& stop) {
  if (delayMs > 0 && !stop.Sleep(delayMs)) {
    return false;
  }
  if (dripMs <= 0) {
    return WriteSome(fd, isSocket, bytes.data(), bytes.size(), stop);
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The first byte goes out without a wait, so 3 bytes at 100 ms take about 200 ms.
    if (i > 0 && !stop.Sleep(dripMs)) {
      return false;
    }
    if (!WriteSome(fd, isSocket, &bytes[i], 1, stop)) {
      return false;
    }
  }
  return true;
}

// Returns -1 on stop or poll error, 0 on timeout, and 1 when fd is readable or has hung up. A stop
// wins even when data is also ready.
int WaitReadable(int fd, int timeoutMs, const StopSignal& stop, bool* hangUp) {
  if (hangUp != nullptr) {
    *hangUp = false;
  }
  while (true) {
    pollfd entries[2] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    const int ready = poll(entries, 2, timeoutMs);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0 || (entries[1].revents & POLLIN) != 0) {
      return -1;
    }
    if (ready == 0) {
      return 0;
    }
    // Readiness without POLLIN (hang-up or error) is reported through hangUp.
    if ((entries[0].revents & POLLIN) == 0 && hangUp != nullptr) {
      *hangUp = true;
    }
    return 1;
  }
}

}  // namespace velmora::sim
