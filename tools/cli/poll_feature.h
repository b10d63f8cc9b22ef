#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/worker_messages.h"
#include "config/station_settings.h"
#include "json_text.h"
#include "model/device_config.h"

namespace CLI {
class App;
}

namespace velmora::cli {

// What a poll run knows once its configuration is loaded.
struct PollContext {
  std::string configPath;
  std::vector<DeviceConfig> devices;
  StationSettings settings;
  bool json = false;  // --json: every output line is a JSON object
};

// An option of `velmora-cli poll` that works beside the printing of the updates (recording,
// publishing, statistics). Each lives in its own poll_*.cpp and registers itself with a static
// PollFeatureRegistration, so the poll command names none of them. Every worker message goes to
// the printer first and then to each receiver a feature adds, in the same order.
class PollFeature {
 public:
  virtual ~PollFeature() = default;

  // Its part of the usage line, starting with a space: " [--record]".
  virtual std::string Usage() const = 0;

  // Lines for the poll command's --help about its options (may be empty).
  virtual std::string Help() const { return {}; }

  // Declares its options on the poll command's parser.
  virtual void Define(CLI::App& app) = 0;

  // Checks its option values once the parse succeeded; false with the reason gives exit status 2.
  virtual bool Check(std::string& reason) {
    (void)reason;
    return true;
  }

  // Called after the configuration is loaded and before the engine starts. A feature whose
  // option was given adds its receivers; false with a message ends the run with status 1.
  virtual bool Start(const PollContext& context,
                     std::vector<std::shared_ptr<WorkerMessageReceiver>>& receivers, std::string& error) = 0;

  // Called for every device update as the printer takes it, on the posting worker's thread (so it
  // must be thread-safe), before the line is printed: json is the update's JSON object in --json
  // mode, to which the feature may add its keys, and null otherwise.
  virtual void AnnotateUpdate(const DeviceStatus& update, Json* json) {
    (void)update;
    (void)json;
  }

  // Called as soon as the run is asked to end, before the engine stops, with why (a Chinese
  // core message: the signal, or the time of --seconds being up).
  virtual void Stopping(const std::string& reason) { (void)reason; }

  // Called once the engine has stopped and no message arrives any more (also after a failed Start).
  virtual void Finish() {}
};

struct PollFeatureEntry {
  const char* name;  // orders the features in the usage line and in the receiver list
  std::unique_ptr<PollFeature> (*make)();
};

// Every registered feature, ordered by name.
std::vector<PollFeatureEntry> PollFeatures();

struct PollFeatureRegistration {
  explicit PollFeatureRegistration(const PollFeatureEntry& entry);
};

// Recording of the run stopped (the history database cannot be written): the recording feature
// reports it, the notification feature listens. The listener is called from the recorder's thread.
void SetRecordingStoppedListener(std::function<void(const std::string&)> listener);
void ReportRecordingStopped(const std::string& reason);

// A feature's log: its lines go through the printer (the first receiver), where the workers' lines
// go, and to standard error once the printer has finished or where there is none.
std::function<void(const std::string&)> PrinterLog(const std::vector<std::shared_ptr<WorkerMessageReceiver>>& receivers);

template <typename T>
PollFeatureEntry RegisterPollFeature(const char* name) {
  return PollFeatureEntry{name, [] { return std::unique_ptr<PollFeature>(std::make_unique<T>()); }};
}

}  // namespace velmora::cli
