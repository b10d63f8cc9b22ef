#include "config/config_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/device_section.h"
#include "config_test_util.h"
#include "model/channel_rules.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using test::BackupNameAt;
using test::BlockBackupNames;
using test::FolderEntries;
using test::ReadFileBytes;
using test::TempDir;

const std::string kEmptyConfiguration = "[App]\nFormat=2\n";

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<DeviceConfig> Load(const std::string& path, LoadStatus& status, std::string& message) {
  std::vector<DeviceConfig> devices;
  LoadConfiguration(path, message, devices, status);
  return devices;
}

std::vector<DeviceConfig> LoadOkDevices(const std::string& path) {
  LoadStatus status = LoadFailed;
  std::string message;
  std::vector<DeviceConfig> devices = Load(path, status, message);
  EXPECT_EQ(status, LoadOk) << message;
  return devices;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST(SaveConfigurationTest, RoundTripOf256DevicesKeepsEveryField) {
  TempDir dir;
  const std::string path = dir.File("Velmora.ini");
  const std::vector<DeviceConfig> devices = test::VariedDevices(256);
  ASSERT_TRUE(SaveConfiguration(path, devices));
  EXPECT_EQ(LoadOkDevices(path), devices);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Velmora.ini"});
  const std::string text = ReadFileBytes(path);
  EXPECT_EQ(text.rfind("[App]\nFormat=2\n[Device1]\nId=Pump000\n", 0), 0u);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // 2 lines of App and 94 lines (header and 93 keys) per device.
  EXPECT_EQ(Lines(text).size(), 2u + 256u * 94u);
  // A save of what was loaded writes the same bytes again.
  ASSERT_TRUE(SaveConfiguration(path, LoadOkDevices(path)));
  EXPECT_EQ(ReadFileBytes(path), text);
}

TEST(SaveConfigurationTest, WritesEveryKeyInItsFixedOrder) {
  DeviceConfig device;
  device.Id = "DEV001";
  device.Name = "采集模块";
  device.Ip = "192.168.1.98";
  InitChannelNames(device);
  device.Channels[0].IMax = {true, 10.0};
  device.Channels[15].UMin = {true, 0.126};
  TempDir dir;
  const std::string path = dir.File("Velmora.ini");
  ASSERT_TRUE(SaveConfiguration(path, {device}));

  std::vector<std::string> expected = {
      "[App]",        "Format=2",      "[Device1]", "Id=DEV001",         "Name=采集模块",
      "Model=QX-16C-R1", "Interface=RS485", "Enabled=1", "Slave=1",     "Interval=200",
      "ComPort=1",    "Baud=9600",     "Parity=0",  "StopBits=0",        "Ip=192.168.1.98",
      "TcpPort=502",
  };
  const char* letters = "ABCDEFGHIJKLMNOP";
  for (int i = 0; i < 16; ++i) {
    const std::string n = std::to_string(i);
    expected.push_back("ChName" + n + "=通道" + std::string(1, letters[i]));
    expected.push_back("IMin" + n + "=");
    expected.push_back("IMax" + n + "=" + (i == 0 ? "10.00" : ""));
    expected.push_back("UMin" + n + "=" + (i == 15 ? "0.13" : ""));
    expected.push_back("UMax" + n + "=");
  }
  EXPECT_EQ(Lines(ReadFileBytes(path)), expected);
  EXPECT_EQ(expected.size(), 3u + 93u);
}

TEST(SaveConfigurationTest, WritesValuesBackInTheirOwnForm) {
  TempDir dir;
  const std::string path =
      dir.WriteFile("Velmora.ini", "[App]\nFormat=1\n[Notes]\nText=keep me?\n[DEVICE9]\nModel=qx-8c-r1\nEnabled=5\n"
                                   "Interface=tcp\nIMax3=7\nIMin3=abc\nChName9=beyond the model\n");
  ASSERT_TRUE(SaveConfiguration(path, LoadOkDevices(path)));
  const std::string text = ReadFileBytes(path);
  const std::vector<std::string> lines = Lines(text);
  EXPECT_EQ(lines[0], "[App]");
  EXPECT_EQ(lines[1], "Format=2");
  EXPECT_EQ(lines[2], "[Device1]");
  EXPECT_EQ(lines[3], "Id=DEVICE9");
  EXPECT_EQ(lines[5], "Model=QX-8C-R1");
  EXPECT_EQ(lines[6], "Interface=Ethernet");
  EXPECT_EQ(lines[7], "Enabled=1");
  EXPECT_NE(text.find("\nIMin3=\nIMax3=7.00\n"), std::string::npos);
  EXPECT_NE(text.find("\nChName9=\n"), std::string::npos);
  EXPECT_EQ(text.find("Notes"), std::string::npos);
}

TEST(SaveConfigurationTest, SectionsFollowTheListOrder) {
  TempDir dir;
  const std::string path = dir.File("Velmora.ini");
  const std::vector<DeviceConfig> two = test::VariedDevices(2);
  ASSERT_TRUE(SaveConfiguration(path, two));
  const std::vector<std::string> lines = Lines(ReadFileBytes(path));
  ASSERT_EQ(lines.size(), 2u + 2u * 94u);
  EXPECT_EQ(lines[2], "[Device1]");
  EXPECT_EQ(lines[2 + 94], "[Device2]");
  // Deleting the first device moves the second into "Device1".
  ASSERT_TRUE(SaveConfiguration(path, {two[1]}));
  const std::vector<DeviceConfig> loaded = LoadOkDevices(path);
  EXPECT_EQ(loaded, std::vector<DeviceConfig>{two[1]});
  EXPECT_EQ(Lines(ReadFileBytes(path))[2], "[Device1]");
  ASSERT_TRUE(SaveConfiguration(path, {}));
  EXPECT_EQ(ReadFileBytes(path), kEmptyConfiguration);
}

TEST(SaveConfigurationTest, ReadOnlyFileIsLeftUntouched) {
  TempDir dir;
  const std::string path = dir.WriteFile("Velmora.ini", "[App]\nFormat=2\n; read-only\n");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // The process may be root, for whom open() ignores the mode: the save must look at it itself.
  EXPECT_FALSE(SaveConfiguration(path, test::VariedDevices(1)));
  EXPECT_EQ(ReadFileBytes(path), "[App]\nFormat=2\n; read-only\n");
  EXPECT_EQ(ModeOf(path), 0444u);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Velmora.ini"});
}

TEST(SaveConfigurationTest, KeepsTheModeOfTheOldFile) {
  TempDir dir;
  const std::string path = dir.WriteFile("Velmora.ini", kEmptyConfiguration);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(SaveConfiguration(path, test::VariedDevices(1)));
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(SaveConfigurationTest, StaleTemporaryFileIsReplacedNotFollowed) {
  TempDir dir;
  const std::string path = dir.File("Velmora.ini");
  const std::string temp = path + ".tmp-" + std::to_string(getpid());
  // A leftover of an earlier run with the same process id, and one that is a symbolic link to
  // another file: neither may receive the new configuration.
  dir.WriteFile("Velmora.ini.tmp-" + std::to_string(getpid()), "stale");
  ASSERT_TRUE(SaveConfiguration(path, test::VariedDevices(1)));
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Velmora.ini"});

  const std::string victim = dir.WriteFile("victim.txt", "do not touch");
  std::filesystem::create_symlink(victim, temp);
  ASSERT_TRUE(SaveConfiguration(path, test::VariedDevices(2)));
  EXPECT_EQ(ReadFileBytes(victim), "do not touch");
  EXPECT_EQ(LoadOkDevices(path), test::VariedDevices(2));
  EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"Velmora.ini", "victim.txt"}));
}

