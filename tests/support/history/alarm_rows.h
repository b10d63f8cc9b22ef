#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

// One alarm to write into a journal: a device's offline alarm raised at raisedMs and, unless
// clearedMs is 0, cleared then.
struct AlarmRow {
  std::string deviceId;
  std::int64_t raisedMs = 0;
  std::int64_t clearedMs = 0;
};

// Writes the alarms, in order, into the history database at path through the recorder's own
// store (created when missing), in one transaction: journals of many thousand alarms in a moment.
// A device has one offline alarm active at a time, so an active row is the last of its device.
bool WriteAlarmRows(const std::string& path, const std::vector<AlarmRow>& rows, std::string& message);

}  // namespace velmora::test
