/*
 * Scripted Modbus devices for tests, plus builders for their replies. RtuResponse and WithCrc
 * produce RTU frames with a bit-by-bit CRC, and TcpResponse mirrors a TCP request's header.
 * RtuPeer and TcpPeer each start a thread in their constructor. That thread reads fixed-size
 * requests (8 bytes over the pseudo-terminal, 12 over one accepted loopback connection), records
 * them and plays one PeerStep per request in order. The test and the thread share only atomics
 * (stop_, seen_, and for TCP released_). requests_ is written by the thread alone until Finish or
 * the destructor sets stop_ and joins, so the recorded requests are read only after the join.
 */
#include "test_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace velmora::test {

namespace {

// Every wait for a request or a connection gives up after 10 s, so a step whose client never sends
// ends the thread instead of hanging the test.
constexpr int kStepWaitMs = 10000;

// Starts at 0xFFFF and XORs each byte into the low end. Eight right shifts follow, each XORing
// 0xA001 when the bit shifted out was 1. An empty input returns 0xFFFF.
std::uint16_t BitwiseCrc(const Bytes& bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

// Values are written high byte first: count 2 appends 00 64 00 65. A count of zero or less appends
// nothing.
void AppendRegisters(Bytes& frame, int count) {
  for (int i = 0; i < count; ++i) {
    const int value = 100 + i;
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
  }
}

// Reads exactly size bytes from a socket unless stop is set or the time runs out.
Bytes ReadSocket(int fd, std::size_t size, const std::atomic<bool>& stop) {
  Bytes bytes;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepWaitMs);
  std::uint8_t chunk[256];
  while (bytes.size() < size && !stop.load() && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    // A 20 ms poll lets the loop check stop and the deadline about every 20 ms; a timeout or poll
    // error just loops again.
    if (poll(&entry, 1, 20) <= 0) {
      continue;
    }
    // Asks for no more than the bytes still missing, so it never takes bytes of the following
    // request.
    const ssize_t got = recv(fd, chunk, std::min(sizeof chunk, size - bytes.size()), 0);
    // Zero means the client closed and negative means an error; the short result makes the caller
    // drop the step.
    if (got <= 0) {
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

}  // namespace

// The CRC goes low byte first: a CRC of 0x1234 appends 34 12.
Bytes WithCrc(Bytes frame) {
  const std::uint16_t crc = BitwiseCrc(frame);
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

// Slave, function 0x03, byte count, registers, then CRC: slave 1 with count 2 gives 01 03 04 00 64
// 00 65 and two CRC bytes.
Bytes RtuResponse(std::uint8_t slave, int count) {
  Bytes frame{slave, 0x03, static_cast<std::uint8_t>(2 * count)};
  AppendRegisters(frame, count);
  return WithCrc(frame);
}

// Needs at least 12 request bytes. The register count is read big-endian from bytes 10 and 11, the
// transaction id from bytes 0–1 and the unit from byte 6. The length field counts unit, function,
// byte count and data, so count 2 gives 3 + 4 = 7. No CRC is added.
Bytes TcpResponse(const Bytes& request) {
  const int count = (request[10] << 8) | request[11];
  const int length = 3 + 2 * count;
  Bytes frame{request[0], request[1], 0, 0, static_cast<std::uint8_t>(length >> 8),
              static_cast<std::uint8_t>(length & 0xFF), request[6], 0x03, static_cast<std::uint8_t>(2 * count)};
  AppendRegisters(frame, count);
  return frame;
}

// The thread starts at once and uses pty_ and steps_, both initialised in the member list before
// the body runs.
RtuPeer::RtuPeer(PtyPair& pty, std::vector<PeerStep> steps) : pty_(pty), steps_(std::move(steps)) {
  thread_ = std::thread([this] {
    for (const PeerStep& step : steps_) {
      Bytes request;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepWaitMs);
      // Collects one 8-byte request across partial reads, each asking the pty only for the bytes
      // still missing.
      while (request.size() < 8 && !stop_.load() && std::chrono::steady_clock::now() < deadline) {
        const Bytes part = pty_.Read(8 - request.size(), 20);
        request.insert(request.end(), part.begin(), part.end());
      }
      // On stop or timeout the thread ends and the remaining steps are not played.
      if (request.size() < 8) {
        return;
      }
      // The request is stored before acting, so silent, close and reset steps are recorded too.
      // seen_ rises only after the push.
      requests_.push_back(request);
      seen_.fetch_add(1);
      // kSilent falls through to reading the next request.
      if (step.kind == PeerStep::kReply) {
        pty_.Write(step.reply(request));
      } else if (step.kind == PeerStep::kClose || step.kind == PeerStep::kReset) {
        // On the pty, kClose and kReset act alike: both close the master and end the thread.
        pty_.CloseMaster();
        return;
      }
    }
  });
}

// Setting stop_ before the join makes the thread's read loops end instead of waiting out their
// deadline.
RtuPeer::~RtuPeer() {
  stop_.store(true);
  if (thread_.joinable()) {
    thread_.join();
  }
}

// After the join requests_ is no longer written, so the copy holds every stored request; a later
// destructor finds the thread already joined.
std::vector<Bytes> RtuPeer::Finish() {
  stop_.store(true);
  if (thread_.joinable()) {
    thread_.join();
  }
  return requests_;
}

// Binding to port 0 on loopback (sin_port is zeroed by the value-initialisation) lets the kernel
// choose a free port, which getsockname reads back.
TcpPeer::TcpPeer(std::vector<PeerStep> steps) : steps_(std::move(steps)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  // port_ is set before the thread starts, so port() is valid once the constructor returns.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Run(); });
}

// Accepts a single connection within the step wait; later connections stay in the backlog
// unanswered.
void TcpPeer::Run() {
  int connection = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepWaitMs);
  while (connection < 0 && !stop_.load() && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{listener_, POLLIN, 0};
    if (poll(&entry, 1, 20) > 0) {
      connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
  }
  if (connection < 0) {
    return;
  }
  bool open = true;
  for (const PeerStep& step : steps_) {
    // 12 bytes: the 7-byte MBAP header plus function, start address and register count.
    const Bytes request = ReadSocket(connection, 12, stop_);
    if (request.size() < 12) {
      break;
    }
    requests_.push_back(request);
    seen_.fetch_add(1);
    if (step.kind == PeerStep::kReply) {
      const Bytes reply = step.reply(request);
      // A splitAt of 0, or one not inside the reply, means a single send. For example, a 13-byte
      // reply with splitAt 5 goes out as 5 bytes, a pause of pauseMs, then 8 bytes.
      std::size_t first = reply.size();
      if (step.splitAt > 0 && step.splitAt < reply.size()) {
        first = step.splitAt;
      }
      if (first > 0) {
        // MSG_NOSIGNAL keeps a send to a closed client from raising SIGPIPE; send results are not
        // checked.
        send(connection, reply.data(), first, MSG_NOSIGNAL);
      }
      if (first < reply.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
        send(connection, reply.data() + first, reply.size() - first, MSG_NOSIGNAL);
      }
    } else if (step.kind == PeerStep::kClose) {
      close(connection);
      open = false;
      break;
    } else if (step.kind == PeerStep::kReset) {
      // Linger on with a zero timeout makes close end the connection with an RST instead of a FIN.
      const linger abortive{1, 0};
      setsockopt(connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
      close(connection);
      open = false;
      break;
    }
  }
  // Keep the connection until the test is done, so that only the steps decide what the client sees.
  while (open && !stop_.load()) {
    // Reads and discards whatever the client sends; end of stream or an error ends the wait early.
    pollfd entry{connection, POLLIN, 0};
    if (poll(&entry, 1, 20) > 0) {
      std::uint8_t chunk[256];
      if (recv(connection, chunk, sizeof chunk, 0) <= 0) {
        break;
      }
    }
  }
  if (open) {
    close(connection);
  }
}

// Polls every 5 ms. stop_ also ends the wait, so a reply function blocked here cannot keep the
// destructor's join waiting.
void TcpPeer::WaitForRelease() const {
  while (!released_.load() && !stop_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The join comes before closing the listener, so Run never polls a closed descriptor.
TcpPeer::~TcpPeer() {
  stop_.store(true);
  if (thread_.joinable()) {
    thread_.join();
  }
  close(listener_);
}

std::vector<Bytes> TcpPeer::Finish() {
  stop_.store(true);
  if (thread_.joinable()) {
    thread_.join();
  }
  return requests_;
}

}  // namespace velmora::test
