// The configuration store on the Win32 platform layer: the atomic replace (MoveFileExW with
// write-through) and its kill-safety, read-only files, temporary files of killed saves, GBK
// (code page 936) files, and where a portable or an installed copy keeps its files.
#include <gtest/gtest.h>

#include <windows.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "config/config_store.h"
#include "config/device_section.h"
#include "config/station_instance.h"
#include "config/station_settings.h"
#include "config/storage_location.h"
#include "config/text_encoding.h"
#include "model/channel_rules.h"
#include "model/device_config.h"
#include "model/model_catalogue.h"
#include "platform/file_ops.h"
#include "win_test_support.h"

namespace velmora {
namespace {

using wintest::ReadBytes;
using wintest::TempFolder;
using wintest::WriteBytes;

DeviceConfig VariedDevice(int index) {
  DeviceConfig device;
  const ModelInfo& model = ModelCatalogue()[static_cast<std::size_t>(index % kModelCount)];
  device.Id = "Pump" + std::to_string(100 + index);
  device.Name = "泵站" + std::to_string(index);
  device.Model = model.modelId;
  device.Interface = index % 2 == 0 ? kInterfaceRs485 : kInterfaceEthernet;
  device.Slave = 1 + index % 247;
  device.Interval = 80 + (index * 37) % 4921;
  device.ComPort = 1 + (index * 7) % 256;
  device.Baud = kBaudRates[static_cast<std::size_t>(index % 8)];
  device.Parity = index % 3;
  device.Ip = "10." + std::to_string(index % 256) + ".0.9";
  device.TcpPort = 502 + index;
  for (int i = 0; i < model.channels; ++i) {
    ChannelConfig& channel = device.Channels[static_cast<std::size_t>(i)];
    if ((i + index) % 3 != 0) channel.ChName = "回路" + std::to_string(i);
    channel.IMax = {(i + index) % 2 == 0, (i + index) % 2 == 0 ? 50.25 : 0.0};
  }
  InitChannelNames(device);
  NormaliseDevice(device);
  return device;
}

std::vector<DeviceConfig> VariedDevices(int count) {
  std::vector<DeviceConfig> devices;
  for (int k = 0; k < count; ++k) devices.push_back(VariedDevice(k));
  return devices;
}

std::vector<DeviceConfig> Load(const std::string& path, LoadStatus& status) {
  std::string message;
  std::vector<DeviceConfig> devices;
  status = LoadFailed;
  LoadConfiguration(path, message, devices, status);
  return devices;
}

// The child of the kill-safety test: saves the states in turn, one byte on standard output after
// each completed save.
const wintest::ChildRegistration kSaveLoop("save-loop", [](const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  const std::array<std::vector<DeviceConfig>, 3> states = {VariedDevices(8), VariedDevices(20),
                                                           VariedDevices(3)};
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  for (int n = std::stoi(args[1]) + 1; n < 100000; ++n) {
    if (!SaveConfiguration(args[0], states[static_cast<std::size_t>(n % 3)])) return 3;
    DWORD written = 0;
    const char done = 1;
    if (!WriteFile(out, &done, 1, &written, nullptr)) return 4;
  }
  return 0;
});

// Paths typed on Windows use backslashes: the files that live beside a configuration are found
// beside it whichever separator its path has.
TEST(WindowsConfigTest, FilesBesideAConfigurationGivenWithBackslashes) {
  HistorySettings history;
  EXPECT_EQ(HistoryDatabasePath("C:\\Velmora\\Velmora.ini", history), "C:\\Velmora/VelmoraHistory.db");
  EXPECT_EQ(HistoryDatabasePath("C:/Velmora/Velmora.ini", history), "C:/Velmora/VelmoraHistory.db");
  history.path = "D:\\data\\plant.db";
  EXPECT_EQ(HistoryDatabasePath("C:\\Velmora\\Velmora.ini", history), "D:\\data\\plant.db");
  history.path = "data\\plant.db";
  EXPECT_EQ(HistoryDatabasePath("C:\\Velmora\\Velmora.ini", history), "C:\\Velmora/data\\plant.db");
  EXPECT_EQ(LastPathSeparator("a\\b/c\\d"), 5u);
  EXPECT_EQ(LastPathSeparator("Velmora.ini"), std::string::npos);
}

TEST(WindowsConfigTest, SaveAndLoadUnderAChinesePath) {
  TempFolder folder;
  const std::string path = folder.File("配置 Velmora.ini");
  const std::vector<DeviceConfig> devices = VariedDevices(12);
  ASSERT_TRUE(SaveConfiguration(path, devices));
  LoadStatus status = LoadFailed;
  EXPECT_EQ(Load(path, status), devices);
  EXPECT_EQ(status, LoadOk);
  // A new file as this system writes text (its code page, CR LF).
  const std::string bytes = ReadBytes(path);
  EXPECT_EQ(bytes, EncodeConfigText(FormatConfiguration(devices), SystemConfigTextFormat()));
  // Saved again over the existing file: replaced, no temporary file left.
  ASSERT_TRUE(SaveConfiguration(path, VariedDevices(2)));
  EXPECT_EQ(Load(path, status), VariedDevices(2));
  EXPECT_EQ(wintest::FolderEntries(folder.path()).size(), 1u);
}

// A read-only configuration file makes the save fail and stays as it was, as the Windows move
// refuses to replace it.
TEST(WindowsConfigTest, ReadOnlyFileIsNotReplaced) {
  TempFolder folder;
  const std::string path = folder.File("Velmora.ini");
  ASSERT_TRUE(SaveConfiguration(path, VariedDevices(4)));
  const std::string before = ReadBytes(path);
  ASSERT_TRUE(SetFileAttributesW(std::filesystem::path(std::u8string(path.begin(), path.end())).c_str(),
                                 FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(SaveConfiguration(path, VariedDevices(9)));
  EXPECT_EQ(ReadBytes(path), before);
  PathInfo info;
  ASSERT_EQ(QueryPath(path, info), 0);
  EXPECT_FALSE(IsWritableFile(path, info));
  EXPECT_EQ(wintest::FolderEntries(folder.path()).size(), 1u) << "a temporary file was left behind";
}

// Temporary files of saves whose process has ended are removed by the next save; that of a
// process that still runs is left alone.
const wintest::ChildRegistration kWait("wait", [](const std::vector<std::string>&) {
  Sleep(60000);
  return 0;
});

TEST(WindowsConfigTest, TemporaryFilesOfEndedProcessesAreRemoved) {
  TempFolder folder;
  const std::string path = folder.File("Velmora.ini");
  wintest::ChildProcess ended("wait", {});
  ASSERT_TRUE(ended.Started());
  const unsigned endedPid = ended.Pid();
  ended.Kill();
  wintest::ChildProcess running("wait", {});
  ASSERT_TRUE(running.Started());
  const std::string stale = "Velmora.ini.tmp-" + std::to_string(endedPid);
  const std::string live = "Velmora.ini.tmp-" + std::to_string(running.Pid());
  WriteBytes(folder.File(stale), "half a configuration");
  WriteBytes(folder.File(live), "a save under way");
  ASSERT_TRUE(SaveConfiguration(path, VariedDevices(3)));
  const auto names = wintest::FolderEntries(folder.path());
  EXPECT_EQ(std::count(names.begin(), names.end(), stale), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), live), 1);
  running.Kill();
}

// Every kill of a saving process, wherever it lands, leaves the last completed configuration or
// the one under way, complete; never a mixture, a truncated file or a temporary file's content.
TEST(WindowsConfigTest, KilledSaveLeavesTheOldOrTheNewConfiguration) {
  TempFolder folder;
  const std::string path = folder.File("Velmora.ini");
  const std::array<std::vector<DeviceConfig>, 3> states = {VariedDevices(8), VariedDevices(20),
                                                           VariedDevices(3)};
  std::array<std::string, 3> texts;
  // The bytes of each state as the saves write them (the system's text format for a new file).
  for (std::size_t s = 0; s < 3; ++s) texts[s] = EncodeConfigText(FormatConfiguration(states[s]), SystemConfigTextFormat());
  ASSERT_TRUE(SaveConfiguration(path, states[0]));

  std::mt19937 random(20261216);
  int current = 0;
  std::array<int, 3> seen{};
  constexpr int kKills = 25;
  for (int kill = 0; kill < kKills; ++kill) {
    wintest::ChildProcess child("save-loop", {path, std::to_string(current)});
    ASSERT_TRUE(child.Started());
    // Wait for 0 to 3 completed saves, then a random moment within about one save more.
    const int reports = static_cast<int>(random() % 4);
    int completed = 0;
    char byte = 0;
    while (completed < reports && child.ReadByte(byte)) ++completed;
    ASSERT_EQ(completed, reports) << "the saving process stopped on its own";
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    child.Kill();
    while (child.ReadByte(byte)) ++completed;

    const int lastDone = (current + completed) % 3;
    const int inProgress = (lastDone + 1) % 3;
    const std::string bytes = ReadBytes(path);
    ASSERT_TRUE(bytes == texts[static_cast<std::size_t>(lastDone)] ||
                bytes == texts[static_cast<std::size_t>(inProgress)])
        << "kill " << kill << ": the file holds " << bytes.size() << " bytes of neither configuration";
    current = bytes == texts[static_cast<std::size_t>(lastDone)] ? lastDone : inProgress;
    ++seen[static_cast<std::size_t>(current)];
    LoadStatus status = LoadFailed;
    ASSERT_EQ(Load(path, status), states[static_cast<std::size_t>(current)]) << "kill " << kill;
    ASSERT_EQ(status, LoadOk);
    // Temporary files of killed saves never pile up: each save removes those of ended processes, so
    // at most the last killed save's and that of a process killed before it saved are left.
    int temps = 0;
    for (const std::string& name : wintest::FolderEntries(folder.path())) {
      if (name != "Velmora.ini") ++temps;
    }
    ASSERT_LE(temps, 2) << "kill " << kill;
  }
  EXPECT_GT(seen[0] + seen[1] + seen[2], 0);
}

// A file written by a Chinese Windows system in GBK loads with its Chinese names.
TEST(WindowsConfigTest, GbkFileLoads) {
  // "泵站" "回路一" in code page 936.
  const std::string pumpStation = "\xB1\xC3\xD5\xBE";
  const std::string circuitOne = "\xBB\xD8\xC2\xB7\xD2\xBB";
  EXPECT_EQ(Gb18030ToUtf8(pumpStation), "泵站");
  EXPECT_EQ(Gb18030ToUtf8("ab" + circuitOne + "\r\n"), "ab回路一\r\n");
  // An undecodable byte becomes U+FFFD, the rest stays.
  EXPECT_EQ(Gb18030ToUtf8("A\xFF"
                          "B"),
            "A\xEF\xBF\xBD"
            "B");

  TempFolder folder;
  const std::string path = folder.File("Velmora.ini");
  DeviceConfig device = VariedDevice(0);
  device.Name = "泵站";
  device.Channels[0].ChName = "回路一";
  std::string text = FormatConfiguration({device});
  // The same file as a GBK editor would have written it.
  const auto replaceAll = [](std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  };
  const std::string gbkCircuit = "\xBB\xD8\xC2\xB7";  // 回路
  replaceAll(text, "泵站", pumpStation);
  replaceAll(text, "回路一", circuitOne);
  replaceAll(text, "回路", gbkCircuit);
  WriteBytes(path, text);
  LoadStatus status = LoadFailed;
  const std::vector<DeviceConfig> loaded = Load(path, status);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].Name, "泵站");
  EXPECT_EQ(loaded[0].Channels[0].ChName, "回路一");
}

