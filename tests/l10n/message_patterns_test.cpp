/*
 * Tests the table of Chinese message patterns with their English, and TranslateMessage, which
 * takes a whole message, matches it to a pattern and puts the message's values into that pattern's
 * English. Helpers find Chinese by UTF-8 lead bytes, list the %1..%9 placeholders of a pattern and
 * fill them, so any pattern can be turned into a message it must translate. The tests go from the
 * shape of the table, to fixed examples, to messages built by calling real core functions on
 * temporary files, folders and a closed loopback port. Those messages must come out with no
 * Chinese, and some must match word for word.
 */
#include "l10n/message_patterns.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "config/config_store.h"
#include "config/startup_flow.h"
#include "config/station_settings.h"
#include "history/device_changes.h"
#include "history/history_reader.h"
#include "history/history_store.h"
#include "history/station_lock.h"
#include "modbus/modbus_checks.h"
#include "model/channel_rules.h"
#include "model/device_config.h"
#include "platform/com_ports.h"
#include "platform/serial_link.h"
#include "platform/tcp_link.h"
#include "publish/broker_check.h"
#include "publish/broker_login.h"
#include "publish/mqtt_connection.h"
#include "publish/outbox.h"
#include "publish/publisher_status.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

// True when the UTF-8 text holds a CJK ideograph or CJK punctuation.
bool HasChinese(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes are scanned without decoding. A continuation byte is always 80..BF, so only a lead
    // byte can fall in E3..E9. Such a lead starts a code point from U+3000 to U+9FFF.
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

// The language is passed explicitly, so the result does not depend on the process-wide message
// language.
std::string English(std::string_view text) { return TranslateMessage(text, Language::English); }

// Each message is Chinese as the core composed it, and its English holds no Chinese at all.
void ExpectEnglishWithoutChinese(const std::vector<std::string>& messages) {
  for (const std::string& chinese : messages) {
    // This must hold first, or an empty message or one already in English would pass the check
    // below without testing any translation.
    ASSERT_TRUE(HasChinese(chinese)) << chinese;
    const std::string english = English(chinese);
    EXPECT_FALSE(HasChinese(english)) << chinese << " -> " << english;
  }
}

// The placeholder numbers of a pattern text, in order.
std::vector<int> Placeholders(std::string_view text) {
  std::vector<int> numbers;
  // The digit is consumed with ++i, so "%1%2" gives {1, 2}. "%0" and "%%" are not placeholders. A
  // pattern reading "a %2 b %1" gives {2, 1}.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9') numbers.push_back(text[++i] - '0');
  }
  return numbers;
}

std::string Fill(std::string_view pattern, const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
      // The value index is the digit minus '1', so %1 takes values[0] and %3 takes "33" with the
      // test's list. values needs nine entries to cover every digit.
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
    // Comparing multisets lets the English use the numbers in any order, but each exactly as often
    // as the Chinese does.
    EXPECT_EQ(std::multiset<int>(chinese.begin(), chinese.end()),
              std::multiset<int>(english.begin(), english.end()))
        << p.english;
    // A value needs fixed text after it to end at.
    EXPECT_EQ(std::string_view(p.chinese).find("%1%"), std::string_view::npos);
    // Catches any placeholder directly after another, such as "%2%3". The find above only catches
    // a "%1" followed by a percent sign.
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
  // Each value is two equal digits, so every placeholder gets a value unlike the others and free
  // of Chinese. Nine values cover %1..%9.
  const std::vector<std::string> values = {"11", "22", "33", "44", "55", "66", "77", "88", "99"};
  for (const MessagePattern& p : MessagePatterns()) {
    const std::string message = Fill(p.chinese, values);
    // If a broader pattern matched this message first, its English would differ from this
    // pattern's filled English, and the check fails.
    EXPECT_EQ(English(message), Fill(p.english, values)) << message;
  }
}

TEST(MessagePatternsTest, TranslatesMessagesWithTheirValues) {
  struct Case {
    const char* chinese;
    const char* english;
  };
  // The "已忽略" case is two pieces joined by a fullwidth semicolon. It comes out as two translations
  // joined by "; ", and the second keeps its own capital letter.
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
  // With Chinese as the target, every text comes back unchanged, including empty text and text no
  // pattern matches.
  for (const char* text : {"打开COM3失败", "something else", "", "打开COM3失", "设备离线 "}) {
    EXPECT_EQ(TranslateMessage(text, Language::Chinese), text);
  }
  // Not a whole message of any pattern (a cut message, extra text): left alone.
  for (const char* text : {"打开COM3失", "设备离线 ", "前缀 设备离线", "something else"}) {
    EXPECT_EQ(English(text), text);
  }
}

