#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/worker_messages.h"
#include "config/station_settings.h"
#include "model/device_config.h"

namespace velmora::history {

struct RecorderOptions {
  std::string path;              // the database file
  int recordIntervalMs = 1000;   // 0 keeps every reading
  int rawDays = 14;
  int keepDays = 730;
  std::size_t queueCapacity = 32768;  // worker messages waiting for the writer; beyond, the oldest go
  int commitIntervalMs = 250;    // the writer commits what arrived at least this often
  int holdMs = 750;              // no reading waits longer than this before it is written
  int minuteHoldMs = 10000;      // a minute aggregate in progress is written at least this often
  int retryIntervalMs = 5000;    // after a fault, the writer tries the database again this often
  int pruneIntervalMs = 5000;    // one small retention step this often (at once while there is a backlog)
  int pruneStepRows = 500;

  // The options of a station: the database path from the configuration file's folder and [History].
  static RecorderOptions FromSettings(const std::string& configPath, const HistorySettings& settings);
};

enum class RecorderState {
  Idle,       // not started, or stopped
  Recording,  // the database is open and takes what arrives
  Failed,     // started, but the database cannot be written now; it tries again by itself
};

struct RecorderStatus {
  RecorderState state = RecorderState::Idle;
  std::string message;  // Failed: why recording has stopped
  std::string path;

  friend bool operator==(const RecorderStatus&, const RecorderStatus&) = default;
};

struct RecorderCounters {
  std::uint64_t updates = 0;         // device updates received
  std::uint64_t droppedUpdates = 0;  // dropped because the queue was full
  std::uint64_t droppedLines = 0;
  std::uint64_t rowsWritten = 0;     // readings rows written (a row may be written more than once)
  std::uint64_t rowsLost = 0;        // readings rows not written because the database failed
  std::uint64_t commits = 0;
};

// Records the worker messages of one run of acquisition into the history database: readings at
// most once per device and record interval (last value, minimum and maximum), minute aggregates
// with their hourly rollups, failed reads per device and minute, device online/offline and alarm events with the alarm journal, link log lines, start and stop.
//
// It is a WorkerMessageReceiver behind the fan-out: a post only queues the message, so workers and
// the window never wait for the disk. Its own thread writes batches in WAL transactions. When the
// queue is full the oldest messages are dropped, counted, and recorded as a gap. When the database
// cannot be written (folder read-only, disk full, file locked, used by another station) recording
// stops with a message and resumes by itself; a damaged file is moved aside and a new one started.
class HistoryRecorder : public WorkerMessageReceiver {
 public:
  explicit HistoryRecorder(RecorderOptions options);
  ~HistoryRecorder() override;

  // Called from the recorder's thread: the status whenever it changes, and log lines for the
  // window's log (recording stopped and why, resumed, a damaged file moved aside, messages dropped).
  void SetListener(std::function<void(const RecorderStatus&)> onStatus, std::function<void(const std::string&)> onLog);

  // Starts recording a run over the configured devices (all of them, enabled or not). Once per object.
  void Start(const std::vector<DeviceConfig>& devices);
  // Writes what is pending, ends the alarms still active, records the stop and closes the file.
  // Call after the workers have stopped, so that every message of the run is recorded.
  void Stop();

  bool IsAlive() const override;
  bool PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) override;
  bool PostLogLine(std::unique_ptr<std::string> line) override;

  RecorderStatus Status() const;
  RecorderCounters Counters() const;

  // Records a change of the configured devices while no run records (device added, edited or
  // deleted): opens the database briefly, writes the change events and closes it. False with a
  // message when the database cannot be written now; the next run records the change then.
  static bool RecordConfiguration(const RecorderOptions& options, const std::vector<DeviceConfig>& devices,
                                  std::string& message);

 private:
  struct Message {
    std::unique_ptr<DeviceStatus> update;  // null for a log line
    std::string line;
    std::int64_t timeMs = 0;
  };
  class Writer;

  const RecorderOptions options_;
  std::function<void(const RecorderStatus&)> onStatus_;
  std::function<void(const std::string&)> onLog_;

  mutable std::mutex queueLock_;
  std::condition_variable wake_;
  std::deque<Message> queue_;
  bool stopping_ = false;
  std::uint64_t droppedUpdates_ = 0;  // since the writer last took them
  std::uint64_t droppedLines_ = 0;
  std::int64_t firstDropMs_ = 0;
  std::atomic<bool> accepting_{false};

  mutable std::mutex statusLock_;
  RecorderStatus status_;
  RecorderCounters counters_;

  std::unique_ptr<Writer> writer_;
  std::thread thread_;
};

}  // namespace velmora::history
