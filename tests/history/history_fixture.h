#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acquisition/acquisition_session.h"
#include "history/history_reader.h"
#include "history/history_recorder.h"
#include "model/device_config.h"
#include "recording_receiver.h"

namespace velmora::test {

// Options for a recorder in tests: short waits so that faults and retries show quickly.
history::RecorderOptions FastOptions(const std::string& path, int recordIntervalMs);

// The lines a recorder gives for the log, collected from its thread.
class LogLines {
 public:
  void Add(const std::string& line);
  std::vector<std::string> Lines() const;
  bool Contains(const std::string& fragment) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// One run of acquisition with a recorder behind a recording receiver, as the window runs it.
class RecordedRun {
 public:
  RecordedRun(const std::vector<DeviceConfig>& devices, const history::RecorderOptions& options);
  ~RecordedRun();  // Stop()

  // The window's order: the workers end first, then the recorder writes the rest.
  void Stop();

  RecordingReceiver& receiver() { return *receiver_; }
  history::HistoryRecorder& recorder() { return *recorder_; }
  LogLines& logs() { return logs_; }

  // Waits until the device has at least count successful updates.
  bool WaitForUpdates(const std::string& deviceId, int count, std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  std::shared_ptr<RecordingReceiver> receiver_ = std::make_shared<RecordingReceiver>();
  std::shared_ptr<history::HistoryRecorder> recorder_;
  LogLines logs_;
  AcquisitionSession session_;
  bool stopped_ = false;
};

// Polls the condition until it holds or the time is up.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Opens the database with a reader, failing the test when it cannot.
std::unique_ptr<history::HistoryReader> OpenReader(const std::string& path);

// The result of PRAGMA integrity_check ("ok" for a sound file).
std::string IntegrityCheck(const std::string& path);

// Runs SQL on the database through a connection of its own; the first column of the first row.
std::string QueryText(const std::string& path, const std::string& sql);

}  // namespace velmora::test
