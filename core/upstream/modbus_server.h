#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/worker_messages.h"
#include "config/station_settings.h"
#include "model/device_config.h"
#include "platform/cancel_event.h"

namespace velmora {

// What the server tells its owner, from the server's own thread.
struct ModbusServerHooks {
  std::function<void(const std::string&)> log;  // refused and dropped clients (at most once a minute each)
  std::function<void()> clientsChanged;         // a client connected or went
};

// The station as a Modbus TCP server: a DCS, PLC or SCADA reads every device's latest values,
// state and alarm bits under the documented register map (upstream/register_map.h), read-only.
// It is a worker message receiver behind the window's (through the fan-out) and never touches a
// bus: a post only appends to a bounded queue, which the server's thread folds into its table
// before it answers the next request, so a worker never waits for a client.
//
// One thread serves every client from a poll loop. Each client's bytes are collected into whole
// frames without blocking (at most one frame per client is held), and every whole frame is
// answered through libmodbus (modbus_reply, modbus_reply_exception); a client that sends
// something that is not a Modbus TCP frame is closed, one that sends nothing for IdleTimeoutS
// (part of a frame counts as nothing) is closed, a client outside AllowFrom is closed at once and
// beyond MaxClients the client idle the longest makes room. So a slow or hostile client never
// holds up the others, and memory stays bounded whatever clients do.
class ModbusServer : public WorkerMessageReceiver {
 public:
  ModbusServer(ModbusServerSettings settings, std::vector<DeviceConfig> devices, ModbusServerHooks hooks = {});
  ~ModbusServer() override;  // Stop()
  ModbusServer(const ModbusServer&) = delete;
  ModbusServer& operator=(const ModbusServer&) = delete;

  // Checks the settings, listens on Bind:Port and starts the thread. False with a Chinese message
  // when the server cannot run; acquisition goes on without it.
  bool Start(std::string& message);

  // Refuses further posts, closes every connection and the listening socket, ends the thread.
  void Stop();

  // The run ended: every enabled device reports state 4 from now on.
  void MarkAcquisitionStopped();

  // "127.0.0.1:1502" (the port actually bound); empty before Start.
  std::string Address() const;
  int Port() const { return port_.load(); }
  int ClientCount() const { return clients_.load(); }
  std::int64_t RequestsAnswered() const { return answered_.load(); }
  std::int64_t UpdatesDropped() const;

  // WorkerMessageReceiver
  bool IsAlive() const override;
  bool PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) override;
  bool PostLogLine(std::unique_ptr<std::string> line) override;  // taken; nothing of it is served

 private:
  class Loop;

  const ModbusServerSettings settings_;
  const std::vector<DeviceConfig> devices_;
  const ModbusServerHooks hooks_;

  mutable std::mutex lock_;
  std::deque<std::unique_ptr<DeviceStatus>> updates_;
  bool stopMarked_ = false;
  std::int64_t dropped_ = 0;
  std::atomic<bool> pending_{false};

  std::atomic<bool> alive_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> port_{0};
  std::atomic<int> clients_{0};
  std::atomic<std::int64_t> answered_{0};
  CancelEvent wake_;
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace velmora
