#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "history/sqlite_statement.h"
#include "notify/delivery_queue.h"

namespace velmora {

// The delivery log: one row per notification and channel in the history database's notify_log
// table (sent, failed and why, or held by the rules and why). Opens the database on the first
// write, creating or upgrading it like the recorder; another program's file or a newer one is
// never touched. Safe to call from several delivery threads.
class DeliveryLog {
 public:
  // keepDays: rows older than this are removed when the log opens.
  DeliveryLog(std::string path, int keepDays);
  ~DeliveryLog();
  DeliveryLog(const DeliveryLog&) = delete;
  DeliveryLog& operator=(const DeliveryLog&) = delete;

  // False with the message when the row could not be written.
  bool Write(const DeliveryRecord& record, std::string& message);

  const std::string& Path() const { return path_; }

 private:
  bool Open(std::string& message);

  const std::string path_;
  const int keepDays_;
  std::mutex lock_;
  history::Database db_;
  history::Statement insert_;
};

// A row of the delivery log as read back (for velmora-cli and the tests).
struct DeliveryLogRow {
  std::int64_t timeMs = 0;
  std::string channel;
  std::string event;
  std::string device;
  std::string subject;
  std::string status;
  int attempts = 0;
  std::string detail;

  friend bool operator==(const DeliveryLogRow&, const DeliveryLogRow&) = default;
};

// Reads the delivery log of a history database, oldest first. False with a message when the file
// cannot be read.
bool ReadDeliveryLog(const std::string& path, std::vector<DeliveryLogRow>& rows, std::string& message);

}  // namespace velmora
