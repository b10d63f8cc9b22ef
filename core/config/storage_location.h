#pragma once

#include <string>

namespace velmora {

// Where the program keeps its files.
//
// A portable copy or a build folder keeps everything beside the executable: its folder is
// writable (and is not one of the system's program folders) or already holds a Velmora.ini.
// An installed program (a folder such as /usr/bin that the user cannot write, without a
// Velmora.ini) keeps the configuration in $XDG_CONFIG_HOME/velmora (default ~/.config/velmora)
// and its data, such as the history database, in $XDG_DATA_HOME/velmora (default
// ~/.local/share/velmora). Backups always go beside the configuration file.
struct StorageLocation {
  bool installed = false;     // the user's folders rather than the executable's
  std::string configPath;     // the Velmora.ini in use
  std::string dataDirectory;  // the default folder of data files, without a trailing "/"

  friend bool operator==(const StorageLocation&, const StorageLocation&) = default;
};

// The user's base folders as the environment gives them; a relative XDG folder counts as unset
// (as the XDG base directory rules say), and an unset HOME is taken from the user database.
struct UserFolders {
  std::string xdgConfigHome;
  std::string xdgDataHome;
  std::string home;
};
UserFolders UserFoldersFromEnvironment();

// True for the folders that hold the system's programs (/usr/bin, /bin, /usr/local/bin and
// their sbin twins): a program there is installed even for root, who may write them.
bool IsSystemProgramFolder(const std::string& folder);

// The location for an executable in the folder: looks at the folder (a Velmora.ini in it, write
// permission) and takes the user's folders otherwise. Creates nothing. An empty folder (the
// executable's path unknown) gives "Velmora.ini" in the working directory.
StorageLocation ResolveStorageLocation(const std::string& executableDirectory, const UserFolders& user);

// The location of the running program. When it is installed the configuration's and the data
// folder are created (mode 0700) if missing, so that the first save can succeed.
StorageLocation CurrentStorageLocation();

// The data folder of the running program: beside the executable, or $XDG_DATA_HOME/velmora.
std::string DefaultDataDirectory();

// Creates a folder and its missing parents with the mode; 0 or the errno value of the failure.
int CreateFolders(const std::string& path, unsigned mode);

}  // namespace velmora
