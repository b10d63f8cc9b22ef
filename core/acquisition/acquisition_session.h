#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "acquisition/worker_messages.h"
#include "model/device_config.h"

namespace velmora {

// The acquisition engine. Start groups the enabled devices by COM port and by TCP endpoint and
// runs one worker thread per group; the stop sequence is
//   ClearRunning(); CloseAllLinks(); WaitForWorkers(pump); ClearReceiver();
// followed by the receiver draining its queued messages.
class AcquisitionSession {
 public:
  AcquisitionSession();
  ~AcquisitionSession();  // runs the stop sequence itself
  AcquisitionSession(const AcquisitionSession&) = delete;
  AcquisitionSession& operator=(const AcquisitionSession&) = delete;

  // Ends whatever ran before, then starts one worker per group (serial groups first).
  void Start(const std::vector<DeviceConfig>& devices, std::shared_ptr<WorkerMessageReceiver> receiver);

  bool IsRunning() const;
  void ClearRunning();

  // Takes every group's link away and closes it, so blocked I/O returns at once.
  void CloseAllLinks();

  // Waits for every worker to end. pump is called about every 250 ms meanwhile (the window
  // repaints); a worker that has not ended after 12000 ms is left detached.
  void WaitForWorkers(const std::function<void()>& pump = {});

  void ClearReceiver();

  // The receiver, if any (for workers).
  std::shared_ptr<WorkerMessageReceiver> Receiver() const;

  // Number of worker threads started by the last Start (for tests and diagnostics).
  int WorkerCount() const;

  struct State;  // shared with the workers, kept alive while any of them runs

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmora
