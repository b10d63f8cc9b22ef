/*
 * Replays a station's history database into the plant database as the messages the station would
 * have published. Backfill walks each recorded device, turning its readings and alarm journal into
 * reading and alarm payloads, then the station's online and offline events into state payloads.
 * Every payload passes through BatchSink, which collects them in one IngestBatch and writes it
 * with WriteSplitting whenever it reaches kBatchMessages and once at the end. The first failure
 * from the reader, the store or a write ends the run with its message.
 */
#include "backfill.h"

#include <cmath>
#include <vector>

#include "acquisition/worker_messages.h"
#include "batch_write.h"
#include "history/history_reader.h"
#include "model/model_catalogue.h"
#include "publish/mqtt_messages.h"

namespace velmora::ingest {

namespace {

// Messages per write: 45000 messages go out as batches of 20000 and 20000, then a final 5000 from
// the last Flush.
constexpr std::size_t kBatchMessages = 20000;

class BatchSink {
 public:
  BatchSink(PgStore& store, BackfillCounts& counts) : store_(store), counts_(counts) {}

  // Every message is counted, and Add fails only when the flush it triggers fails.
  bool Add(std::string topic, std::string payload, std::string& message) {
    std::string reason;
    AddSourceMessage(std::move(topic), std::move(payload), batch_, reason);
    ++counts_.messages;
    return batch_.sources.size() < kBatchMessages || Flush(message);
  }

  bool Flush(std::string& message) {
    if (batch_.sources.empty()) return true;
    WriteCounts added;
    std::string reason;
    const WriteOutcome outcome = WriteSplitting(store_, batch_, added, reason);
    if (outcome != WriteOutcome::Written) {
      message = "PostgreSQL 拒绝写入 " + std::to_string(batch_.sources.size()) + " 条消息：" + reason;
      return false;
    }
    counts_.added.readings += added.readings;
    counts_.added.states += added.states;
    counts_.added.alarms += added.alarms;
    counts_.added.deviceLists += added.deviceLists;
    counts_.added.rejected += added.rejected;
    // The batch is cleared only after a successful write, so a refused batch is still held when
    // Backfill returns.
    batch_.Clear();
    return true;
  }

 private:
  PgStore& store_;
  BackfillCounts& counts_;
  IngestBatch batch_;
};

bool InRange(std::int64_t t, const BackfillOptions& o) { return t >= o.fromMs && t < o.toMs; }

AlarmNotice NoticeOf(const history::AlarmRecord& a, const history::RecordedDevice& device) {
  AlarmNotice n;
  // An offline alarm has no channel, so it gets -1, no channel name and no value.
  n.channel = a.type == history::AlarmType::Offline ? -1 : a.channel;
  if (n.channel >= 0 && n.channel < kMaxChannels) {
    n.channelName = device.channelNames[static_cast<std::size_t>(n.channel)];
  }
  n.quantity = a.quantity;
  n.side = a.side;
  n.hasValue = n.channel >= 0 && std::isfinite(a.value);
  n.value = a.value;
  n.limit = std::isfinite(a.limit) ? a.limit : 0.0;
  n.message = a.message;
  return n;
}

}  // namespace

bool Backfill(const BackfillOptions& options, BackfillCounts& counts, std::string& message) {
  counts = BackfillCounts();
  history::HistoryReader reader;
  if (!reader.Open(options.historyPath, message)) return false;
  PgStore store;
  if (!store.Connect(options.conninfo, options.store, message)) return false;
  std::vector<history::RecordedDevice> devices;
  if (!reader.ListDevices(devices, message)) return false;

  const TopicRoot root{options.prefix, options.station};
  BatchSink sink(store, counts);
  // Kept apart from message, which the reader fills with its own errors, so a failed write is told
  // apart from a failed read and is reported first.
  std::string failure;
  for (const history::RecordedDevice& device : devices) {
    const ModelInfo& model = FindModelById(device.model);
    const std::string topic = DeviceTopic(root, device.id, "reading");
    const bool read = reader.ForEachReading(
        device.id, options.fromMs, options.toMs,
        [&](const history::RecordedReading& r) {
          DeviceStatus s;
          s.deviceId = device.id;
          s.status = r.status;
          s.message = r.message;
          s.timeMs = r.timeMs;
          s.channelCount = r.channelCount;
          s.hasVoltage = r.hasVoltage ? 1 : 0;
          s.current = r.current;
          s.voltage = r.voltage;
          return sink.Add(topic, ReadingPayload(s, model), failure);
        },
        message);
    if (!failure.empty()) {
      message = failure;
      return false;
    }
    if (!read) return false;

    history::AlarmFilter filter;
    filter.fromMs = options.fromMs;
    filter.toMs = options.toMs;
    filter.deviceId = device.id;
    std::vector<history::AlarmRecord> alarms;
    if (!reader.ReadAlarms(filter, alarms, message)) return false;
    const std::string alarmTopic = DeviceTopic(root, device.id, "alarm");
    for (const history::AlarmRecord& a : alarms) {
      AlarmNotice n = NoticeOf(a, device);
      const auto add = [&](AlarmNoticeKind kind, std::int64_t t) {
        n.kind = kind;
        n.timeMs = t;
        // An event outside [fromMs, toMs) is skipped but still counts as success, as one alarm's
        // raise, clear and acknowledgement times can fall on different sides of the range.
        return !InRange(t, options) || sink.Add(alarmTopic, AlarmPayload(n), message);
      };
      if (!add(AlarmNoticeKind::Raised, a.raisedMs)) return false;
      if (a.clearedMs && !add(AlarmNoticeKind::Cleared, *a.clearedMs)) return false;
      if (a.acknowledgedMs) {
        // The acknowledgement reuses the notice built for raise and clear, dropping the value and
        // adding the raise time and who acknowledged.
        n.hasValue = false;
        n.raisedMs = a.raisedMs;
        n.by = a.acknowledgedBy;
        if (!add(AlarmNoticeKind::Acknowledged, *a.acknowledgedMs)) return false;
      }
    }
  }

  history::EventFilter events;
  events.fromMs = options.fromMs;
  events.toMs = options.toMs;
  events.categories = {history::EventCategory::Online};
  std::vector<history::HistoryEvent> changes;
  if (!reader.ReadEvents(events, changes, message)) return false;
  for (const history::HistoryEvent& e : changes) {
    // Only online and offline events of a device become state messages; other kinds in the
    // category and events without a device are skipped.
    if (e.deviceId.empty() ||
        (e.kind != history::EventKind::Online && e.kind != history::EventKind::Offline)) {
      continue;
    }
    if (!sink.Add(DeviceTopic(root, e.deviceId, "state"),
                  StatePayload(e.kind == history::EventKind::Online, e.timeMs, e.message), message)) {
      return false;
    }
  }
  return sink.Flush(message);
}

}  // namespace velmora::ingest
