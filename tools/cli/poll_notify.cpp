// velmora-cli poll --notify: tells people about alarms, lost modules and stops over the channels of
// the configuration's [Notify] section (e-mail, webhook, WeCom and DingTalk robots), as the window
// does, so that a station without a display notifies too. Failed deliveries are printed like the
// workers' log lines; every outcome goes to the delivery log of the history database. A channel
// that cannot be set up (a key file others may read) is told once, and acquisition and recording
// go on without notifications, as they do without publishing.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config/station_settings.h"
#include "l10n/language.h"
#include "l10n/message_patterns.h"
#include "notify/notifier.h"
#include "poll_feature.h"

namespace velmora::cli {

namespace {

// How long the end of a run waits for the last messages (the station's stop among them).
constexpr int kFinishWaitMs = 10000;

class NotifyFeature : public PollFeature {
 public:
  std::string Usage() const override { return " [--notify]"; }

  std::string Help() const override {
    return "--notify sends notifications over the channels of CONFIG.ini's [Notify] when its Enabled is set\n"
           "(alarms raised and cleared, devices offline and back, the stop of the run); the outcomes go to\n"
           "the delivery log of the history database, failures also to the output.\n";
  }

  void Define(CLI::App& app) override {
    app.add_flag("--notify", enabled_, TranslateMessage("同时通知配置中 [Notify] 的通知渠道"));
  }

  bool Start(const PollContext& context, std::vector<std::shared_ptr<WorkerMessageReceiver>>& receivers,
             std::string& error) override {
    (void)error;
    if (!enabled_) return true;
    if (!context.settings.notify.enabled) {
      Note("通知未启用（[Notify] Enabled=0）");
      return true;
    }
    std::shared_ptr<WorkerMessageReceiver> printer = receivers.empty() ? nullptr : receivers.front();
    Language language = MessageLanguage();
    ParseLanguageCode(context.settings.app.language, language);
    NotifierOptions options;
    options.settings = context.settings.notify;
    options.configPath = context.configPath;
    options.historyPath = ProgramHistoryDatabasePath(context.configPath, context.settings.history);
    options.keepDays = context.settings.history.keepDays;
    options.translate = [language](const std::string& text) { return TranslateMessage(text, language); };
    options.log = [printer](const std::string& text) {
      if (printer == nullptr || !printer->PostLogLine(std::make_unique<std::string>(text))) {
        Note(text);
      }
    };
    const auto log = options.log;
    notifier_ = std::make_shared<Notifier>(std::move(options), context.devices);
    std::string refusal;
    if (!notifier_->Start(refusal)) {
      notifier_.reset();
      log("通知未启动：" + refusal + "；只采集和记录");
      return true;
    }
    SetRecordingStoppedListener(
        [notifier = notifier_](const std::string& reason) { notifier->RecordingStopped(reason); });
    receivers.push_back(notifier_);
    return true;
  }

  // The station's stop goes out at once, ahead of what waits, while the workers end; the grace
  // period of the last messages counts from here.
  void Stopping(const std::string& reason) override {
    if (notifier_ == nullptr) return;
    notifier_->StationStopped(reason);
    notifier_->Finish(kFinishWaitMs);
  }

  void Finish() override {
    SetRecordingStoppedListener(nullptr);
    if (notifier_ == nullptr) return;
    notifier_->StationStopped("");
    notifier_->Stop(kFinishWaitMs);
    notifier_.reset();
  }

 private:
  static void Note(const std::string& text) {
    const std::string line = "velmora-cli poll: " + TranslateMessage(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

  bool enabled_ = false;
  std::shared_ptr<Notifier> notifier_;
};

const PollFeatureRegistration pollNotifyRegistration(RegisterPollFeature<NotifyFeature>("notify"));

}  // namespace

}  // namespace velmora::cli
