/*
 * Runs a history recorder for each acquisition run. Start replaces any recorder, wires its status
 * to the sink and the failure hook, and hands it back as the run's message receiver; Stop ends the
 * recorder and drops it. Between runs, DevicesChanged writes configuration changes straight to the
 * database. IndicatorText reads the recorder's current status.
 */
#include "main/history_service.h"

#include <QCoreApplication>

#include "about/ui_language.h"

namespace velmora {

namespace {

// The service's own texts, in the window's language, with the core's message translated in them.
std::string Text(const char* text) {
  return QCoreApplication::translate("velmora::HistoryService", text).toStdString();
}

std::string Text(const char* text, const std::string& coreMessage) {
  return QCoreApplication::translate("velmora::HistoryService", text).arg(CoreText(coreMessage)).toStdString();
}

}  // namespace

HistoryService::HistoryService(ServiceSink& sink) : sink_(sink) {}

HistoryService::~HistoryService() { Stop(); }

std::shared_ptr<WorkerMessageReceiver> HistoryService::Start(const std::string& configPath,
                                                             const StationSettings& settings,
                                                             const std::vector<DeviceConfig>& devices) {
  // Stopping first keeps at most one recorder; with history disabled none is left and the receiver
  // returned is null.
  Stop();
  if (!settings.history.enabled) return nullptr;
  recorder_ = std::make_shared<history::HistoryRecorder>(
      history::RecorderOptions::FromSettings(configPath, settings.history));
  recorder_->SetListener(
      [this](const history::RecorderStatus& status) {
        // The hook is called only for a Failed state; every status change, failed or not, also
        // tells the sink.
        if (status.state == history::RecorderState::Failed && failureHook_) failureHook_(status.message);
        sink_.Changed();
      },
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
  // While a recorder runs, this call does nothing; between runs a failed write is only logged,
  // with the core's message in the text.
  if (!settings.history.enabled || recorder_) return;
  std::string message;
  if (!history::HistoryRecorder::RecordConfiguration(
          history::RecorderOptions::FromSettings(configPath, settings.history), devices, message)) {
    sink_.Log(Text(QT_TRANSLATE_NOOP("velmora::HistoryService", "历史数据库未记下配置变更（下次采集时补记）：%1"),
                   message));
  }
}

std::string HistoryService::IndicatorText() const {
  // With no recorder there is no indicator: the text is empty.
  if (!recorder_) return {};
  const history::RecorderStatus status = recorder_->Status();
  switch (status.state) {
    case history::RecorderState::Recording:
      return Text(QT_TRANSLATE_NOOP("velmora::HistoryService", "历史记录中"));
    case history::RecorderState::Failed:
      return Text(QT_TRANSLATE_NOOP("velmora::HistoryService", "历史记录已停止：%1"), status.message);
    case history::RecorderState::Idle:
      // Idle leaves the switch and falls to the preparing text below.
      break;
  }
  return Text(QT_TRANSLATE_NOOP("velmora::HistoryService", "历史记录准备中"));
}

}  // namespace velmora
