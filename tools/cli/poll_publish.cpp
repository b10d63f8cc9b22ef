// velmora-cli poll --publish: publishes the run to the MQTT broker of the configuration's [Mqtt]
// section, as the window does, beside the printing of the updates. The publisher's log lines
// (connect, loss, refusal) are printed like the workers' log lines.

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

  void Define(CLI::App& app) override { app.add_flag("--publish", enabled_); }

  bool Start(const PollContext& context, std::vector<std::shared_ptr<WorkerMessageReceiver>>& receivers,
             std::string& error) override {
    if (!enabled_) return true;
    // The printer comes first in the receiver list; the publisher's lines go where the workers'
    // go, and to standard error once the printer has finished.
    std::shared_ptr<WorkerMessageReceiver> printer = receivers.empty() ? nullptr : receivers.front();
    PublisherHooks hooks;
    hooks.log = [printer](const std::string& text) {
      if (printer == nullptr || !printer->PostLogLine(std::make_unique<std::string>(text))) {
        std::fprintf(stderr, "%s\n", TranslateMessage(text).c_str());
      }
    };
    publisher_ =
        std::make_shared<Publisher>(context.settings.mqtt, context.configPath, context.devices, hooks);
    if (!publisher_->Start(error)) {
      publisher_.reset();
      return false;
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
