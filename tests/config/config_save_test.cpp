/*
 * Tests the writing side of the configuration store. It covers SaveConfiguration's fixed layout
 * and its keeping of the old file's encoding, line ends and mode. It also covers the replacement
 * through a temporary file named after the process id, with stale temporaries, symbolic links,
 * read-only files, and bind-mounted files that are rewritten in place. BackupConfigFile,
 * ResetConfigFile, ConfigFilePath and LoadStatusName are tested as well. Most tests save and then
 * load back through LoadOkDevices and expect equal DeviceConfig values. The listing from
 * FolderEntries shows that nothing is left beside the file, and the mount tests run in their own
 * namespaces or are skipped.
 */
#include "config/config_store.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/device_section.h"
#include "config/text_encoding.h"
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

// The exact bytes an empty device list saves to in a new file: UTF-8 with LF.
const std::string kEmptyConfiguration = "[App]\nFormat=2\n";

// Only permission and special bits are compared. A failed stat is reported as a test failure and
// leaves the mode at 0.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Wraps LoadConfiguration and hands status and message back through references.
std::vector<DeviceConfig> Load(const std::string& path, LoadStatus& status, std::string& message) {
  std::vector<DeviceConfig> devices;
  LoadConfiguration(path, message, devices, status);
  return devices;
}

// Fails the current test, printing the load message, unless the status is LoadOk.
std::vector<DeviceConfig> LoadOkDevices(const std::string& path) {
  LoadStatus status = LoadFailed;
  std::string message;
  std::vector<DeviceConfig> devices = Load(path, status, message);
  EXPECT_EQ(status, LoadOk) << message;
  return devices;
}

// getline splits on '\n', so a CR stays at the end of its line, and a final newline adds no empty
// line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// 256 is the largest list accepted; 257 is refused further down.
TEST(SaveConfigurationTest, RoundTripOf256DevicesKeepsEveryField) {
  TempDir dir;
  const std::string path = dir.File("Velmora.ini");
  const std::vector<DeviceConfig> devices = test::VariedDevices(256);
  ASSERT_TRUE(SaveConfiguration(path, devices));
  EXPECT_EQ(LoadOkDevices(path), devices);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Velmora.ini"});
  const std::string text = ReadFileBytes(path);
  // rfind with position 0 can only match at the start, so this checks the prefix: App comes first
  // and device sections are numbered from 1.
  EXPECT_EQ(text.rfind("[App]\nFormat=2\n[Device1]\nId=Pump000\n", 0), 0u);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // 2 lines of App and 94 lines (header and 93 keys) per device.
  EXPECT_EQ(Lines(text).size(), 2u + 256u * 94u);
  // A save of what was loaded writes the same bytes again.
  ASSERT_TRUE(SaveConfiguration(path, LoadOkDevices(path)));
  // Saving what was loaded reproduces the bytes, so loading and saving lose nothing and the output
  // has a single canonical form.
  EXPECT_EQ(ReadFileBytes(path), text);
}

TEST(SaveConfigurationTest, WritesEveryKeyInItsFixedOrder) {
  DeviceConfig device;
  device.Id = "DEV001";
  device.Name = "采集模块";
  device.Ip = "192.168.1.98";
  // InitChannelNames gives the sixteen channels their default names; the expected lines below show
  // their lettered form.
  InitChannelNames(device);
  device.Channels[0].IMax = {true, 10.0};
  // 0.126 is expected as "0.13": limits are written with two decimals, rounded.
  device.Channels[15].UMin = {true, 0.126};
  TempDir dir;
  const std::string path = dir.File("Velmora.ini");
  ASSERT_TRUE(SaveConfiguration(path, {device}));

  // The 13 device keys in a fixed order, then five keys for each of all 16 channels, including
  // empty ones: 13 + 80 = 93 keys, plus three header lines.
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
    // An unset limit is written as a key with an empty value, so every key is always present.
    expected.push_back("IMax" + n + "=" + (i == 0 ? "10.00" : ""));
    expected.push_back("UMin" + n + "=" + (i == 15 ? "0.13" : ""));
    expected.push_back("UMax" + n + "=");
  }
  EXPECT_EQ(Lines(ReadFileBytes(path)), expected);
  EXPECT_EQ(expected.size(), 3u + 93u);
}

