#include "model/text_units.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// U+1F600, four UTF-8 bytes, a surrogate pair in UTF-16.
const std::string kEmoji = "\xF0\x9F\x98\x80";

TEST(TextUnits, CountsUtf16CodeUnits) {
  struct Case {
    std::string text;
    std::size_t units;
  };
  const Case cases[] = {
      {"", 0},
      {"Pump 1", 6},
      {"采集模块", 4},
      {kEmoji, 2},
      {"a" + kEmoji + "b", 4},
      {"\xC3\xA9", 1},             // é
      {"\xFF\xFE", 2},             // invalid bytes count one unit each
      {"\xE9\x87", 2},             // truncated three-byte sequence
      {"\xC0\xAF", 2},             // overlong "/"
      {"\xED\xA0\x80", 3},         // encoded surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf16Length(c.text), c.units) << c.text;
  }
}

TEST(TextUnits, CutNeverSplitsACharacter) {
  struct Case {
    std::string text;
    std::size_t maxUnits;
    std::string expected;
  };
  const Case cases[] = {
      {"abcdefghijklmnop", 12, "abcdefghijkl"},
      {"abc", 12, "abc"},
      {"abc", 0, ""},
      // The pair needs units 12 and 13: it is dropped whole, not cut in half.
      {"abcdefghijk" + kEmoji + "z", 12, "abcdefghijk"},
      {"abcdefghij" + kEmoji + "z", 12, "abcdefghij" + kEmoji},
      {"通道通道通道通道通道通道通道", 12, "通道通道通道通道通道通道"},
      {kEmoji + kEmoji, 3, kEmoji},
  };
  for (const Case& c : cases) {
    const std::string cut = CutToUtf16Units(c.text, c.maxUnits);
    EXPECT_EQ(cut, c.expected) << c.text << " / " << c.maxUnits;
    EXPECT_LE(Utf16Length(cut), c.maxUnits);
  }
}

TEST(TextUnits, DecodesOnlyWellFormedSequences) {
  struct Case {
    std::string text;
    char32_t expected;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"通", 0x901A, 3},
      {kEmoji, 0x1F600, 4},
      {"\xC0\xAF", 0xFFFD, 1},
      {"\xED\xA0\x80", 0xFFFD, 1},
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // beyond U+10FFFF
      {"\xF0\x9F\x98", 0xFFFD, 1},      // cut short
      {"\x80", 0xFFFD, 1},
  };
  for (const Case& c : cases) {
    std::size_t length = 0;
    EXPECT_EQ(DecodeUtf8(c.text, 0, length), c.expected) << c.text;
    EXPECT_EQ(length, c.length) << c.text;
  }
}

TEST(TextUnits, TrimsAsciiAndUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n\v\fa\t", "a"},
      {"\xE3\x80\x80名称\xC2\xA0", "名称"},        // ideographic space, no-break space
      {"\xE2\x80\x83x\xE2\x80\xA8", "x"},          // em space, line separator
      {"   ", ""},
      {"", ""},
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},    // zero-width space is not white space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.text), c.expected) << c.text;
  }
  EXPECT_TRUE(IsWhiteSpace(0x200A));
  EXPECT_FALSE(IsWhiteSpace(0x200B));
  EXPECT_FALSE(IsWhiteSpace(U'x'));
}

TEST(TextUnits, ComparesAsciiLettersIgnoringCase) {
  EXPECT_TRUE(EqualsIgnoreAsciiCase("qx-8c-r2", "QX-8C-R2"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("QX-8C-R", "QX-8C-R2"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("[", "{"));  // differ only in bit 0x20 but are not letters
  EXPECT_TRUE(EqualsIgnoreAsciiCase("以太网", "以太网"));
}

}  // namespace
}  // namespace velmora
