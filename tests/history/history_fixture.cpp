/*
 * Shared helpers for the history tests: recorder options with short intervals, a locked log
 * collector, polling, direct SQLite queries on a database file, and RecordedRun. RecordedRun feeds
 * one acquisition session into both a recording receiver and a recorder. It starts the recorder
 * before the session that posts to it. Its Stop ends acquisition before the recorder, so the
 * recorder still gets the workers' last messages.
 */
#include "history_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "acquisition/message_fanout.h"
#include "engine_fixtures.h"

namespace velmora::test {

history::RecorderOptions FastOptions(const std::string& path, int recordIntervalMs) {
  history::RecorderOptions options;
  options.path = path;
  options.recordIntervalMs = recordIntervalMs;
  // Commit, retry and prune intervals are fixed here at 50 to 100 ms, so writes, lock retries and
  // pruning show within a test's polling time.
  options.commitIntervalMs = 50;
  options.retryIntervalMs = 100;
  options.pruneIntervalMs = 50;
  return options;
}

void LogLines::Add(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(line);
}

std::vector<std::string> LogLines::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy taken under the lock, so callers can iterate while the recorder's thread keeps
  // adding lines.
  return lines_;
}

bool LogLines::Contains(const std::string& fragment) const {
  // Searches the copy from Lines(), so the mutex is not held during the search.
  for (const std::string& line : Lines()) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

RecordedRun::RecordedRun(const std::vector<DeviceConfig>& devices, const history::RecorderOptions& options)
    : recorder_(std::make_shared<history::HistoryRecorder>(options)) {
  // The lambda captures this. The recorder must stop before logs_ is destroyed, which the
  // destructor does by calling Stop() before members are torn down.
  recorder_->SetListener(nullptr, [this](const std::string& line) { logs_.Add(line); });
  recorder_->Start(devices);
  // The fanout hands each worker message to both the test's receiver and the recorder.
  session_.Start(devices, std::make_shared<MessageFanout>(
                              std::vector<std::shared_ptr<WorkerMessageReceiver>>{receiver_, recorder_}));
}

RecordedRun::~RecordedRun() { Stop(); }

void RecordedRun::Stop() {
  // Makes a second call a no-op, such as an explicit Stop() followed by the destructor.
  if (stopped_) return;
  stopped_ = true;
  StopAcquisition(session_);
  recorder_->Stop();
}

bool RecordedRun::WaitForUpdates(const std::string& deviceId, int count, std::chrono::milliseconds timeout) {
  return receiver_->WaitFor(
      [&](const MessageList& messages) { return CountUpdates(messages, deviceId, UpdateStatus::Ok) >= count; },
      timeout);
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked before the deadline, so a condition that already holds returns true
  // even with a zero timeout; otherwise it is polled every 20 ms.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::unique_ptr<history::HistoryReader> OpenReader(const std::string& path) {
  auto reader = std::make_unique<history::HistoryReader>();
  std::string message;
  // A non-fatal expectation: the reader is returned even when Open fails, and the test goes on.
  EXPECT_TRUE(reader->Open(path, message)) << message;
  return reader;
}

std::string QueryText(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // The markers "(cannot open)", "(no row)" and "(error: …)" keep failures apart from real
  // results; a NULL column gives an empty string.
  std::string result = "(cannot open)";
  // Read-write, so tests can run UPDATE … RETURNING through it; the busy timeout waits up to 5 s
  // while the recorder holds a lock.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    result = "(no row)";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      result = std::string("(error: ") + sqlite3_errmsg(db) + ")";
    } else if (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      result = text == nullptr ? "" : reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(statement);
  }
  // Called even when the open failed, because sqlite3_open_v2 can still hand back a connection
  // that must be released.
  sqlite3_close_v2(db);
  return result;
}

std::string IntegrityCheck(const std::string& path) { return QueryText(path, "PRAGMA integrity_check"); }

}  // namespace velmora::test
