/*
 * Owns the run services, creates them once in a fixed order (history, publisher, then the optional
 * Modbus server and notifier), and passes each lifecycle call to all of them in that order.
 * StartRun chains their receivers behind the window's, and StopRun and the destructor stop them.
 * Services report back through Log and Changed, which may be called from any thread and are queued
 * onto this object's thread. The indicator label joins every service's non-empty text.
 */
#include "main/station_services.h"

#include <QLabel>
#include <QMetaObject>
#include <QRect>
#include <QWidget>

#include "acquisition/message_fanout.h"
#include "config/station_settings.h"
#include "main/history_service.h"
#if VELMORA_WITH_NOTIFY
#include "main/notify_service.h"
#endif
#if VELMORA_WITH_MODBUS_SERVER
#include "main/modbus_server_service.h"
#endif
#include "main/publisher_service.h"

namespace velmora {

namespace {
// The indicator takes at most this share of the status line, from its right end.
constexpr int kIndicatorPercent = 55;
}  // namespace

StationServices::StationServices(std::string configPath, QWidget* parent)
    : QObject(parent), configPath_(std::move(configPath)) {
  // The label is a child of the parent widget, not of this object; parent must not be null, since
  // its font is read.
  indicator_ = new QLabel(parent);
  indicator_->setObjectName(QStringLiteral("serviceIndicator"));
  indicator_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  indicator_->setFont(parent->font());
  auto history = std::make_unique<HistoryService>(static_cast<ServiceSink&>(*this));
  history_ = history.get();
  services_.push_back(std::move(history));
  auto publisher = std::make_unique<PublisherService>(static_cast<ServiceSink&>(*this));
  publisher_ = publisher.get();
  services_.push_back(std::move(publisher));
#if VELMORA_WITH_MODBUS_SERVER
  auto modbusServer = std::make_unique<ModbusServerService>(static_cast<ServiceSink&>(*this));
  modbusServer_ = modbusServer.get();
  services_.push_back(std::move(modbusServer));
#endif
#if VELMORA_WITH_NOTIFY
  auto notify = std::make_unique<NotifyService>(static_cast<ServiceSink&>(*this));
  notify_ = notify.get();
  services_.push_back(std::move(notify));
  // A stop of the recording reaches the people notified.
  history_->SetFailureHook([notify = notify_](const std::string& reason) { notify->RecordingStopped(reason); });
#endif
}

StationServices::~StationServices() { StopRun(); }

std::shared_ptr<WorkerMessageReceiver> StationServices::StartRun(std::shared_ptr<WorkerMessageReceiver> windowReceiver,
                                                                 const std::vector<DeviceConfig>& devices) {
  // Read at each start, so settings edited between runs take effect.
  const StationSettings settings = ReadStationSettings(configPath_);
  std::vector<std::shared_ptr<WorkerMessageReceiver>> receivers{std::move(windowReceiver)};
  for (const auto& service : services_) {
    if (auto receiver = service->Start(configPath_, settings, devices)) receivers.push_back(std::move(receiver));
  }
  RefreshIndicator();
  // With no service switched on, the window's receiver is used directly, without a fan-out.
  if (receivers.size() == 1) return receivers.front();
  return std::make_shared<MessageFanout>(std::move(receivers));
}

void StationServices::RunStopping(const std::string& reason) {
#if VELMORA_WITH_NOTIFY
  notify_->Stopping(reason);
#else
  (void)reason;
#endif
}

void StationServices::StopRun() {
  for (const auto& service : services_) service->Stop();
  RefreshIndicator();
}

void StationServices::DevicesChanged(const std::vector<DeviceConfig>& devices) {
  const StationSettings settings = ReadStationSettings(configPath_);
  for (const auto& service : services_) service->DevicesChanged(configPath_, settings, devices);
}

void StationServices::PlaceIndicator(const QRect& statusRect) {
  const int width = statusRect.width() * kIndicatorPercent / 100;
  // QRect::right() is inclusive: for a status line at x 0 and 1000 wide, right is 999, the
  // indicator is 550 wide and starts at 450, ending at 999.
  indicator_->setGeometry(statusRect.right() - width + 1, statusRect.y(), width, statusRect.height());
  // raise() keeps the label above the sibling widgets it overlaps.
  indicator_->raise();
  // Re-elides the text for the new width.
  RefreshIndicator();
}

void StationServices::Log(const std::string& line) {
  // The line is converted before queuing, so the lambda holds its own copy when it runs later on
  // this object's thread.
  QMetaObject::invokeMethod(this, [this, text = QString::fromStdString(line)] { emit logLine(text); },
                            Qt::QueuedConnection);
}

void StationServices::Changed() {
  QMetaObject::invokeMethod(this, [this] { RefreshIndicator(); }, Qt::QueuedConnection);
}

void StationServices::RefreshIndicator() {
  std::string text;
  for (const auto& service : services_) {
    const std::string part = service->IndicatorText();
    if (part.empty()) continue;
    if (!text.empty()) text += "    ";
    text += part;
  }
  const QString shown = QString::fromStdString(text);
  indicator_->setToolTip(shown);
  // The label shows the text elided to its width; the tooltip keeps it whole.
  indicator_->setText(indicator_->fontMetrics().elidedText(shown, Qt::ElideRight, indicator_->width()));
}

}  // namespace velmora
