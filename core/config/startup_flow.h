#pragma once

#include <string>
#include <vector>

#include "model/device_config.h"

namespace velmora {

// What the start-up load and repair flow needs from the main window. The main window answers
// with modal message boxes captioned "配置文件"; tests answer with scripted replies.
class StartupFlowHost {
 public:
  virtual ~StartupFlowHost() = default;
  // A Yes/No question with the warning icon; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // An information box (OK only).
  virtual void ShowInformation(const std::string& text) = 0;
  // An error box (OK only).
  virtual void ShowError(const std::string& text) = 0;
  // A line for the log.
  virtual void AppendLog(const std::string& text) = 0;
};

// What the start-up flow leaves behind: the devices for the device table, and whether the file on
// disk is one that was not loaded completely and that the operator chose to keep (a repair that
// was declined or could not be done). Such a file is backed up before the first save replaces it.
struct StartupOutcome {
  std::vector<DeviceConfig> devices;
  bool backupBeforeSave = false;
  // The file could not be loaded completely: why, and whether it was rewritten (reset, or saved
  // with the devices that could be read) rather than kept as it was.
  std::string loadProblem;
  bool rewritten = false;

  friend bool operator==(const StartupOutcome&, const StartupOutcome&) = default;
};

// Loads the configuration at start-up and asks the operator how to repair a damaged file.
StartupOutcome RunStartupFlow(const std::string& path, StartupFlowHost& host);

// The devices of RunStartupFlow.
std::vector<DeviceConfig> LoadAtStartup(StartupFlowHost& host);
std::vector<DeviceConfig> LoadAtStartup(const std::string& path, StartupFlowHost& host);

// Saves the device list after a change made in the window. While backupBeforeSave is set the file
// is first backed up under the name of the repair backups and the backup logged; the flag is then
// cleared. When the backup fails nothing is saved and the reason is logged. When a failed save
// kept the new content in a file of its own, the log says where.
bool SaveDeviceList(const std::string& path, const std::vector<DeviceConfig>& devices, bool& backupBeforeSave,
                    StartupFlowHost& host);

}  // namespace velmora
