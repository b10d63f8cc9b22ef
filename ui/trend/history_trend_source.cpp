#include "trend/history_trend_source.h"

#include <algorithm>
#include <array>
#include <vector>

#include "acquisition/worker_messages.h"
#include "history/history_reader.h"

namespace velmora {

namespace {

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
constexpr int kRowsPerProgress = 2000;

// The median spacing of times in order; 0 with fewer than two.
std::int64_t MedianSpacing(const std::vector<std::int64_t>& times) {
  if (times.size() < 2) return 0;
  std::vector<std::int64_t> spacing;
  spacing.reserve(times.size() - 1);
  for (std::size_t i = 1; i < times.size(); ++i) spacing.push_back(times[i] - times[i - 1]);
  const auto middle = spacing.begin() + static_cast<std::ptrdiff_t>(spacing.size() / 2);
  std::nth_element(spacing.begin(), middle, spacing.end());
  return *middle;
}

// Builds the series of one load in time order, with a gap before the first sample after each
// break (one gap for several breaks in a row, none before a series' first sample). The breaks
// known before the rows are read (the events) go in as the samples arrive, so the series are
// written once; capacity grows by what the rest of the range will need, judged from the share
// already read, so that a long range is not copied again and again.
class SeriesBuilder {
 public:
  SeriesBuilder(TrendData& data, const std::vector<std::int64_t>& breaks, std::int64_t fromMs, std::int64_t toMs)
      : data_(data), breaks_(breaks), fromMs_(fromMs), toMs_(toMs) {}

  void Add(int channel, TrendQuantity quantity, const TrendSample& sample) {
    // Values that were not measured (NaN) would read as gaps; they are left out instead.
    if (sample.IsGap()) return;
    std::vector<TrendSample>& series = data_.Series(channel, quantity);
    std::size_t& next = next_[static_cast<std::size_t>(channel) * 2 + static_cast<std::size_t>(quantity)];
    while (next < breaks_.size() && breaks_[next] <= sample.timeMs) {
      if (!series.empty() && !series.back().IsGap()) Push(series, TrendSample::Gap(breaks_[next]));
      ++next;
    }
    Push(series, sample);
  }

 private:
  void Push(std::vector<TrendSample>& series, const TrendSample& sample) {
    if (series.size() == series.capacity()) {
      const double done = static_cast<double>(std::max<std::int64_t>(sample.timeMs - fromMs_, 1));
      const double share = std::clamp(done / static_cast<double>(std::max<std::int64_t>(toMs_ - fromMs_, 1)), 0.01, 1.0);
      const auto projected = static_cast<std::size_t>(static_cast<double>(series.size()) / share * 1.05) + 64;
      series.reserve(std::max(projected, series.size() * 2));
    }
    series.push_back(sample);
  }

