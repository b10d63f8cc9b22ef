#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora {

// Text values read back hold at most this many UTF-16 code units.
inline constexpr std::size_t kIniValueMaxUnits = 511;

// An INI document read with the conventions of the classic profile functions:
// - a line '[name]' starts a section (the name is the text up to the last "]", blanks around it
//   removed); other lines are 'key=value', split at the first "=", key and value trimmed;
//   lines without "=" and lines before the first section are ignored;
// - section and key names match ignoring the case of ASCII letters;
// - when a section or a key occurs more than once, the first one wins for every look-up, but
//   SectionNames() lists every section header in file order;
// - CR, LF and CR LF all end a line.
// Quotes around values are kept as they are, so a value written reads back unchanged.
class IniDocument {
 public:
  // Parses UTF-8 text (see DecodeConfigText for file bytes).
  static IniDocument Parse(std::string_view text);

  // Every section header with a name in file order, duplicates included.
  const std::vector<std::string>& SectionNames() const { return sectionNames_; }

  bool HasSection(std::string_view section) const;
  bool HasKey(std::string_view section, std::string_view key) const;

  // The trimmed value, uncut; none when the key is missing.
  std::optional<std::string> FindValue(std::string_view section, std::string_view key) const;

  // The value cut to 511 UTF-16 code units; the default (also cut) when the key is missing.
  std::string GetString(std::string_view section, std::string_view key, std::string_view defaultValue) const;

  // The decimal number at the start of the value (see ParseProfileInt); the default when the key
  // is missing or its value is empty.
  int GetInt(std::string_view section, std::string_view key, int defaultValue) const;

 private:
  using KeyMap = std::unordered_map<std::string, std::string>;
  const KeyMap* FindSection(std::string_view section) const;

  std::vector<std::string> sectionNames_;
  std::vector<KeyMap> sections_;
  std::unordered_map<std::string, std::size_t> sectionIndex_;
};

// Reads an integer value the way the profile functions do: an optional "+" or "-" followed by
// decimal digits, read up to the first other character ("12abc" gives 12, "abc" and "-" give 0,
// "0x10" gives 0). Only the first 29 characters count, and the number wraps around modulo 2^32
// like the 32-bit conversion it imitates.
int ParseProfileInt(std::string_view value);

// Builds an INI text: '[name]' and 'key=value' lines without blanks, each ended by "\n".
class IniWriter {
 public:
  void Section(std::string_view name);
  void Key(std::string_view key, std::string_view value);
  void Key(std::string_view key, int value);

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The name with ASCII letters in lower case: the look-up key for names that match ignoring case.
std::string FoldAsciiCase(std::string_view name);

}  // namespace velmora
