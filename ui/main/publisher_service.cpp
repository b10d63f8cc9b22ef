#include "main/publisher_service.h"

#include <QCoreApplication>

#include "about/ui_language.h"

namespace velmora {

namespace {

// How long stopping waits for the broker to take what is in flight; the rest stays in the queue
// file for the next run, so the window is not held up by a slow broker.
constexpr int kStopWaitMs = 1000;

}  // namespace

PublisherService::PublisherService(ServiceSink& sink) : sink_(sink) {}

PublisherService::~PublisherService() { Stop(); }

std::shared_ptr<WorkerMessageReceiver> PublisherService::Start(const std::string& configPath,
                                                               const StationSettings& settings,
                                                               const std::vector<DeviceConfig>& devices) {
  Stop();
  failed_ = false;
  if (!settings.mqtt.enabled) return nullptr;
  PublisherHooks hooks;
  hooks.log = [this](const std::string& line) { sink_.Log(line); };
  hooks.status = [this](const PublisherStatus&) { sink_.Changed(); };
  auto publisher = std::make_shared<Publisher>(settings.mqtt, configPath, devices, std::move(hooks),
                                               OutboxPath(configPath, settings.history));
  std::string message;
  if (!publisher->Start(message)) {
    failed_ = true;
    sink_.Log(QCoreApplication::translate("velmora::PublisherService", "MQTT 发布未启动：%1")
                  .arg(CoreText(message))
                  .toStdString());
    sink_.Changed();
    return nullptr;
  }
  publisher_ = std::move(publisher);
  sink_.Changed();
  return publisher_;
}

void PublisherService::Stop() {
  if (!publisher_) return;
  publisher_->Stop(kStopWaitMs);
  publisher_.reset();
  sink_.Changed();
}

std::string PublisherService::IndicatorText() const {
  if (publisher_) return CoreText(BrokerStatusText(publisher_->Status())).toStdString();
  return failed_ ? QCoreApplication::translate("velmora::PublisherService", "MQTT 未启动").toStdString() : "";
}

}  // namespace velmora
