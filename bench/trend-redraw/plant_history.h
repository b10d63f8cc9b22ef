#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/device_config.h"

namespace velmora::bench {

// A plant's history database as a station of 64 sixteen-channel modules polled once a second
// leaves it: 30 days of minute aggregates, the last days of readings, link lines, offline
// stretches, alarms and a stop and start of acquisition. It is written with direct inserts in
// time order (all devices second by second, as the recorder writes), in one transaction, so that
// a device's rows lie spread over the file as they do in a recorded one.
struct PlantHistory {
  std::string path;
  std::vector<DeviceConfig> devices;
  std::int64_t endMs = 0;  // the time of the last reading
  std::int64_t bytes = 0;  // the file's size
  bool reused = false;     // taken from an earlier run instead of written now
};

struct PlantShape {
  int devices = 64;
  int minuteDays = 30;
  int rawHours = 40;
};

// Makes the database at path, or reuses it when a complete one of the same shape is there
// (a marker file beside it says so). False with a message on failure.
bool MakePlantHistory(const std::string& path, const PlantShape& shape, PlantHistory& plant, std::string& message);

}  // namespace velmora::bench
