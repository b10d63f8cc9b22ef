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

// Loads the configuration at start-up, asks the operator how to repair a damaged file, and
// returns the devices for the device table.
std::vector<DeviceConfig> LoadAtStartup(StartupFlowHost& host);
std::vector<DeviceConfig> LoadAtStartup(const std::string& path, StartupFlowHost& host);

}  // namespace velmora
