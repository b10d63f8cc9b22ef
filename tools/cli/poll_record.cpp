// velmora-cli poll --record: records the run into the station's history database, exactly as the
// window does while acquisition runs, for a station without a display. The recorder's notices
// (started, stopped and why, resumed) go to standard error; standard output stays the poll's.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "history/history_recorder.h"
#include "l10n/message_patterns.h"
#include "poll_feature.h"

namespace velmora::cli {
namespace {

class RecordFeature : public PollFeature {
 public:
  std::string Usage() const override { return " [--record]"; }

  std::string Help() const override {
    return TranslateMessage(
        "--record 把运行记录到 CONFIG.ini 的 [History] 所指的历史数据库（不论其 Enabled），如同窗口；\n"
        "记录的通知（开始、停止及原因、恢复）打印在标准错误上。\n");
  }

  void Define(CLI::App& app) override {
    app.add_flag("--record", record_, TranslateMessage("记录到配置中 [History] 的历史数据库"));
  }

  bool Start(const PollContext& context, std::vector<std::shared_ptr<WorkerMessageReceiver>>& receivers,
             std::string& error) override {
    (void)error;
    if (!record_) return true;
    auto options = history::RecorderOptions::FromSettings(context.configPath, context.settings.history);
    recorder_ = std::make_shared<history::HistoryRecorder>(options);
    recorder_->SetListener(
        [](const history::RecorderStatus& status) {
          if (status.state == history::RecorderState::Failed) ReportRecordingStopped(status.message);
        },
        [](const std::string& line) {
      const std::string text = "velmora-cli poll: " + TranslateMessage(line) + "\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
    });
    const std::string note = "velmora-cli poll: " + TranslateMessage("记录历史数据：" + options.path) + "\n";
    std::fwrite(note.data(), 1, note.size(), stderr);
    recorder_->Start(context.devices);
    receivers.push_back(recorder_);
    return true;
  }

  void Finish() override {
    if (recorder_) recorder_->Stop();
  }

 private:
  bool record_ = false;
  std::shared_ptr<history::HistoryRecorder> recorder_;
};

const PollFeatureRegistration pollRecordRegistration(RegisterPollFeature<RecordFeature>("record"));

}  // namespace
}  // namespace velmora::cli
