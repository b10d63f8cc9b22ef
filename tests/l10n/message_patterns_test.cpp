#include "l10n/message_patterns.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "config/config_store.h"
#include "config/startup_flow.h"
#include "modbus/modbus_checks.h"
#include "model/channel_rules.h"
#include "model/device_config.h"
#include "platform/com_ports.h"
#include "platform/serial_link.h"
#include "platform/tcp_link.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

// True when the UTF-8 text holds a CJK ideograph or CJK punctuation.
bool HasChinese(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Three-byte sequences E3-E9 lead (U+3000-U+9FFF) and EF BC/BD (fullwidth forms).
    if (byte >= 0xE3 && byte <= 0xE9) return true;
    if (byte == 0xEF && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next == 0xBC || next == 0xBD) return true;
    }
  }
  return false;
}

std::string English(std::string_view text) { return TranslateMessage(text, Language::English); }

// The placeholder numbers of a pattern text, in order.
std::vector<int> Placeholders(std::string_view text) {
  std::vector<int> numbers;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9') numbers.push_back(text[++i] - '0');
  }
  return numbers;
}

std::string Fill(std::string_view pattern, const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
      out += values[static_cast<std::size_t>(pattern[++i] - '1')];
    } else {
      out += pattern[i];
    }
  }
  return out;
}

TEST(MessagePatternsTest, EveryPatternIsWellFormed) {
  std::set<std::string_view> seen;
  for (const MessagePattern& p : MessagePatterns()) {
    SCOPED_TRACE(std::string(p.chinese));
    EXPECT_TRUE(seen.insert(p.chinese).second) << "listed twice";
    EXPECT_FALSE(HasChinese(p.english)) << p.english;
    EXPECT_FALSE(p.english.empty());
    const std::vector<int> chinese = Placeholders(p.chinese);
    // Each number once, 1..n, so every value has one place in the English.
    EXPECT_EQ(std::set<int>(chinese.begin(), chinese.end()).size(), chinese.size());
    for (int n : chinese) EXPECT_LE(n, static_cast<int>(chinese.size()));
    std::vector<int> english = Placeholders(p.english);
    EXPECT_EQ(std::multiset<int>(chinese.begin(), chinese.end()),
              std::multiset<int>(english.begin(), english.end()))
        << p.english;
    // A value needs fixed text after it to end at.
    EXPECT_EQ(std::string_view(p.chinese).find("%1%"), std::string_view::npos);
    for (std::size_t i = 0; i + 3 < p.chinese.size(); ++i) {
      const bool twoInARow = p.chinese[i] == '%' && p.chinese[i + 2] == '%' && p.chinese[i + 1] >= '1' &&
                             p.chinese[i + 1] <= '9' && p.chinese[i + 3] >= '1' && p.chinese[i + 3] <= '9';
      EXPECT_FALSE(twoInARow);
    }
  }
}

// Each pattern, filled with plain values, comes back as its own English: no other pattern takes
// its messages.
TEST(MessagePatternsTest, EveryPatternTranslatesItsOwnMessages) {
  const std::vector<std::string> values = {"11", "22", "33", "44", "55", "66", "77", "88", "99"};
  for (const MessagePattern& p : MessagePatterns()) {
    const std::string message = Fill(p.chinese, values);
    EXPECT_EQ(English(message), Fill(p.english, values)) << message;
  }
}

