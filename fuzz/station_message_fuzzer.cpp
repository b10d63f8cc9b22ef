// Feeds arbitrary topics and payloads to the ingest's message parser, as messages from the broker
// would arrive. Input: the topic, a NUL byte, then the payload (without a NUL, the whole input is
// the payload of a reading topic). A message is either refused with a reason and leaves the batch
// alone, or adds exactly one row whose values PostgreSQL takes. A reading the quick reader takes
// reads the same through the full parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "flat_reading.h"
#include "fuzz_require.h"
#include "ingest_rows.h"

using velmora::fuzz::Require;

namespace {

bool RowsStorable(const velmora::ingest::IngestBatch& batch) {
  using namespace velmora::ingest;
  const auto time = [](std::int64_t ms) { return ms >= kMinTimeMs && ms <= kMaxTimeMs; };
  const auto reals = [](const std::vector<double>& values) {
    if (values.size() > kMaxChannelValues) return false;
    for (const double v : values) {
      if (!FitsReal(v)) return false;
    }
    return true;
  };
  for (const ReadingRow& r : batch.readings) {
    if (!time(r.timeMs) || !reals(r.current) || (r.voltage && !reals(*r.voltage)) ||
        !IsStorableText(r.station) || !IsStorableText(r.device) || !IsStorableText(r.model)) {
      return false;
    }
  }
  for (const StateRow& s : batch.states) {
    if (!time(s.timeMs) || !IsStorableText(s.message) || !IsStorableText(s.device)) return false;
  }
  for (const AlarmRow& a : batch.alarms) {
    if (!time(a.timeMs) || a.channel < -1 || a.channel >= static_cast<int>(kMaxChannelValues) ||
        !IsStorableText(a.channelName) || !IsStorableText(a.message) || !IsStorableText(a.by) ||
        (a.raisedMs && !time(*a.raisedMs))) {
      return false;
    }
  }
  for (const DeviceListRow& l : batch.deviceLists) {
    if (!time(l.timeMs) || !IsStorableText(l.devicesJson) || !JsonDepthWithin(l.devicesJson, kMaxJsonDepth)) {
      return false;
    }
  }
  for (const StationStatusRow& s : batch.statuses) {
    if (!IsStorableText(s.station)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  using namespace velmora::ingest;
  const std::string_view all(reinterpret_cast<const char*>(input), size);
  const std::size_t nul = all.find('\0');
  const std::string_view topic =
      nul == std::string_view::npos ? "velmora/line3/DEV1/reading" : all.substr(0, nul);
  const std::string_view payload = nul == std::string_view::npos ? all : all.substr(nul + 1);

  IngestBatch batch;
  std::string reason;
  const bool added = AddStationMessage(topic, payload, batch, reason);
  if (added) {
    Require(batch.Size() == 1, "an accepted message adds one row");
    Require(RowsStorable(batch), "an accepted row holds only values PostgreSQL takes");
  } else {
    Require(batch.Empty(), "a refused message leaves the batch alone");
    Require(!reason.empty(), "a refused message has a reason");
  }

  // What the quick reader of readings takes, the full parser reads the same: a member the quick
  // reader does not know sends the payload to the full parser, which ignores it.
  ReadingRow quick;
  const std::size_t brace = payload.find('{');
  if (ReadFlatReading(payload, quick) && brace != std::string_view::npos) {
    std::string full(payload);
    full.insert(brace + 1, "\"other\":null,");
    IngestBatch parsed;
    Require(
        AddStationMessage("velmora/line3/DEV1/reading", full, parsed, reason) && parsed.readings.size() == 1,
        "the full parser takes what the quick reader takes");
    quick.station = "line3";
    quick.device = "DEV1";
    Require(parsed.readings[0] == quick, "the full parser reads the same values as the quick reader");
  }
  return 0;
}
