/*
 * Drives LoadAtStartup, RunStartupFlow and SaveDeviceList against real files in a temporary
 * folder. ScriptedHost supplies yes/no answers from a queue and records every question, message
 * and log line as one prefixed string. Each test compares that event list exactly, so both the
 * wording and the order of host calls are checked, along with the bytes left on disk and any
 * "Velmora.ini.broken-" backup beside the file. The cases cover a missing file, a clean file, an
 * unreadable file and a partly valid file, with each answer and each failure point. The last tests
 * check how the backupBeforeSave flag from startup makes the first later save copy the kept file
 * once.
 */
#include "config/startup_flow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "config/device_section.h"
#include "config_test_util.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using test::BlockBackupNames;
using test::ConfigFixture;
using test::FolderEntries;
using test::ReadFileBytes;
using test::TempDir;

// Answers the questions from a script and records everything the flow shows or logs.
class ScriptedHost : public StartupFlowHost {
 public:
  // Answers are used front to back, one per AskYesNo call. The empty default makes any question
  // fail the test.
  explicit ScriptedHost(std::deque<bool> answers = {}) : answers_(std::move(answers)) {}

  // The question is recorded before the script is checked, so an unexpected question still appears
  // in the compared events. When no answers are left it fails the test but answers no, which lets
  // the flow run to its end.
  bool AskYesNo(const std::string& text) override {
    events.push_back("ask: " + text);
    if (answers_.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return false;
    }
    const bool answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  // The "info: ", "error: " and "log: " prefixes keep the host's channels apart within one ordered
  // list.
  void ShowInformation(const std::string& text) override { events.push_back("info: " + text); }
  void ShowError(const std::string& text) override { events.push_back("error: " + text); }
  void AppendLog(const std::string& text) override { events.push_back("log: " + text); }

  // Public so that tests can compare it and clear it between phases.
  std::vector<std::string> events;

 private:
  std::deque<bool> answers_;
};

// UTF-16 BE (with its mark) is refused by the pre-check.
const std::string kUtf16Be = "\xFE\xFF[App]\nFormat=2\n[Device1]\nId=B1\nModel=QX-16C-R1\n";

// The exact question asked for an unreadable file, with the path and reason inserted. Tests
// compare it verbatim, so any wording change in the flow must also be made here.
std::string FailedQuestion(const std::string& path, const std::string& reason) {
  return "ask: 配置文件异常或已损坏，无法可靠读取。\n\n文件：" + path + "\n原因：" + reason +
         "\n\n是否将损坏文件备份并重置为空配置？\n选择“否”将以空白配置启动，并保留原文件。";
}

// The question asked when only some device sections load. For the one_unknown_of_three fixture,
// count is 2.
std::string PartialQuestion(const std::string& reason, int count) {
  return "ask: 配置文件部分内容异常。\n\n原因：" + reason + "\n已恢复 " + std::to_string(count) +
         " 台设备。\n\n是否备份原文件并保存当前有效配置？";
}

// The reason given when one device section of one_unknown_of_three.ini is dropped.
const std::string kOneIgnored = "已忽略 1 个无效或未知型号的设备节";

// The only file beside the configuration whose name starts with "<name>.broken-".
std::string FindBackup(const TempDir& dir) {
  // Stays empty when no backup exists, and callers assert on that.
  std::string found;
  for (const std::string& name : FolderEntries(dir.path())) {
    // rfind with position 0 only matches at the start, so this is a starts-with test.
    if (name.rfind("Velmora.ini.broken-", 0) == 0) {
      EXPECT_TRUE(found.empty()) << "more than one backup";
      found = dir.File(name);
    }
  }
  return found;
}

// A missing file returns no devices, asks nothing and creates nothing, not even an empty
// configuration.
TEST(StartupFlowTest, NoFileAsksNothing) {
  TempDir dir;
  ScriptedHost host;
  EXPECT_TRUE(LoadAtStartup(dir.File("Velmora.ini"), host).empty());
  EXPECT_TRUE(host.events.empty());
  EXPECT_TRUE(FolderEntries(dir.path()).empty());
}

// A file written by SaveConfiguration loads back equal and without any host event.
TEST(StartupFlowTest, GoodFileAsksNothingAndGivesItsDevices) {
  TempDir dir;
  const std::string path = dir.File("Velmora.ini");
  ASSERT_TRUE(SaveConfiguration(path, test::VariedDevices(3)));
  ScriptedHost host;
  EXPECT_EQ(LoadAtStartup(path, host), test::VariedDevices(3));
  EXPECT_TRUE(host.events.empty());
}

// The byte-order mark makes the pre-check refuse the file. A yes copies the original bytes to the
// backup first, then overwrites the file with the minimal "[App]\nFormat=2\n". The log line comes
// before the information box.
TEST(StartupFlowTest, DamagedFileResetWithBackup) {
  TempDir dir;
  const std::string path = dir.WriteFile("Velmora.ini", kUtf16Be);
  ScriptedHost host({true});
  EXPECT_TRUE(LoadAtStartup(path, host).empty());
  const std::string backup = FindBackup(dir);
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(host.events, (std::vector<std::string>{
                             FailedQuestion(path, "配置文件编码不受支持（UTF-16 BE）"),
                             "log: 已重置配置文件，原文件备份为: " + backup,
                             "info: 已备份原文件并重置配置。\n\n备份位置：\n" + backup,
                         }));
  EXPECT_EQ(ReadFileBytes(backup), kUtf16Be);
  EXPECT_EQ(ReadFileBytes(path), "[App]\nFormat=2\n");
}

// In both blocks the file keeps its bytes, and the failure log follows the error shown to the
// operator.
TEST(StartupFlowTest, DamagedFileResetFails) {
  {
    // The backup cannot be made: the file stays as it was.
    TempDir dir;
    const std::string path = dir.WriteFile("Velmora.ini", kUtf16Be);
    // Per the block's comment, this stops the backup from being made, so the reset stops before it
    // touches the file.
    BlockBackupNames(path);
    ScriptedHost host({true});
    EXPECT_TRUE(LoadAtStartup(path, host).empty());
    EXPECT_EQ(host.events, (std::vector<std::string>{
                               FailedQuestion(path, "配置文件编码不受支持（UTF-16 BE）"),
                               "error: 无法备份原配置文件（错误 21）",
                               "log: 重置配置文件失败",
                           }));
    EXPECT_EQ(ReadFileBytes(path), kUtf16Be);
  }
  {
    // The backup is made but the read-only file cannot be replaced.
    TempDir dir;
    const std::string path = dir.WriteFile("Velmora.ini", kUtf16Be);
    // 0444 removes write permission from the file only. The backup, a new file in the still
    // writable folder, succeeds, and replacing the original fails.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ScriptedHost host({true});
    EXPECT_TRUE(LoadAtStartup(path, host).empty());
    EXPECT_EQ(host.events, (std::vector<std::string>{
                               FailedQuestion(path, "配置文件编码不受支持（UTF-16 BE）"),
                               "error: 无法写入空配置文件",
                               "log: 重置配置文件失败",
                           }));
    EXPECT_EQ(ReadFileBytes(path), kUtf16Be);
    EXPECT_EQ(ReadFileBytes(FindBackup(dir)), kUtf16Be);
  }
}

// A run of control bytes is reported as binary or damaged. Declining leaves the file and the
// folder exactly as they were, with one log line after the question.
TEST(StartupFlowTest, DamagedFileResetDeclined) {
  TempDir dir;
  const std::string path = dir.WriteFile("Velmora.ini", std::string(60, '\x01'));
  ScriptedHost host({false});
  EXPECT_TRUE(LoadAtStartup(path, host).empty());
  EXPECT_EQ(host.events, (std::vector<std::string>{
                             FailedQuestion(path, "配置文件为二进制或已损坏"),
                             "log: 配置文件损坏，已跳过加载并保留原文件",
                         }));
  EXPECT_EQ(ReadFileBytes(path), std::string(60, '\x01'));
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Velmora.ini"});
}

// Each test starts from a fresh copy of a fixture in which T1 and T3 load and one section is
// dropped.
class PartialFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    original = ReadFileBytes(ConfigFixture("one_unknown_of_three.ini"));
    path = dir.WriteFile("Velmora.ini", original);
  }
  // Reduces devices to their ids, in order, so that results compare by identity and order only.
  std::vector<std::string> Ids(const std::vector<DeviceConfig>& devices) {
    std::vector<std::string> ids;
    for (const DeviceConfig& device : devices) {
      ids.push_back(device.Id);
    }
    return ids;
  }

  TempDir dir;
  std::string original;
  std::string path;
};

