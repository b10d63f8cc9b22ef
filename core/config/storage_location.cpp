/*
 * Decides where the configuration file and the data folder live. A copy whose folder already holds
 * Velmora.ini, or whose folder is writable and is not a system program folder, keeps both beside
 * the executable. Otherwise the location switches to "installed": the configuration goes under the
 * XDG config base and the data under the XDG data base, each in a "velmora" folder, with
 * $HOME/.config and $HOME/.local/share as fallbacks. CurrentStorageLocation then creates those
 * folders.
 */
#include "config/storage_location.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/file_ops.h"

namespace velmora {

namespace {

constexpr const char* kConfigFileName = "Velmora.ini";
constexpr const char* kFolderName = "velmora";
// Owner-only access (read, write and search for the owner alone).
constexpr unsigned kUserFolderMode = 0700;

// An unset variable and an empty one both give "".
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// A lone "/" is kept, so the root never becomes empty; "/a//" gives "/a".
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A relative or empty XDG value is ignored. For example, with XDG_CONFIG_HOME unset and
// HOME=/home/op/, the result is "/home/op/.config"; with no absolute home either it is "", which
// keeps the executable's folder.
std::string BaseFolder(const std::string& xdgFolder, const std::string& home, const char* fallbackBelowHome) {
  if (IsAbsolutePath(xdgFolder)) return WithoutTrailingSlashes(xdgFolder);
  if (!IsAbsolutePath(home)) return {};
  return WithoutTrailingSlashes(home) + fallbackBelowHome;
}

}  // namespace

UserFolders UserFoldersFromEnvironment() {
  UserFolders user;
  user.xdgConfigHome = Environment("XDG_CONFIG_HOME");
  user.xdgDataHome = Environment("XDG_DATA_HOME");
  // Where the system names the folders itself (Windows' application data), its names come first.
  if (const std::string config = SystemUserConfigFolder(); !config.empty()) user.xdgConfigHome = config;
  if (const std::string data = SystemUserDataFolder(); !data.empty()) user.xdgDataHome = data;
  user.home = Environment("HOME");
  if (user.home.empty()) user.home = UserHomeDirectory();
  return user;
}

bool IsSystemProgramFolder(const std::string& folder) {
  static const char* const kFolders[] = {"/usr/bin",       "/usr/sbin",       "/bin",      "/sbin",
                                         "/usr/local/bin", "/usr/local/sbin", "/usr/games"};
  if (IsProgramInstallFolder(folder)) return true;
  const std::string normalised = WithoutTrailingSlashes(folder);
  for (const char* system : kFolders) {
    if (normalised == system) return true;
  }
  return false;
}

StorageLocation ResolveStorageLocation(const std::string& executableDirectory, const UserFolders& user) {
  StorageLocation location;
  if (executableDirectory.empty()) {
    // Unknown only when /proc is not mounted: the working directory, as before.
    location.configPath = kConfigFileName;
    location.dataDirectory = ".";
    return location;
  }
  const std::string folder = WithoutTrailingSlashes(executableDirectory);
  // For the root folder the path is "/Velmora.ini" rather than "//Velmora.ini".
  const std::string beside = (folder == "/" ? std::string() : folder) + "/" + kConfigFileName;
  location.configPath = beside;
  location.dataDirectory = folder;

  PathInfo info;
  const bool configBeside = QueryPath(beside, info) == 0;
  // An existing Velmora.ini beside the executable keeps the portable layout even in an unwritable
  // or system folder.
  if (configBeside || (IsWritableFolder(folder) && !IsSystemProgramFolder(folder))) return location;

  const std::string configBase = BaseFolder(user.xdgConfigHome, user.home, "/.config");
  const std::string dataBase = BaseFolder(user.xdgDataHome, user.home, "/.local/share");
  if (configBase.empty() || dataBase.empty()) {
    // No home to go to: the executable's folder is still the best guess.
    return location;
  }
  location.installed = true;
  location.configPath = configBase + "/" + kFolderName + "/" + kConfigFileName;
  location.dataDirectory = dataBase + "/" + kFolderName;
  return location;
}

StorageLocation CurrentStorageLocation() {
  StorageLocation location = ResolveStorageLocation(ExecutableDirectory(), UserFoldersFromEnvironment());
  if (location.installed) {
    // Failures show later, where the files are written.
    const std::size_t slash = LastPathSeparator(location.configPath);
    CreateFolders(location.configPath.substr(0, slash), kUserFolderMode);
    CreateFolders(location.dataDirectory, kUserFolderMode);
  }
  return location;
}

std::string DefaultDataDirectory() { return CurrentStorageLocation().dataDirectory; }

// Parents are created first, recursing until a folder exists or the root is reached (slash > 0
// stops there). An existing non-directory gives ENOTDIR, and an empty path gives ENOENT.
int CreateFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return ENOENT;
  PathInfo info;
  if (QueryPath(path, info) == 0) return info.isDirectory ? 0 : ENOTDIR;
  const std::size_t slash = LastPathSeparator(WithoutTrailingSlashes(path));
  if (slash != std::string::npos && slash > 0) {
    if (const int error = CreateFolders(path.substr(0, slash), mode); error != 0) return error;
  }
  return MakeDirectory(path, mode);
}

}  // namespace velmora