// A file keeps the encoding and the line ends it had: a GB18030 file with CR LF written on a
// Chinese Windows system stays so, a UTF-8 file with a mark keeps its mark, and a new file is
// UTF-8 with LF.
TEST(SaveConfigurationTest, KeepsTheEncodingAndLineEndsTheFileWasReadWith) {
  struct Case {
    const char* name;
    std::string before;
    std::string start;  // the saved file starts with these bytes
    bool crlf;
  };
  // A new file, a file in a Chinese 8-bit encoding with CR LF, a UTF-8 file with a mark and CR LF,
  // and a UTF-16 LE file, each with the saved form expected to follow it.
  const std::vector<Case> cases = {
      {"new", "", "[App]\nFormat=2\n[Device1]\nId=", false},
      {"gbk", "[App]\r\nFormat=2\r\nTitle=\xB1\xC3\xD5\xBE\r\n", "[App]\r\nFormat=2\r\n[Device1]\r\n", true},
      {"bom", "\xEF\xBB\xBF[App]\r\nFormat=2\r\n", "\xEF\xBB\xBF[App]\r\n", true},
      {"utf16", std::string("\xFF\xFE[\0]\0\n\0", 8), std::string("\xFF\xFE[\0A\0p\0p\0]\0\n\0", 14), false},
  };
  DeviceConfig device;
  device.Id = "P1";
  device.Name = "泵站";
  InitChannelNames(device);
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.File("Velmora.ini");
    // An empty before means no file exists, so the save creates one.
    if (!c.before.empty()) dir.WriteFile("Velmora.ini", c.before);
    ASSERT_TRUE(SaveConfiguration(path, {device})) << c.name;
    const std::string bytes = ReadFileBytes(path);
    EXPECT_EQ(bytes.substr(0, c.start.size()), c.start) << c.name;
    // DetectConfigTextFormat is applied to the saved bytes to see which line ends the writer
    // chose.
    const ConfigTextFormat format = DetectConfigTextFormat(bytes);
    EXPECT_EQ(format.crlf, c.crlf) << c.name;
    if (std::string(c.name) == "gbk") {
      EXPECT_EQ(format.encoding, ConfigEncoding::Chinese);
      // The name must appear in the file's own 8-bit encoding, so the raw bytes are searched for.
      EXPECT_NE(bytes.find("Name=\xB1\xC3\xD5\xBE\r\n"), std::string::npos);
    }
    const std::vector<DeviceConfig> loaded = LoadOkDevices(path);
    ASSERT_EQ(loaded.size(), 1u) << c.name;
    // Whatever the encoding, loading gives the name back in UTF-8.
    EXPECT_EQ(loaded[0].Name, "泵站") << c.name;
  }
}

TEST(SaveConfigurationTest, WritesValuesBackInTheirOwnForm) {
  TempDir dir;
  // A format-1 file with an unknown section, an upper-case device section name and values written
  // in unusual forms; the save of what was loaded writes each in its canonical form.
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
  // 7 comes back as "7.00", and the unreadable IMin3 comes back empty.
  EXPECT_NE(text.find("\nIMin3=\nIMax3=7.00\n"), std::string::npos);
  // Channel 9 is beyond the eight-channel model, so its name is not kept.
  EXPECT_NE(text.find("\nChName9=\n"), std::string::npos);
  // Sections that are not App or devices are dropped, so the save writes the whole file anew.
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
  // An empty list leaves exactly the App header.
  EXPECT_EQ(ReadFileBytes(path), kEmptyConfiguration);
}

TEST(SaveConfigurationTest, ReadOnlyFileIsLeftUntouched) {
  TempDir dir;
  const std::string path = dir.WriteFile("Velmora.ini", "[App]\nFormat=2\n; read-only\n");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // The process may be root, for whom open() ignores the mode: the save must look at it itself.
  EXPECT_FALSE(SaveConfiguration(path, test::VariedDevices(1)));
  EXPECT_EQ(ReadFileBytes(path), "[App]\nFormat=2\n; read-only\n");
  // Neither the content nor the mode changed, and no temporary file was left.
  EXPECT_EQ(ModeOf(path), 0444u);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Velmora.ini"});
}