// A new file is written as the system writes text: CR LF, in the ANSI code page where this reader
// takes it back (GBK on Chinese systems), UTF-16 LE otherwise; a GBK file with CR LF saved again
// stays GBK with CR LF, and a file with a UTF-8 mark keeps its mark.
TEST(WindowsConfigTest, SavesKeepTheFileFormatAndNewFilesFollowTheSystem) {
  TempFolder folder;
  DeviceConfig device = VariedDevice(0);
  device.Name = "泵站";
  const std::string fresh = folder.File("New.ini");
  ASSERT_TRUE(SaveConfiguration(fresh, {device}));
  const std::string bytes = ReadBytes(fresh);
  const ConfigTextFormat format = DetectConfigTextFormat(bytes);
  EXPECT_TRUE(format.crlf);
  if (GetACP() == 936) {
    EXPECT_EQ(format.encoding, ConfigEncoding::Chinese);
    EXPECT_NE(bytes.find("Name=\xB1\xC3\xD5\xBE\r\n"), std::string::npos);
  } else if (GetACP() != CP_UTF8) {
    EXPECT_EQ(format.encoding, ConfigEncoding::Utf16Le);
  }
  LoadStatus status = LoadFailed;
  ASSERT_EQ(Load(fresh, status).size(), 1u);
  EXPECT_EQ(Load(fresh, status)[0].Name, "泵站");

  const std::string gbk = folder.File("Gbk.ini");
  WriteBytes(gbk, "[App]\r\nFormat=2\r\n[Device1]\r\nId=A\r\nName=\xB1\xC3\xD5\xBE\r\nModel=QX-4CV-R1\r\n");
  ASSERT_TRUE(SaveConfiguration(gbk, {device}));
  const std::string gbkBytes = ReadBytes(gbk);
  EXPECT_NE(gbkBytes.find("Name=\xB1\xC3\xD5\xBE\r\n"), std::string::npos);
  std::size_t crlf = 0;
  for (std::size_t at = gbkBytes.find("\r\n"); at != std::string::npos; at = gbkBytes.find("\r\n", at + 2)) ++crlf;
  EXPECT_EQ(crlf, static_cast<std::size_t>(std::count(gbkBytes.begin(), gbkBytes.end(), '\n')));

  const std::string marked = folder.File("Marked.ini");
  WriteBytes(marked, "\xEF\xBB\xBF[App]\nFormat=2\n");
  ASSERT_EQ(Load(marked, status).size(), 0u);
  EXPECT_EQ(status, LoadOk);
  ASSERT_TRUE(SaveConfiguration(marked, {device}));
  EXPECT_EQ(ReadBytes(marked).substr(0, 9), "\xEF\xBB\xBF[App]\n");
}

