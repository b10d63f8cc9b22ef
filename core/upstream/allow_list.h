#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The clients the Modbus server accepts: IPv4 addresses and CIDR ranges ("10.0.0.0/8"). An
// empty list accepts every client.
class AllowList {
 public:
  // Parses a comma-separated list; false with the entry that is not an address or range.
  bool Parse(std::string_view text, std::string& badEntry);

  bool Allows(std::uint32_t address) const;

 private:
  struct Range {
    std::uint32_t network = 0;
    std::uint32_t mask = 0;
  };
  std::vector<Range> ranges_;
};

// "127.0.0.2": a host-order IPv4 address as dotted decimal text.
std::string Ipv4Text(std::uint32_t address);

}  // namespace velmora