TEST(SaveConfigurationTest, KeepsTheModeOfTheOldFile) {
  TempDir dir;
  const std::string path = dir.WriteFile("Velmora.ini", kEmptyConfiguration);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  // The replacement file takes the old file's mode, not the one the umask would give.
  ASSERT_TRUE(SaveConfiguration(path, test::VariedDevices(1)));
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(SaveConfigurationTest, StaleTemporaryFileIsReplacedNotFollowed) {
  TempDir dir;
  const std::string path = dir.File("Velmora.ini");
  // The temporary name is the target path followed by ".tmp-" and the process id.
  const std::string temp = path + ".tmp-" + std::to_string(getpid());
  // A leftover of an earlier run with the same process id, and one that is a symbolic link to
  // another file: neither may receive the new configuration.
  dir.WriteFile("Velmora.ini.tmp-" + std::to_string(getpid()), "stale");
  ASSERT_TRUE(SaveConfiguration(path, test::VariedDevices(1)));
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Velmora.ini"});

  const std::string victim = dir.WriteFile("victim.txt", "do not touch");
  // The temporary name is now a link to another file. The save must make its own file instead of
  // writing through the link, then rename it over the target.
  std::filesystem::create_symlink(victim, temp);
  ASSERT_TRUE(SaveConfiguration(path, test::VariedDevices(2)));
  EXPECT_EQ(ReadFileBytes(victim), "do not touch");
  EXPECT_EQ(LoadOkDevices(path), test::VariedDevices(2));
  EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"Velmora.ini", "victim.txt"}));
}

TEST(SaveConfigurationTest, FailsWithoutLeavingAnythingBehind) {
  TempDir dir;
  const std::string file = dir.WriteFile("plain", "x");
  // The parent is a regular file, so the path cannot exist and the save fails.
  EXPECT_FALSE(SaveConfiguration(file + "/Velmora.ini", {}));
  std::filesystem::create_directory(dir.File("Velmora.ini"));
  EXPECT_FALSE(SaveConfiguration(dir.File("Velmora.ini"), {}));
  // A folder at the target name makes the save fail, and the folder stays.
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("Velmora.ini")));
  EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"Velmora.ini", "plain"}));

  // A list longer than a device list may be is refused rather than written in part.
  const std::string other = dir.WriteFile("other.ini", kEmptyConfiguration);
  // 257 devices are one more than allowed; the old file keeps its bytes.
  EXPECT_FALSE(SaveConfiguration(other, test::VariedDevices(257)));
  EXPECT_EQ(ReadFileBytes(other), kEmptyConfiguration);
}

TEST(SaveConfigurationTest, SymbolicLinkStaysAndTheFileItNamesIsWritten) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("etc"));
  const std::string real = dir.WriteFile("etc/real.ini", kEmptyConfiguration);
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  // A relative link to a relative link, and a link to a file that does not exist yet.
  std::filesystem::create_symlink("etc/real.ini", dir.File("middle.ini"));
  std::filesystem::create_symlink("middle.ini", dir.File("Velmora.ini"));
  std::filesystem::create_symlink("etc/new.ini", dir.File("Dangling.ini"));

  ASSERT_TRUE(SaveConfiguration(dir.File("Velmora.ini"), test::VariedDevices(2)));
  ASSERT_TRUE(SaveConfiguration(dir.File("Dangling.ini"), test::VariedDevices(1)));

  // The links themselves stay links; only the files they lead to are written.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("Velmora.ini")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("middle.ini")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("Dangling.ini")));
  EXPECT_EQ(LoadOkDevices(real), test::VariedDevices(2));
  // The file reached through the links keeps its 0640 mode.
  EXPECT_EQ(ModeOf(real), 0640u);
  // The missing target of the dangling link is created.
  EXPECT_EQ(LoadOkDevices(dir.File("etc/new.ini")), test::VariedDevices(1));
  // No temporary is left in the target's folder.
  EXPECT_EQ(FolderEntries(dir.File("etc")), (std::vector<std::string>{"new.ini", "real.ini"}));

  // A loop of links is no file to save to.
  std::filesystem::create_symlink("loop-b", dir.File("loop-a"));
  std::filesystem::create_symlink("loop-a", dir.File("loop-b"));
  // A loop of links resolves to no file, so the save fails and the link stays.
  EXPECT_FALSE(SaveConfiguration(dir.File("loop-a"), {}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("loop-a")));
}