// A yes backs up the original first, then rewrites the file with only the valid devices. Sections
// are renumbered by position, so T3 becomes Device2.
TEST_F(PartialFileTest, RepairSavesTheReadDevicesAfterABackup) {
  ScriptedHost host({true});
  const std::vector<DeviceConfig> devices = LoadAtStartup(path, host);
  EXPECT_EQ(Ids(devices), (std::vector<std::string>{"T1", "T3"}));
  const std::string backup = FindBackup(dir);
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(host.events, (std::vector<std::string>{
                             PartialQuestion(kOneIgnored, 2),
                             "log: 已保存修复后的配置，原文件备份为: " + backup,
                         }));
  EXPECT_EQ(ReadFileBytes(backup), original);
  // The rewritten file holds the two devices as Device1 and Device2 and loads cleanly.
  std::string message;
  std::vector<DeviceConfig> reloaded;
  // Starts at LoadFailed, so the later LoadOk check proves that LoadConfiguration set the status.
  LoadStatus status = LoadFailed;
  ASSERT_TRUE(LoadConfiguration(path, message, reloaded, status));
  EXPECT_EQ(status, LoadOk);
  EXPECT_EQ(reloaded, devices);
  EXPECT_NE(ReadFileBytes(path).find("[Device2]\nId=T3\n"), std::string::npos);
}

