/*
 * Folds each device's status updates into three things: one row per record interval, a minute
 * accumulator of successful values, and a per-minute count of failed attempts. Rows that are ready
 * for writing are appended to a caller's FoldedRows. Add updates all three and emits what a new
 * slot or minute displaces. Flush emits rows whose period has ended or whose oldest unwritten
 * change has waited past its hold, and FlushAll emits the rest and forgets every device. Emitting
 * clears the pending state, so later rows carry only what arrived since.
 */
#include "history/reading_folder.h"

#include <cmath>

namespace velmora::history {

namespace {

constexpr std::int64_t kMinuteMs = 60000;

// Rounds toward negative infinity: FloorTo(-1, 60000) gives -60000, while truncating division
// alone would give 0.
std::int64_t FloorTo(std::int64_t timeMs, std::int64_t step) {
  std::int64_t q = timeMs / step;
  if (timeMs % step != 0 && timeMs < 0) --q;
  return q * step;
}

}  // namespace

// A negative interval becomes 0, and then SlotOf returns each time unchanged, so every distinct
// update time opens its own slot.
ReadingFolder::ReadingFolder(int recordIntervalMs, int holdMs, int minuteHoldMs)
    : intervalMs_(recordIntervalMs < 0 ? 0 : recordIntervalMs), holdMs_(holdMs), minuteHoldMs_(minuteHoldMs) {}

std::int64_t ReadingFolder::SlotOf(std::int64_t timeMs) const {
  return intervalMs_ > 0 ? FloorTo(timeMs, intervalMs_) : timeMs;
}

void ReadingFolder::EmitSlot(std::int64_t deviceKey, Slot& slot, FoldedRows& out) {
  out.readings.push_back(ReadingRow{deviceKey, slot.slotMs, slot.row});
  slot.dirty = false;
}

void ReadingFolder::EmitMinute(std::int64_t deviceKey, Minute& minute, FoldedRows& out) {
  // What was handed out is folded into the stored row by the writer; the readings that follow
  // start a new share of the minute.
  out.minutes.push_back(MinuteRow{deviceKey, minute.accumulator});
  minute.accumulator = MinuteAccumulator();
  minute.dirty = false;
}

void ReadingFolder::EmitFailures(std::int64_t deviceKey, Failures& failures, FoldedRows& out) {
  out.failures.push_back(FailureRow{deviceKey, failures.minuteMs, failures.count});
  failures.count = 0;
}

void ReadingFolder::Add(std::int64_t deviceKey, const DeviceStatus& update, std::int64_t nowMs, FoldedRows& out) {
  DeviceSlots& device = devices_[deviceKey];
  const bool hasValues = update.status == UpdateStatus::Ok && update.channelCount > 0;

  Slot& slot = device.slot;
  const std::int64_t slotMs = SlotOf(update.timeMs);
  // An update for another slot, earlier or later, closes the open one, emitting it first only if
  // it holds unwritten readings.
  if (slot.open && slot.slotMs != slotMs) {
    if (slot.dirty) EmitSlot(deviceKey, slot, out);
    slot.open = false;
  }
  if (!slot.open) {
    slot = Slot();
    slot.open = true;
    slot.slotMs = slotMs;
    slot.row.samples = 0;
  }
  RecordedReading& row = slot.row;
  // Time, status and message follow the latest update even when it failed, while channel values
  // keep the last successful reading.
  row.timeMs = update.timeMs;
  row.status = update.status;
  row.message = update.message;
  ++row.samples;
  if (hasValues) {
    const int count = update.channelCount > kMaxChannels ? kMaxChannels : update.channelCount;
    const bool voltage = update.hasVoltage != 0;
    // A change of channel count or voltage presence restarts min and max from this reading rather
    // than mixing shapes.
    const bool fresh = row.channelCount != count || row.hasVoltage != voltage;
    row.channelCount = count;
    row.hasVoltage = voltage;
    for (int c = 0; c < count; ++c) {
      const double i = update.current[c];
      const double u = voltage ? update.voltage[c] : 0.0;
      row.current[c] = i;
      row.voltage[c] = u;
      row.currentMin[c] = fresh ? i : std::fmin(row.currentMin[c], i);
      row.currentMax[c] = fresh ? i : std::fmax(row.currentMax[c], i);
      row.voltageMin[c] = fresh ? u : std::fmin(row.voltageMin[c], u);
      row.voltageMax[c] = fresh ? u : std::fmax(row.voltageMax[c], u);
    }
  }
  // Only the first unwritten change sets dirtySinceMs, so the hold is measured from the oldest
  // pending reading.
  if (!slot.dirty) {
    slot.dirty = true;
    slot.dirtySinceMs = nowMs;
  }

  if (update.status != UpdateStatus::Ok) {
    Failures& failures = device.failures;
    const std::int64_t minuteMs = FloorTo(update.timeMs, kMinuteMs);
    if (failures.count > 0 && failures.minuteMs != minuteMs) EmitFailures(deviceKey, failures, out);
    if (failures.count == 0) {
      failures.minuteMs = minuteMs;
      failures.dirtySinceMs = nowMs;
    }
    ++failures.count;
  }

  if (!hasValues) return;
  Minute& minute = device.minute;
  const std::int64_t minuteMs = FloorTo(update.timeMs, kMinuteMs);
  const int count = update.channelCount > kMaxChannels ? kMaxChannels : update.channelCount;
  MinuteAccumulator& acc = minute.accumulator;
  // A new minute or shape closes the accumulator: pending readings are emitted, and an already
  // emitted one is simply replaced.
  if (!acc.Empty() && (acc.MinuteMs() != minuteMs || acc.ChannelCount() != count ||
                       acc.HasVoltage() != (update.hasVoltage != 0))) {
    if (minute.dirty) EmitMinute(deviceKey, minute, out);
    acc = MinuteAccumulator();
  }
  if (acc.Empty()) acc.Start(minuteMs, count, update.hasVoltage != 0);
  acc.Add(update.current, update.voltage);
  if (!minute.dirty) {
    minute.dirty = true;
    minute.dirtySinceMs = nowMs;
  }
}

// E.g. interval 1000, hold 3000, slot 5000 dirty since 5900: at nowMs 6000 the slot has ended and
// is emitted; otherwise it would wait until 8900.
void ReadingFolder::Flush(std::int64_t nowMs, FoldedRows& out) {
  for (auto& [key, device] : devices_) {
    Slot& slot = device.slot;
    if (slot.open) {
      const bool ended = slot.slotMs + intervalMs_ <= nowMs;
      if (slot.dirty && (ended || nowMs - slot.dirtySinceMs >= holdMs_)) EmitSlot(key, slot, out);
      // An ended slot stays open (clean) for readings that arrive late with a time inside it.
    }
    Minute& minute = device.minute;
    if (!minute.accumulator.Empty()) {
      const bool ended = minute.accumulator.MinuteMs() + kMinuteMs <= nowMs;
      if (minute.dirty && (ended || nowMs - minute.dirtySinceMs >= minuteHoldMs_)) EmitMinute(key, minute, out);
    }
    Failures& failures = device.failures;
    // Failures need no dirty flag: a nonzero count alone means something is unwritten.
    if (failures.count > 0) {
      const bool ended = failures.minuteMs + kMinuteMs <= nowMs;
      if (ended || nowMs - failures.dirtySinceMs >= minuteHoldMs_) EmitFailures(key, failures, out);
    }
  }
}

void ReadingFolder::FlushAll(FoldedRows& out) {
  for (auto& [key, device] : devices_) {
    if (device.slot.open && device.slot.dirty) EmitSlot(key, device.slot, out);
    if (!device.minute.accumulator.Empty() && device.minute.dirty) EmitMinute(key, device.minute, out);
    if (device.failures.count > 0) EmitFailures(key, device.failures, out);
  }
  devices_.clear();
}

}  // namespace velmora::history
