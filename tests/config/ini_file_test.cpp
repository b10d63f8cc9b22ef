#include "config/ini_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/text_encoding.h"
#include "model/text_units.h"

namespace velmora {
namespace {

TEST(IniDocumentTest, LooksUpNamesIgnoringCaseAndTrimsValues) {
  const IniDocument doc = IniDocument::Parse(
      "[App]\r\nFormat=2\r\n  [ Device1 ]  \r\n  Name  =  Pump A  \r\nmodel=QX-8C-R1\rSlave=3\n");
  EXPECT_EQ(doc.SectionNames(), (std::vector<std::string>{"App", "Device1"}));
  EXPECT_EQ(doc.GetString("DEVICE1", "NAME", "x"), "Pump A");
  EXPECT_EQ(doc.GetString("device1", "Model", "x"), "QX-8C-R1");
  // A bare CR ends a line too.
  EXPECT_EQ(doc.GetInt("Device1", "slave", 0), 3);
  EXPECT_EQ(doc.GetString("app", "format", ""), "2");
}

TEST(IniDocumentTest, MissingKeysAndSectionsReadAsTheDefault) {
  const IniDocument doc = IniDocument::Parse("[A]\nEmpty=\nNoEquals\n=orphan\n");
  EXPECT_EQ(doc.GetString("A", "Missing", "dflt"), "dflt");
  EXPECT_EQ(doc.GetString("B", "Empty", "dflt"), "dflt");
  EXPECT_EQ(doc.GetString("A", "Empty", "dflt"), "");
  EXPECT_TRUE(doc.HasKey("A", "Empty"));
  EXPECT_FALSE(doc.HasKey("A", "NoEquals"));
  EXPECT_FALSE(doc.HasKey("A", ""));
  // An empty integer value reads as the default, like a missing one.
  EXPECT_EQ(doc.GetInt("A", "Empty", 42), 42);
  EXPECT_EQ(doc.GetInt("A", "Missing", -7), -7);
}

TEST(IniDocumentTest, FirstOfDuplicateSectionsAndKeysWinsButAllSectionsAreListed) {
  const IniDocument doc = IniDocument::Parse(
      "Stray=before any section\n[Dev]\nK=first\nk=second\n[Other]\nK=o\n[DEV]\nK=third\nNew=n\n");
  EXPECT_EQ(doc.SectionNames(), (std::vector<std::string>{"Dev", "Other", "DEV"}));
  EXPECT_EQ(doc.GetString("dev", "K", ""), "first");
  // Keys of the repeated section are out of reach, as with the profile functions.
  EXPECT_FALSE(doc.HasKey("Dev", "New"));
  EXPECT_FALSE(doc.HasKey("Dev", "Stray"));
}

TEST(IniDocumentTest, SectionHeaderRunsToTheLastBracket) {
  const IniDocument doc = IniDocument::Parse("[a]b]\nK=1\n[unclosed\nL=2\n[ ]\nM=3\n");
  // A section without a name is not listed, and its keys belong to no listed section.
  EXPECT_EQ(doc.SectionNames(), (std::vector<std::string>{"a]b"}));
  // A line starting with "[" but without "]" is an ordinary line of the current section.
  EXPECT_EQ(doc.GetString("a]b", "L", ""), "2");
  EXPECT_FALSE(doc.HasKey("a]b", "M"));
}

TEST(IniDocumentTest, TextValuesAreCutAt511Utf16Units) {
  const std::string ascii(600, 'x');
  // 510 units and then a character needing two units: it does not fit and is dropped whole.
  const std::string surrogate = std::string(510, 'y') + "\xF0\x9F\x98\x80" + "z";
  std::string cjk;
  for (int i = 0; i < 520; ++i) {
    cjk += "汉";
  }
  const IniDocument doc =
      IniDocument::Parse("[S]\nA=" + ascii + "\nB=" + surrogate + "\nC=" + cjk + "\nN=" + ascii + "\n");
  EXPECT_EQ(doc.GetString("S", "A", ""), std::string(511, 'x'));
  EXPECT_EQ(doc.GetString("S", "B", ""), std::string(510, 'y'));
  EXPECT_EQ(Utf16Length(doc.GetString("S", "C", "")), 511u);
  EXPECT_EQ(doc.GetString("S", "missing", ascii), std::string(511, 'x'));
  // The uncut value stays available to whoever needs it.
  EXPECT_EQ(doc.FindValue("S", "A"), ascii);
}

struct IntCase {
  const char* value;
  int expected;
};

TEST(ProfileIntTest, ReadsTheDecimalNumberAtTheStart) {
  const IntCase cases[] = {
      {"12", 12},         {"12abc", 12},  {"abc", 0},          {"-5", -5},     {"+7", 7},
      {"-", 0},           {"0x10", 0},    {"007", 7},          {"1 2", 1},     {"- 5", 0},
      {"2147483647", 2147483647},         {"2147483648", -2147483647 - 1}, {"4294967297", 1},
      {"-2147483648", -2147483647 - 1},   {"5.9", 5},          {"１２", 0},
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(ParseProfileInt(c.value), c.expected) << "value '" << c.value << "'";
  }
  // Only the first 29 characters count: a 30th digit is not read.
  EXPECT_EQ(ParseProfileInt(std::string(28, '0') + "1"), 1);
  EXPECT_EQ(ParseProfileInt(std::string(28, '0') + "12"), 1);
}

TEST(IniWriterTest, WritesLinesWithoutBlanks) {
  IniWriter writer;
  writer.Section("App");
  writer.Key("Format", 2);
  writer.Key("Empty", "");
  writer.Key("Neg", -12);
  EXPECT_EQ(writer.text(), "[App]\nFormat=2\nEmpty=\nNeg=-12\n");
}

TEST(TextEncodingTest, ValidUtf8IsRecognised) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("plain [App]"));
  EXPECT_TRUE(IsValidUtf8("采集模块 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));          // overlong "/"
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(IsValidUtf8("\xE9\x87"));          // cut short
  EXPECT_FALSE(IsValidUtf8("\xB1\xC3\xD5\xBE"));  // GB18030 "泵站"
}

TEST(TextEncodingTest, DecodesEachSupportedEncoding) {
  // UTF-16 LE with its mark, a surrogate pair and an unpaired surrogate.
  const std::string wide("\xFF\xFE[\0\xF5\x6C\x3D\xD8\x00\xDE\x00\xD8]\0", 14);
  EXPECT_EQ(DecodeConfigText(wide), "[泵\xF0\x9F\x98\x80\xEF\xBF\xBD]");
  EXPECT_EQ(DecodeConfigText("Name=采集模块"), "Name=采集模块");
  EXPECT_EQ(DecodeConfigText("Name=\xB1\xC3\xD5\xBE"), "Name=泵站");
  // GB18030 four-byte form of U+20000.
  EXPECT_EQ(DecodeConfigText("\x95\x32\x82\x36"), "\xF0\xA0\x80\x80");
  // A byte that starts no GB18030 sequence is replaced and the rest still decoded.
  EXPECT_EQ(DecodeConfigText("\xFF" "A\xB1\xC3"), "\xEF\xBF\xBD" "A泵");
  // Comment lines do not decide: UTF-8 data lines stay UTF-8 and a stray byte in a comment
  // becomes U+FFFD; a data line that is not UTF-8 makes the whole text GB18030.
  EXPECT_EQ(DecodeConfigText("; \xB2\xE2\r\nName=采集模块\n  #caf\xE9"),
            "; \xEF\xBF\xBD\xEF\xBF\xBD\r\nName=采集模块\n  #caf\xEF\xBF\xBD");
  EXPECT_EQ(DecodeConfigText("; 备注\nName=\xB1\xC3\xD5\xBE"), "; 澶囨敞\nName=泵站");
  EXPECT_EQ(DecodeConfigText("Name=A;\xB1\xC3"), "Name=A;泵");
  // An odd last byte of UTF-16 text is ignored.
  EXPECT_EQ(DecodeConfigText(std::string("\xFF\xFE" "A\0B", 5)), "A");
  // UTF-8 after its mark (Notepad's "UTF-8"): the mark goes, the text stays.
  EXPECT_EQ(DecodeConfigText("\xEF\xBB\xBF[App]\r\nName=泵站"), "[App]\r\nName=泵站");
}

// Each encoding and line end a file can be read with is detected, and text written in that
// format decodes to the same text: a save keeps what other tools expect to read.
TEST(TextEncodingTest, FormatOfAFileIsDetectedAndWrittenBack) {
  const ConfigTextFormat system = SystemConfigTextFormat();
  struct Case {
    std::string bytes;
    ConfigEncoding encoding;
    bool crlf;
  };
  const std::vector<Case> cases = {
      {"[App]\nName=泵站\n", ConfigEncoding::Utf8, false},
      {"[App]\r\nName=泵站\r\n", ConfigEncoding::Utf8, true},
      {"\xEF\xBB\xBF[App]\r\nName=泵站\r\n", ConfigEncoding::Utf8Bom, true},
      {"\xEF\xBB\xBF[App]\n", ConfigEncoding::Utf8Bom, false},
      {std::string("\xFF\xFE[\0A\0]\0\r\0\n\0", 12), ConfigEncoding::Utf16Le, true},
      {std::string("\xFF\xFE[\0\r\0]\0\n\0", 10), ConfigEncoding::Utf16Le, false},
      {"[App]\r\nName=\xB1\xC3\xD5\xBE\r\n", ConfigEncoding::Chinese, true},
      {"[App]\nName=\xB1\xC3\xD5\xBE", ConfigEncoding::Chinese, false},
      // Plain ASCII fits every 8-bit encoding and takes the system's.
      {"[App]\r\nFormat=2\r\n", system.encoding, true},
  };
  for (const Case& c : cases) {
    const ConfigTextFormat format = DetectConfigTextFormat(c.bytes);
    EXPECT_EQ(format.encoding, c.encoding) << c.bytes;
    EXPECT_EQ(format.crlf, c.crlf) << c.bytes;
    const std::string text = "[App]\nName=泵站 \xF0\x9F\x98\x80\n";
    const std::string written = EncodeConfigText(text, format);
    std::string back = DecodeConfigText(written);
    if (format.crlf) {
      EXPECT_NE(written.find(format.encoding == ConfigEncoding::Utf16Le ? std::string("\r\0\n\0", 4) : "\r\n"),
                std::string::npos);
      for (std::size_t at; (at = back.find("\r\n")) != std::string::npos;) back.erase(at, 1);
    }
    EXPECT_EQ(back, text) << c.bytes;
    EXPECT_EQ(DetectConfigTextFormat(written).crlf, format.crlf) << c.bytes;
  }
  // A file without a line end keeps the system's line ends.
  EXPECT_EQ(DetectConfigTextFormat("[App]").crlf, system.crlf);
}

// The Chinese code page writes GBK bytes for Chinese names; a name it cannot hold makes the
// file UTF-16 LE rather than losing it.
TEST(TextEncodingTest, ChineseCodePageFallsBackToUtf16WhereItLacksACharacter) {
  const ConfigTextFormat chinese{ConfigEncoding::Chinese, true};
  EXPECT_EQ(EncodeConfigText("Name=泵站\n", chinese), "Name=\xB1\xC3\xD5\xBE\r\n");
  // U+0E01 (Thai) has no form in GBK; on Linux the code page is GB18030, which holds it.
  const std::string thai = "Name=\xE0\xB8\x81\n";
  const std::string written = EncodeConfigText(thai, chinese);
  EXPECT_EQ(DecodeConfigText(written), "Name=\xE0\xB8\x81\r\n");
}

}  // namespace
}  // namespace velmora
