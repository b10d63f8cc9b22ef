#pragma once

#include <memory>
#include <string>
#include <vector>

#include "acquisition/worker_messages.h"

namespace velmora {

// Hands every worker message to several receivers (the window, the recorder, the publisher),
// each in the order the workers posted them. Posts are serialised by the session, so every
// receiver sees the same order. A receiver that is gone or refuses is skipped; the others
// still get the message. The fan-out is alive while its first receiver (the one that owns the
// run: the window or the command-line tool) is alive.
class MessageFanout : public WorkerMessageReceiver {
 public:
  explicit MessageFanout(std::vector<std::shared_ptr<WorkerMessageReceiver>> receivers);

  bool IsAlive() const override;
  bool PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) override;
  bool PostLogLine(std::unique_ptr<std::string> line) override;

  const std::vector<std::shared_ptr<WorkerMessageReceiver>>& Receivers() const { return receivers_; }

 private:
  std::vector<std::shared_ptr<WorkerMessageReceiver>> receivers_;
};

}  // namespace velmora
