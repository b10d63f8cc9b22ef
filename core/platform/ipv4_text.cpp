#include "platform/ipv4_text.h"

namespace velmora {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool ParseDottedIpv4(std::string_view text, std::uint32_t& address) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  std::uint32_t result = 0;
  int closedParts = 0;
  int digits = 0;
  unsigned value = 0;
  bool anyNonZero = false;
  // The position one past the end closes the last part like a dot.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '.';
    if (c >= '0' && c <= '9') {
      ++digits;
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Each part allows at most three digits and a value of 255, so "010" passes as 10 while
      // "1000" and "256" fail.
      if (digits > 3 || value > 255) {
        return false;
      }
    } else if (c == '.') {
      if (digits == 0 || closedParts == 4) {
        return false;
      }
      result = (result << 8) | value;
      anyNonZero = anyNonZero || value != 0;
      ++closedParts;
      digits = 0;
      value = 0;
    } else {
      return false;
    }
  }
  if (closedParts != 4 || !anyNonZero) {
    return false;
  }
  address = result;
  return true;
}

}  // namespace velmora
