// Every Chinese text written in the core's sources must be covered by a message pattern, so that
// a new core message cannot reach an English window untranslated; the same holds for the few
// texts velmora-cli and its ingest write themselves. The sources are read as they are: string
// literals are taken from the C++ text, comments skipped.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "l10n/message_patterns.h"

namespace velmora {
namespace {

// Stands for a value in a normalised text: a printf conversion in the core, "%1".."%9" in a pattern.
constexpr char kValue = '\x01';

struct Literal {
  std::string file;
  int line = 0;
  std::string text;  // with escapes resolved
};

bool IsNonAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// The string literals of a C++ source (ordinary and u8 literals; raw literals taken verbatim).
std::vector<Literal> StringLiterals(const std::string& file, const std::string& source) {
  std::vector<Literal> literals;
  int line = 1;
  std::size_t i = 0;
  const std::size_t n = source.size();
  while (i < n) {
    const char c = source[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == '/' && i + 1 < n && source[i + 1] == '/') {
      while (i < n && source[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && source[i + 1] == '*') {
      i += 2;
      while (i + 1 < n && !(source[i] == '*' && source[i + 1] == '/')) {
        if (source[i] == '\n') ++line;
        ++i;
      }
      i += 2;
    } else if (c == '\'') {
      // A character literal, or a digit separator (1'000) that needs no care here.
      ++i;
      while (i < n && source[i] != '\'' && source[i] != '\n') i += source[i] == '\\' ? 2 : 1;
      ++i;
    } else if (c == 'R' && i + 1 < n && source[i + 1] == '"') {
      const std::size_t open = source.find('(', i + 2);
      const std::string close = ")" + source.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = source.find(close, open);
      const std::string text = source.substr(open + 1, end - open - 1);
      literals.push_back({file, line, text});
      for (char t : text) line += t == '\n';
      i = end + close.size();
    } else if (c == '"') {
      Literal literal{file, line, {}};
      ++i;
      while (i < n && source[i] != '"') {
        if (source[i] == '\\' && i + 1 < n) {
          const char e = source[i + 1];
          literal.text += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
          i += 2;
        } else {
          literal.text += source[i++];
        }
      }
      ++i;
      literals.push_back(std::move(literal));
    } else {
      ++i;
    }
  }
  return literals;
}

// Replaces printf conversions ("%d", "%02X", "%s", "%.2f") with the value mark; "%%" is a "%".
std::string NormaliseCoreText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    if (text[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() &&
           std::string_view("-+ #0123456789.lhzjt").find(text[j]) != std::string_view::npos)
      ++j;
    if (j < text.size() && std::string_view("diouxXeEfFgGcsp").find(text[j]) != std::string_view::npos) {
      out += kValue;
      i = j;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string NormalisePattern(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      out += kValue;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// The folders whose Chinese texts reach the operator through the message patterns: the core, and
// the command-line tool with its ingest, which translate their own texts the same way.
constexpr const char* kTranslatedFolders[] = {"core", "tools/cli", "tools/ingest"};

std::vector<Literal> ChineseLiterals() {
  std::vector<Literal> found;
  const std::filesystem::path source(VELMORA_SOURCE_DIR);
  for (const char* folder : kTranslatedFolders) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source / folder)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      const std::string relative = std::filesystem::relative(entry.path(), source).string();
      for (Literal& literal : StringLiterals(relative, bytes.str())) {
        if (IsNonAscii(literal.text)) found.push_back(std::move(literal));
      }
    }
  }
  return found;
}

TEST(CoreTextsTest, ScannerFindsLiteralsAndResolvesEscapes) {
  const std::vector<Literal> literals =
      StringLiterals("x.cpp",
                     "// \"注释\"\nconst char* a = \"打开COM%d失败\"; /* \"块\" */ char q = '\"';\n"
                     "std::string b = \"第一行\\n第二行\\\"\" \"续\";\n");
  ASSERT_EQ(literals.size(), 3u);
  EXPECT_EQ(literals[0].text, "打开COM%d失败");
  EXPECT_EQ(literals[0].line, 2);
  EXPECT_EQ(literals[1].text, "第一行\n第二行\"");
  EXPECT_EQ(literals[1].line, 3);
  EXPECT_EQ(literals[2].text, "续");
  EXPECT_EQ(NormaliseCoreText("从站地址错误 0x%02X/0x%02X 100%% %s"),
            std::string("从站地址错误 0x\x01/0x\x01 100% \x01"));
  EXPECT_EQ(NormalisePattern("从站地址错误 0x%1/0x%2"), std::string("从站地址错误 0x\x01/0x\x01"));
}

TEST(CoreTextsTest, EveryChineseTextOfTheCoreAndTheCliHasAPattern) {
  std::vector<std::string> patterns;
  for (const MessagePattern& p : MessagePatterns()) patterns.push_back(NormalisePattern(p.chinese));

  const std::vector<Literal> literals = ChineseLiterals();
  bool sawKnownMessage = false;
  bool sawToolMessage = false;
  for (const Literal& literal : literals) {
    sawKnownMessage = sawKnownMessage || literal.text == "打开COM%d失败";
    sawToolMessage = sawToolMessage || literal.text == "没有 PostgreSQL 连接";
    // A piece of a composed message is covered when a pattern holds it; the blanks that join
    // pieces are not words.
    const std::string piece(Trimmed(NormaliseCoreText(literal.text)));
    bool covered = false;
    for (const std::string& pattern : patterns) covered = covered || pattern.find(piece) != std::string::npos;
    EXPECT_TRUE(covered) << literal.file << ":" << literal.line << ": no message pattern holds \""
                         << literal.text << "\" (add one to l10n/message_patterns.cpp)";
  }
  EXPECT_TRUE(sawKnownMessage) << "the scan of core/ did not find the serial port's open failure message";
  EXPECT_TRUE(sawToolMessage) << "the scan of tools/ingest did not find its database message";
}

}  // namespace
}  // namespace velmora
