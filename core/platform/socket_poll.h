#pragma once

#include <cstddef>

#ifdef _WIN32
#include <winsock2.h>  // POLLIN, POLLOUT, POLLERR, POLLHUP of WSAPoll
#else
#include <poll.h>
#endif

namespace velmora {

// One socket of a poll set: a negative socket is left out, as poll() does.
struct SocketPoll {
  int socket = -1;
  short events = 0;
  short revents = 0;
};

// poll() over sockets (WSAPoll on Windows). With no socket in the set it sleeps for the time.
// Returns the number of sockets with events, 0 on time-out, -1 on an error.
int PollSockets(SocketPoll* sockets, std::size_t count, int timeoutMs);

// Sleeps for the time (poll(nullptr, 0, ms)).
void PauseMs(int ms);

// Holds back (or releases) partial frames on a TCP socket so that what is written meanwhile
// leaves in full packets (TCP_CORK); does nothing where the system has no such option.
void SetSocketCork(int socket, bool on);

// True for the errno value that a non-blocking socket call leaves when it would have to wait
// (EAGAIN, EWOULDBLOCK; on Windows also WSAEWOULDBLOCK, which libraries store in errno).
bool IsWouldBlockError(int errnoValue);

}  // namespace velmora
