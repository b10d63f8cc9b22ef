/*
 * Turns a request frame into reply bytes by letting libmodbus answer it against a throwaway
 * register mapping. The context is bound to one end of a local socket pair, so modbus_reply and
 * modbus_reply_exception write their frame there, and Collect reads back exactly the byte count
 * they return from the other end.
 */
#include "reply_builder.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace velmora::sim {
namespace {

struct MappingDeleter {
  void operator()(modbus_mapping_t* mapping) const { modbus_mapping_free(mapping); }
};

}  // namespace

// The RTU device path and TCP address are never opened; they only choose the frame format (CRC
// trailer or MBAP header), and the context's socket is replaced by the pair below.
ReplyBuilder::ReplyBuilder(Transport transport)
    : context_(transport == Transport::kRtu ? modbus_new_rtu("/dev/null", 9600, 'N', 8, 1)
                                            : modbus_new_tcp("127.0.0.1", MODBUS_TCP_DEFAULT_PORT)) {
  int pair[2];
  if (!context_ || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    throw std::runtime_error("cannot set up the reply builder");
  }
  writeEnd_ = pair[0];
  readEnd_ = pair[1];
  modbus_set_socket(context_.get(), writeEnd_);
}

ReplyBuilder::~ReplyBuilder() {
  close(writeEnd_);
  close(readEnd_);
}

std::vector<std::uint8_t> ReplyBuilder::Reply(const std::vector<std::uint8_t>& request, std::uint16_t start,
                                              const std::vector<std::uint16_t>& block) {
  // The mapping covers registers 0 to start + block.size() - 1, so registers below start read as
  // zeros; e.g. start 8 with 12 values gives 20 registers, with 8 to 19 filled.
  const std::unique_ptr<modbus_mapping_t, MappingDeleter> mapping(
      modbus_mapping_new_start_address(0, 0, 0, 0, 0, static_cast<unsigned int>(start + block.size()), 0, 0));
  if (!mapping) {
    return {};
  }
  for (std::size_t i = 0; i < block.size(); ++i) {
    mapping->tab_registers[start + i] = block[i];
  }
  return Collect(modbus_reply(context_.get(), request.data(), static_cast<int>(request.size()), mapping.get()));
}

std::vector<std::uint8_t> ReplyBuilder::Exception(const std::vector<std::uint8_t>& request, int code) {
  return Collect(modbus_reply_exception(context_.get(), request.data(), static_cast<unsigned int>(code)));
}

std::vector<std::uint8_t> ReplyBuilder::Collect(int sent) {
  std::vector<std::uint8_t> bytes;
  // Zero or a negative count means libmodbus sent nothing, so the reply is empty.
  if (sent <= 0) {
    return bytes;
  }
  bytes.resize(static_cast<std::size_t>(sent));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = recv(readEnd_, bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // End of stream or an error keeps the bytes that did arrive instead of waiting for more.
    if (n <= 0) {
      bytes.resize(got);
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace velmora::sim
