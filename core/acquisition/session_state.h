#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/acquisition_session.h"
#include "acquisition/bus_group.h"
#include "acquisition/worker_messages.h"
#include "platform/cancel_event.h"

namespace velmora {

// Set by a worker thread as its last act, so the session can wait for it with a time-out.
struct WorkerEnd {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};

struct WorkerThread {
  std::thread thread;
  std::shared_ptr<WorkerEnd> end;
};

// What the session shares with the workers of one Start. Every Start makes a fresh State, so a
// worker left detached after a stop keeps its own (stopped) State and never sees a later start.
// The workers hold the State and their group through shared pointers until they end.
struct AcquisitionSession::State {
  // Workers loop and post only while this is set. Cleared (under postLock) by the owner only.
  std::atomic<bool> running{false};
  // Signalled when running is cleared, so that pauses and connects end at once.
  CancelEvent stopped;

  // Guards receiver. Held while a message is posted, so that once ClearRunning has returned no
  // worker can post any more.
  mutable std::mutex postLock;
  std::shared_ptr<WorkerMessageReceiver> receiver;

  // Guards the serial and socket links of every group; held only to publish, read or take a link.
  std::mutex linkLock;

  // Owned and touched by the session's thread only: groups[i] is the group of workers[i].
  std::vector<std::shared_ptr<BusGroup>> groups;
  std::vector<WorkerThread> workers;
  int workerCount = 0;

  bool IsRunning() const { return running.load(std::memory_order_acquire); }
};

using SessionState = AcquisitionSession::State;

// Waits up to ms, ending at once when acquisition stops. The wait sleeps on the session's stop
// event instead of waking in short steps to look at the running flag, so an idle worker costs
// nothing between its reads however many workers run.
void PauseWhileRunning(const SessionState& state, int ms);

// A worker's link lives in its group's slot (serial or socket) while it is open, so that the stop
// path can take it away under linkLock. The lock is held only for these three steps.

// Publishes the worker's new link, unless acquisition has stopped meanwhile: then false, and the
// worker closes the link itself and ends.
template <typename Link>
bool PublishLink(SessionState& state, Link& slot, const Link& link) {
  std::lock_guard<std::mutex> lock(state.linkLock);
  if (!state.IsRunning()) return false;
  slot = link;
  return true;
}

// True while the slot still holds the worker's link (the stop path has not taken it).
template <typename Link>
bool HoldsLink(SessionState& state, const Link& slot, const Link& link) {
  std::lock_guard<std::mutex> lock(state.linkLock);
  return slot.SameAs(link);
}

// Empties the slot if it still holds the worker's link: true when the worker must close the link,
// false when the stop path has already taken it and closes it.
template <typename Link>
bool TakeBackLink(SessionState& state, Link& slot, const Link& link) {
  std::lock_guard<std::mutex> lock(state.linkLock);
  if (!slot.SameAs(link)) return false;
  slot.Reset();
  return true;
}

// Tells the receiver that the group's link cannot be had: an update for every device of the
// group, then the message as a log line.
void PostLinkUnavailable(const SessionState& state, const BusGroup& group, const std::string& message);

// A device's poll interval limited to 80 to 5000 ms.
int PollIntervalMs(const DeviceConfig& device);

// Post through the receiver of the State if the session is running and the receiver is alive.
void PostDeviceUpdate(const SessionState& state, const DeviceConfig& device, const DeviceReading* reading,
                      UpdateStatus status, const std::string& message, const ReadFacts& facts = ReadFacts{});
void PostLogLine(const SessionState& state, const std::string& text);

// printf-style formatting of the system's log lines.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velmora
