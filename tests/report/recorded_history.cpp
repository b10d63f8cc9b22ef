/*
 * Builds report-test histories. UtcMs turns a UTC calendar time into epoch milliseconds,
 * ScopedTimeZone switches TZ for a scope, and ReportDevice makes a four-channel Ethernet device.
 * RecordedHistory starts a recorder on the database path when it is built and posts readings and
 * failures to it as device updates. Runs are only collected until Finish, which runs once even
 * when the destructor also calls it. Finish stops the recorder, then writes each run's start and
 * stop events directly through a HistoryStore.
 */
#include "recorded_history.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "history/history_store.h"

namespace velmora::test {

// timegm reads the fields as UTC whatever TZ holds, so ScopedTimeZone does not change the result;
// for example, 2026-06-10 gives tm_year 126 and tm_mon 5.
std::int64_t UtcMs(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<std::int64_t>(timegm(&tm)) * 1000;
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  // old_ is kept only when TZ was set, so a zone that was never set is unset again rather than
  // restored as a value.
  if (const char* old = std::getenv("TZ")) {
    old_ = old;
    had_ = true;
  }
  setenv("TZ", zone, 1);
  // tzset makes the C library's local-time conversions use the new zone at once.
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (had_) {
    setenv("TZ", old_.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

DeviceConfig ReportDevice(const std::string& id, const std::string& name) {
  DeviceConfig device;
  device.Id = id;
  device.Name = name;
  device.Model = 11;  // QX-4CV-R1: four channels of current and voltage
  device.Interface = kInterfaceEthernet;
  device.Ip = "127.0.0.1";
  device.TcpPort = 502;
  NormaliseDevice(device);
  return device;
}

RecordedHistory::RecordedHistory(const std::string& path, const std::vector<DeviceConfig>& devices)
    : path_(path), devices_(devices) {
  StartRecorder();
}

void RecordedHistory::StartRecorder() {
  history::RecorderOptions options;
  options.path = path_;
  options.recordIntervalMs = 1000;
  options.rawDays = 3650;
  options.keepDays = 36500;  // the chosen times may lie long before now
  options.commitIntervalMs = 20;
  options.holdMs = 20;
  options.minuteHoldMs = 20;
  recorder_ = std::make_shared<history::HistoryRecorder>(options);
  recorder_->Start(devices_);
}

void RecordedHistory::NextRun() {
  // The old recorder is stopped before a new one opens the same path.
  recorder_->Stop();
  StartRecorder();
}

RecordedHistory::~RecordedHistory() { Finish(); }

void RecordedHistory::Reading(const std::string& deviceId, std::int64_t timeMs,
                              const std::vector<double>& current, const std::vector<double>& voltage) {
  auto update = std::make_unique<DeviceStatus>();
  update->deviceId = deviceId;
  update->status = UpdateStatus::Ok;
  update->message = "正常";
  update->channelCount = static_cast<int>(current.size());
  update->hasVoltage = voltage.empty() ? 0 : 1;
  for (std::size_t c = 0; c < current.size(); ++c) update->current[c] = current[c];
  for (std::size_t c = 0; c < voltage.size(); ++c) update->voltage[c] = voltage[c];
  update->timeMs = timeMs;
  update->responseUs = 1000;
  update->linkOpens = 1;
  // ASSERT_TRUE in a void helper returns only from this helper on failure, and the test goes on.
  ASSERT_TRUE(recorder_->PostDeviceUpdate(std::move(update)));
}

void RecordedHistory::Failure(const std::string& deviceId, std::int64_t timeMs, UpdateStatus status) {
  auto update = std::make_unique<DeviceStatus>();
  update->deviceId = deviceId;
  update->status = status;
  // LinkUnavailable is recorded with no link opened and the Link error class; every other status
  // is recorded as a timeout.
  const bool link = status == UpdateStatus::LinkUnavailable;
  update->message = link ? "连接被拒绝" : "应答超时";
  update->timeMs = timeMs;
  update->errorClass = link ? ReadErrorClass::Link : ReadErrorClass::Timeout;
  update->linkOpens = link ? 0 : 1;
  ASSERT_TRUE(recorder_->PostDeviceUpdate(std::move(update)));
}

void RecordedHistory::Run(std::int64_t fromMs, std::int64_t toMs) { runs_.emplace_back(fromMs, toMs); }

void RecordedHistory::Finish() {
  if (finished_) return;
  finished_ = true;
  recorder_->Stop();
  // The recorder must be idle before the store is opened, so the run events come after all of its
  // writes.
  ASSERT_EQ(recorder_->Status().state, history::RecorderState::Idle);
  history::HistoryStore store;
  std::string message;
  std::string notice;
  ASSERT_EQ(store.Open(path_, message, notice), history::HistoryStore::OpenResult::Opened) << message;
  // Begin and Commit put all run events in one transaction, and each call returns 0 on success.
  ASSERT_EQ(store.Begin(), 0);
  for (const auto& [from, to] : runs_) {
    history::HistoryEvent start;
    start.kind = history::EventKind::AcquisitionStarted;
    start.timeMs = from;
    history::HistoryEvent stop;
    stop.kind = history::EventKind::AcquisitionStopped;
    stop.timeMs = to;
    ASSERT_EQ(store.WriteEvent(start), 0);
    ASSERT_EQ(store.WriteEvent(stop), 0);
  }
  ASSERT_EQ(store.Commit(), 0);
}

}  // namespace velmora::test
