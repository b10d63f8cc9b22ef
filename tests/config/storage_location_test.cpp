/*
 * Tests ResolveStorageLocation, which picks either a portable layout, with the configuration and
 * data beside the executable, or an installed layout, with both placed in a "velmora" folder under
 * the user's configuration and data folders. A writable program folder, or one that already holds
 * a configuration, stays portable. A read-only folder without one, or a recognised system program
 * folder, counts as installed. The fixture builds real bin and home folders inside a temporary
 * directory. Other tests cover CreateFolders, backups in the installed layout, HistoryDatabasePath
 * with a location, and the test binary's own location.
 */
#include "config/storage_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "config/config_store.h"
#include "config/station_settings.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using test::ReadFileBytes;
using test::TempDir;

// A folder of programs (standing for /usr/bin) and a home with its XDG folders, all real.
class StorageLocationTest : public ::testing::Test {
 protected:
  // The member initialisers only compute the paths. The folders themselves are created here.
  void SetUp() override {
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  }

  // 0555 keeps the folder readable and searchable but no longer writable.
  void MakeBinReadOnly() { ASSERT_EQ(chmod(bin.c_str(), 0555), 0); }

  // The fields are the configuration folder, the data folder and the home folder, in that order.
  // Only home is given here.
  UserFolders HomeOnly() const { return UserFolders{"", "", home}; }

  TempDir dir;
  // Declared after dir, so dir already exists when File is called. Members are initialised in
  // declaration order.
  const std::string bin = dir.File("bin");
  const std::string home = dir.File("home");
};

// A writable folder gives the portable layout, and a trailing slash on the folder gives the same
// result.
TEST_F(StorageLocationTest, WritableFolderKeepsEverythingBesideTheExecutable) {
  const StorageLocation location = ResolveStorageLocation(bin, HomeOnly());
  EXPECT_EQ(location, (StorageLocation{false, bin + "/Velmora.ini", bin}));
  EXPECT_EQ(ResolveStorageLocation(bin + "/", HomeOnly()), location);
}

// Even in a read-only folder, an existing configuration keeps the copy portable.
TEST_F(StorageLocationTest, ReadOnlyFolderWithAConfigurationIsAPortableCopy) {
  const std::string ini = bin + "/Velmora.ini";
  dir.WriteFile("bin/Velmora.ini", "[App]\nFormat=2\n");
  MakeBinReadOnly();
  EXPECT_EQ(ResolveStorageLocation(bin, HomeOnly()), (StorageLocation{false, ini, bin}));
}

