#include "acquisition/message_fanout.h"

#include <utility>

namespace velmora {

namespace {

// Hands a copy of the payload to every live receiver but the last live one, which gets the
// original: one copy fewer, and nothing is copied for a single receiver.
template <typename Payload, typename PostFn>
bool PostToAll(const std::vector<std::shared_ptr<WorkerMessageReceiver>>& receivers,
               std::unique_ptr<Payload> payload, PostFn post) {
  std::size_t last = receivers.size();
  for (std::size_t i = receivers.size(); i-- > 0;) {
    if (receivers[i] && receivers[i]->IsAlive()) {
      last = i;
      break;
    }
  }
  bool accepted = false;
  for (std::size_t i = 0; i < last; ++i) {
    if (receivers[i] && receivers[i]->IsAlive()) {
      accepted = post(*receivers[i], std::make_unique<Payload>(*payload)) || accepted;
    }
  }
  if (last < receivers.size()) accepted = post(*receivers[last], std::move(payload)) || accepted;
  return accepted;
}

}  // namespace

MessageFanout::MessageFanout(std::vector<std::shared_ptr<WorkerMessageReceiver>> receivers)
    : receivers_(std::move(receivers)) {}

bool MessageFanout::IsAlive() const { return !receivers_.empty() && receivers_.front() && receivers_.front()->IsAlive(); }

bool MessageFanout::PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) {
  return PostToAll(receivers_, std::move(status), [](WorkerMessageReceiver& r, std::unique_ptr<DeviceStatus> p) {
    return r.PostDeviceUpdate(std::move(p));
  });
}

bool MessageFanout::PostLogLine(std::unique_ptr<std::string> line) {
  return PostToAll(receivers_, std::move(line), [](WorkerMessageReceiver& r, std::unique_ptr<std::string> p) {
    return r.PostLogLine(std::move(p));
  });
}

}  // namespace velmora