TEST(SaveConfigurationTest, FailsWithoutLeavingAnythingBehind) {
  TempDir dir;
  const std::string file = dir.WriteFile("plain", "x");
  EXPECT_FALSE(SaveConfiguration(file + "/Velmora.ini", {}));
  std::filesystem::create_directory(dir.File("Velmora.ini"));
  EXPECT_FALSE(SaveConfiguration(dir.File("Velmora.ini"), {}));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("Velmora.ini")));
  EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"Velmora.ini", "plain"}));

  // A list longer than a device list may be is refused rather than written in part.
  const std::string other = dir.WriteFile("other.ini", kEmptyConfiguration);
  EXPECT_FALSE(SaveConfiguration(other, test::VariedDevices(257)));
  EXPECT_EQ(ReadFileBytes(other), kEmptyConfiguration);
}

TEST(BackupConfigFileTest, CopiesTheFileUnderATimeStampedName) {
  TempDir dir;
  const std::string content = "[App]\nFormat=2\n[Device1]\nModel=nope\n";
  const std::string path = dir.WriteFile("Velmora.ini", content);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const std::time_t before = std::time(nullptr);
  std::string backup;
  std::string error = "untouched";
  ASSERT_TRUE(BackupConfigFile(path, &backup, &error));
  const std::time_t after = std::time(nullptr);
  bool nameMatches = false;
  for (std::time_t t = before; t <= after; ++t) {
    nameMatches = nameMatches || backup == BackupNameAt(path, t);
  }
  EXPECT_TRUE(nameMatches) << backup;
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(ReadFileBytes(backup), content);
  EXPECT_EQ(ReadFileBytes(path), content);
  EXPECT_EQ(ModeOf(backup), 0640u);
}