// One station per configuration: a second holder learns the first one's process id.
TEST(WindowsConfigTest, OneStationPerConfiguration) {
  TempFolder folder;
  const std::string config = folder.File("Velmora.ini");
  StationInstance first;
  unsigned owner = 0;
  ASSERT_EQ(first.Acquire(config, owner), StationInstance::Result::Acquired);
  StationInstance second;
  EXPECT_EQ(second.Acquire(config, owner), StationInstance::Result::HeldByOther);
  EXPECT_EQ(owner, static_cast<unsigned>(GetCurrentProcessId()));
}

// A portable copy keeps its files beside the executable; a copy under Program Files uses
// %APPDATA% for the configuration and %LOCALAPPDATA% for its data.
TEST(WindowsConfigTest, PortableAndInstalledLocations) {
  const std::string exeFolder = ExecutableDirectory();
  ASSERT_FALSE(exeFolder.empty());
  EXPECT_TRUE(IsAbsolutePath(exeFolder)) << exeFolder;
  EXPECT_EQ(exeFolder.find('\\'), std::string::npos);

  TempFolder folder;
  const UserFolders user = UserFoldersFromEnvironment();
  const StorageLocation portable = ResolveStorageLocation(folder.path(), user);
  EXPECT_FALSE(portable.installed);
  EXPECT_EQ(portable.configPath, folder.path() + "/Velmora.ini");
  EXPECT_EQ(portable.dataDirectory, folder.path());

  const std::string appData = SystemUserConfigFolder();
  const std::string localAppData = SystemUserDataFolder();
  ASSERT_FALSE(appData.empty());
  ASSERT_FALSE(localAppData.empty());
  EXPECT_EQ(user.xdgConfigHome, appData);
  EXPECT_EQ(user.xdgDataHome, localAppData);
  std::string programFiles(MAX_PATH, '\0');
  const DWORD n = GetEnvironmentVariableA("ProgramFiles", programFiles.data(), MAX_PATH);
  ASSERT_GT(n, 0u);
  programFiles.resize(n);
  EXPECT_TRUE(IsProgramInstallFolder(programFiles + "\\Velmora"));
  EXPECT_FALSE(IsProgramInstallFolder(folder.path()));
  const StorageLocation installed = ResolveStorageLocation(programFiles + "\\Velmora", user);
  EXPECT_TRUE(installed.installed);
  EXPECT_EQ(installed.configPath, appData + "/velmora/Velmora.ini");
  EXPECT_EQ(installed.dataDirectory, localAppData + "/velmora");
}

}  // namespace
}  // namespace velmora
