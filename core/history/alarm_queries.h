#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "history/history_records.h"
#include "history/sqlite_statement.h"

namespace velmora::history {

// The alarms of the journal by their state.
enum class AlarmState : int { All = 0, Active = 1, Cleared = 2, Unacknowledged = 3 };

// The alarms a view of the journal takes: those active at some time in [fromMs, toMs), of one
// device or of every one, in one state. With upToId, only the alarms recorded up to that id (ids
// grow as alarms are raised), so that an action confirmed over a view leaves out alarms raised
// since the view was read.
struct JournalFilter {
  std::int64_t fromMs = kStartOfTime;
  std::int64_t toMs = kEndOfTime;
  std::string deviceId;  // empty: every device
  AlarmState state = AlarmState::All;
  std::int64_t upToId = 0;  // 0: no bound

  friend bool operator==(const JournalFilter&, const JournalFilter&) = default;
};

// The true counts of what a filter takes, however many of its alarms a view lists.
struct JournalCounts {
  std::int64_t total = 0;
  std::int64_t active = 0;
  std::int64_t unacknowledged = 0;
  std::int64_t lastId = 0;  // the highest id taken; 0 when none

  friend bool operator==(const JournalCounts&, const JournalCounts&) = default;
};

// The alarm journal of a history database, for the journal window and its exports. One object
// belongs to one thread at a time. Every call returns false with a Chinese message on failure.
class AlarmJournal {
 public:
  // Opens an existing database (never creates one); writable for acknowledgements.
  bool Open(const std::string& path, bool writable, std::string& message);
  bool IsOpen() const { return db_ != nullptr; }

  bool Count(const JournalFilter& filter, JournalCounts& counts, std::string& message) const;

  // What the journal lists: the latest `latest` alarms the filter takes and every active alarm it
  // takes beyond those, latest raised first. latest 0 lists every alarm.
  bool ReadView(const JournalFilter& filter, std::size_t latest, std::vector<AlarmRecord>& alarms,
                std::string& message) const;

  // Every alarm the filter takes, latest raised first, one at a time; stops early when visit
  // returns false.
  bool ForEach(const JournalFilter& filter, const std::function<bool(const AlarmRecord&)>& visit,
               std::string& message) const;

  // Acknowledges every alarm the filter takes that has no acknowledgement yet (an acknowledged
  // alarm keeps its first one); count is how many. Waits briefly for the recorder's transaction.
  bool Acknowledge(const JournalFilter& filter, const std::string& user, std::int64_t timeMs,
                   std::int64_t& count, std::string& message);

 private:
  Database db_;
};

}  // namespace velmora::history
