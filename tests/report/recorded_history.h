#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "history/history_recorder.h"
#include "model/device_config.h"

namespace velmora::test {

// UTC milliseconds of a UTC date and time.
std::int64_t UtcMs(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// Sets the process's time zone (TZ) for the test and restores the old one after.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();

 private:
  std::string old_;
  bool had_ = false;
};

// A four-channel module with voltage (QX-4CV-R1) for report tests.
DeviceConfig ReportDevice(const std::string& id, const std::string& name);

// Writes a history with readings at chosen times: the updates go through the recorder as a run
// would post them (so minute aggregates, online/offline events and the alarm journal are the
// recorder's own), and the acquisition runs are recorded at chosen times after it has stopped.
class RecordedHistory {
 public:
  RecordedHistory(const std::string& path, const std::vector<DeviceConfig>& devices);
  ~RecordedHistory();

  void Reading(const std::string& deviceId, std::int64_t timeMs, const std::vector<double>& current,
               const std::vector<double>& voltage);
  void Failure(const std::string& deviceId, std::int64_t timeMs,
               UpdateStatus status = UpdateStatus::ReadFailed);
  void Run(std::int64_t fromMs, std::int64_t toMs);

  // Stops the recorder and starts another, as the next run of acquisition does: the devices'
  // state begins anew (online again with their first answer).
  void NextRun();

  // Stops the recorder and writes the runs; the database is complete afterwards.
  void Finish();

 private:
  void StartRecorder();

  std::string path_;
  std::vector<DeviceConfig> devices_;
  std::shared_ptr<history::HistoryRecorder> recorder_;
  std::vector<std::pair<std::int64_t, std::int64_t>> runs_;
  bool finished_ = false;
};

}  // namespace velmora::test