TEST(SaveConfigurationTest, NewFileGetsTheModeTheUmaskAllows) {
  struct Row {
    mode_t umask;
    unsigned mode;
  };
  // The new mode is 0666 with the umask bits removed: 0666 & ~022 = 0644, ~027 gives 0640, ~077
  // gives 0600 and ~002 gives 0664.
  for (const Row& row : {Row{022, 0644}, Row{027, 0640}, Row{077, 0600}, Row{002, 0664}}) {
    SCOPED_TRACE(row.mode);
    TempDir dir;
    // The umask is process-wide, so it is restored before any assertion can end the test.
    const mode_t previous = umask(row.umask);
    const bool saved = SaveConfiguration(dir.File("Velmora.ini"), test::VariedDevices(1));
    umask(previous);
    ASSERT_TRUE(saved);
    EXPECT_EQ(ModeOf(dir.File("Velmora.ini")), row.mode);
  }
}

// A pid that no process has: a child that has ended and been reaped.
pid_t EndedProcessId() {
  // The child exits at once, and waitpid reaps it, so its pid names no running process.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

TEST(SaveConfigurationTest, TemporaryFilesOfEndedProcessesAreRemoved) {
  TempDir dir;
  const std::string ended = std::to_string(EndedProcessId());
  // The parent of the test process is alive, so its temporary must be kept.
  const std::string living = std::to_string(getppid());
  dir.WriteFile("Velmora.ini.tmp-" + ended, "[App]\nFormat=2\n[Device1]\n");
  dir.WriteFile("Velmora.ini.tmp-" + living, "another instance is saving");
  // A suffix that is not a number is not treated as a process id and is kept.
  dir.WriteFile("Velmora.ini.tmp-12ab", "not a process id");
  // A temporary of another file name is kept even though its pid has ended.
  dir.WriteFile("Other.ini.tmp-" + ended, "another file's");
  const std::string victim = dir.WriteFile("victim.txt", "do not touch");
  const std::string endedLink = "Velmora.ini.tmp-" + std::to_string(EndedProcessId());
  // A stale temporary that is a link is removed as a link; the file it names stays untouched.
  std::filesystem::create_symlink(victim, dir.File(endedLink));

  ASSERT_TRUE(SaveConfiguration(dir.File("Velmora.ini"), test::VariedDevices(1)));
  std::vector<std::string> kept = {"Other.ini.tmp-" + ended, "Velmora.ini", "Velmora.ini.tmp-" + living,
                                   "Velmora.ini.tmp-12ab", "victim.txt"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(FolderEntries(dir.path()), kept);
  EXPECT_EQ(ReadFileBytes(victim), "do not touch");
  // Backups clear them too.
  dir.WriteFile("Velmora.ini.tmp-" + ended, "left by a killed backup");
  // A backup also removes temporaries of ended processes.
  ASSERT_TRUE(BackupConfigFile(dir.File("Velmora.ini"), nullptr, nullptr));
  EXPECT_FALSE(std::filesystem::exists(dir.File("Velmora.ini.tmp-" + ended)));
}

// The configuration file bind-mounted from elsewhere (as in a container) cannot be renamed
// over: its content is rewritten in place, growing and shrinking.
TEST(SaveConfigurationTest, FileThatCannotBeRenamedOverIsRewrittenInPlace) {
  TempDir dir;
  // The store holds the formatted text of two devices with mode 0600; Velmora.ini is only a mount
  // point.
  const std::string store = dir.WriteFile("store.ini", FormatConfiguration(test::VariedDevices(2)));
  ASSERT_EQ(chmod(store.c_str(), 0600), 0);
  const std::string path = dir.WriteFile("Velmora.ini", "mount point");
  // Each failing step returns its own code, so the final assertion shows which one failed.
  const int code = test::RunInOwnMountNamespace([&] {
    if (mount(store.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return 10;
    int step = 20;
    // Five, then one, then eight devices: the content grows, shrinks and grows again. Each time
    // the file must equal FormatConfiguration of the list.
    for (int count : {5, 1, 8}) {
      const std::vector<DeviceConfig> devices = test::VariedDevices(count);
      if (!SaveConfiguration(path, devices)) return step + 1;
      if (ReadFileBytes(path) != FormatConfiguration(devices)) return step + 2;
      step += 10;
    }
    return 0;
  });
  if (code == test::kNoMountNamespace) GTEST_SKIP() << "no user and mount namespaces here";
  ASSERT_EQ(code, 0);
  // Outside the namespace the mount is gone. The store holds the last content and its mode, and
  // the mount point file was never touched.
  EXPECT_EQ(ReadFileBytes(store), FormatConfiguration(test::VariedDevices(8)));
  EXPECT_EQ(ModeOf(store), 0600u);
  EXPECT_EQ(ReadFileBytes(path), "mount point");
  EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"Velmora.ini", "store.ini"}));
}

// The in-place rewrite fails half way (the file system of the mounted file fills up): the old
// configuration is written back, and nothing is left beside it.
TEST(SaveConfigurationTest, FailedInPlaceRewriteLeavesTheOldFile) {
  TempDir dir;
  const std::string path = dir.WriteFile("Velmora.ini", "mount point");
  const std::string small = dir.File("small");
  std::filesystem::create_directory(small);
  const std::string old = FormatConfiguration(test::VariedDevices(1));
  // The old content must fit in one 4 KiB page for the page count below to hold.
  ASSERT_LT(old.size(), 4096u);
  const int code = test::RunInOwnMountNamespace([&] {
    // Four pages: the old file takes one, the filler two, and one is left.
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0) return 10;
    const std::string mounted = small + "/Velmora.ini";
    {
      TempDir scratch;
      std::filesystem::copy_file(scratch.WriteFile("old", old), mounted);
      std::filesystem::copy_file(scratch.WriteFile("filler", std::string(8192, 'x')), small + "/filler");
    }
    if (mount(mounted.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return 11;
    std::string kept = "stale";
    // Ten devices need more than the one page left, so the rewrite fails part way. The string
    // passed last must come back empty on this failure.
    if (SaveConfiguration(path, test::VariedDevices(10), StationSettings{}, &kept)) return 12;
    if (!kept.empty()) return 13;
    // The old bytes must be back in the mounted file.
    if (ReadFileBytes(path) != old) return 14;
    if (FolderEntries(dir.path()) != std::vector<std::string>{"Velmora.ini", "small"}) return 15;
    if (FolderEntries(small) != std::vector<std::string>{"Velmora.ini", "filler"}) return 16;
    return 0;
  });
  if (code == test::kNoMountNamespace) GTEST_SKIP() << "no user and mount namespaces here";
  EXPECT_EQ(code, 0);
}

// The backup name is derived from the path and a time stamp.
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
  // Trying every second from before to after covers a save that crosses a second boundary.
  for (std::time_t t = before; t <= after; ++t) {
    nameMatches = nameMatches || backup == BackupNameAt(path, t);
  }
  EXPECT_TRUE(nameMatches) << backup;
  // On success the error string is left as it was.
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(ReadFileBytes(backup), content);
  EXPECT_EQ(ReadFileBytes(path), content);
  // The backup keeps the source's 0640 mode.
  EXPECT_EQ(ModeOf(backup), 0640u);
  // The copy went through a temporary file, which is gone.
  EXPECT_EQ(FolderEntries(dir.path()).size(), 2u);
}

TEST(BackupConfigFileTest, LinkAtTheBackupNameIsReplacedNotFollowed) {
  TempDir dir;
  const std::string content = "[App]\nFormat=2\n";
  const std::string path = dir.WriteFile("Velmora.ini", content);
  const std::string victim = dir.WriteFile("victim.txt", "do not touch");
  const std::time_t now = std::time(nullptr);
  // Every name from one second before to 60 after is taken by a link to the victim, so whatever
  // time stamp the backup uses meets a link.
  for (std::time_t t = now - 1; t <= now + 60; ++t) {
    std::filesystem::create_symlink(victim, BackupNameAt(path, t));
  }
  std::string backup;
  ASSERT_TRUE(BackupConfigFile(path, &backup, nullptr));
  EXPECT_FALSE(std::filesystem::is_symlink(backup));
  EXPECT_EQ(ReadFileBytes(backup), content);
  EXPECT_EQ(ReadFileBytes(victim), "do not touch");
}

TEST(BackupConfigFileTest, NoFileNeedsNoBackup) {
  TempDir dir;
  std::string backup = "stale";
  // With no file there is nothing to back up: success, the name is cleared and nothing is created.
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
  // On failure the name out-parameter keeps its old value, and the message carries the system
  // error number.
  EXPECT_FALSE(BackupConfigFile(path, &backup, &error));
  EXPECT_EQ(error, "无法备份原配置文件（错误 21）");  // EISDIR
  EXPECT_EQ(backup, "kept");
  // Both out-pointers may be null.
  EXPECT_FALSE(BackupConfigFile(path, nullptr, nullptr));
}

TEST(BackupConfigFileTest, ReadOnlyFolderMakesTheBackupFail) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root may write into a folder without write permission; "
                    "FailedCopyReportsTheSystemError covers the failure for root";
  }
  TempDir dir;
  const std::string path = dir.WriteFile("Velmora.ini", kEmptyConfiguration);
  // With no write permission on the folder, neither a temporary nor a backup can be created.
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  std::string error;
  EXPECT_FALSE(BackupConfigFile(path, nullptr, &error));
  EXPECT_EQ(error, "无法备份原配置文件（错误 13）");  // EACCES
  // Write permission is given back so that the folder can be removed afterwards.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
}

