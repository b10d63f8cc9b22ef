/*
 * Tests the reading side of the configuration store. It covers the byte pre-check
 * CheckConfigContent, the path check CheckConfigFile, and LoadConfiguration and
 * LoadConfigurationBytes on fixture files and generated text. A path or byte string goes through
 * these checks and ends as a DeviceConfig list, a LoadStatus and a user-facing message, and the
 * tests compare all three. Out-parameters start filled with stale values, so the tests can see
 * that each call replaces them instead of appending. Later tests pin defaults, odd values,
 * encodings, the 256-section cap, the room for section names, the 1 MiB limit, and the
 * single-section readers HasDeviceKeys and ReadDeviceSection.
 */
#include "config/config_store.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config_test_util.h"
#include "model/model_catalogue.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using test::ConfigFixture;
using test::ReadFileBytes;
using test::TempDir;

// Expected messages are compared byte for byte with what the store produces, so any change of
// wording in the store must be copied here.
const std::string kUtf16Be = "配置文件编码不受支持（UTF-16 BE）";
const std::string kBinary = "配置文件为二进制或已损坏";
const std::string kNotIni = "配置文件不是有效的 INI 格式";
const std::string kTooLarge = "配置文件过大或已损坏";
const std::string kNoAppSection = "未找到有效的应用配置节";
const std::string kTooManySections = "配置节数量超出读取上限";
const std::string kRenumbered = "存在重复设备 ID，已自动重新编号";

// The count is inserted in decimal, so IgnoredMessage(44) is exactly the text the 300-section test
// spells out in full.
std::string IgnoredMessage(int count) { return "已忽略 " + std::to_string(count) + " 个无效或未知型号的设备节"; }

// Reduces devices to their Ids in list order, so a wrong order or a wrong renumbering shows as a
// readable difference between two vectors.
std::vector<std::string> IdsOf(const std::vector<DeviceConfig>& devices) {
  std::vector<std::string> ids;
  for (const DeviceConfig& device : devices) {
    ids.push_back(device.Id);
  }
  return ids;
}

// One row of the content table: a label printed on failure, the bytes (used both as head and as
// file size), and the expected message.
struct ContentCase {
  const char* what;
  std::string bytes;
  std::string message;  // empty: the check passes
};

// Each position must be below the text's size; the zero byte replaces the character there, so the
// length stays the same.
std::string WithZeros(std::string text, std::initializer_list<std::size_t> positions) {
  for (std::size_t p : positions) {
    text[p] = '\0';
  }
  return text;
}

// A row passes exactly when its expected message is empty, and the message must match as well, so
// a pass must also leave the message empty.
TEST(CheckConfigContentTest, RefusesWhatTheParserMustNotSee) {
  // A minimal valid body, so that in the mark rows only the byte-order mark decides the result.
  const std::string ini = "[App]\nFormat=2\n";
  // The rows show several rules. A UTF-16 BE mark is refused even before valid text, but a bare LE
  // mark passes. The limit for text without a bracket lies between 40 and 41 bytes. When text is
  // both binary and bracket-less, the binary verdict is the one reported.
  const ContentCase cases[] = {
      {"empty", "", ""},
      {"UTF-16 BE mark", "\xFE\xFF" + ini, kUtf16Be},
      // UTF-8 with its mark is what Notepad writes when told "UTF-8": read like UTF-8.
      {"UTF-8 mark", "\xEF\xBB\xBF" + ini, ""},
      {"UTF-8 mark alone", "\xEF\xBB\xBF", ""},
      {"UTF-16 LE mark alone", "\xFF\xFE", ""},
      {"UTF-16 LE mark and an odd byte", "\xFF\xFE[", ""},
      {"only blanks and line breaks", std::string(200, ' ') + "\r\n\t\n", ""},
      {"two zero bytes in 100 bytes", WithZeros("[App]" + std::string(95, 'x'), {50, 70}), kBinary},
      // One zero byte counts 8; 8 x 8 = 64 exceeds 63 units but not 64.
      {"one zero byte in 63 bytes", WithZeros("[" + std::string(62, 'x'), {30}), kBinary},
      {"one zero byte in 64 bytes", WithZeros("[" + std::string(63, 'x'), {30}), ""},
      // Texts of at most 16 units are never judged binary.
      {"16 control bytes", "[" + std::string(15, '\x01'), ""},
      {"17 control bytes", "[" + std::string(16, '\x01'), kBinary},
      // In UTF-16 text a zero unit counts 1, and high bytes are ordinary text.
      {"UTF-16 with zero units",
       "\xFF\xFE" + std::string("[\0A\0\0\0B\0\0\0C\0D\0E\0F\0G\0H\0I\0J\0K\0L\0M\0N\0O\0P\0Q\0", 38), ""},
      {"8-bit high bytes", "[" + std::string(100, '\xB1'), ""},
      {"41 bytes without a bracket", std::string(41, 'a'), kNotIni},
      {"40 bytes without a bracket", std::string(40, 'a'), ""},
      {"binary wins over no bracket", std::string(60, '\x02'), kBinary},
  };
  for (const ContentCase& c : cases) {
    std::string message;
    // The whole row is passed as both the file size and the inspected head, which models a file
    // small enough to be read entirely.
    const bool passed = CheckConfigContent(c.bytes.size(), c.bytes, message);
    EXPECT_EQ(passed, c.message.empty()) << c.what;
    EXPECT_EQ(message, c.message) << c.what;
  }
}

