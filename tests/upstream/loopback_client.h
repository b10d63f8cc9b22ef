#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

// A plain TCP client for frames a Modbus library would never send: connects to 127.0.0.1:port
// from the given loopback source address, writes raw bytes and reads what comes back.
class RawClient {
 public:
  explicit RawClient(int port, const std::string& source = "127.0.0.1");
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(const std::vector<unsigned char>& bytes);
  // Reads until count bytes arrived, the peer closed, or timeoutMs passed.
  std::vector<unsigned char> Receive(std::size_t count, int timeoutMs);
  // True once the server has closed the connection (end of stream or reset) within timeoutMs.
  bool ClosedByPeer(int timeoutMs);

 private:
  int fd_ = -1;
};

// A read request frame: transaction, unit, function, address, count.
std::vector<unsigned char> ReadFrame(int transaction, int unit, int function, int address, int count);

// The exception code of a reply frame to the function, or -1 when it is not an exception reply.
int ExceptionOf(const std::vector<unsigned char>& reply, int function);

}  // namespace velmora::test
