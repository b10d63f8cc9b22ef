#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "acquisition/worker_messages.h"
#include "main/run_service.h"

class QLabel;
class QRect;
class QWidget;

namespace velmora {

class HistoryService;
class PublisherService;
class ModbusServerService;
class NotifyService;

// The services that run beside the main window while acquisition runs: the history recorder (and
// any later one, such as a plant publisher). For each run it builds the fan-out that the session
// posts to, with the window's receiver first; it stops the services after the workers, records
// configuration changes between runs, and shows their state in a small indicator at the right end
// of the status line. Lines for the log arrive through the logLine signal on the window's thread.
class StationServices : public QObject, private ServiceSink {
  Q_OBJECT

 public:
  // The indicator becomes a child of parent.
  StationServices(std::string configPath, QWidget* parent);
  ~StationServices() override;

  // The receiver for the session of a new run: the window's receiver followed by every service
  // that is switched on in the configuration's settings.
  std::shared_ptr<WorkerMessageReceiver> StartRun(std::shared_ptr<WorkerMessageReceiver> windowReceiver,
                                                  const std::vector<DeviceConfig>& devices);
  // The run is about to stop, for the reason given (a Chinese core message): the services that
  // tell people about it do so at once, while the workers end.
  void RunStopping(const std::string& reason);
  // Ends the run of every service; call after the workers have stopped.
  void StopRun();
  // The configured devices changed (added, edited, deleted) while no run goes on.
  void DevicesChanged(const std::vector<DeviceConfig>& devices);

  // Puts the indicator at the right end of the status line's rectangle.
  void PlaceIndicator(const QRect& statusRect);
  QLabel* Indicator() const { return indicator_; }
  const HistoryService& History() const { return *history_; }
  const PublisherService& Publishing() const { return *publisher_; }
  const NotifyService& Notifying() const { return *notify_; }

 signals:
  void logLine(const QString& line);

 private:
  void Log(const std::string& line) override;
  void Changed() override;
  void RefreshIndicator();

  std::string configPath_;
  QLabel* indicator_ = nullptr;
  HistoryService* history_ = nullptr;  // owned by services_
  PublisherService* publisher_ = nullptr;  // owned by services_
  ModbusServerService* modbusServer_ = nullptr;  // owned by services_
  NotifyService* notify_ = nullptr;        // owned by services_
  std::vector<std::unique_ptr<RunService>> services_;
};

}  // namespace velmora
