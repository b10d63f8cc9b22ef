// Feeds arbitrary bytes to the configuration loader as the content of a configuration file on
// disk: the raw-file pre-check, the INI reading in every supported encoding, the reading and
// repair of each device section and the repair of duplicate identifiers.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/config_store.h"
#include "model/device_config.h"
#include "model/model_catalogue.h"

namespace {

std::string& Folder() {
  static std::string folder;
  return folder;
}

void RemoveFolder() {
  unlink((Folder() + "/Velmora.ini").c_str());
  rmdir(Folder().c_str());
}

// Ends the run with the broken rule named, so that a crash report says which one failed.
void Require(bool condition, const char* rule) {
  if (!condition) {
    std::fprintf(stderr, "config_loader_fuzzer: %s\n", rule);
    if (!Folder().empty()) {
      RemoveFolder();  // the input is kept as the crash artifact
    }
    std::abort();
  }
}

// The configuration file's path in a folder made once per process and removed at exit.
const std::string& ConfigPath() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velmora-config-fuzz-XXXXXX";
    Require(mkdtemp(pattern.data()) != nullptr, "cannot create the temporary folder");
    Folder() = pattern;
    std::atexit(RemoveFolder);
    return pattern + "/Velmora.ini";
  }();
  return path;
}

void WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Require(fd >= 0, "cannot create the configuration file");
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    Require(n > 0, "cannot write the configuration file");
    written += static_cast<std::size_t>(n);
  }
  Require(close(fd) == 0, "cannot write the configuration file");
}

std::string ReadWholeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Require(fd >= 0, "the configuration file is gone after loading");
  std::string bytes;
  char chunk[8192];
  while (true) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    Require(n >= 0, "cannot read the configuration file back");
    if (n == 0) {
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return bytes;
}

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
  const std::string& path = ConfigPath();
  WriteWholeFile(path, input, size);

  std::string checkMessage;
  const bool checked = CheckConfigFile(path, checkMessage);

  std::string message;
  std::vector<DeviceConfig> devices;
  LoadStatus status = LoadOk;
  const bool ok = LoadConfiguration(path, message, devices, status);

  // The result, the status and the message agree; a refused pre-check is the load's failure.
  Require(status == LoadOk || status == LoadFailed || status == LoadPartial, "unknown load status");
  Require(ok == (status != LoadFailed), "result and status disagree");
  Require((status == LoadOk) == message.empty(), "a message with LoadOk or none without it");
  if (!checked) {
    Require(status == LoadFailed, "the pre-check refused the file but the load did not fail");
    Require(message == checkMessage, "the load failed with another message than the pre-check");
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

  // Loading never changes the file.
  const std::string after = ReadWholeFile(path);
  Require(after.size() == size && (size == 0 || after.compare(0, size, reinterpret_cast<const char*>(input), size) == 0),
          "loading changed the file");
  return 0;
}