TEST(MessagePatternsTest, TranslatesMessagesWithTheirValues) {
  struct Case {
    const char* chinese;
    const char* english;
  };
  const Case cases[] = {
      {"打开COM3失败", "Failed to open COM3"},
      {"从站异常 0x02 非法数据地址", "Slave exception 0x02 illegal data address"},
      {"从站异常 0x07", "Slave exception 0x07"},
      {"TCP 127.0.0.1:1502 已启动，共 3 台设备", "TCP 127.0.0.1:1502 started with 3 device(s)"},
      {"已忽略 2 个无效或未知型号的设备节；存在重复设备 ID，已自动重新编号",
       "Ignored 2 device section(s) that were invalid or of an unknown model; Duplicate device IDs were "
       "found and "
       "renumbered"},
      {"已重置配置文件，原文件备份为: /tmp/a/Velmora.ini.broken-20260101-120000",
       "The configuration file was reset, the original file was backed up as: "
       "/tmp/a/Velmora.ini.broken-20260101-120000"},
      // A value keeps its own text, even when it holds Chinese.
      {"连接 主机:80 失败", "Connection to 主机:80 failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(English(c.chinese), c.english) << c.chinese;
}

TEST(MessagePatternsTest, ChineseAndUnknownTextsStayAsTheyAre) {
  for (const char* text : {"打开COM3失败", "something else", "", "打开COM3失", "设备离线 "}) {
    EXPECT_EQ(TranslateMessage(text, Language::Chinese), text);
  }
  // Not a whole message of any pattern (a cut message, extra text): left alone.
  for (const char* text : {"打开COM3失", "设备离线 ", "前缀 设备离线", "something else"}) {
    EXPECT_EQ(English(text), text);
  }
}

TEST(MessagePatternsTest, ProcessLanguageSelectsTheTranslation) {
  const Language before = MessageLanguage();
  SetMessageLanguage(Language::English);
  EXPECT_EQ(TranslateMessage("设备离线"), "Device offline");
  SetMessageLanguage(Language::Chinese);
  EXPECT_EQ(TranslateMessage("设备离线"), "设备离线");
  SetMessageLanguage(before);
}

// velmora-cli translates in the worker threads that post the messages: all at once, alike.
TEST(MessagePatternsTest, TranslatesFromSeveralThreadsAtOnce) {
  const std::vector<std::pair<std::string, std::string>> messages = {
      {"打开COM3失败", "Failed to open COM3"},
      {"TCP 127.0.0.1:1502 连接异常，正在断开重连", "TCP 127.0.0.1:1502: connection error, reconnecting"},
      {"从站异常 0x02 非法数据地址", "Slave exception 0x02 illegal data address"},
  };
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&messages, &wrong, t] {
      for (int round = 0; round < 200; ++round) {
        const auto& [chinese, english] = messages[(t + static_cast<std::size_t>(round)) % messages.size()];
        if (TranslateMessage(chinese, Language::English) != english) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// Messages as the core really composes them.
TEST(MessagePatternsTest, CoreMessagesComeOutInEnglish) {
  std::vector<std::string> messages;
  std::string message;

  SerialLink serial;
  EXPECT_FALSE(OpenSerialPort(0, 9600, 0, 0, serial, message));
  messages.push_back(message);
  const test::TempDir noPorts;
  SetDeviceDirectory(noPorts.path());
  EXPECT_FALSE(OpenSerialPort(7, 9600, 0, 0, serial, message));
  EXPECT_EQ(English(message), "Failed to open COM7");
  SetDeviceDirectory("");

  TcpLink tcp;
  EXPECT_FALSE(TcpConnect("127.0.0.1", 0, tcp, message));
  messages.push_back(message);
  EXPECT_FALSE(TcpConnect("999.1.1.1", 502, tcp, message));
  messages.push_back(message);

  for (std::uint8_t code : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x0A, 0x0B, 0x0C}) {
    messages.push_back(ExceptionText(code));
  }
  bool frameError = false;
  EXPECT_FALSE(CheckAddressAndFunction(3, 2, 3, 3, MessageWording::kRtu, false, frameError, message));
  messages.push_back(message);
  EXPECT_FALSE(CheckAddressAndFunction(3, 2, 3, 3, MessageWording::kTcp, false, frameError, message));
  messages.push_back(message);
  EXPECT_FALSE(CheckAddressAndFunction(2, 2, 4, 3, MessageWording::kRtu, false, frameError, message));
  messages.push_back(message);
  for (int bit : {kAlarmCurrentLow, kAlarmCurrentHigh, kAlarmVoltageLow, kAlarmVoltageHigh}) {
    messages.push_back(AlarmText(bit));
  }
  messages.push_back(MakeDefaultDevice().Name);
  messages.push_back(DefaultChannelName(0, 1));

  // Loading: skipped sections and renumbered identifiers in one message.
  test::TempDir dir;
  const std::string partial = dir.WriteFile(
      "partial.ini",
      "[App]\nFormat=2\n[Device1]\nId=DEV001\nModel=1\n[Device2]\nId=DEV001\nModel=1\n[Device3]\nModel=999\n"
      "[Device4]\nFoo=1\n");
  std::vector<DeviceConfig> devices;
  LoadStatus status = LoadOk;
  LoadConfiguration(partial, message, devices, status);
  EXPECT_EQ(status, LoadPartial);
  messages.push_back(message);

  // The start-up questions carry the reason inside them.
  struct Host : StartupFlowHost {
    std::vector<std::string> texts;
    bool AskYesNo(const std::string& text) override {
      texts.push_back(text);
      return true;
    }
    void ShowInformation(const std::string& text) override { texts.push_back(text); }
    void ShowError(const std::string& text) override { texts.push_back(text); }
    void AppendLog(const std::string& text) override { texts.push_back(text); }
  } host;
  LoadAtStartup(partial, host);
  LoadAtStartup(dir.WriteFile("binary.ini", std::string(200, '\x01')), host);
  messages.insert(messages.end(), host.texts.begin(), host.texts.end());

  for (const std::string& chinese : messages) {
    ASSERT_TRUE(HasChinese(chinese)) << chinese;
    const std::string english = English(chinese);
    EXPECT_FALSE(HasChinese(english)) << chinese << " -> " << english;
  }
}

}  // namespace
}  // namespace velmora
