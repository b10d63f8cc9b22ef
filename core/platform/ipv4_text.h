#pragma once

#include <cstdint>
#include <string_view>

namespace velmora {

// Parses a dotted decimal IPv4 address: white space around it is ignored, exactly four parts
// of one to three decimal digits each (a leading zero stays decimal), each at most 255, and not
// all of them 0. Gives back the host-order address; false when the text does not follow the rule.
bool ParseDottedIpv4(std::string_view text, std::uint32_t& address);

}  // namespace velmora
