#include "platform/socket_poll.h"

#include <windows.h>

#include <cerrno>
#include <vector>

namespace velmora {

int PollSockets(SocketPoll* sockets, std::size_t count, int timeoutMs) {
  std::vector<WSAPOLLFD> set;
  std::vector<std::size_t> index;
  for (std::size_t i = 0; i < count; ++i) {
    sockets[i].revents = 0;
    if (sockets[i].socket < 0) continue;
    WSAPOLLFD entry{};
    entry.fd = static_cast<SOCKET>(sockets[i].socket);
    // WSAPoll refuses flags other than these in the requested events.
    entry.events = static_cast<short>(sockets[i].events & (POLLIN | POLLOUT));
    set.push_back(entry);
    index.push_back(i);
  }
  if (set.empty()) {
    PauseMs(timeoutMs);
    return 0;
  }
  const int rc = WSAPoll(set.data(), static_cast<ULONG>(set.size()), timeoutMs);
  if (rc > 0) {
    for (std::size_t k = 0; k < set.size(); ++k) sockets[index[k]].revents = set[k].revents;
  }
  return rc == SOCKET_ERROR ? -1 : rc;
}

void PauseMs(int ms) {
  if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

void SetSocketCork(int /*socket*/, bool /*on*/) {
  // Winsock has no corking; Nagle's algorithm is what would group the writes there.
}

bool IsWouldBlockError(int errnoValue) {
  return errnoValue == EAGAIN || errnoValue == EWOULDBLOCK || errnoValue == WSAEWOULDBLOCK;
}

}  // namespace velmora