TEST(MessagePatternsTest, ProcessLanguageSelectsTheTranslation) {
  // Saves the process-wide language and sets it back at the end. A failing EXPECT does not leave
  // the test, so the restore still runs.
  const Language before = MessageLanguage();
  // The one-argument TranslateMessage reads the language set here.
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
  // Each counter is written only by its own thread and read only after every join, so the threads
  // share no written data.
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&messages, &wrong, t] {
      for (int round = 0; round < 200; ++round) {
        // Threads start at different messages and rotate through them. Thread 1 begins with
        // message 1, thread 2 with message 2, so different patterns are matched at the same
        // moment.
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
  // Port 0 fails to open. Its message is kept for the no-Chinese check.
  EXPECT_FALSE(OpenSerialPort(0, 9600, 0, 0, serial, message));
  messages.push_back(message);
  const test::TempDir noPorts;
  // An empty temporary folder stands for the device folder, so COM7 cannot exist. The expected
  // text shows that COM7 is looked up as ttyS6 in it.
  SetDeviceDirectory(noPorts.path());
  EXPECT_FALSE(OpenSerialPort(7, 9600, 0, 0, serial, message));
  EXPECT_EQ(English(message), "Failed to open COM7: the port does not exist (" + noPorts.File("ttyS6") + ")");
  // Passes an empty path back once this check is done.
  SetDeviceDirectory("");

  TcpLink tcp;
  // Port 0, and an address with an octet above 255, each give a failure message.
  EXPECT_FALSE(TcpConnect("127.0.0.1", 0, tcp, message));
  messages.push_back(message);
  EXPECT_FALSE(TcpConnect("999.1.1.1", 502, tcp, message));
  messages.push_back(message);

  for (std::uint8_t code : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x0A, 0x0B, 0x0C}) {
    messages.push_back(ExceptionText(code));
  }
  bool frameError = false;
  // The same call in RTU and TCP wording, then a call with different values, each fails and adds
  // its message.
  EXPECT_FALSE(CheckAddressAndFunction(3, 2, 3, 3, MessageWording::kRtu, false, frameError, message));
  messages.push_back(message);
  EXPECT_FALSE(CheckAddressAndFunction(3, 2, 3, 3, MessageWording::kTcp, false, frameError, message));
  messages.push_back(message);
  EXPECT_FALSE(CheckAddressAndFunction(2, 2, 4, 3, MessageWording::kRtu, false, frameError, message));
  messages.push_back(message);
  for (int bit : {kAlarmCurrentLow, kAlarmCurrentHigh, kAlarmVoltageLow, kAlarmVoltageHigh}) {
    messages.push_back(AlarmText(bit));
  }
  // The default device name and the default channel name are Chinese texts the core writes too, so
  // they must translate as well.
  messages.push_back(MakeDefaultDevice().Name);
  messages.push_back(DefaultChannelName(0, 1));

  // Loading: skipped sections and renumbered identifiers in one message.
  test::TempDir dir;
  // Device1 and Device2 share the Id DEV001. Device3 has Model=999, and Device4 has neither Id nor
  // Model. Loading must report LoadPartial, with one message covering all of this.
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
  // A file of 200 0x01 bytes is not readable settings text, so the flow reports on it as well.
  LoadAtStartup(dir.WriteFile("binary.ini", std::string(200, '\x01')), host);
  messages.insert(messages.end(), host.texts.begin(), host.texts.end());

  ExpectEnglishWithoutChinese(messages);
}