TEST(ResetConfigFileTest, BacksUpAndWritesAnEmptyConfiguration) {
  TempDir dir;
  // A file the loader refuses for its UTF-16 BE mark is still backed up byte for byte before being
  // reset.
  const std::string damaged = "\xFE\xFF[App]\nFormat=2\n";
  const std::string path = dir.WriteFile("Velmora.ini", damaged);
  std::string error;
  std::string backup;
  ASSERT_TRUE(ResetConfigFile(path, &error, &backup));
  EXPECT_EQ(error, "");
  EXPECT_EQ(ReadFileBytes(backup), damaged);
  EXPECT_EQ(ReadFileBytes(path), kEmptyConfiguration);
  // Only the backup and the new file remain.
  EXPECT_EQ(FolderEntries(dir.path()).size(), 2u);
}

TEST(ResetConfigFileTest, NoFileIsResetWithoutBackup) {
  TempDir dir;
  const std::string path = dir.File("Velmora.ini");
  // With no file, no backup is made, the name is cleared and an empty configuration is written.
  std::string backup = "stale";
  ASSERT_TRUE(ResetConfigFile(path, nullptr, &backup));
  EXPECT_EQ(backup, "");
  EXPECT_EQ(ReadFileBytes(path), kEmptyConfiguration);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Velmora.ini"});
}

// The message tells which step failed: the backup or the writing of the empty file.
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
    // The backup is made but the read-only file cannot be replaced, so it keeps its damaged
    // content.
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
  // /proc/self/exe is resolved with canonical, so the folder is that of the real executable and
  // not of a link to it.
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(ConfigFilePath(), (exe.parent_path() / "Velmora.ini").string());
}

// Each status maps to the text of its own enumerator name.
TEST(LoadStatusNameTest, NamesEachStatus) {
  EXPECT_STREQ(LoadStatusName(LoadOk), "LoadOk");
  EXPECT_STREQ(LoadStatusName(LoadFailed), "LoadFailed");
  EXPECT_STREQ(LoadStatusName(LoadPartial), "LoadPartial");
}

}  // namespace
}  // namespace velmora
