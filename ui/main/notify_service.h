#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/run_service.h"
#include "notify/notifier.h"

namespace velmora {

// Tells people about every run of acquisition over the channels of [Notify] while its Enabled is
// set: alarms raised and cleared, devices offline and back, the stop of the run and a stop of the
// recording. Failed deliveries go to the window's log. The end of a run hands the last messages to
// the notifier's threads and returns at once; the window waits for them only when it closes, and
// never past the end of their grace period. The rules (cool-downs, the hourly count) live across
// runs, so a Stop and Start does not repeat an alarm that is still standing.
class NotifyService : public RunService {
 public:
  explicit NotifyService(ServiceSink& sink);
  ~NotifyService() override;

  std::shared_ptr<WorkerMessageReceiver> Start(const std::string& configPath, const StationSettings& settings,
                                               const std::vector<DeviceConfig>& devices) override;
  void Stop() override;
  std::string IndicatorText() const override;

  // Recording of the run has stopped (the history database cannot be written now).
  void RecordingStopped(const std::string& reason);

  // The run is about to stop, for the reason given (a Chinese core message): the station's stop
  // goes out at once, ahead of what waits, while the workers end.
  void Stopping(const std::string& reason);

  // The notifier of the run going on, or null (for tests).
  std::shared_ptr<const Notifier> Current() const;

 private:
  void Reap(bool wait);

  ServiceSink& sink_;
  mutable std::mutex lock_;  // notifier_ is also read from the recorder's thread
  std::shared_ptr<Notifier> notifier_;
  std::vector<std::shared_ptr<Notifier>> finishing_;  // ended runs still delivering
  std::shared_ptr<NotifyRules> rules_;                // kept from run to run
  bool failed_ = false;
};

}  // namespace velmora