TEST(BackupConfigFileTest, NoFileNeedsNoBackup) {
  TempDir dir;
  std::string backup = "stale";
  EXPECT_TRUE(BackupConfigFile(dir.File("Velmora.ini"), &backup, nullptr));
  EXPECT_EQ(backup, "");
  EXPECT_TRUE(BackupConfigFile(dir.File("Velmora.ini"), nullptr, nullptr));
  EXPECT_TRUE(FolderEntries(dir.path()).empty());
}

TEST(BackupConfigFileTest, FailedCopyReportsTheSystemError) {
  TempDir dir;
  const std::string path = dir.WriteFile("Velmora.ini", kEmptyConfiguration);
  BlockBackupNames(path);
  std::string backup = "kept";
  std::string error;
  EXPECT_FALSE(BackupConfigFile(path, &backup, &error));
  EXPECT_EQ(error, "无法备份原配置文件（错误 21）");  // EISDIR
  EXPECT_EQ(backup, "kept");
  EXPECT_FALSE(BackupConfigFile(path, nullptr, nullptr));
}

TEST(BackupConfigFileTest, ReadOnlyFolderMakesTheBackupFail) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root may write into a folder without write permission; "
                    "FailedCopyReportsTheSystemError covers the failure for root";
  }
  TempDir dir;
  const std::string path = dir.WriteFile("Velmora.ini", kEmptyConfiguration);
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  std::string error;
  EXPECT_FALSE(BackupConfigFile(path, nullptr, &error));
  EXPECT_EQ(error, "无法备份原配置文件（错误 13）");  // EACCES
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
}

TEST(ResetConfigFileTest, BacksUpAndWritesAnEmptyConfiguration) {
  TempDir dir;
  const std::string damaged = "\xEF\xBB\xBF[App]\nFormat=2\n";
  const std::string path = dir.WriteFile("Velmora.ini", damaged);
  std::string error;
  std::string backup;
  ASSERT_TRUE(ResetConfigFile(path, &error, &backup));
  EXPECT_EQ(error, "");
  EXPECT_EQ(ReadFileBytes(backup), damaged);
  EXPECT_EQ(ReadFileBytes(path), kEmptyConfiguration);
  EXPECT_EQ(FolderEntries(dir.path()).size(), 2u);
}

TEST(ResetConfigFileTest, NoFileIsResetWithoutBackup) {
  TempDir dir;
  const std::string path = dir.File("Velmora.ini");
  std::string backup = "stale";
  ASSERT_TRUE(ResetConfigFile(path, nullptr, &backup));
  EXPECT_EQ(backup, "");
  EXPECT_EQ(ReadFileBytes(path), kEmptyConfiguration);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Velmora.ini"});
}

TEST(ResetConfigFileTest, ReportsWhichStepFailed) {
  TempDir dir;
  const std::string damaged = "garbage garbage garbage garbage garbage garbage";
  {
    // The backup fails: nothing is written.
    const std::string path = dir.WriteFile("a.ini", damaged);
    BlockBackupNames(path);
    std::string error;
    std::string backup = "kept";
    EXPECT_FALSE(ResetConfigFile(path, &error, &backup));
    EXPECT_EQ(error, "无法备份原配置文件（错误 21）");
    EXPECT_EQ(backup, "kept");
    EXPECT_EQ(ReadFileBytes(path), damaged);
  }
  {
    // The backup is made, but the read-only file cannot be replaced.
    const std::string path = dir.WriteFile("b.ini", damaged);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    std::string error;
    std::string backup;
    EXPECT_FALSE(ResetConfigFile(path, &error, &backup));
    EXPECT_EQ(error, "无法写入空配置文件");
    EXPECT_EQ(ReadFileBytes(backup), damaged);
    EXPECT_EQ(ReadFileBytes(path), damaged);
  }
}

TEST(ConfigFilePathTest, LiesBesideTheExecutable) {
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(ConfigFilePath(), (exe.parent_path() / "Velmora.ini").string());
}

TEST(LoadStatusNameTest, NamesEachStatus) {
  EXPECT_STREQ(LoadStatusName(LoadOk), "LoadOk");
  EXPECT_STREQ(LoadStatusName(LoadFailed), "LoadFailed");
  EXPECT_STREQ(LoadStatusName(LoadPartial), "LoadPartial");
}

}  // namespace
}  // namespace velmora
