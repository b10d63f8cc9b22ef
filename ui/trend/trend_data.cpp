/*
 * Holds one device's trend series per channel and quantity, and keeps a live copy of them up to
 * date. TrendData's Empty and TimeSpan look past gap samples. LiveTrendBuffer appends readings
 * from status updates, adds a gap after a run of failures or on a break, prepends recorded history
 * ahead of its first live samples, and trims old samples in batches.
 */
#include "trend/trend_data.h"

#include <algorithm>

#include "model/channel_rules.h"
#include "model/model_catalogue.h"

namespace velmora {

namespace {

// Both overloads visit the current then the voltage series of every channel, empty ones included.
template <typename Visit>
void ForEachSeries(TrendData& data, Visit visit) {
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    visit(data.Series(ch, TrendQuantity::Current));
    visit(data.Series(ch, TrendQuantity::Voltage));
  }
}

template <typename Visit>
void ForEachSeries(const TrendData& data, Visit visit) {
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    visit(data.Series(ch, TrendQuantity::Current));
    visit(data.Series(ch, TrendQuantity::Voltage));
  }
}

}  // namespace

bool TrendData::Empty() const {
  bool empty = true;
  ForEachSeries(*this, [&](const std::vector<TrendSample>& s) {
    // A series holding only gaps counts as empty.
    empty = empty && std::none_of(s.begin(), s.end(), [](const TrendSample& x) { return !x.IsGap(); });
  });
  return empty;
}

bool TrendData::TimeSpan(std::int64_t& firstMs, std::int64_t& lastMs) const {
  bool any = false;
  ForEachSeries(*this, [&](const std::vector<TrendSample>& s) {
    for (const TrendSample& x : s) {
      if (x.IsGap()) continue;
      // The first real sample seeds both bounds; on false the outputs are left untouched.
      firstMs = any ? std::min(firstMs, x.timeMs) : x.timeMs;
      lastMs = any ? std::max(lastMs, x.timeMs) : x.timeMs;
      any = true;
    }
  });
  return any;
}

LiveTrendBuffer::LiveTrendBuffer(const DeviceConfig& device, std::int64_t spanMs)
    : device_(device), layoutKind_(FindModelById(device.Model).layoutKind), spanMs_(spanMs) {}

void LiveTrendBuffer::AddGap(std::int64_t timeMs) {
  ForEachSeries(data_, [&](std::vector<TrendSample>& s) {
    // No gap on an empty series or after another gap, so several breaks in a row leave one gap and
    // no series starts with one.
    if (!s.empty() && !s.back().IsGap()) s.push_back(TrendSample::Gap(timeMs));
  });
}

void LiveTrendBuffer::Apply(const DeviceStatus& update) {
  if (update.deviceId != device_.Id) return;
  if (update.status != UpdateStatus::Ok) {
    // Equality, not >=, so the gap is added once: failures 1 and 2 add nothing, 3 adds a gap, 4
    // onwards nothing until a good update resets the count.
    if (++failures_ == kTrendOfflineAfterFailures) AddGap(update.timeMs);
    return;
  }
  failures_ = 0;
  const int channels = std::clamp(update.channelCount, 0, kMaxChannels);
  for (int ch = 0; ch < channels; ++ch) {
    const auto i = static_cast<std::size_t>(ch);
    // Only the channels and quantities the model's layout carries get samples.
    if (ChannelHasCurrent(layoutKind_, ch)) {
      data_.current[i].push_back(TrendSample::Reading(update.timeMs, update.current[i]));
    }
    if (update.hasVoltage != 0 && ChannelHasVoltage(layoutKind_, ch)) {
      data_.voltage[i].push_back(TrendSample::Reading(update.timeMs, update.voltage[i]));
    }
  }
}

void LiveTrendBuffer::Break(std::int64_t timeMs) {
  // The failure count restarts, so failures after the break need three more before another gap.
  failures_ = 0;
  AddGap(timeMs);
}

void LiveTrendBuffer::Prepend(const TrendData& recorded, std::int64_t maxSpacingMs) {
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    for (TrendQuantity q : {TrendQuantity::Current, TrendQuantity::Voltage}) {
      std::vector<TrendSample>& live = data_.Series(ch, q);
      const std::vector<TrendSample>& old = recorded.Series(ch, q);
      // With no live samples every recorded one is older and is kept.
      const std::int64_t firstLive = live.empty() ? INT64_MAX : live.front().timeMs;
      std::vector<TrendSample> merged;
      for (const TrendSample& s : old) {
        if (s.timeMs < firstLive) merged.push_back(s);
      }
      if (merged.empty()) continue;
      // A gap goes in only between two real samples further apart than maxSpacingMs, 1 ms after
      // the last recorded one: last 10000, first live 50000, spacing 30000 gives a gap at 10001.
      if (!live.empty() && !merged.back().IsGap() && !live.front().IsGap() &&
          firstLive - merged.back().timeMs > maxSpacingMs) {
        merged.push_back(TrendSample::Gap(merged.back().timeMs + 1));
      }
      merged.insert(merged.end(), live.begin(), live.end());
      live = std::move(merged);
    }
  }
}

void LiveTrendBuffer::Trim(std::int64_t nowMs) {
  const std::int64_t cut = nowMs - spanMs_;
  ForEachSeries(data_, [&](std::vector<TrendSample>& s) {
    // Erase only once a good share is stale, so that trimming costs little per update. One
    // sample before the cut is kept so the line still enters the chart at its left edge.
    const auto firstKept = std::lower_bound(s.begin(), s.end(), cut,
                                            [](const TrendSample& x, std::int64_t t) { return x.timeMs < t; });
    // Needs the series in time order for lower_bound. With 800 samples, 100 stale makes 800 >= 800
    // and 99 are erased; 99 stale makes 792, so nothing is erased yet.
    const auto stale = firstKept - s.begin();
    if (stale > 1 && stale * 8 >= static_cast<std::ptrdiff_t>(s.size())) s.erase(s.begin(), firstKept - 1);
  });
}

}  // namespace velmora
