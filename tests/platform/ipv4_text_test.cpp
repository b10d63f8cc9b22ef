/*
 * Table test of ParseDottedIpv4. The parser accepts four decimal parts from 0 to 255 with
 * surrounding whitespace, and reads leading zeros as decimal. It refuses the all-zero address,
 * missing, extra or empty parts, trailing text, inner spaces, hex and the empty string.
 */
#include "platform/ipv4_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(ParseDottedIpv4Test, DecimalRule) {
  struct Row {
    std::string text;
    bool ok;
    std::uint32_t address;
  };
  const std::vector<Row> rows = {
      {"192.168.1.98", true, 0xC0A80162},
      {"  10.0.0.1\t", true, 0x0A000001},
      {"010.001.1.1", true, 0x0A010101},  // leading zeros stay decimal, never octal
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"0.0.0.1", true, 0x00000001},
      {"0.0.0.0", false, 0},
      {"000.000.000.000", false, 0},
      {"192.168.1.300", false, 0},
      {"192.168.1", false, 0},
      {"192.168.1.1.1", false, 0},
      {"192.168..1", false, 0},
      {".1.2.3", false, 0},
      {"1.2.3.", false, 0},
      {"0127.0.0.1", false, 0},
      {"1.2.3.4x", false, 0},
      {"1 .2.3.4", false, 0},
      {"0x7f.0.0.1", false, 0},
      {"", false, 0},
      {"   ", false, 0},
  };
  for (const Row& row : rows) {
    // The sentinel is a value no accepted row yields, so the second check shows that a refused
    // parse leaves the output untouched.
    std::uint32_t address = 0xDEADBEEF;
    EXPECT_EQ(ParseDottedIpv4(row.text, address), row.ok) << '"' << row.text << '"';
    EXPECT_EQ(address, row.ok ? row.address : 0xDEADBEEF) << '"' << row.text << '"';
  }
}

}  // namespace
}  // namespace velmora
