#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "history/history_records.h"
#include "history/reading_folder.h"
#include "history/sqlite_statement.h"
#include "model/device_config.h"

namespace velmora::history {

// The recorder's connection to its database, used from the recorder's thread only. It creates and
// upgrades the file, moves a damaged file aside, and writes rows inside transactions that the
// caller opens and commits. Every write returns the SQLite result code (SQLITE_OK on success).
class HistoryStore {
 public:
  enum class OpenResult {
    Opened,
    Refused,  // not usable now (folder not writable, locked, foreign or newer file): message says why
  };

  HistoryStore() = default;
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Opens or creates the database. An existing file is first checked through a read-only
  // connection; a file that SQLite cannot read in full is renamed with a dated name (with its -wal,
  // -shm and -journal files) before anything writes to it, and a new one is created; notice then
  // says so. message explains a refusal. The full check reads every page (seconds for a large
  // file); a quick open checks the header and schema only and leaves damage deeper in the file to
  // the recorder's next start, for short writes from the window's own thread.
  enum class Check { Full, Quick };
  OpenResult Open(const std::string& path, std::string& message, std::string& notice, Check check = Check::Full);
  void Close();
  // Closes a connection whose file turned out damaged without copying the write-ahead log into
  // it, so the file is moved aside as it is.
  void CloseDamaged();
  bool IsOpen() const { return db_ != nullptr; }
  const std::string& Path() const { return path_; }

  int Begin();
  // Rolls up the hours whose minutes were written in the transaction (hours table), then commits.
  int Commit();
  void Rollback();

  // Brings the devices table in line with the configured devices: new ones are added, changed ones
  // updated, missing ones marked deleted (their history stays). With recordEvents the changes
  // become device-added / -edited / -deleted events at timeMs. keys receives every configured
  // device's key by Id.
  int Reconcile(const std::vector<DeviceConfig>& devices, std::int64_t timeMs, bool recordEvents,
                std::unordered_map<std::string, std::int64_t>& keys);

  int WriteReading(const ReadingRow& row);
  // Folds the row's readings into the stored row of its device and minute (or adds the row).
  int WriteMinute(const MinuteRow& row);
  // Adds the row's failed read attempts to the count of its device and minute.
  int WriteFailures(const FailureRow& row);
  int WriteEvent(const HistoryEvent& event);

  // The alarm journal.
  int RaiseChannelAlarm(const DeviceEvent& event);
  int ClearChannelAlarm(const DeviceEvent& event);
  int RaiseOfflineAlarm(const std::string& deviceId, std::int64_t timeMs, const std::string& message);
  int ClearOfflineAlarm(const std::string& deviceId, std::int64_t timeMs);
  // Ends every active alarm at timeMs with the reason (acquisition stopped).
  int ClearActiveAlarms(std::int64_t timeMs, const std::string& reason);
  // Ends alarms a recorder left active without stopping, at the device's last kept reading.
  int ClearAbandonedAlarms(const std::string& reason);

  // Deletes at most maxRows old rows of one kind in its own transaction; deleted receives the
  // count. Readings older than rawCutoffMs; minutes, failure counts, events and ended alarms older
  // than keepCutoffMs.
  int PruneStep(std::int64_t rawCutoffMs, std::int64_t keepCutoffMs, int maxRows, int& deleted);

  // Whether a result code means the file is damaged (and should be moved aside).
  static bool IsDamage(int code);
  // The message for a failed write.
  std::string DescribeFailure(int code) const;

  // Renames a damaged database (and its -wal and -shm files) to a dated name beside it; the new name.
  static bool MoveAside(const std::string& path, std::string& movedTo);

 private:
  int Prepare();
  std::int64_t TextKey(const std::string& text, int& rc);
  int RollUpHour(std::int64_t deviceKey, std::int64_t hourMs);

  sqlite3* db_ = nullptr;
  std::string path_;
  std::unordered_map<std::string, std::int64_t> textKeys_;
  Statement insertText_;
  Statement findText_;
  Statement upsertReading_;
  Statement findMinute_;
  Statement upsertMinute_;
  Statement addFailures_;
  Statement minutesOfHour_;
  Statement upsertHour_;
  Statement deleteHour_;
  std::set<std::pair<std::int64_t, std::int64_t>>
      touchedHours_;  // (device key, hour) written in the transaction
  Statement insertEvent_;
  Statement insertAlarm_;
  Statement clearChannelAlarm_;
  Statement clearOfflineAlarm_;
  std::size_t pruneDevice_ = 0;
  int pruneTable_ = 0;
};

}  // namespace velmora::history
