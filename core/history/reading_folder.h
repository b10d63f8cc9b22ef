#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "acquisition/worker_messages.h"
#include "history/history_records.h"
#include "history/value_codec.h"

namespace velmora::history {

// A readings row to insert or update (the same device and slot may be written again as more
// readings of its interval arrive).
struct ReadingRow {
  std::int64_t deviceKey = 0;
  std::int64_t slotMs = 0;
  RecordedReading reading;
};

struct MinuteRow {
  std::int64_t deviceKey = 0;
  MinuteAccumulator minute;
};

// Failed read attempts of one device within one minute, to be added to what the database holds.
struct FailureRow {
  std::int64_t deviceKey = 0;
  std::int64_t minuteMs = 0;
  int failures = 0;

  friend bool operator==(const FailureRow&, const FailureRow&) = default;
};

struct FoldedRows {
  std::vector<ReadingRow> readings;
  std::vector<MinuteRow> minutes;
  std::vector<FailureRow> failures;

  bool Empty() const { return readings.empty() && minutes.empty() && failures.empty(); }
  void Clear() {
    readings.clear();
    minutes.clear();
    failures.clear();
  }
};

// Folds the updates of every device into record-interval rows and minute aggregates. A row is
// handed out when its interval has ended, when the next interval begins, or when its oldest
// unwritten reading has waited holdMs (then it is handed out again later with what follows), so
// no reading waits in memory longer than holdMs. Minutes are handed out on the same rules with
// minuteHoldMs, but each minute row holds only the successful readings since the minute was last
// handed out: the writer folds it into what the database already holds for that minute (from
// earlier in this run or from an earlier run), so a minute spread over several runs, a restart or
// late readings keeps every reading. Failed read attempts are counted per device and minute on the
// same rules; each failure row holds the attempts since the minute's count was last handed out.
// Times are UTC milliseconds: update times for the slots, the caller's clock for the waits.
class ReadingFolder {
 public:
  ReadingFolder(int recordIntervalMs, int holdMs, int minuteHoldMs);

  void Add(std::int64_t deviceKey, const DeviceStatus& update, std::int64_t nowMs, FoldedRows& out);
  void Flush(std::int64_t nowMs, FoldedRows& out);
  // Hands out everything still unwritten and forgets all slots (at the end of recording).
  void FlushAll(FoldedRows& out);

  // The slot of an update time.
  std::int64_t SlotOf(std::int64_t timeMs) const;

 private:
  struct Slot {
    bool open = false;
    bool dirty = false;
    std::int64_t dirtySinceMs = 0;
    std::int64_t slotMs = 0;
    RecordedReading row;
  };
  struct Minute {
    bool dirty = false;
    std::int64_t dirtySinceMs = 0;
    MinuteAccumulator accumulator;
  };
  struct Failures {
    std::int64_t minuteMs = 0;
    int count = 0;  // handed out and reset to 0; nothing to write while 0
    std::int64_t dirtySinceMs = 0;
  };
  struct DeviceSlots {
    Slot slot;
    Minute minute;
    Failures failures;
  };

  void EmitSlot(std::int64_t deviceKey, Slot& slot, FoldedRows& out);
  void EmitMinute(std::int64_t deviceKey, Minute& minute, FoldedRows& out);
  static void EmitFailures(std::int64_t deviceKey, Failures& failures, FoldedRows& out);

  const int intervalMs_;
  const int holdMs_;
  const int minuteHoldMs_;
  std::unordered_map<std::int64_t, DeviceSlots> devices_;
};

}  // namespace velmora::history