// The size argument is separate from the bytes, so a 30-byte head still fails the bracket rule
// when the file it came from is 100000 bytes long.
TEST(CheckConfigContentTest, TheFortyByteRuleUsesTheFileSize) {
  // Only the first 64 KiB are looked at, but the size is that of the whole file.
  std::string message;
  EXPECT_FALSE(CheckConfigContent(100000, std::string(30, 'a'), message));
  EXPECT_EQ(message, kNotIni);
}

// Builds one path of each kind that cannot serve as a configuration file. A missing file, a
// missing folder and a file used as a folder all pass with no message, because absence means an
// empty configuration.
TEST(CheckConfigFileTest, ReportsWhyAPathCannotBeRead) {
  TempDir dir;
  const std::string file = dir.WriteFile("plain.txt", "x");
  std::filesystem::create_directory(dir.File("folder"));
  // Each link names the other, so resolving either ends in a loop instead of a file.
  std::filesystem::create_symlink(dir.File("loop-b"), dir.File("loop-a"));
  std::filesystem::create_symlink(dir.File("loop-a"), dir.File("loop-b"));
  // The test only finishes if CheckConfigFile decides about the pipe without waiting for a writer,
  // since no writer ever opens it.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
  // A bound Unix socket leaves a socket file at sockPath. Such a file exists but cannot be opened
  // as a regular file.
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sockPath = dir.File("sock");
  // The path plus its terminator must fit sun_path, and the memcpy copies the terminator as well.
  ASSERT_LT(sockPath.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, sockPath.c_str(), sockPath.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // resize_file grows the file with zero bytes up to 2 MiB, so only its size can make it fail.
  std::filesystem::resize_file(dir.WriteFile("huge.ini", "[App]\n"), 2 * 1024 * 1024);

  struct PathCase {
    std::string path;
    std::string message;
  };
  const PathCase cases[] = {
      {dir.File("missing.ini"), ""},
      {dir.File("no-such-folder/Velmora.ini"), ""},
      {file + "/Velmora.ini", ""},  // a parent that is a file: there is no configuration file
      {dir.File("folder"), "配置路径不是文件"},
      {dir.File("loop-a"), "配置文件无法访问"},
      {sockPath, "配置文件无法打开"},
      {dir.File("fifo"), kTooLarge},  // no size can be trusted
      {dir.File("huge.ini"), kTooLarge},
  };
  for (const PathCase& c : cases) {
    std::string message;
    // CheckConfigFile returns true exactly when it sets no message.
    EXPECT_EQ(CheckConfigFile(c.path, message), c.message.empty()) << c.path;
    EXPECT_EQ(message, c.message) << c.path;
  }
  // The socket stays open through the loop, so its file exists while it is checked.
  close(sock);
}

// Expected result of loading one fixture: status, message and the device Ids in order.
struct LoadCase {
  const char* fixture;
  LoadStatus status;
  std::string message;
  std::vector<std::string> ids;
};

// Each fixture is loaded both from a file and from memory, and the two results must agree in every
// output.
TEST(LoadConfigurationTest, FixtureFilesGiveTheirStatusMessageAndDevices) {
  const LoadCase cases[] = {
      {"app_only.ini", LoadOk, "", {}},
      {"small_no_sections.ini", LoadOk, "", {}},
      // Only blanks pass the pre-check, but more than 40 bytes without a known section are refused.
      {"blank_lines.ini", LoadFailed, kNoAppSection, {}},
      {"no_brackets.ini", LoadFailed, kNotIni, {}},
      {"general_options.ini", LoadFailed, kNoAppSection, {}},
      {"utf8_bom.ini", LoadOk, "", {"W1"}},
      {"utf16be_bom.ini", LoadFailed, kUtf16Be, {}},
      {"utf16le_bom.ini", LoadOk, "", {"W1"}},
      {"gb18030.ini", LoadOk, "", {"W1"}},
      {"crlf_utf8.ini", LoadOk, "", {"W1"}},
      {"utf8_stray_comment_byte.ini", LoadOk, "", {"W1"}},
      {"two_zero_bytes.ini", LoadFailed, kBinary, {}},
      {"binary.ini", LoadFailed, kBinary, {}},
      {"model_only.ini", LoadOk, "", {"Device7"}},
      {"odd_values.ini", LoadOk, "", {"A1", "A2"}},
      {"odd_sections.ini", LoadOk, "", {"S9", "SOLD", "SS", "LOWER"}},
      {"chinese_id.ini", LoadOk, "", {"Device3"}},
      {"duplicate_ids.ini", LoadPartial, kRenumbered, {"DEV001", "DEV002"}},
      // The renumbered Id must not clash with "dev001" ignoring case either.
      {"duplicate_beside_lowercase.ini", LoadPartial, kRenumbered, {"dev001", "A", "DEV002"}},
      {"unknown_and_duplicate.ini", LoadPartial, IgnoredMessage(1) + "；" + kRenumbered, {"P1", "DEV001"}},
      {"all_unknown.ini", LoadPartial, IgnoredMessage(3), {}},
      {"one_unknown_of_three.ini", LoadPartial, IgnoredMessage(1), {"T1", "T3"}},
      {"channel_keys_only.ini", LoadPartial, IgnoredMessage(1), {"K2"}},
      {"repeated_section.ini", LoadPartial, IgnoredMessage(1), {"R1"}},
  };
  for (const LoadCase& c : cases) {
    // Each file is loaded from a copy in a folder of its own, so that any file the load might
    // write would show.
    TempDir dir;
    const std::string original = ReadFileBytes(ConfigFixture(c.fixture));
    // A missing or unreadable fixture would otherwise load as an empty configuration and pass the
    // first two rows.
    ASSERT_FALSE(original.empty()) << c.fixture;
    const std::string path = dir.WriteFile("Velmora.ini", original);
    // A stale message and three default devices show that the load overwrites its outputs instead
    // of adding to them.
    std::string message = "stale";
    std::vector<DeviceConfig> devices(3);
    LoadStatus status = LoadFailed;
    const bool ok = LoadConfiguration(path, message, devices, status);
    // The return value is true for LoadOk and LoadPartial and false only for LoadFailed.
    EXPECT_EQ(ok, c.status != LoadFailed) << c.fixture;
    // Statuses are compared by name, so a failure prints a readable status instead of a number.
    EXPECT_EQ(LoadStatusName(status), std::string(LoadStatusName(c.status))) << c.fixture;
    EXPECT_EQ(message, c.message) << c.fixture;
    EXPECT_EQ(IdsOf(devices), c.ids) << c.fixture;
    // The file must be unchanged and must be the only entry in the folder: loading repairs
    // nothing, backs up nothing and leaves no temporary file.
    EXPECT_EQ(ReadFileBytes(path), original) << c.fixture;
    EXPECT_EQ(test::FolderEntries(dir.path()), std::vector<std::string>{"Velmora.ini"}) << c.fixture;

    // The same bytes loaded in memory give the same result as the file.
    std::string bytesMessage = "stale";
    // Two stale devices here against three above, so equality shows that both paths replaced their
    // lists.
    std::vector<DeviceConfig> bytesDevices(2);
    LoadStatus bytesStatus = LoadFailed;
    EXPECT_EQ(LoadConfigurationBytes(original, bytesMessage, bytesDevices, bytesStatus), ok) << c.fixture;
    EXPECT_EQ(bytesStatus, status) << c.fixture;
    EXPECT_EQ(bytesMessage, message) << c.fixture;
    EXPECT_EQ(bytesDevices, devices) << c.fixture;
  }
}

// With no file, the load succeeds with LoadOk, an empty message and no devices, and creates
// nothing.
TEST(LoadConfigurationTest, NoFileIsAnEmptyConfiguration) {
  TempDir dir;
  std::string message = "stale";
  std::vector<DeviceConfig> devices(2);
  LoadStatus status = LoadFailed;
  EXPECT_TRUE(LoadConfiguration(dir.File("Velmora.ini"), message, devices, status));
  EXPECT_EQ(status, LoadOk);
  EXPECT_EQ(message, "");
  EXPECT_TRUE(devices.empty());
  EXPECT_TRUE(test::FolderEntries(dir.path()).empty());
}

// Reads the fixture in place and ignores status and message, which the table test already checks.
std::vector<DeviceConfig> LoadFixture(const char* fixture) {
  std::string message;
  std::vector<DeviceConfig> devices;
  LoadStatus status = LoadFailed;
  LoadConfiguration(ConfigFixture(fixture), message, devices, status);
  return devices;
}

// The expected device starts from DeviceConfig defaults and sets only what the file supplies or
// the model implies. The checks after the comparison tie those struct defaults to concrete values,
// so a change of initialiser is caught.
TEST(LoadConfigurationTest, MissingKeysTakeTheirDefaults) {
  const std::vector<DeviceConfig> devices = LoadFixture("model_only.ini");
  ASSERT_EQ(devices.size(), 1u);
  DeviceConfig expected;
  expected.Id = "Device7";
  expected.Name = "采集模块";
  expected.Model = 3;  // QX-8C-R1, eight channels
  expected.Ip = "192.168.1.98";
  const char* names[] = {"通道A", "通道B", "通道C", "通道D", "通道E", "通道F", "通道G", "通道H"};
  // Eight names because this model has eight channels; the remaining channels keep the struct
  // default.
  for (int i = 0; i < 8; ++i) {
    expected.Channels[static_cast<std::size_t>(i)].ChName = names[i];
  }
  EXPECT_EQ(devices[0], expected);
  EXPECT_EQ(devices[0].Interface, kInterfaceRs485);
  EXPECT_EQ(devices[0].Enabled, 1);
  EXPECT_EQ(devices[0].Interval, 200);
  EXPECT_EQ(devices[0].Baud, 9600);
  EXPECT_EQ(devices[0].TcpPort, 502);
}

// Each expectation matches an odd value in the fixture. Numbers are read from their leading
// digits, a nonzero Enabled is stored as 1, and a Slave of 0 is replaced by 1.
TEST(LoadConfigurationTest, OddValuesAreReadByTheirRules) {
  const std::vector<DeviceConfig> devices = LoadFixture("odd_values.ini");
  ASSERT_EQ(devices.size(), 2u);
  const DeviceConfig& a = devices[0];
  EXPECT_EQ(a.Model, 0);  // the model name matched trimmed and ignoring case
  EXPECT_EQ(a.Interface, kInterfaceEthernet);
  EXPECT_EQ(a.Enabled, 1);  // Enabled=5
  EXPECT_EQ(a.Slave, 12);   // Slave=12abc
  EXPECT_EQ(a.Interval, 200);
  EXPECT_EQ(a.Channels[0].ChName, "进线1A");
  EXPECT_EQ(a.Channels[1].ChName, "通道B");
  EXPECT_EQ(a.Channels[3].IMax, AlarmLimit{});
  EXPECT_EQ(a.Channels[4].IMin, AlarmLimit{});
  EXPECT_EQ(a.Channels[5].IMax, (AlarmLimit{true, 7.0}));
  const DeviceConfig& b = devices[1];
  EXPECT_EQ(b.Model, 11);  // QX-4CV-R1, four channels
  EXPECT_EQ(b.Interface, kInterfaceRs485);
  EXPECT_EQ(b.Enabled, 0);
  EXPECT_EQ(b.Slave, 1);  // "abc" reads as 0, which is repaired
  EXPECT_EQ(b.Ip, "10.0.0.7");
  EXPECT_EQ(b.TcpPort, 502);
  EXPECT_EQ(b.Channels[3].ChName, "通道D");
  // Channel 4 is beyond this four-channel model, so its name stays empty while channel 3 gets its
  // default name.
  EXPECT_EQ(b.Channels[4].ChName, "");
}

// The crlf_utf8 fixture is the reference, and the other fixtures must decode to equal devices. Its
// fields are pinned first so that an empty or wrong reference cannot make every comparison pass.
TEST(LoadConfigurationTest, EveryEncodingGivesTheSameDevice) {
  const std::vector<DeviceConfig> reference = LoadFixture("crlf_utf8.ini");
  ASSERT_EQ(reference.size(), 1u);
  EXPECT_EQ(reference[0].Name, "泵站一号");
  EXPECT_EQ(reference[0].Model, 2);
  EXPECT_EQ(reference[0].Interface, kInterfaceEthernet);
  EXPECT_EQ(reference[0].Ip, "192.168.5.20");
  EXPECT_EQ(reference[0].Channels[0].ChName, "进线A");
  EXPECT_EQ(LoadFixture("utf16le_bom.ini"), reference);
  EXPECT_EQ(LoadFixture("gb18030.ini"), reference);
  // Bytes that are not UTF-8 in comment lines do not decide the encoding.
  EXPECT_EQ(LoadFixture("utf8_stray_comment_byte.ini"), reference);
}

// Of 300 generated sections the first 256 are kept in file order. The other 300 − 256 = 44 are
// counted as ignored, which makes the status LoadPartial.
TEST(LoadConfigurationTest, KeepsTheFirst256DeviceSections) {
  TempDir dir;
  const std::string path = dir.WriteFile("Velmora.ini", test::DeviceSectionsText(300));
  std::string message;
  std::vector<DeviceConfig> devices;
  LoadStatus status = LoadOk;
  EXPECT_TRUE(LoadConfiguration(path, message, devices, status));
  EXPECT_EQ(status, LoadPartial);
  EXPECT_EQ(message, "已忽略 44 个无效或未知型号的设备节");
  ASSERT_EQ(devices.size(), 256u);
  for (int k = 0; k < 256; ++k) {
    EXPECT_EQ(devices[static_cast<std::size_t>(k)].Id, "N" + std::to_string(k + 1));
  }
}

TEST(LoadConfigurationTest, SectionNamesMustFitTheirRoom) {
  // "App" takes 4 units with its terminator, 326 names of 99 characters 100 each: 32604 units.
  std::string text = "[App]\nFormat=2\n";
  // The numbered prefix makes every name distinct; resize pads it with 'x' to exactly 99
  // characters.
  for (int k = 0; k < 326; ++k) {
    std::string name = "Note" + std::to_string(k);
    name.resize(99, 'x');
    text += "[" + name + "]\nK=v\n";
  }
  // The last name is counted in UTF-16 units, not bytes: 160 units fit (32765), 161 do not.
  for (int units : {160, 161}) {
    std::string last;
    for (int i = 0; i < units; ++i) {
      last += "节";
    }
    TempDir dir;
    const std::string path = dir.WriteFile("Velmora.ini", text + "[" + last + "]\n");
    std::string message;
    std::vector<DeviceConfig> devices;
    LoadStatus status = LoadOk;
    // The return value is ignored; status and message carry the verdict.
    LoadConfiguration(path, message, devices, status);
    if (units == 160) {
      EXPECT_EQ(status, LoadOk);
      EXPECT_EQ(message, "");
    } else {
      EXPECT_EQ(status, LoadFailed);
      EXPECT_EQ(message, kTooManySections);
    }
  }
}

TEST(LoadConfigurationTest, SizeLimitIsOneMebibyte) {
  // Exactly at the limit, one byte over, and twice the limit.
  for (std::size_t size : {std::size_t{1048576}, std::size_t{1048577}, std::size_t{2 * 1048576}}) {
    std::string text = test::DeviceSectionsText(2);
    // Lines without "=" are not keys; they only add size.
    while (text.size() < size) {
      // Each line adds min(99, remaining − 1) bytes plus a newline, never more than what remains.
      // For example, with 50 bytes left it adds 49 'z' and '\n', so the loop stops exactly at
      // size.
      text += std::string(std::min<std::size_t>(99, size - text.size() - 1), 'z') + "\n";
    }
    text.resize(size, '\n');
    TempDir dir;
    const std::string path = dir.WriteFile("Velmora.ini", text);
    std::string message;
    std::vector<DeviceConfig> devices;
    LoadStatus status = LoadOk;
    LoadConfiguration(path, message, devices, status);
    // At 1048576 bytes both devices load. Above that the load fails, and the device list is left
    // empty instead of half filled.
    if (size <= 1048576) {
      EXPECT_EQ(status, LoadOk) << size;
      EXPECT_EQ(devices.size(), 2u) << size;
    } else {
      EXPECT_EQ(status, LoadFailed) << size;
      EXPECT_EQ(message, kTooLarge) << size;
      EXPECT_TRUE(devices.empty()) << size;
    }
  }
}

// Section names are looked up in a different letter case from the file and still match. A section
// with only channel keys counts as having no device keys and is not read.
TEST(DeviceSectionTest, HasDeviceKeysAndReadDeviceSectionReadTheFile) {
  const std::string path = ConfigFixture("channel_keys_only.ini");
  EXPECT_FALSE(HasDeviceKeys(path, "Device1"));
  EXPECT_TRUE(HasDeviceKeys(path, "device2"));
  EXPECT_FALSE(HasDeviceKeys(path, "Device9"));
  DeviceConfig device;
  EXPECT_FALSE(ReadDeviceSection("Device1", device, path));
  EXPECT_TRUE(ReadDeviceSection("DEVICE2", device, path));
  EXPECT_EQ(device.Id, "K2");
  // An empty value counts as present.
  TempDir dir;
  // Device1 has Ip with an empty value and counts as having device keys. Device2 has only a
  // channel name and does not.
  const std::string empty = dir.WriteFile("e.ini", "[Device1]\nIp=\n[Device2]\nChName0=x\n");
  EXPECT_TRUE(HasDeviceKeys(empty, "Device1"));
  EXPECT_FALSE(HasDeviceKeys(empty, "Device2"));
  EXPECT_FALSE(HasDeviceKeys(dir.File("missing.ini"), "Device1"));
}

// An Id keeps only ASCII letters and digits and at most 16 of them. If nothing remains, the
// section name, reduced the same way, is used, and then DEV001. For example,
// "Device-测试-very-long-name-here" reduces to "Deviceverylongnamehere" and is cut to
// "Deviceverylongna".
TEST(DeviceSectionTest, IdFallsBackToTheSectionNameThenDev001) {
  struct IdCase {
    const char* section;
    const char* idLine;
    const char* expected;
  };
  const IdCase cases[] = {
      {"Device3", "Id=测试\n", "Device3"},
      {"Device3", "Id=\n", "Device3"},
      {"Device3", "", "Device3"},
      {"Device_old", "Id=--\n", "Deviceold"},
      {"Device-测试-very-long-name-here", "", "Deviceverylongna"},
      {"测试", "Id=测试\n", "DEV001"},
      {"Device", "Id=My Pump #2\n", "MyPump2"},
  };
  for (const IdCase& c : cases) {
    TempDir dir;
    const std::string path =
        dir.WriteFile("v.ini", std::string("[") + c.section + "]\n" + c.idLine + "Model=QX-16C-R1\n");
    DeviceConfig device;
    ASSERT_TRUE(ReadDeviceSection(c.section, device, path)) << c.section;
    EXPECT_EQ(device.Id, c.expected) << c.section << " / " << c.idLine;
  }
}

}  // namespace
}  // namespace velmora
