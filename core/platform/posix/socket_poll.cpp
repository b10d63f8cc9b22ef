/*
 * Wraps poll() for small socket sets, a plain sleep, TCP corking and the would-block test.
 * PollSockets copies the caller's entries into pollfd records and copies the results back.
 */
#include "platform/socket_poll.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

namespace velmora {

int PollSockets(SocketPoll* sockets, std::size_t count, int timeoutMs) {
  // Sets of up to eight sockets use this stack array; larger sets get the vector.
  pollfd fds[8];
  std::vector<pollfd> many;
  pollfd* set = fds;
  if (count > 8) {
    many.resize(count);
    set = many.data();
  }
  for (std::size_t i = 0; i < count; ++i) set[i] = {sockets[i].socket, sockets[i].events, 0};
  const int rc = ::poll(set, count, timeoutMs);
  // When poll timed out or failed, every revents is set to 0, so no flags from an earlier call
  // remain.
  for (std::size_t i = 0; i < count; ++i) sockets[i].revents = rc > 0 ? set[i].revents : 0;
  return rc;
}

// With no descriptors, poll only waits. The result is ignored, so a signal can end the pause
// early.
void PauseMs(int ms) { ::poll(nullptr, 0, ms); }

void SetSocketCork(int socket, bool on) {
  if (socket < 0) return;
#ifdef TCP_CORK
  const int value = on ? 1 : 0;
  ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
#else
  (void)on;
#endif
}

bool IsWouldBlockError(int errnoValue) { return errnoValue == EAGAIN || errnoValue == EWOULDBLOCK; }

}  // namespace velmora
