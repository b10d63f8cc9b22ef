#include "trend/history_trend_source.h"

#include <algorithm>
#include <vector>

#include "acquisition/worker_messages.h"
#include "history/history_reader.h"

namespace velmora {

namespace {

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
constexpr std::int64_t kMinuteMs = 60000;
constexpr int kRowsPerProgress = 2000;

// Puts the gaps (sorted times) into a series in time order.
std::vector<TrendSample> WithGaps(const std::vector<TrendSample>& series, const std::vector<std::int64_t>& gaps) {
  std::vector<TrendSample> merged;
  merged.reserve(series.size() + gaps.size());
  auto gap = gaps.begin();
  for (const TrendSample& s : series) {
    while (gap != gaps.end() && *gap <= s.timeMs) {
      if (!merged.empty() && !merged.back().IsGap()) merged.push_back(TrendSample::Gap(*gap));
      ++gap;
    }
    merged.push_back(s);
  }
  return merged;
}

}  // namespace

HistoryTrendSource::HistoryTrendSource(std::string path, HistorySettings settings)
    : path_(std::move(path)), settings_(settings) {}

bool HistoryTrendSource::UsesReadings(std::int64_t fromMs, std::int64_t toMs, std::int64_t nowMs,
                                      const HistorySettings& settings) {
  if (fromMs < nowMs - static_cast<std::int64_t>(settings.rawDays) * kDayMs) return false;
  // With every reading kept, count on one reading every quarter second.
  const std::int64_t interval = std::max(settings.recordIntervalMs, 250);
  return (toMs - fromMs) / interval <= kMaxTrendReadings;
}

TrendLoadResult HistoryTrendSource::Load(const TrendLoadRequest& request,
                                         const std::function<bool(int)>& progress) const {
  TrendLoadResult result;
  history::HistoryReader reader;
  if (!reader.Open(path_, result.message)) return result;
  const std::int64_t span = std::max<std::int64_t>(request.toMs - request.fromMs, 1);
  std::int64_t rows = 0;
  bool stopped = false;
  const auto report = [&](std::int64_t timeMs) {
    if (++rows % kRowsPerProgress != 0) return true;
    const auto percent = static_cast<int>(std::clamp<std::int64_t>((timeMs - request.fromMs) * 100 / span, 0, 99));
    if (!progress(percent)) stopped = true;
    return !stopped;
  };
  if (!progress(0)) return result;

  // Where the line must break: the device going offline and acquisition stopping.
  std::vector<std::int64_t> gaps;
  std::vector<history::HistoryEvent> events;
  history::EventFilter filter;
  filter.fromMs = request.fromMs - kDayMs;
  filter.toMs = request.toMs;
  filter.deviceId = request.deviceId;
  filter.categories = {history::EventCategory::Online};
  if (!reader.ReadEvents(filter, events, result.message)) return result;
  for (const history::HistoryEvent& e : events) {
    if (e.kind == history::EventKind::Offline) gaps.push_back(e.timeMs);
  }
  filter.deviceId.clear();
  filter.categories = {history::EventCategory::Acquisition};
  if (!reader.ReadEvents(filter, events, result.message)) return result;
  for (const history::HistoryEvent& e : events) {
    if (e.kind == history::EventKind::AcquisitionStopped) gaps.push_back(e.timeMs);
  }
  std::sort(gaps.begin(), gaps.end());

  TrendData& data = result.data;
  std::int64_t maxSpacing = 0;
  if (UsesReadings(request.fromMs, request.toMs, UtcNowMs(), settings_)) {
    maxSpacing = std::max<std::int64_t>(60000, 5LL * settings_.recordIntervalMs);
    const bool ok = reader.ForEachReading(
        request.deviceId, request.fromMs, request.toMs,
        [&](const history::RecordedReading& r) {
          const int channels = std::clamp(r.channelCount, 0, kMaxChannels);
          for (int ch = 0; ch < channels; ++ch) {
            const auto i = static_cast<std::size_t>(ch);
            data.current[i].push_back({r.timeMs, r.currentMin[i], r.currentMax[i], r.current[i]});
            if (r.hasVoltage) data.voltage[i].push_back({r.timeMs, r.voltageMin[i], r.voltageMax[i], r.voltage[i]});
          }
          return report(r.timeMs);
        },
        result.message);
    if (!ok && !stopped) return result;
  } else {
    data.aggregated = true;
    maxSpacing = 3 * kMinuteMs;
    const bool ok = reader.ForEachMinute(
        request.deviceId, request.fromMs, request.toMs,
        [&](const history::MinuteAggregate& m) {
          const int channels = std::clamp(m.channelCount, 0, kMaxChannels);
          for (int ch = 0; ch < channels; ++ch) {
            const auto i = static_cast<std::size_t>(ch);
            const history::ChannelStats& c = m.current[i];
            data.current[i].push_back({m.minuteMs, c.min, c.max, c.mean});
            if (m.hasVoltage) {
              const history::ChannelStats& v = m.voltage[i];
              data.voltage[i].push_back({m.minuteMs, v.min, v.max, v.mean});
            }
          }
          return report(m.minuteMs);
        },
        result.message);
    if (!ok && !stopped) return result;
  }
  if (stopped) return result;

  // Values that were not measured (NaN) would read as gaps; they are left out instead.
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    for (TrendQuantity q : {TrendQuantity::Current, TrendQuantity::Voltage}) {
      std::vector<TrendSample>& series = data.Series(ch, q);
      std::erase_if(series, [](const TrendSample& s) { return s.IsGap(); });
      series = InsertSpacingGaps(WithGaps(series, gaps), maxSpacing);
    }
  }
  progress(100);
  result.ok = true;
  result.message.clear();
  return result;
}

}  // namespace velmora
