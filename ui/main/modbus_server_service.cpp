/*
 * Runs one Modbus server for each acquisition run and reports through the shared sink. Start
 * always calls Stop first and clears failed_, then returns null either when the server is disabled
 * or when it fails to start. A failed start only sets failed_ and logs the reason. On success the
 * service keeps the server and returns it as the run's message receiver. IndicatorText reads
 * server_ and failed_, so it reflects the latest Start or Stop.
 */
#include "main/modbus_server_service.h"

#include <QCoreApplication>

#include "about/ui_language.h"

namespace velmora {

ModbusServerService::ModbusServerService(ServiceSink& sink) : sink_(sink) {}

ModbusServerService::~ModbusServerService() { Stop(); }

std::shared_ptr<WorkerMessageReceiver> ModbusServerService::Start(const std::string& configPath,
                                                                  const StationSettings& settings,
                                                                  const std::vector<DeviceConfig>& devices) {
  (void)configPath;
  // Stopping the previous server before anything else means a second Start never leaves an earlier
  // server listening beside the new one.
  Stop();
  failed_ = false;
  if (!settings.modbusServer.enabled) return nullptr;
  ModbusServerHooks hooks;
  hooks.log = [this](const std::string& line) { sink_.Log(line); };
  hooks.clientsChanged = [this] { sink_.Changed(); };
  auto server = std::make_shared<ModbusServer>(settings.modbusServer, devices, std::move(hooks));
  std::string message;
  if (!server->Start(message)) {
    failed_ = true;
    sink_.Log(QCoreApplication::translate("velmora::ModbusServerService", "Modbus 服务未启动：%1")
                  .arg(CoreText(message))
                  .toStdString());
    sink_.Changed();
    return nullptr;
  }
  sink_.Log("Modbus 服务已在 " + server->Address() + " 监听");
  server_ = std::move(server);
  sink_.Changed();
  return server_;
}

// Does nothing without a server, so the destructor and repeated calls from Start are harmless; the
// sink hears Changed only when a server really went away.
void ModbusServerService::Stop() {
  if (!server_) return;
  server_->MarkAcquisitionStopped();
  server_->Stop();
  server_.reset();
  sink_.Changed();
}

std::string ModbusServerService::IndicatorText() const {
  if (server_) {
    return QCoreApplication::translate("velmora::ModbusServerService", "Modbus %1（%2 个客户端）")
        .arg(QString::fromStdString(server_->Address()))
        .arg(server_->ClientCount())
        .toStdString();
  }
  // No server and no failure, as when the service is disabled, gives an empty text.
  return failed_ ? QCoreApplication::translate("velmora::ModbusServerService", "Modbus 服务未启动").toStdString()
                 : "";
}

}  // namespace velmora
