#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "acquisition/worker_messages.h"

namespace velmora {

// The communication figures of one device since acquisition started.
struct DeviceCommStats {
  std::uint64_t attempts = 0;         // every update: requests and attempts without a link
  std::uint64_t requests = 0;         // read attempts over an open link
  std::uint64_t goodReplies = 0;
  std::uint64_t timeouts = 0;
  std::uint64_t frameErrors = 0;      // CRC, length, address, function or transaction errors
  std::uint64_t exceptions = 0;       // Modbus exception answers
  std::uint64_t linkErrors = 0;       // failed reads on a broken link, and attempts without a link
  std::uint64_t otherErrors = 0;
  std::uint64_t reconnects = 0;       // reopens of the port or reconnects of the endpoint
  std::int64_t lastResponseUs = -1;   // of the last good reply; -1 before the first
  std::int64_t maxResponseUs = -1;
  std::int64_t totalResponseUs = 0;   // sum over the good replies

  // Mean response time of the good replies in microseconds, -1 before the first.
  double MeanResponseUs() const;
  // Good replies per attempt in percent, -1 before the first attempt.
  double AvailabilityPercent() const;

  friend bool operator==(const DeviceCommStats&, const DeviceCommStats&) = default;
};

// Adds update after update to the figures of its device. Devices are kept in the order in which
// they were given to Reset, then in the order their first update arrived. Not thread-safe: the
// owner feeds it from one thread or under its own lock.
class CommStatsAccumulator {
 public:
  // Forgets every figure; the listed devices start at zero.
  void Reset(const std::vector<std::string>& deviceIds = {});

  void Apply(const DeviceStatus& update);

  // The figures of a device, or null for a device never seen.
  const DeviceCommStats* Find(const std::string& deviceId) const;

  // The devices in their order.
  const std::vector<std::string>& DeviceIds() const { return order_; }

 private:
  struct Entry {
    DeviceCommStats stats;
    std::uint32_t linkOpens = 0;  // the last link number seen, 0 before the first
  };
  Entry& EntryOf(const std::string& deviceId);

  std::unordered_map<std::string, Entry> entries_;
  std::vector<std::string> order_;
};

// "%.1f" milliseconds of a microsecond figure, "--" when it is negative (no figure yet).
std::string FormatResponseMs(double microseconds);
// "%.1f" percent, "--" when it is negative.
std::string FormatAvailability(double percent);

}  // namespace velmora