// The recorder's and the publisher's messages as the core composes them: a history database that
// cannot be used, a second station on it, the settings changes it records, the broker login's
// checks of real files, a broker on a closed loopback port, the queue file, the status texts.
TEST(MessagePatternsTest, HistoryAndPublisherMessagesComeOutInEnglish) {
  const test::TempDir dir;
  std::vector<std::string> messages;
  std::string message;
  // Messages whose English is checked word for word as well.
  std::vector<std::pair<std::string, std::string>> exact;

  history::HistoryReader reader;
  // Three failures: an absent file, a folder, and a file of 4096 'x' bytes that is no database.
  EXPECT_FALSE(reader.Open(dir.File("absent.db"), message));
  exact.emplace_back(message, "The history database does not exist: " + dir.File("absent.db"));
  EXPECT_FALSE(reader.Open(dir.path(), message));
  messages.push_back(message);
  EXPECT_FALSE(reader.Open(dir.WriteFile("notes.db", std::string(4096, 'x')), message));
  messages.push_back(message);

  history::HistoryStore store;
  std::string notice;
  // The store fails when the database's folder is missing. The message names that folder.
  EXPECT_NE(store.Open(dir.File("absent/h.db"), message, notice), history::HistoryStore::OpenResult::Opened);
  exact.emplace_back(message, "The history database folder does not exist: " + dir.File("absent"));
  const std::string database = dir.File("h.db");
  // A real database is created and closed, so the reader can open it. It holds no device, so
  // FindDevice fails.
  ASSERT_EQ(store.Open(database, message, notice), history::HistoryStore::OpenResult::Opened) << message;
  store.Close();
  ASSERT_TRUE(reader.Open(database, message)) << message;
  history::RecordedDevice device;
  EXPECT_FALSE(reader.FindDevice("PUMP1", device, message));
  exact.emplace_back(message, "No history for device PUMP1");
  // With an empty and then a named operator, acknowledging alarm 7 fails on the fresh database,
  // giving two messages.
  EXPECT_FALSE(history::AcknowledgeAlarm(database, 7, "", 0, message));
  messages.push_back(message);
  EXPECT_FALSE(history::AcknowledgeAlarm(database, 7, "operator", 0, message));
  messages.push_back(message);

  history::StationLock first;
  history::StationLock second;
  ASSERT_EQ(first.Acquire(database, message), history::StationLock::Result::Acquired);
  // Both locks are taken in this process, so the holder named in the refusal is this process's own
  // id, found after "，进程 ".
  EXPECT_EQ(second.Acquire(database, message), history::StationLock::Result::HeldByOther);
  EXPECT_NE(message.find("，进程 " + std::to_string(::getpid())), std::string::npos) << message;
  messages.push_back(message);

  // Every channel's limits and name changed: a long list of parts, each joint translated.
  DeviceConfig before = MakeDefaultDevice();
  DeviceConfig after = before;
  after.Name = "Pump 1";
  // Changing every channel's limit and name makes a long list of parts, joined by fullwidth
  // semicolons.
  for (ChannelConfig& channel : after.Channels) {
    channel.IMax = AlarmLimit{true, 9.5};
    channel.ChName = "Feeder";
  }
  const std::string changes = history::DescribeSettingsChange(history::DeviceSettingsText(before),
                                                              history::DeviceSettingsText(after));
  // The same list with "; " between the parts and the default names in English.
  std::string changesInEnglish = changes;
  // Builds the expected English by hand. Each search resumes after the inserted text, so a
  // replacement is never scanned again.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"；", "; "},
                                 {kDefaultDeviceName, "Module"},
                                 {"通道", "Channel "}}) {
    for (std::size_t at = changesInEnglish.find(from); at != std::string::npos;
         at = changesInEnglish.find(from, at + to.size())) {
      changesInEnglish.replace(at, from.size(), to);
    }
  }
  // At least 32 joints, so the translation is checked across a long composed message.
  EXPECT_GE(std::count(changesInEnglish.begin(), changesInEnglish.end(), ';'), 32) << changes;
  exact.emplace_back(changes, changesInEnglish);

  // The broker login reads its files for real.
  const std::string password = dir.WriteFile("password", "secret\n");
  // 0640 lets other users read the file, so the read is refused with the permission message below.
  ASSERT_EQ(::chmod(password.c_str(), 0640), 0);
  std::string secret;
  EXPECT_FALSE(ReadPasswordFile(password, secret, message));
  exact.emplace_back(message,
                     "The password file " + password +
                         " has permissions 0640, so users other than its owner can access it: refused; "
                         "run chmod 600 " +
                         password + " and try again");
  const std::string empty = dir.WriteFile("empty", "\n");
  // A file holding only a newline, owner-only so the permission check passes, is refused for
  // another reason.
  ASSERT_EQ(::chmod(empty.c_str(), 0600), 0);
  EXPECT_FALSE(ReadPasswordFile(empty, secret, message));
  messages.push_back(message);
  // An absent file and a folder each give a read failure.
  EXPECT_FALSE(ReadPasswordFile(dir.File("absent"), secret, message));
  exact.emplace_back(message, "Cannot read the password file " + dir.File("absent") + ": File not found");
  EXPECT_FALSE(ReadPasswordFile(dir.path(), secret, message));
  messages.push_back(message);

  const std::string config = dir.File("Velmora.ini");
  MqttSettings settings;
  settings.host = "127.0.0.1";
  settings.port = 1;
  MqttSettings noHost = settings;
  noHost.host.clear();
  MqttSettings badPrefix = settings;
  badPrefix.topicPrefix = "$plant";
  MqttSettings badStation = settings;
  badStation.station = "line/3";
  MqttSettings noUser = settings;
  noUser.passwordFile = "password";
  MqttSettings certWithoutCa = settings;
  certWithoutCa.certFile = "client.crt";
  certWithoutCa.keyFile = "client.key";
  MqttSettings certWithoutKey = settings;
  certWithoutKey.caFile = dir.path();
  certWithoutKey.certFile = "client.crt";
  MqttSettings caFolder = settings;
  caFolder.caFile = dir.path();
  MqttSettings caAbsent = settings;
  caAbsent.caFile = "absent.pem";
  // Each copy differs from the base settings in one or two fields. MakeBrokerLogin must refuse
  // every one, and each refusal adds its message.
  for (const MqttSettings& refused :
       {noHost, badPrefix, badStation, noUser, certWithoutCa, certWithoutKey, caFolder, caAbsent}) {
    BrokerLogin login;
    EXPECT_FALSE(MakeBrokerLogin(refused, config, login, message));
    messages.push_back(message);
  }

  // A broker that is not there: a closed loopback port.
  EXPECT_FALSE(TestBrokerConnection(settings, config, 5000, message));
  exact.emplace_back(
      message,
      "Cannot connect to the MQTT broker 127.0.0.1:1: Connection refused (broker not running or wrong "
      "port)");
  // The text for several errno values and for 0, and for a set of CONNACK codes, all go into the
  // no-Chinese check.
  for (int error : {ECONNREFUSED, ETIMEDOUT, EHOSTUNREACH, ECONNRESET, EPIPE, 0}) {
    messages.push_back(ConnectErrorText(error));
  }
  for (int code : {1, 2, 3, 4, 5, 9}) messages.push_back(ConnackRefusalText(code));

  Outbox outbox;
  // Opening in a missing folder fails. A second Outbox on a file the first still holds gets the
  // in-use message.
  EXPECT_FALSE(outbox.Open(dir.File("absent/queue.db"), 100, message));
  messages.push_back(message);
  ASSERT_TRUE(outbox.Open(dir.File("queue.db"), 100, message)) << message;
  Outbox secondOutbox;
  EXPECT_FALSE(secondOutbox.Open(dir.File("queue.db"), 100, message));
  exact.emplace_back(message, "The queue file " + dir.File("queue.db") + " is in use by another program");

  for (BrokerState state : {BrokerState::Stopped, BrokerState::Connecting, BrokerState::Connected,
                            BrokerState::Waiting, BrokerState::LoginRefused, BrokerState::TlsFailed}) {
    // Every broker state with an empty queue and with 120 queued messages.
    for (std::int64_t queued : {0, 120}) {
      PublisherStatus status;
      status.state = state;
      status.queued = queued;
      messages.push_back(BrokerStatusText(status));
    }
  }
  PublisherStatus waiting;
  waiting.state = BrokerState::Waiting;
  waiting.queued = 120;
  exact.emplace_back(BrokerStatusText(waiting), "MQTT not connected (120 queued)");

  // Each exact pair is checked word for word and also joins the no-Chinese check.
  for (const auto& [chinese, english] : exact) {
    EXPECT_EQ(English(chinese), english) << chinese;
    messages.push_back(chinese);
  }
  ExpectEnglishWithoutChinese(messages);
}

}  // namespace
}  // namespace velmora
