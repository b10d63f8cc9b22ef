/*
 * Helpers for the configuration tests, which build fixture paths, varied device lists, INI section
 * text and expected backup names, and run code in an isolated mount namespace. VariedDevice
 * derives every field from the index with modular arithmetic, so each index gives a distinct,
 * repeatable device. BackupNameAt and BlockBackupNames share one ".broken-" timestamp pattern, so
 * the blocking folders match the names a backup would pick. RunInOwnMountNamespace forks, has the
 * child call EnterOwnMountNamespace, and passes the body's result back as the child's exit code.
 */
#include "config_test_util.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "model/channel_rules.h"
#include "model/model_catalogue.h"

namespace velmora::test {

std::string ConfigFixture(const std::string& name) { return std::string(VELMORA_TEST_DATA_DIR) + "/" + name; }

DeviceConfig VariedDevice(int index) {
  DeviceConfig device;
  // Models cycle with the index, so indexes that differ by kModelCount share a model.
  const ModelInfo& model = ModelCatalogue()[static_cast<std::size_t>(index % kModelCount)];
  char id[16];
  std::snprintf(id, sizeof(id), "Pump%03d", index);
  device.Id = id;
  device.Name = "泵站" + std::to_string(index);
  device.Model = model.modelId;
  device.Interface = index % 2 == 0 ? kInterfaceRs485 : kInterfaceEthernet;
  // Every third index, starting with 0, is disabled.
  device.Enabled = index % 3 == 0 ? 0 : 1;
  device.Slave = 1 + index % 247;
  // Intervals stay within 80..5000, for example 80 + 37 = 117 for index 1.
  device.Interval = 80 + (index * 37) % 4921;
  device.ComPort = 1 + (index * 7) % 256;
  device.Baud = kBaudRates[static_cast<std::size_t>(index % 8)];
  static constexpr int kParity[4] = {0, 1, 2, 0};
  static constexpr int kStopBits[4] = {0, 0, 0, 2};
  device.Parity = kParity[index % 4];
  device.StopBits = kStopBits[index % 4];
  device.Ip = "10." + std::to_string(index % 256) + "." + std::to_string((index * 3) % 256) + ".9";
  // The port stays within 1..65535 and is never 0.
  device.TcpPort = 1 + (index * 251) % 65535;
  for (int i = 0; i < kMaxChannels; ++i) {
    ChannelConfig& channel = device.Channels[static_cast<std::size_t>(i)];
    // Names are set only on channels the model has, and not on every third one, so both named and
    // unnamed channels occur.
    if (i < model.channels && (i + index) % 3 != 0) {
      channel.ChName = "回路" + std::to_string(i) + "-" + std::to_string(index % 100);
    }
    // Values with two decimals survive the "%.2f" text exactly; every pattern of set flags occurs.
    const int pattern = (i + index) % 16;
    // For example, i = 1 and index = 4 give pattern 5, so IMin and UMin are set while IMax and
    // UMax stay unset.
    channel.IMin = {(pattern & 1) != 0, (pattern & 1) != 0 ? (i * 100 + index % 97) / 100.0 : 0.0};
    channel.IMax = {(pattern & 2) != 0, (pattern & 2) != 0 ? (5000 + index * 13 % 1000) / 100.0 : 0.0};
    channel.UMin = {(pattern & 4) != 0, (pattern & 4) != 0 ? 180.25 + i : 0.0};
    channel.UMax = {(pattern & 8) != 0, (pattern & 8) != 0 ? (9999999 - index * 100) / 100.0 : 0.0};
  }
  InitChannelNames(device);
  NormaliseDevice(device);
  return device;
}

std::vector<DeviceConfig> VariedDevices(int count) {
  std::vector<DeviceConfig> devices;
  for (int k = 0; k < count; ++k) {
    devices.push_back(VariedDevice(k));
  }
  return devices;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string BackupNameAt(const std::string& path, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), ".broken-%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return path + stamp;
}

void BlockBackupNames(const std::string& path) {
  const std::time_t now = std::time(nullptr);
  // The range runs from one second before now to 60 seconds after it, so a late clock tick or a
  // slow test still hits a blocked name.
  for (std::time_t t = now - 1; t <= now + 60; ++t) {
    std::filesystem::create_directory(BackupNameAt(path, t));
  }
}

std::string DeviceSectionsText(int count, const std::string& prefix) {
  std::string text = "[App]\nFormat=2\n";
  for (int k = 1; k <= count; ++k) {
    text += "[" + prefix + std::to_string(k) + "]\nId=N" + std::to_string(k) + "\nModel=QX-8C-R1\n";
  }
  return text;
}

namespace {

bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A short write counts as failure, just like an error.
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

}  // namespace

bool EnterOwnMountNamespace() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  // The same user inside, so that files created on file systems mounted here have an owner.
  WriteProcFile("/proc/self/setgroups", "deny");
  WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
  WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  // Making every mount private keeps the child's mounts from spreading back to the parent's
  // namespace.
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

int RunInOwnMountNamespace(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return kNoMountNamespace;
  if (child == 0) {
    // If the parent dies, the child is killed too, so it cannot outlive the test.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!EnterOwnMountNamespace()) _exit(kNoMountNamespace);
    // _exit skips the atexit handlers and static destructors that the forked child copied from the
    // parent; only the low 8 bits of the result reach the parent.
    _exit(body());
  }
  int status = 0;
  // A failed wait or a child ended by a signal gives -1, which no exit code can produce.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace velmora::test
