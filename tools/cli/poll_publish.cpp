// velmora-cli poll --publish: publishes the run to the MQTT broker of the configuration's [Mqtt]
// section, as the window does, beside the printing of the updates. The publisher's log lines
// (connect, loss, refusal) are printed like the workers' log lines. Publishing never stops
// acquisition or recording: with [Mqtt] switched off, without a broker, or with settings the
// publisher refuses (a password file others may read, an invalid Station) the run goes on without
// it, and the reason is printed once.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "l10n/message_patterns.h"
#include "poll_feature.h"
#include "publish/publisher.h"

namespace velmora::cli {

namespace {

class PublishFeature : public PollFeature {
 public:
  std::string Usage() const override { return " [--publish]"; }

  std::string Help() const override {
    return TranslateMessage(
        "--publish 按 [Mqtt] 发布到 MQTT 服务器（如同窗口），消息缓存文件 VelmoraOutbox.db "
        "与历史数据库放在同一文件夹；\n"
        "[Mqtt] 未启用、没有服务器地址或设置被拒绝时，采集和记录照常进行，不发布，原因打印一次。\n");
  }

  void Define(CLI::App& app) override {
    app.add_flag("--publish", enabled_, TranslateMessage("发布到配置中 [Mqtt] 的 MQTT 服务器"));
  }

  bool Start(const PollContext& context, std::vector<std::shared_ptr<WorkerMessageReceiver>>& receivers,
             std::string& error) override {
    (void)error;
    if (!enabled_) return true;
    const auto log = PrinterLog(receivers);
    const MqttSettings& mqtt = context.settings.mqtt;
    if (!mqtt.enabled || mqtt.host.empty()) {
      log(!mqtt.enabled ? "未发布：配置的 [Mqtt] 未启用（Enabled=0），只采集和记录"
                        : "未发布：配置的 [Mqtt] 没有服务器地址（Host），只采集和记录");
      return true;
    }
    PublisherHooks hooks;
    hooks.log = log;
    publisher_ = std::make_shared<Publisher>(mqtt, context.configPath, context.devices, hooks,
                                             OutboxPath(context.configPath, context.settings.history));
    std::string refusal;
    if (!publisher_->Start(refusal)) {
      publisher_.reset();
      log("未发布：" + refusal + "；只采集和记录");
      return true;
    }
    receivers.push_back(publisher_);
    return true;
  }

  void Finish() override {
    if (publisher_ != nullptr) publisher_->Stop();
    publisher_.reset();
  }

 private:
  bool enabled_ = false;
  std::shared_ptr<Publisher> publisher_;
};

const PollFeatureRegistration pollPublishRegistration(RegisterPollFeature<PublishFeature>("publish"));

}  // namespace

}  // namespace velmora::cli
