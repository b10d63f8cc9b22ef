// velmora-cli poll --record with [Report] Daily or Monthly set: the service writes the scheduled
// reports of the station as the window does (the previous day's shortly after local midnight, the
// previous month's on the 1st, into the report folder), checking once a minute on a thread of its
// own. Each file written, and each failure, is a notice on standard error. The PDF is drawn by a
// velmora-cli report of its own (a child process): its pages need the toolkit's application on a
// main thread, which the service's threads are not.

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "history/history_reader.h"
#include "history/history_recorder.h"
#include "l10n/language.h"
#include "l10n/message_patterns.h"
#include "platform/child_program.h"
#include "poll_feature.h"
#include "publish/broker_login.h"
#include "report/report_schedule.h"

namespace velmora::cli {
namespace {

constexpr auto kCheckInterval = std::chrono::seconds(60);
// Until the recorder has created the database there is nothing to report from yet.
constexpr auto kFirstCheck = std::chrono::seconds(1);

std::string ScheduledReportText(const std::string& text) { return TranslateMessage(text); }

// Writes the PDF of a report by running "velmora-cli report" on the station's configuration, in
// the service's language.
report::ReportFileWriter PdfByChildProcess(const std::string& configPath) {
  return [configPath](const report::Report& r, const std::string& path, std::string& message) {
    const std::string program = SiblingProgramPath("velmora-cli");
    const std::vector<std::string> arguments = {
        "report",   configPath, r.period.kind == report::PeriodKind::Month ? "--month" : "--day",
        r.period.label, "--format", "pdf", "-o", path, "--lang", LanguageCode(MessageLanguage())};
    int status = 0;
    const int error = program.empty() ? ENOENT : RunProgram(program, arguments, status);
    if (error != 0 || status != 0) {
      message = "无法写入报表文件：" + path;
      return false;
    }
    return true;
  };
}

class ScheduledReportFeature : public PollFeature {
 public:
  std::string Usage() const override { return {}; }

  std::string Help() const override {
    return "With --record, the reports that [Report] Daily and Monthly schedule are written as the window\n"
           "writes them (the previous day's after local midnight, the previous month's on the 1st).\n";
  }

  void Define(CLI::App& app) override { (void)app; }

  bool Start(const PollContext& context, std::vector<std::shared_ptr<WorkerMessageReceiver>>& receivers,
             std::string& error) override {
    (void)error;
    // Only a run that records writes reports: the recording feature has added its recorder.
    bool recording = false;
    for (const auto& receiver : receivers) {
      recording = recording || std::dynamic_pointer_cast<history::HistoryRecorder>(receiver) != nullptr;
    }
    const ReportSettings& settings = context.settings.report;
    if (!recording || !(settings.daily || settings.monthly)) return true;
    database_ = ProgramHistoryDatabasePath(context.configPath, context.settings.history);
    std::map<std::string, report::ReportFileWriter> writers;
#ifdef VELMORA_CLI_PDF
    writers.emplace("pdf", PdfByChildProcess(context.configPath));
#endif
    scheduler_ = std::make_unique<report::ReportScheduler>(database_, EffectiveStation(context.settings.mqtt),
                                                           settings, ScheduledReportText, std::move(writers));
    thread_ = std::thread([this] { Loop(); });
    return true;
  }

  void Finish() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  ~ScheduledReportFeature() override { Finish(); }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      // Ready once the recorder has made the database (a reader can open it).
      history::HistoryReader reader;
      std::string ignored;
      const bool ready = reader.Open(database_, ignored);
      reader.Close();
      if (ready) {
        scheduler_->RunDue(UtcNowMs(), [](const std::string& line) {
          const std::string text = "velmora-cli poll: " + TranslateMessage(line) + "\n";
          std::fwrite(text.data(), 1, text.size(), stderr);
        });
      }
      lock.lock();
      wake_.wait_for(lock, ready ? kCheckInterval : kFirstCheck, [this] { return stopping_; });
    }
  }

  std::string database_;
  std::unique_ptr<report::ReportScheduler> scheduler_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

const PollFeatureRegistration pollReportRegistration(RegisterPollFeature<ScheduledReportFeature>("report"));

}  // namespace
}  // namespace velmora::cli
