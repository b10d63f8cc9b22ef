// Loading and saving a configuration file of 256 devices with every field set, in a temporary
// folder. A save writes a temporary file, syncs it, renames it over the file and syncs the
// folder, so its time is mostly the disk's; it is measured in wall time.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "config/config_store.h"
#include "model/device_config.h"
#include "model/model_catalogue.h"

namespace velmora {
namespace {

// A folder under the system's temporary directory for the whole run, removed at exit.
class BenchFolder {
 public:
  BenchFolder() {
    char pattern[] = "/tmp/velmora-config-bench-XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
      path_ = pattern;
    }
  }
  ~BenchFolder() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;

  bool Ready() const { return !path_.empty(); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

BenchFolder& Folder() {
  static BenchFolder folder;
  return folder;
}

// 256 devices that differ from the defaults in every field: both interfaces, every model, all
// line formats and baud rates, every channel named and all four limits set.
std::vector<DeviceConfig> FullDeviceList() {
  static constexpr int kLineFormats[4][2] = {{0, 0}, {2, 0}, {1, 0}, {0, 2}};
  std::vector<DeviceConfig> devices;
  for (int i = 0; i < kMaxDevices; ++i) {
    DeviceConfig device;
    char text[32];
    std::snprintf(text, sizeof text, "Line%03dMod", i + 1);
    device.Id = text;
    std::snprintf(text, sizeof text, "泵站%d号柜", i + 1);
    device.Name = text;
    device.Model = ModelByRow(i % kModelCount).modelId;
    device.Interface = i % 2 == 0 ? kInterfaceEthernet : kInterfaceRs485;
    device.Enabled = i % 5 == 0 ? 0 : 1;
    device.Slave = 1 + i % 247;
    device.Interval = 80 + 10 * i;
    device.ComPort = 1 + i % 32;
    device.Baud = kBaudRates[static_cast<std::size_t>(i) % kBaudRates.size()];
    device.Parity = kLineFormats[i % 4][0];
    device.StopBits = kLineFormats[i % 4][1];
    std::snprintf(text, sizeof text, "10.%d.%d.%d", i / 100, i % 100, 1 + i % 254);
    device.Ip = text;
    device.TcpPort = 1000 + i;
    for (int c = 0; c < kMaxChannels; ++c) {
      ChannelConfig& channel = device.Channels[static_cast<std::size_t>(c)];
      std::snprintf(text, sizeof text, "回路%d-%d", i + 1, c + 1);
      channel.ChName = text;
      channel.IMin = AlarmLimit{true, 0.25 * c};
      channel.IMax = AlarmLimit{true, 10.0 + 0.5 * c};
      channel.UMin = AlarmLimit{true, 198.0 + c};
      channel.UMax = AlarmLimit{true, 242.5 + c};
    }
    devices.push_back(device);
  }
  return devices;
}

// The list as a load gives it back (channel slots beyond a model's count lose their names), so
// that a save and a load of it round-trip exactly.
const std::vector<DeviceConfig>& CanonicalList() {
  static const std::vector<DeviceConfig> devices = [] {
    const std::string path = Folder().File("canonical.ini");
    std::vector<DeviceConfig> loaded;
    std::string message;
    LoadStatus status = LoadFailed;
    if (!SaveConfiguration(path, FullDeviceList()) || !LoadConfiguration(path, message, loaded, status)) {
      loaded.clear();
    }
    return loaded;
  }();
  return devices;
}

std::int64_t FileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

// Checks the set-up once: the list has 256 devices and loads back unchanged with LoadOk.
bool PrepareFile(benchmark::State& state, const std::string& path) {
  const std::vector<DeviceConfig>& devices = CanonicalList();
  if (!Folder().Ready() || devices.size() != static_cast<std::size_t>(kMaxDevices)) {
    state.SkipWithError("cannot build the 256-device configuration");
    return false;
  }
  std::vector<DeviceConfig> loaded;
  std::string message;
  LoadStatus status = LoadFailed;
  if (!SaveConfiguration(path, devices) || !LoadConfiguration(path, message, loaded, status) ||
      status != LoadOk || loaded != devices) {
    state.SkipWithError("the 256-device configuration does not round-trip");
    return false;
  }
  return true;
}

void BM_SaveConfiguration(benchmark::State& state) {
  const std::string path = Folder().File("save.ini");
  if (!PrepareFile(state, path)) {
    return;
  }
  const std::vector<DeviceConfig>& devices = CanonicalList();
  for (auto _ : state) {
    if (!SaveConfiguration(path, devices)) {
      state.SkipWithError("SaveConfiguration failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * FileSize(path));
  state.counters["file_bytes"] = static_cast<double>(FileSize(path));
}
BENCHMARK(BM_SaveConfiguration)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadConfiguration(benchmark::State& state) {
  const std::string path = Folder().File("load.ini");
  if (!PrepareFile(state, path)) {
    return;
  }
  std::vector<DeviceConfig> devices;
  std::string message;
  LoadStatus status = LoadFailed;
  for (auto _ : state) {
    benchmark::DoNotOptimize(LoadConfiguration(path, message, devices, status));
    benchmark::ClobberMemory();
  }
  if (status != LoadOk || devices.size() != static_cast<std::size_t>(kMaxDevices)) {
    state.SkipWithError("LoadConfiguration did not give the 256 devices");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * FileSize(path));
}
BENCHMARK(BM_LoadConfiguration)->Unit(benchmark::kMillisecond)->UseRealTime();

// The raw-file pre-check alone (part of every load).
void BM_CheckConfigFile(benchmark::State& state) {
  const std::string path = Folder().File("check.ini");
  if (!PrepareFile(state, path)) {
    return;
  }
  std::string message;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CheckConfigFile(path, message));
  }
  // It reads at most the first 64 KiB.
  const std::int64_t checked = std::min<std::int64_t>(FileSize(path), static_cast<std::int64_t>(kConfigCheckBytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * checked);
}
BENCHMARK(BM_CheckConfigFile)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace velmora
