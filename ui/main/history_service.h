#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/history_recorder.h"
#include "main/run_service.h"

namespace velmora {

// Records every run of acquisition into the station's history database while [History] Enabled is
// set, and records changes of the configured devices between runs. Its indicator says whether it
// records and, when recording has stopped, why.
class HistoryService : public RunService {
 public:
  explicit HistoryService(ServiceSink& sink);
  ~HistoryService() override;

  std::shared_ptr<WorkerMessageReceiver> Start(const std::string& configPath, const StationSettings& settings,
                                               const std::vector<DeviceConfig>& devices) override;
  void Stop() override;
  void DevicesChanged(const std::string& configPath, const StationSettings& settings,
                      const std::vector<DeviceConfig>& devices) override;
  std::string IndicatorText() const override;

  // Called from the recorder's thread whenever recording stops with a fault, with the reason.
  void SetFailureHook(std::function<void(const std::string&)> hook) { failureHook_ = std::move(hook); }

  // The recorder of the run going on, or null (for tests).
  const history::HistoryRecorder* Recorder() const { return recorder_.get(); }

 private:
  ServiceSink& sink_;
  std::shared_ptr<history::HistoryRecorder> recorder_;
  std::function<void(const std::string&)> failureHook_;
};

}  // namespace velmora
