#include "main/history_service.h"

namespace velmora {

HistoryService::HistoryService(ServiceSink& sink) : sink_(sink) {}

HistoryService::~HistoryService() { Stop(); }

std::shared_ptr<WorkerMessageReceiver> HistoryService::Start(const std::string& configPath,
                                                             const StationSettings& settings,
                                                             const std::vector<DeviceConfig>& devices) {
  Stop();
  if (!settings.history.enabled) return nullptr;
  recorder_ = std::make_shared<history::HistoryRecorder>(
      history::RecorderOptions::FromSettings(configPath, settings.history));
  recorder_->SetListener([this](const history::RecorderStatus&) { sink_.Changed(); },
                         [this](const std::string& line) { sink_.Log(line); });
  recorder_->Start(devices);
  sink_.Changed();
  return recorder_;
}

void HistoryService::Stop() {
  if (!recorder_) return;
  recorder_->Stop();
  recorder_.reset();
  sink_.Changed();
}

void HistoryService::DevicesChanged(const std::string& configPath, const StationSettings& settings,
                                    const std::vector<DeviceConfig>& devices) {
  if (!settings.history.enabled || recorder_) return;
  std::string message;
  if (!history::HistoryRecorder::RecordConfiguration(
          history::RecorderOptions::FromSettings(configPath, settings.history), devices, message)) {
    sink_.Log("历史数据库未记下配置变更（下次采集时补记）：" + message);
  }
}

std::string HistoryService::IndicatorText() const {
  if (!recorder_) return {};
  const history::RecorderStatus status = recorder_->Status();
  switch (status.state) {
    case history::RecorderState::Recording:
      return "历史记录中";
    case history::RecorderState::Failed:
      return "历史记录已停止：" + status.message;
    case history::RecorderState::Idle:
      break;
  }
  return "历史记录准备中";
}

}  // namespace velmora
