// velmora-cli poll --serve: serves the run's latest readings to a DCS, PLC or SCADA as a Modbus
// TCP server with the settings of the configuration's [ModbusServer] section (read-only, bound
// to loopback unless Bind says otherwise), as the window does. The server's notices (listening,
// refused and dropped clients) are printed like the workers' log lines. With [ModbusServer]
// switched off, or a server that cannot start (the port is taken, a setting it refuses), the run
// goes on without it and the reason is printed once.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "l10n/message_patterns.h"
#include "poll_feature.h"
#include "upstream/modbus_server.h"

namespace velmora::cli {

namespace {

class ServeFeature : public PollFeature {
 public:
  std::string Usage() const override { return " [--serve]"; }

  std::string Help() const override {
    return TranslateMessage(
        "--serve 按 [ModbusServer] 作为 Modbus TCP 服务器提供各设备的最新读数（只读，如同窗口）；\n"
        "[ModbusServer] 未启用或服务器无法启动时采集照常进行，原因打印一次。\n");
  }

  void Define(CLI::App& app) override {
    app.add_flag("--serve", enabled_, TranslateMessage("按配置中的 [ModbusServer] 作为 Modbus TCP 服务器提供读数"));
  }

  bool Start(const PollContext& context, std::vector<std::shared_ptr<WorkerMessageReceiver>>& receivers,
             std::string& error) override {
    (void)error;
    if (!enabled_) return true;
    const auto log = PrinterLog(receivers);
    if (!context.settings.modbusServer.enabled) {
      log("未提供 Modbus 服务：配置的 [ModbusServer] 未启用（Enabled=0），只采集");
      return true;
    }
    ModbusServerHooks hooks;
    hooks.log = log;
    server_ = std::make_shared<ModbusServer>(context.settings.modbusServer, context.devices, hooks);
    std::string refusal;
    if (!server_->Start(refusal)) {
      server_.reset();
      log("未提供 Modbus 服务：" + refusal + "；只采集");
      return true;
    }
    log("Modbus 服务已在 " + server_->Address() + " 监听");
    receivers.push_back(server_);
    return true;
  }

  void Finish() override {
    if (server_ != nullptr) {
      server_->MarkAcquisitionStopped();
      server_->Stop();
    }
    server_.reset();
  }

 private:
  bool enabled_ = false;
  std::shared_ptr<ModbusServer> server_;
};

const PollFeatureRegistration pollServeRegistration(RegisterPollFeature<ServeFeature>("serve"));

}  // namespace

}  // namespace velmora::cli
