#pragma once

#include <memory>
#include <string>
#include <vector>

#include "acquisition/worker_messages.h"
#include "config/station_settings.h"
#include "model/device_config.h"

namespace velmora {

// Where a service reports to the window. Callable from any thread: the window receives the calls
// on its own thread, later.
class ServiceSink {
 public:
  virtual ~ServiceSink() = default;
  // A line for the window's log: the core's messages as they come (the window translates them), the
  // service's own texts already in the window's language.
  virtual void Log(const std::string& line) = 0;
  // The service's state changed: the window asks for its indicator text again.
  virtual void Changed() = 0;
};

// A service that runs beside the window while acquisition runs and gets every worker message the
// window gets (the history recorder; the plant publisher). StationServices starts and stops them.
class RunService {
 public:
  virtual ~RunService() = default;

  // Starts for a run over the configured devices with the station's current settings; returns the
  // receiver to put behind the window's, or null when the service is switched off.
  virtual std::shared_ptr<WorkerMessageReceiver> Start(const std::string& configPath, const StationSettings& settings,
                                                       const std::vector<DeviceConfig>& devices) = 0;
  // Ends the run, after the workers have stopped and nothing more arrives.
  virtual void Stop() = 0;
  // The configured devices changed while no run was going on.
  virtual void DevicesChanged(const std::string& configPath, const StationSettings& settings,
                              const std::vector<DeviceConfig>& devices) {
    (void)configPath;
    (void)settings;
    (void)devices;
  }
  // Its part of the window's status indicator, in the window's language; empty when it has nothing
  // to say.
  virtual std::string IndicatorText() const = 0;
};

}  // namespace velmora
