/*
 * Parses INI text into one key map per section, answers look-ups by case-folded name, and builds
 * INI text line by line. Parse fills three containers in step: sections_ gets a map for every
 * header, sectionIndex_ maps a folded name to its first index, and sectionNames_ lists the named
 * headers. Each look-up folds its names the way Parse did and goes from FindSection to the key map
 * to the value.
 */
#include "config/ini_file.h"

#include <cstdint>

#include "model/text_units.h"

namespace velmora {

namespace {

// Only the first 29 characters of an integer value are looked at.
constexpr std::size_t kIntValueMaxUnits = 29;

}  // namespace

// Only the bytes A to Z change, so non-ASCII UTF-8 letters match only in the same case.
std::string FoldAsciiCase(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return folded;
}

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument document;
  std::optional<std::size_t> current;
  std::size_t pos = 0;
  // The bound includes text.size(), so a last line without a line end is still read. A CR LF pair
  // gives an empty line at the LF, which is skipped.
  while (pos <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) {
      continue;
    }
    // A "[" line without any "]" falls through to the key rules, so "[a=1" becomes key "[a". Text
    // after the last "]" is dropped.
    if (line.front() == '[') {
      const std::size_t close = line.rfind(']');
      if (close != std::string::npos) {
        std::string name = Trim(std::string_view(line).substr(1, close - 1));
        // A section without a name holds its keys but is not listed, as with the profile functions.
        if (!name.empty()) {
          document.sectionNames_.push_back(name);
        }
        // An unnamed header still gets its own map, so its keys do not go into the section before
        // it.
        document.sections_.emplace_back();
        current = document.sections_.size() - 1;
        // A later section of the same name is kept (it is listed) but never found by name.
        document.sectionIndex_.emplace(FoldAsciiCase(name), document.sections_.size() - 1);
        continue;
      }
    }
    if (!current) {
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    const std::string key = Trim(std::string_view(line).substr(0, equals));
    if (key.empty()) {
      continue;
    }
    // emplace keeps the first value of a key that occurs twice.
    document.sections_[*current].emplace(FoldAsciiCase(key), Trim(std::string_view(line).substr(equals + 1)));
  }
  return document;
}

const IniDocument::KeyMap* IniDocument::FindSection(std::string_view section) const {
  const auto it = sectionIndex_.find(FoldAsciiCase(section));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

bool IniDocument::HasSection(std::string_view section) const { return FindSection(section) != nullptr; }

bool IniDocument::HasKey(std::string_view section, std::string_view key) const {
  return FindValue(section, key).has_value();
}

std::optional<std::string> IniDocument::FindValue(std::string_view section, std::string_view key) const {
  const KeyMap* keys = FindSection(section);
  if (keys == nullptr) {
    return std::nullopt;
  }
  const auto it = keys->find(FoldAsciiCase(key));
  if (it == keys->end()) {
    return std::nullopt;
  }
  return it->second;
}

std::string IniDocument::GetString(std::string_view section, std::string_view key,
                                   std::string_view defaultValue) const {
  const std::optional<std::string> value = FindValue(section, key);
  return CutToUtf16Units(value ? std::string_view(*value) : defaultValue, kIniValueMaxUnits);
}

// A value without digits does not give the default: "Slave=abc" gives 0, while "Slave=" gives the
// default.
int IniDocument::GetInt(std::string_view section, std::string_view key, int defaultValue) const {
  const std::optional<std::string> value = FindValue(section, key);
  if (!value || value->empty()) {
    return defaultValue;
  }
  return ParseProfileInt(*value);
}

// Worked values: "2147483648" gives -2147483648, "4294967297" gives 1, and "-5" is 4294967291 as
// unsigned, which becomes -5 as int. "+-5" gives 0, because only one sign is read.
int ParseProfileInt(std::string_view value) {
  const std::string head = CutToUtf16Units(value, kIntValueMaxUnits);
  std::size_t i = 0;
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) {
    ++i;
  }
  bool negative = false;
  if (i < head.size() && (head[i] == '+' || head[i] == '-')) {
    negative = head[i] == '-';
    ++i;
  }
  std::uint32_t number = 0;
  for (; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i) {
    number = number * 10u + static_cast<std::uint32_t>(head[i] - '0');
  }
  if (negative) {
    number = 0u - number;
  }
  return static_cast<int>(number);
}

void IniWriter::Section(std::string_view name) {
  text_ += '[';
  text_ += name;
  text_ += "]\n";
}

// Keys and values are written as given, with no escaping, and Parse trims the value when reading
// it back: a value of " x " returns as "x".
void IniWriter::Key(std::string_view key, std::string_view value) {
  text_ += key;
  text_ += '=';
  text_ += value;
  text_ += '\n';
}

void IniWriter::Key(std::string_view key, int value) { Key(key, std::to_string(value)); }

}  // namespace velmora
