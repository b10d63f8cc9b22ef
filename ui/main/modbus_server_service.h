#pragma once

#include <memory>
#include <string>
#include <vector>

#include "main/run_service.h"
#include "upstream/modbus_server.h"

namespace velmora {

// Serves every run of acquisition to a DCS, PLC or SCADA as a Modbus TCP server while
// [ModbusServer] Enabled is set. Its indicator shows where it listens and how many clients it
// has ("Modbus 127.0.0.1:1502（2 个客户端）"); refused and dropped clients go to the window's log.
// A server that cannot start (the port is taken, Bind or AllowFrom cannot be used) is reported
// once and acquisition runs without it.
class ModbusServerService : public RunService {
 public:
  explicit ModbusServerService(ServiceSink& sink);
  ~ModbusServerService() override;

  std::shared_ptr<WorkerMessageReceiver> Start(const std::string& configPath, const StationSettings& settings,
                                               const std::vector<DeviceConfig>& devices) override;
  void Stop() override;
  std::string IndicatorText() const override;

  // The server of the run going on, or null (for tests).
  const ModbusServer* Current() const { return server_.get(); }

 private:
  ServiceSink& sink_;
  std::shared_ptr<ModbusServer> server_;
  bool failed_ = false;
};

}  // namespace velmora
