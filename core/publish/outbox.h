#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora {

// One message waiting for the broker.
struct OutboxMessage {
  std::int64_t id = 0;  // its place in the queue; ids only grow
  std::string topic;
  std::string payload;
  bool retain = false;

  friend bool operator==(const OutboxMessage&, const OutboxMessage&) = default;
};

// The store-and-forward queue of the publisher: a SQLite file of its own beside the
// configuration ("VelmoraOutbox.db"), used by one thread of one process at a time (the file
// stays locked while open). Messages leave it in the order they came in. Appends and removals
// collect in one transaction until Commit(), so a batch costs one write to the disk. The queue
// holds at most its capacity: an append beyond it drops the oldest messages first and counts them.
class Outbox {
 public:
  Outbox() = default;
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Opens or creates the file. False with a Chinese message when it cannot be used (another
  // program holds it, the folder is not writable, the file is not a queue).
  bool Open(const std::string& path, std::int64_t capacity, std::string& message);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }

  bool Append(const std::string& topic, const std::string& payload, bool retain);
  // Up to limit messages with an id above afterId, oldest first.
  bool Fetch(std::int64_t afterId, int limit, std::vector<OutboxMessage>& out);
  bool Remove(std::int64_t id);
  // Ends the transaction of the appends and removals so far.
  bool Commit();

  std::int64_t Count() const { return count_; }
  std::int64_t Capacity() const { return capacity_; }
  // The id of the newest message ever appended (0 for none).
  std::int64_t LastId() const { return lastId_; }
  // Messages dropped to stay within the capacity (or lost to a write error) since the last call.
  std::int64_t TakeDropped();
  // The last SQLite error, for the log.
  const std::string& LastError() const { return lastError_; }

 private:
  bool Exec(const char* sql);
  bool Begin();
  bool DropOldest(std::int64_t rows);
  void NoteError();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* remove_ = nullptr;
  sqlite3_stmt* dropOldest_ = nullptr;
  bool inTransaction_ = false;
  std::int64_t capacity_ = 0;
  std::int64_t count_ = 0;
  std::int64_t lastId_ = 0;
  std::int64_t dropped_ = 0;
  std::string lastError_;
};

}  // namespace velmora
