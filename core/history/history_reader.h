#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/history_records.h"

struct sqlite3;

namespace velmora::history {

// Reads a history database that the recorder writes, from any process, while it records. Opening
// never creates a database and never changes one; a file that is not a history database, or one
// from a newer version of the program, is refused with a message. One reader belongs to one
// thread at a time. Every call returns false with a Chinese message on failure.
class HistoryReader {
 public:
  HistoryReader();
  ~HistoryReader();
  HistoryReader(const HistoryReader&) = delete;
  HistoryReader& operator=(const HistoryReader&) = delete;

  bool Open(const std::string& path, std::string& message);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }

  // Every device that has history, ordered by Id, with the span of its kept data.
  bool ListDevices(std::vector<RecordedDevice>& devices, std::string& message) const;

  // One device by Id (exact); false with a message when it has no history.
  bool FindDevice(const std::string& deviceId, RecordedDevice& device, std::string& message) const;

  // The kept readings of a device with fromMs <= time < toMs (kStartOfTime and kEndOfTime take
  // everything), oldest first. The callback form
  // streams them and stops when the callback returns false; without messages it leaves the
  // readings' messages empty and reads less.
  bool ReadReadings(const std::string& deviceId, std::int64_t fromMs, std::int64_t toMs,
                    std::vector<RecordedReading>& readings, std::string& message) const;
  bool ForEachReading(const std::string& deviceId, std::int64_t fromMs, std::int64_t toMs,
                      const std::function<bool(const RecordedReading&)>& visit, std::string& message,
                      bool withMessages = true) const;

  // The minute aggregates of a device whose minute starts in [fromMs, toMs), oldest first.
  bool ReadMinutes(const std::string& deviceId, std::int64_t fromMs, std::int64_t toMs,
                   std::vector<MinuteAggregate>& minutes, std::string& message) const;
  bool ForEachMinute(const std::string& deviceId, std::int64_t fromMs, std::int64_t toMs,
                     const std::function<bool(const MinuteAggregate&)>& visit, std::string& message) const;

  // Events in time order (ties in the order they were recorded).
  bool ReadEvents(const EventFilter& filter, std::vector<HistoryEvent>& events, std::string& message) const;

  // The alarm journal, latest raised first.
  bool ReadAlarms(const AlarmFilter& filter, std::vector<AlarmRecord>& alarms, std::string& message) const;

  // How many alarms of the journal the filter takes (its limit does not apply).
  bool CountAlarms(const AlarmFilter& filter, std::int64_t& count, std::string& message) const;

 private:
  sqlite3* db_ = nullptr;
};

// Acknowledges one alarm of the journal in the database at path: sets who acknowledged it and
// when, once (an alarm already acknowledged keeps its first acknowledgement). Safe while the
// recorder writes: it waits briefly for the recorder's transaction to end. False with a message
// when the database cannot be written or has no such alarm.
bool AcknowledgeAlarm(const std::string& path, std::int64_t alarmId, const std::string& user, std::int64_t timeMs,
                      std::string& message);

// Acknowledges every active alarm that has no acknowledgement yet (with includeCleared, every
// unacknowledged alarm); count is how many were acknowledged.
bool AcknowledgeActiveAlarms(const std::string& path, const std::string& user, std::int64_t timeMs, int& count,
                             std::string& message, bool includeCleared = false);

// Opens an existing history database (never creates one) after checking that it is one this
// program reads, for reading or, with writable, for writing; nullptr with a message otherwise.
// The caller closes it (Database).
sqlite3* OpenHistoryDatabase(const std::string& path, bool writable, std::string& message);

}  // namespace velmora::history