  TrendData& data_;
  const std::vector<std::int64_t>& breaks_;
  const std::int64_t fromMs_;
  const std::int64_t toMs_;
  std::array<std::size_t, 2 * kMaxChannels> next_{};
};

// Puts the breaks (sorted times) into a series in time order, as SeriesBuilder does.
std::vector<TrendSample> WithBreaks(const std::vector<TrendSample>& series, const std::vector<std::int64_t>& breaks) {
  std::vector<TrendSample> merged;
  merged.reserve(series.size() + breaks.size());
  auto next = breaks.begin();
  for (const TrendSample& s : series) {
    while (next != breaks.end() && *next <= s.timeMs) {
      if (!merged.empty() && !merged.back().IsGap()) merged.push_back(TrendSample::Gap(*next));
      ++next;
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

  // Where the line must break: the device going offline, acquisition stopping and starting (a
  // start without a stop before it follows a station that was killed), and the recorder's gaps.
  std::vector<std::int64_t> breaks;
  std::vector<history::HistoryEvent> events;
  history::EventFilter filter;
  filter.fromMs = request.fromMs - kDayMs;
  filter.toMs = request.toMs;
  filter.deviceId = request.deviceId;
  filter.categories = {history::EventCategory::Online};
  if (!reader.ReadEvents(filter, events, result.message)) return result;
  for (const history::HistoryEvent& e : events) {
    if (e.kind == history::EventKind::Offline) breaks.push_back(e.timeMs);
  }
  // The station's own events lie apart from the devices' in the index on (device, time).
  filter.deviceId.clear();
  filter.stationWide = true;
  filter.categories = {history::EventCategory::Acquisition, history::EventCategory::Gap};
  if (!reader.ReadEvents(filter, events, result.message)) return result;
  for (const history::HistoryEvent& e : events) breaks.push_back(e.timeMs);
  std::sort(breaks.begin(), breaks.end());

  TrendData& data = result.data;
  SeriesBuilder series(data, breaks, request.fromMs, request.toMs);
  // The times of every row, failed readings included: the device's passes as recorded.
  std::vector<std::int64_t> times;
  std::int64_t minBreakMs = kMinBreakMs;
  if (UsesReadings(request.fromMs, request.toMs, UtcNowMs(), settings_)) {
    const bool ok = reader.ForEachReading(
        request.deviceId, request.fromMs, request.toMs,
        [&](const history::RecordedReading& r) {
          times.push_back(r.timeMs);
          const int channels = std::clamp(r.channelCount, 0, kMaxChannels);
          for (int ch = 0; ch < channels; ++ch) {
            const auto i = static_cast<std::size_t>(ch);
            series.Add(ch, TrendQuantity::Current, {r.timeMs, r.currentMin[i], r.currentMax[i], r.current[i]});
            if (r.hasVoltage) {
              series.Add(ch, TrendQuantity::Voltage, {r.timeMs, r.voltageMin[i], r.voltageMax[i], r.voltage[i]});
            }
          }
          return report(r.timeMs);
        },
        result.message, false);
    if (!ok && !stopped) return result;
  } else {
    data.aggregated = true;
    minBreakMs = kMinBreakMinutesMs;
    const bool ok = reader.ForEachMinute(
        request.deviceId, request.fromMs, request.toMs,
        [&](const history::MinuteAggregate& m) {
          times.push_back(m.minuteMs);
          const int channels = std::clamp(m.channelCount, 0, kMaxChannels);
          for (int ch = 0; ch < channels; ++ch) {
            const auto i = static_cast<std::size_t>(ch);
            const history::ChannelStats& c = m.current[i];
            series.Add(ch, TrendQuantity::Current, {m.minuteMs, c.min, c.max, c.mean});
            if (m.hasVoltage) {
              const history::ChannelStats& v = m.voltage[i];
              series.Add(ch, TrendQuantity::Voltage, {m.minuteMs, v.min, v.max, v.mean});
            }
          }
          return report(m.minuteMs);
        },
        result.message);
    if (!ok && !stopped) return result;
  }
  if (stopped) return result;

  // Failing an event, rows much further apart than the device's passes break the line too.
  const std::int64_t pass = MedianSpacing(times);
  result.breakAfterMs = pass > 0 ? std::max(minBreakMs, kBreakPasses * pass) : 0;
  std::vector<std::int64_t> silences;
  for (std::size_t i = 1; i < times.size(); ++i) {
    if (result.breakAfterMs > 0 && times[i] - times[i - 1] > result.breakAfterMs) silences.push_back(times[i - 1] + 1);
  }
  if (!silences.empty()) {
    for (int ch = 0; ch < kMaxChannels; ++ch) {
      for (TrendQuantity q : {TrendQuantity::Current, TrendQuantity::Voltage}) {
        std::vector<TrendSample>& s = data.Series(ch, q);
        if (!s.empty()) s = WithBreaks(s, silences);
      }
    }
  }
  progress(100);
  result.ok = true;
  result.message.clear();
  return result;
}

}  // namespace velmora
