#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/worker_messages.h"
#include "model/device_config.h"

namespace velmora {

// What one worker of the running session polls (for tests and diagnostics). kind 0 is a serial
// bus (comPort and its line settings), 1 a TCP endpoint (ip trimmed, tcpPort).
struct BusGroupSummary {
  int kind = 0;
  int comPort = 0;
  int baud = 0;
  int parity = 0;
  int stopBits = 0;
  std::string ip;
  int tcpPort = 0;
  std::vector<std::string> deviceIds;

  friend bool operator==(const BusGroupSummary&, const BusGroupSummary&) = default;
};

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
  // Clears the running flag and wakes every pause and connect of the workers. Once it has
  // returned, no worker posts anything any more.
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

  // The groups of the running workers in start order; empty once the workers have been awaited.
  std::vector<BusGroupSummary> Groups() const;

  struct State;  // shared with the workers, kept alive while any of them runs

  // The state of the current run (for the posting functions).
  const State& SharedState() const { return *state_; }

 private:
  // The stop sequence without repainting, before a new start and at destruction.
  void EndRun();

  std::shared_ptr<State> state_;
};

}  // namespace velmora
