/*
 * Wraps one Notifier for each run and shares a single NotifyRules object across runs. Stop moves
 * the current notifier into finishing_ after telling it the station stopped and asking it to
 * finish. Reap then stops and drops those that are done, or stops all of them when asked to wait.
 * notifier_ is read and written under lock_, while finishing_, rules_ and failed_ are used without
 * it.
 */
#include "main/notify_service.h"

#include <QCoreApplication>

#include "about/ui_language.h"
#include "l10n/message_patterns.h"

namespace velmora {

namespace {

// How long the messages of an ended run may take to go out, counted from the stop; the window
// waits for them only when it closes, and then at most until the end of this time.
constexpr int kFinishWaitMs = 15000;

}  // namespace

NotifyService::NotifyService(ServiceSink& sink) : sink_(sink) {}

NotifyService::~NotifyService() {
  Stop();
  // This Reap comes after Stop, so the notifier of the run just ended is also among those stopped
  // with waiting.
  Reap(true);
}

void NotifyService::Reap(bool wait) {
  for (auto& notifier : finishing_) {
    // Without wait only notifiers already done get Stop; only those reporting Done afterwards
    // leave the list.
    if (wait || notifier->Done()) notifier->Stop(kFinishWaitMs);
  }
  std::erase_if(finishing_, [](const std::shared_ptr<Notifier>& n) { return n->Done(); });
}

std::shared_ptr<WorkerMessageReceiver> NotifyService::Start(const std::string& configPath,
                                                            const StationSettings& settings,
                                                            const std::vector<DeviceConfig>& devices) {
  Stop();
  // This drops notifiers of earlier runs that have finished delivering, without blocking the new
  // start.
  Reap(false);
  failed_ = false;
  if (!settings.notify.enabled) return nullptr;
  NotifierOptions options;
  options.settings = settings.notify;
  options.configPath = configPath;
  options.historyPath = ProgramHistoryDatabasePath(configPath, settings.history);
  options.keepDays = settings.history.keepDays;
  const Language language = CurrentUiLanguage();
  options.translate = [language](const std::string& text) { return TranslateMessage(text, language); };
  options.log = [this](const std::string& line) { sink_.Log(line); };
  // The settings may have changed since the last run; what the rules remember stays.
  if (!rules_) {
    rules_ = std::make_shared<NotifyRules>(settings.notify);
  } else {
    rules_->Configure(settings.notify);
  }
  options.rules = rules_;
  auto notifier = std::make_shared<Notifier>(std::move(options), devices);
  std::string message;
  if (!notifier->Start(message)) {
    failed_ = true;
    sink_.Log(QCoreApplication::translate("velmora::NotifyService", "通知未启动：%1")
                  .arg(CoreText(message))
                  .toStdString());
    sink_.Changed();
    return nullptr;
  }
  // Stopping, RecordingStopped and Current copy notifier_ under this same lock, so the store needs
  // it too.
  std::lock_guard<std::mutex> lock(lock_);
  notifier_ = std::move(notifier);
  return notifier_;
}

void NotifyService::Stop() {
  std::shared_ptr<Notifier> ended;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The swap happens under the lock and the calls after it do not, so other threads are not held
    // while Finish runs.
    ended.swap(notifier_);
  }
  if (!ended) return;
  ended->StationStopped("");  // told already when Stopping came first
  ended->Finish(kFinishWaitMs);
  finishing_.push_back(std::move(ended));
}

void NotifyService::Stopping(const std::string& reason) {
  std::shared_ptr<Notifier> notifier;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The copied pointer keeps the notifier alive for the call even if Stop swaps it out
    // meanwhile.
    notifier = notifier_;
  }
  if (notifier) notifier->StationStopped(reason);
}

void NotifyService::RecordingStopped(const std::string& reason) {
  std::shared_ptr<Notifier> notifier;
  {
    std::lock_guard<std::mutex> lock(lock_);
    notifier = notifier_;
  }
  if (notifier) notifier->RecordingStopped(reason);
}

std::shared_ptr<const Notifier> NotifyService::Current() const {
  std::lock_guard<std::mutex> lock(lock_);
  return notifier_;
}

std::string NotifyService::IndicatorText() const {
  // failed_ is set only by a failed Start and cleared at each Start.
  return failed_ ? QCoreApplication::translate("velmora::NotifyService", "通知未启动").toStdString() : "";
}

}  // namespace velmora
