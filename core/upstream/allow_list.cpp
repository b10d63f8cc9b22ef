/*
 * Parses a comma-separated list of IPv4 addresses or CIDR ranges into network and mask pairs, then
 * answers whether an address falls in any of them; an empty list admits every address. Addresses
 * are 32-bit numbers with the first octet in the top byte, as Ipv4Text's shifts show.
 */
#include "upstream/allow_list.h"

#include <charconv>

#include "platform/ipv4_text.h"

namespace velmora {

namespace {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Clears first, so after a failure only the entries before the bad one remain; blank entries, as
// in "a,,b", are skipped.
bool AllowList::Parse(std::string_view text, std::string& badEntry) {
  ranges_.clear();
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = TrimBlanks(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (entry.empty()) continue;
    const std::size_t slash = entry.find('/');
    int bits = 32;
    if (slash != std::string_view::npos) {
      const std::string_view prefix = entry.substr(slash + 1);
      const auto result = std::from_chars(prefix.data(), prefix.data() + prefix.size(), bits);
      if (prefix.empty() || result.ec != std::errc() || result.ptr != prefix.data() + prefix.size() || bits < 0 ||
          bits > 32) {
        badEntry = std::string(entry);
        return false;
      }
    }
    std::uint32_t address = 0;
    if (!ParseDottedIpv4(entry.substr(0, slash), address)) {
      badEntry = std::string(entry);
      return false;
    }
    const std::uint32_t mask = bits == 0 ? 0u : ~std::uint32_t{0} << (32 - bits);
    ranges_.push_back(Range{address & mask, mask});
  }
  return true;
}

bool AllowList::Allows(std::uint32_t address) const {
  if (ranges_.empty()) return true;
  for (const Range& range : ranges_) {
    if ((address & range.mask) == range.network) return true;
  }
  return false;
}

std::string Ipv4Text(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

}  // namespace velmora
