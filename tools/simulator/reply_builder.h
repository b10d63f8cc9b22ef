#pragma once

#include <modbus.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::sim {

enum class Transport { kRtu, kTcp };

// Builds reply frames with libmodbus. libmodbus only ever sends a reply to its context's socket, so
// the context writes into one end of a socket pair and the bytes are read back from the other; the
// caller then sends them as they are or spoilt by a fault.
class ReplyBuilder {
 public:
  explicit ReplyBuilder(Transport transport);
  ~ReplyBuilder();
  ReplyBuilder(const ReplyBuilder&) = delete;
  ReplyBuilder& operator=(const ReplyBuilder&) = delete;

  // The reply to a complete request frame (RTU with its CRC, TCP with its MBAP header) for a unit
  // whose holding registers 0 .. start + block.size() - 1 hold zeros and then the block.
  // Empty when libmodbus refused to build one.
  std::vector<std::uint8_t> Reply(const std::vector<std::uint8_t>& request, std::uint16_t start,
                                  const std::vector<std::uint16_t>& block);

  // The exception response with the given code to a complete request frame.
  std::vector<std::uint8_t> Exception(const std::vector<std::uint8_t>& request, int code);

 private:
  std::vector<std::uint8_t> Collect(int sent);

  struct ContextDeleter {
    void operator()(modbus_t* context) const { modbus_free(context); }
  };
  std::unique_ptr<modbus_t, ContextDeleter> context_;
  int writeEnd_ = -1;
  int readEnd_ = -1;
};

}  // namespace velmora::sim
