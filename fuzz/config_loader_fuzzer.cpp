// Feeds arbitrary bytes to the configuration loader as the content of a configuration file: the
// content check of the pre-check, the INI reading in every supported encoding, the reading and
// repair of each device section and the repair of duplicate identifiers. The bytes are loaded
// in memory, so a run takes microseconds; the file path around the same loader is covered by the
// configuration tests.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "config/config_store.h"
#include "fuzz_require.h"
#include "model/device_config.h"
#include "model/model_catalogue.h"

namespace {

using velmora::fuzz::Require;

std::string FoldCase(const std::string& text) {
  std::string folded = text;
  for (char& c : folded) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return folded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  using namespace velmora;
  const std::string_view bytes(reinterpret_cast<const char*>(input), size);

  std::string checkMessage;
  const bool checked = CheckConfigContent(size, bytes.substr(0, kConfigCheckBytes), checkMessage);

  std::string message;
  std::vector<DeviceConfig> devices;
  LoadStatus status = LoadOk;
  const bool ok = LoadConfigurationBytes(bytes, message, devices, status);

  // The result, the status and the message agree; a refused content check is the load's failure.
  Require(status == LoadOk || status == LoadFailed || status == LoadPartial, "unknown load status");
  Require(ok == (status != LoadFailed), "result and status disagree");
  Require((status == LoadOk) == message.empty(), "a message with LoadOk or none without it");
  if (!checked) {
    Require(status == LoadFailed, "the content check refused the bytes but the load did not fail");
    Require(message == checkMessage, "the load failed with another message than the content check");
  }
  if (status == LoadFailed) {
    Require(devices.empty(), "devices with LoadFailed");
  }

  // Every loaded device is complete and already normalised, and the identifiers are unique
  // ignoring case.
  Require(devices.size() <= static_cast<std::size_t>(kMaxDevices), "more than 256 devices");
  std::unordered_set<std::string> ids;
  for (const DeviceConfig& device : devices) {
    DeviceConfig normalised = device;
    NormaliseDevice(normalised);
    Require(normalised == device, "a loaded device changes under NormaliseDevice");
    Require(!device.Id.empty(), "a loaded device without Id");
    Require(FindModelById(device.Model).modelId == device.Model, "a loaded device with an unknown model");
    Require(ids.insert(FoldCase(device.Id)).second, "two loaded devices with Ids equal ignoring case");
  }
  return 0;
}
