#pragma once

#include <memory>
#include <string>
#include <vector>

#include "main/run_service.h"
#include "publish/publisher.h"

namespace velmora {

// Publishes every run of acquisition to the plant's MQTT broker while [Mqtt] Enabled is set. Its
// indicator shows the broker state ("MQTT 已连接", "MQTT 未连接（缓存 120 条）" ...); connects,
// losses and refusals go to the window's log. A publisher that cannot start (a password file
// others may read, a missing certificate) is reported once and acquisition runs without it.
class PublisherService : public RunService {
 public:
  explicit PublisherService(ServiceSink& sink);
  ~PublisherService() override;

  std::shared_ptr<WorkerMessageReceiver> Start(const std::string& configPath, const StationSettings& settings,
                                               const std::vector<DeviceConfig>& devices) override;
  void Stop() override;
  std::string IndicatorText() const override;

  // The publisher of the run going on, or null (for tests).
  const Publisher* Current() const { return publisher_.get(); }

 private:
  ServiceSink& sink_;
  std::shared_ptr<Publisher> publisher_;
  bool failed_ = false;
};

}  // namespace velmora