// Trailing slashes are dropped, and relative XDG folders are ignored in favour of the defaults
// under home.
TEST_F(StorageLocationTest, ReadOnlyFolderWithoutConfigurationUsesTheUsersFolders) {
  MakeBinReadOnly();
  struct Case {
    const char* what;
    UserFolders user;
    std::string config;
    std::string data;
  };
  const std::string xdgConfig = dir.File("xdg-config");
  const std::string xdgData = dir.File("xdg-data");
  const Case cases[] = {
      {"defaults below HOME",
       {"", "", home},
       home + "/.config/velmora/Velmora.ini",
       home + "/.local/share/velmora"},
      {"XDG folders", {xdgConfig, xdgData, home}, xdgConfig + "/velmora/Velmora.ini", xdgData + "/velmora"},
      {"XDG folders with a trailing slash",
       {xdgConfig + "/", xdgData + "//", home},
       xdgConfig + "/velmora/Velmora.ini",
       xdgData + "/velmora"},
      {"relative XDG folders are ignored",
       {"cfg", "data", home},
       home + "/.config/velmora/Velmora.ini",
       home + "/.local/share/velmora"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StorageLocation location = ResolveStorageLocation(bin, c.user);
    EXPECT_TRUE(location.installed);
    EXPECT_EQ(location.configPath, c.config);
    EXPECT_EQ(location.dataDirectory, c.data);
  }
  // Resolving only looks: nothing was created.
  EXPECT_FALSE(std::filesystem::exists(home + "/.config"));
  EXPECT_FALSE(std::filesystem::exists(xdgConfig));
}

// Without any home folder, the layout stays beside the executable even when that folder is
// read-only. An empty executable folder yields a relative file name and ".".
TEST_F(StorageLocationTest, WithoutAnyHomeTheExecutablesFolderStays) {
  MakeBinReadOnly();
  EXPECT_EQ(ResolveStorageLocation(bin, UserFolders{}), (StorageLocation{false, bin + "/Velmora.ini", bin}));
  EXPECT_EQ(ResolveStorageLocation("", HomeOnly()), (StorageLocation{false, "Velmora.ini", "."}));
}

// Only exact system folders count, with or without a trailing slash. Their parents and subfolders
// do not. The layout check is skipped when a real configuration already sits in /usr/bin.
TEST_F(StorageLocationTest, SystemProgramFoldersCountAsInstalledEvenWhenWritable) {
  // Root may write /usr/bin; the program installed there must still not write beside itself.
  for (const char* folder : {"/usr/bin", "/usr/bin/", "/bin", "/usr/local/bin", "/usr/sbin"}) {
    EXPECT_TRUE(IsSystemProgramFolder(folder)) << folder;
  }
  for (const char* folder : {"/opt/velmora/bin", "/usr", "/usr/bin/x", "/home/u/bin"}) {
    EXPECT_FALSE(IsSystemProgramFolder(folder)) << folder;
  }
  if (!std::filesystem::exists("/usr/bin/Velmora.ini")) {
    const StorageLocation location = ResolveStorageLocation("/usr/bin", HomeOnly());
    EXPECT_TRUE(location.installed);
    EXPECT_EQ(location.configPath, home + "/.config/velmora/Velmora.ini");
  }
}

// CreateFolders returns 0 on success, creates missing parents, applies mode 0700 and succeeds
// again when the folder exists. The backup goes into the user's configuration folder.
TEST_F(StorageLocationTest, InstalledConfigurationIsSavedAndBackedUpInTheUsersFolder) {
  MakeBinReadOnly();
  const StorageLocation location = ResolveStorageLocation(bin, HomeOnly());
  ASSERT_TRUE(location.installed);
  const std::string configFolder = home + "/.config/velmora";
  ASSERT_EQ(CreateFolders(configFolder, 0700), 0);
  ASSERT_EQ(CreateFolders(location.dataDirectory, 0700), 0);
  struct stat st {};
  ASSERT_EQ(stat(configFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_directory(home + "/.local/share/velmora"));
  EXPECT_EQ(CreateFolders(configFolder, 0700), 0);  // already there

  DeviceConfig device = MakeDefaultDevice();
  device.Id = "DEV001";
  ASSERT_TRUE(SaveConfiguration(location.configPath, {device}));
  std::string backup;
  // The backup's path is returned through the pointer. The second output is not wanted here.
  ASSERT_TRUE(BackupConfigFile(location.configPath, &backup, nullptr));
  EXPECT_EQ(std::filesystem::path(backup).parent_path(), configFolder);
  EXPECT_EQ(ReadFileBytes(backup), ReadFileBytes(location.configPath));
  // Nothing was written beside the executable.
  EXPECT_TRUE(std::filesystem::is_empty(bin));
}

// The call fails with a non-zero result when a plain file blocks the path, when the target itself
// is a file, and for an empty path.
TEST_F(StorageLocationTest, CreatingFoldersFailsOnAFileInTheWay) {
  const std::string file = dir.WriteFile("plain", "x");
  EXPECT_NE(CreateFolders(file + "/sub", 0700), 0);
  EXPECT_NE(CreateFolders(file, 0700), 0);
  EXPECT_NE(CreateFolders("", 0700), 0);
}

// When installed, the default and relative paths resolve under the data folder rather than the
// configuration folder. A portable copy uses the configuration's folder, and absolute paths are
// used in both cases unchanged.
TEST_F(StorageLocationTest, HistoryDatabaseGoesToTheDataFolderWhenInstalled) {
  const StorageLocation installed{true, "/home/u/.config/velmora/Velmora.ini",
                                  "/home/u/.local/share/velmora"};
  const StorageLocation portable{false, "/opt/v/Velmora.ini", "/opt/v"};
  HistorySettings h;
  EXPECT_EQ(HistoryDatabasePath("/etc/velmora/Velmora.ini", h, installed),
            "/home/u/.local/share/velmora/VelmoraHistory.db");
  EXPECT_EQ(HistoryDatabasePath("/srv/demo/Velmora.ini", h, portable), "/srv/demo/VelmoraHistory.db");
  h.path = "rec/h.db";
  EXPECT_EQ(HistoryDatabasePath("/etc/velmora/Velmora.ini", h, installed),
            "/home/u/.local/share/velmora/rec/h.db");
  EXPECT_EQ(HistoryDatabasePath("/srv/demo/Velmora.ini", h, portable), "/srv/demo/rec/h.db");
  h.path = "/var/lib/velmora/h.db";
  EXPECT_EQ(HistoryDatabasePath("/etc/velmora/Velmora.ini", h, installed), "/var/lib/velmora/h.db");
}

// The test binary runs from a build folder, so it resolves as portable, with data beside the
// executable that /proc/self/exe points to.
TEST(CurrentStorageLocationTest, ABuildFolderIsAPortableCopy) {
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe");
  const StorageLocation location = CurrentStorageLocation();
  EXPECT_FALSE(location.installed);
  EXPECT_EQ(location.configPath, ConfigFilePath());
  EXPECT_EQ(location.dataDirectory, exe.parent_path().string());
  EXPECT_EQ(DefaultDataDirectory(), exe.parent_path().string());
}

}  // namespace
}  // namespace velmora