// Declining still returns the recovered devices, but makes no backup and leaves the file
// untouched.
TEST_F(PartialFileTest, RepairDeclinedKeepsTheFile) {
  ScriptedHost host({false});
  EXPECT_EQ(Ids(LoadAtStartup(path, host)), (std::vector<std::string>{"T1", "T3"}));
  EXPECT_EQ(host.events, (std::vector<std::string>{
                             PartialQuestion(kOneIgnored, 2),
                             "log: 已加载部分有效配置，原文件未改动",
                         }));
  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Velmora.ini"});
}

// When the backup fails, nothing is saved and no log line is written, but the recovered devices
// are still returned.
TEST_F(PartialFileTest, BackupFailureSavesNothingButKeepsTheDevices) {
  BlockBackupNames(path);
  ScriptedHost host({true});
  EXPECT_EQ(Ids(LoadAtStartup(path, host)), (std::vector<std::string>{"T1", "T3"}));
  EXPECT_EQ(host.events, (std::vector<std::string>{
                             PartialQuestion(kOneIgnored, 2),
                             "error: 无法备份原配置文件（错误 21）",
                         }));
  EXPECT_EQ(ReadFileBytes(path), original);
}

// The read-only file lets the backup be made but not the save. The save error replaces the success
// log line.
TEST_F(PartialFileTest, SaveFailureIsReported) {
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  ScriptedHost host({true});
  EXPECT_EQ(Ids(LoadAtStartup(path, host)), (std::vector<std::string>{"T1", "T3"}));
  EXPECT_EQ(host.events, (std::vector<std::string>{
                             PartialQuestion(kOneIgnored, 2),
                             "error: 保存有效配置失败，请检查磁盘空间或文件是否被占用",
                         }));
  EXPECT_EQ(ReadFileBytes(path), original);
}

// When all three sections are dropped, the question still appears with count 0. A yes saves the
// minimal empty configuration after the backup.
TEST(StartupFlowTest, EveryDeviceUnknownSavesAnEmptyConfiguration) {
  TempDir dir;
  const std::string original = ReadFileBytes(ConfigFixture("all_unknown.ini"));
  const std::string path = dir.WriteFile("Velmora.ini", original);
  ScriptedHost host({true});
  EXPECT_TRUE(LoadAtStartup(path, host).empty());
  const std::string backup = FindBackup(dir);
  EXPECT_EQ(host.events, (std::vector<std::string>{
                             PartialQuestion("已忽略 3 个无效或未知型号的设备节", 0),
                             "log: 已保存修复后的配置，原文件备份为: " + backup,
                         }));
  EXPECT_EQ(ReadFileBytes(backup), original);
  EXPECT_EQ(ReadFileBytes(path), "[App]\nFormat=2\n");
}

