#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "acquisition/device_events.h"
#include "acquisition/worker_messages.h"
#include "config/station_settings.h"
#include "model/device_config.h"
#include "platform/cancel_event.h"
#include "publish/broker_login.h"
#include "publish/mqtt_connection.h"
#include "publish/mqtt_messages.h"
#include "publish/outbox.h"
#include "publish/publisher_status.h"

namespace velmora {

// What the publisher tells its owner, from the publisher's own thread.
struct PublisherHooks {
  std::function<void(const std::string&)> log;         // connect, loss, refusal, dropped messages
  std::function<void(const PublisherStatus&)> status;  // the broker state changed
};

// An alarm of the alarm journal that the operator acknowledged.
struct AlarmAcknowledgement {
  std::string deviceId;
  int channel = -1;  // -1: the device-offline alarm
  AlarmQuantity quantity = AlarmQuantity::Current;
  AlarmSide side = AlarmSide::High;
  std::string text;  // the alarm's text ("电流超上限", "通讯中断")
  std::int64_t raisedMs = 0;
  std::int64_t timeMs = 0;  // when it was acknowledged
  std::string by;           // who acknowledged it

  friend bool operator==(const AlarmAcknowledgement&, const AlarmAcknowledgement&) = default;
};

// The queue file of a configuration: "VelmoraOutbox.db" in the folder of the history database
// this program uses for it (ProgramHistoryDatabasePath), so that the queue is kept where the
// program keeps its data: beside the configuration for a portable copy, in the data folder
// ($XDG_DATA_HOME/velmora) for the installed program, and with the history the service's
// configuration names (/var/lib/velmora) rather than in a configuration folder it cannot write.
std::string OutboxPath(const std::string& configPath, const HistorySettings& history);

// How many messages the queue file keeps: QueueHours of the readings the enabled devices give
// at their intervals (or at the publish interval when that is longer), plus a tenth for state
// and alarm messages.
std::int64_t OutboxCapacity(const std::vector<DeviceConfig>& devices, const MqttSettings& mqtt);

// Publishes a station's readings, device states, alarms and device list to an MQTT broker.
// It is a worker message receiver beside the window and the recorder (through the fan-out):
// a post only appends to a bounded in-memory queue and wakes the publisher's thread, so it
// never blocks a worker. The thread turns updates into messages (with the same online/offline
// and alarm rules as the window), sends them while the broker takes them and keeps them in the
// queue file while it does not, sending them later in their order with their original times.
// Connections are retried with growing pauses; each connect, loss and refusal is logged once.
class Publisher : public WorkerMessageReceiver {
 public:
  // configPath: the configuration file; its folder holds relative files. outboxPath: the queue
  // file, OutboxPath() of the configuration; empty: OutboxPath() with the default [History].
  Publisher(MqttSettings settings, std::string configPath, std::vector<DeviceConfig> devices,
            PublisherHooks hooks, std::string outboxPath = {});
  ~Publisher() override;  // Stop()
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Checks the settings (password file included), opens the queue file and starts the thread.
  // False with a Chinese message when the publisher cannot run; acquisition goes on without it.
  bool Start(std::string& message);

  // Refuses further posts, sends what the broker takes within waitMs, keeps the rest in the
  // queue file, publishes "offline" on the status topic and ends the thread.
  void Stop(int waitMs = 3000);

  // A new device list (the configuration changed): republished on the devices topic.
  void SetDevices(std::vector<DeviceConfig> devices);

  // The operator acknowledged an alarm of the alarm journal: an "acknowledged" message on the
  // device's alarm topic.
  void AcknowledgeAlarm(const AlarmAcknowledgement& acknowledgement);

  PublisherStatus Status() const;

  // WorkerMessageReceiver
  bool IsAlive() const override;
  bool PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) override;
  bool PostLogLine(std::unique_ptr<std::string> line) override;  // taken; worker log lines stay local

 private:
  using Item = std::variant<std::unique_ptr<DeviceStatus>, AlarmAcknowledgement, std::vector<DeviceConfig>>;

  class Worker;
  friend class Worker;

  bool Post(Item item);

  const MqttSettings settings_;
  const std::string configPath_;
  const std::string outboxPath_;
  std::vector<DeviceConfig> initialDevices_;
  const PublisherHooks hooks_;

  mutable std::mutex lock_;
  std::deque<Item> items_;
  std::int64_t itemsDropped_ = 0;
  bool stopRequested_ = false;
  int stopWaitMs_ = 0;
  PublisherStatus status_;
  std::atomic<bool> alive_{false};
  CancelEvent wake_;

  std::unique_ptr<Worker> worker_;
  std::thread thread_;
};

}  // namespace velmora