// A file that was not loaded completely and that the operator kept (or that could not be
// repaired) is backed up once, before the first save that replaces it.
TEST(StartupFlowTest, KeptFileIsBackedUpBeforeTheFirstSave) {
  // backupBeforeSave is the flag that RunStartupFlow is expected to return for this case.
  struct Case {
    const char* what;
    std::string content;
    std::deque<bool> answers;
    bool readOnly;  // the repair cannot write the file
    bool backupBeforeSave;
  };
  const std::string partial = ReadFileBytes(ConfigFixture("one_unknown_of_three.ini"));
  const std::string good = FormatConfiguration(test::VariedDevices(2));
  // A declined reset or repair leaves a file on disk that was not fully loaded, so the flag is
  // set. A completed or backed-up repair already made its copy, and a complete file needs none.
  const Case cases[] = {
      {"damaged, reset declined", kUtf16Be, {false}, false, true},
      {"partial, repair declined", partial, {false}, false, true},
      {"damaged, reset done", kUtf16Be, {true}, false, false},
      {"partial, repair done", partial, {true}, false, false},
      // The repair backed the file up before it failed to write it: that backup is the copy.
      {"damaged, reset failed after its backup", kUtf16Be, {true}, true, false},
      {"partial, repair failed after its backup", partial, {true}, true, false},
      {"complete file", good, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.WriteFile("Velmora.ini", c.content);
    // Read-only only during startup, so that the repair's write fails. It is made writable again
    // at 276 so that the later saves succeed.
    if (c.readOnly) {
      ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    }
    ScriptedHost host(c.answers);
    StartupOutcome outcome = RunStartupFlow(path, host);
    EXPECT_EQ(outcome.backupBeforeSave, c.backupBeforeSave);
    if (c.readOnly) {
      ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    }
    // A snapshot after startup, so that any entry added during the saves is a backup made by
    // SaveDeviceList, and its bytes must equal onDisk.
    const std::vector<std::string> before = FolderEntries(dir.path());
    const std::string onDisk = ReadFileBytes(path);

    // The window adds a device and saves, then changes something and saves again.
    host.events.clear();
    outcome.devices.push_back(test::VariedDevice(7));
    // SaveDeviceList takes the flag by reference and clears it once its backup is made. The second
    // save therefore copies nothing, which leaves at most one new entry.
    ASSERT_TRUE(SaveDeviceList(path, outcome.devices, outcome.backupBeforeSave, host));
    EXPECT_FALSE(outcome.backupBeforeSave);
    outcome.devices.push_back(test::VariedDevice(8));
    ASSERT_TRUE(SaveDeviceList(path, outcome.devices, outcome.backupBeforeSave, host));
    EXPECT_EQ(ReadFileBytes(path), FormatConfiguration(outcome.devices));

    std::vector<std::string> backups;
    for (const std::string& name : FolderEntries(dir.path())) {
      if (std::find(before.begin(), before.end(), name) == before.end()) backups.push_back(dir.File(name));
    }
    if (c.backupBeforeSave) {
      ASSERT_EQ(backups.size(), 1u);
      // Starts-with check: the backup sits beside the configuration and uses the ".broken-" name.
      EXPECT_EQ(backups[0].rfind(path + ".broken-", 0), 0u) << backups[0];
      EXPECT_EQ(ReadFileBytes(backups[0]), onDisk);
      EXPECT_EQ(host.events, std::vector<std::string>{"log: 原配置文件未完整加载，保存前已备份为: " + backups[0]});
    } else {
      EXPECT_TRUE(backups.empty());
      EXPECT_TRUE(host.events.empty());
    }
  }
}

// With the flag set and the backup blocked, the save is refused and the file is left as it was.
// The flag stays true, so the next save tries the backup again.
TEST(StartupFlowTest, SaveIsRefusedWhileTheKeptFileCannotBeBackedUp) {
  TempDir dir;
  const std::string path = dir.WriteFile("Velmora.ini", kUtf16Be);
  bool backupBeforeSave = true;
  BlockBackupNames(path);
  ScriptedHost host;
  EXPECT_FALSE(SaveDeviceList(path, test::VariedDevices(1), backupBeforeSave, host));
  EXPECT_TRUE(backupBeforeSave);
  EXPECT_EQ(host.events, std::vector<std::string>{"log: 原配置文件未完整加载，保存前备份失败: 无法备份原配置文件（错误 21）"});
  EXPECT_EQ(ReadFileBytes(path), kUtf16Be);
}

}  // namespace
}  // namespace velmora
