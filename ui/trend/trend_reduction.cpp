/*
 * Reduces time-ordered samples for drawing, and offers helpers for gaps and lookups. Reduce uses
 * binary search to find the samples in [fromMs, toMs) and maps each one to a pixel column by its
 * share of the span. It collects a column's samples into a Column, which holds three Buckets of
 * indices: before the first gap, merged between the gaps, and after the last gap. EmitColumn
 * writes each bucket's kept samples, with one gap marker between buckets. In averaged mode a
 * bucket becomes one averaged point. PushGap, which Reduce and InsertSpacingGaps both use, never
 * writes two gaps in a row. All functions expect samples sorted by time.
 */
#include "trend/trend_reduction.h"

#include <algorithm>

namespace velmora {

namespace {

// The kept samples of one stretch within one column, as indices into the input.
struct Bucket {
  // Fields hold indices into the input vector. Because the comparisons are strict, ties keep the
  // earliest sample.
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t lowest = 0;     // lowest minimum
  std::size_t highest = 0;    // highest maximum
  std::size_t lowMean = 0;
  std::size_t highMean = 0;
  bool empty = true;
  // For the averaged form: the sums of the means and of the times, and how many were added.
  double meanSum = 0.0;
  double timeSum = 0.0;
  std::size_t count = 0;

  void Add(const std::vector<TrendSample>& s, std::size_t i) {
    meanSum += s[i].mean;
    timeSum += static_cast<double>(s[i].timeMs);
    ++count;
    if (empty) {
      // The first sample added sets every index, so first, last and the extremes all point at it.
      first = last = lowest = highest = lowMean = highMean = i;
      empty = false;
      return;
    }
    last = i;
    if (s[i].min < s[lowest].min) lowest = i;
    if (s[i].max > s[highest].max) highest = i;
    if (s[i].mean < s[lowMean].mean) lowMean = i;
    if (s[i].mean > s[highMean].mean) highMean = i;
  }

  // Expects other to hold later samples than this bucket, because last is taken from other.
  void Merge(const std::vector<TrendSample>& s, const Bucket& other) {
    if (other.empty) return;
    if (empty) {
      *this = other;
      return;
    }
    meanSum += other.meanSum;
    timeSum += other.timeSum;
    count += other.count;
    last = other.last;
    if (s[other.lowest].min < s[lowest].min) lowest = other.lowest;
    if (s[other.highest].max > s[highest].max) highest = other.highest;
    if (s[other.lowMean].mean < s[lowMean].mean) lowMean = other.lowMean;
    if (s[other.highMean].mean > s[highMean].mean) highMean = other.highMean;
  }

  void Emit(const std::vector<TrendSample>& s, bool averaged, std::vector<TrendSample>& out) const {
    if (empty) return;
    if (averaged) {
      // A single sample is copied unchanged and keeps its exact time. Otherwise the bucket gives
      // the average time, truncated, with the lowest minimum, the highest maximum and the mean of
      // the means. For example, buckets at 0 and 60000 ms with means 1 and 3 give one point at
      // 30000 ms with mean 2.
      if (count == 1) {
        out.push_back(s[first]);
        return;
      }
      const auto n = static_cast<double>(count);
      out.push_back({static_cast<std::int64_t>(timeSum / n), s[lowest].min, s[highest].max, meanSum / n});
      return;
    }
    std::size_t kept[kMaxPointsPerColumn] = {first, lowest, highest, lowMean, highMean, last};
    // Sorting and removing duplicate indices writes each kept sample once, in time order. A column
    // holding one sample emits it once, not six times.
    std::sort(kept, kept + kMaxPointsPerColumn);
    const std::size_t* end = std::unique(kept, kept + kMaxPointsPerColumn);
    for (const std::size_t* i = kept; i != end; ++i) out.push_back(s[*i]);
  }
};

// The stretches of one column: before its first gap, between its first and last gap (merged),
// and after its last gap.
struct Column {
  Bucket before;
  Bucket between;
  Bucket after;
  int gaps = 0;
  std::int64_t firstGapMs = 0;
  std::int64_t lastGapMs = 0;

  // Samples go to before until the first gap, then to after. For the sequence a, gap1, b, gap2, c,
  // gap3, d: before = {a}; at gap2, {b} moves into between; at gap3, {c} is merged in. The column
  // then emits a, gap at gap1, the b-c points, gap at gap3, d.
  Bucket& Current() { return gaps == 0 ? before : after; }

  void AddGap(const std::vector<TrendSample>& s, std::int64_t timeMs) {
    if (gaps == 0) {
      firstGapMs = timeMs;
    } else {
      between.Merge(s, after);
      after = Bucket{};
    }
    lastGapMs = timeMs;
    ++gaps;
  }
};

void PushGap(std::vector<TrendSample>& out, std::int64_t timeMs) {
  if (!out.empty() && out.back().IsGap()) return;
  out.push_back(TrendSample::Gap(timeMs));
}

void EmitColumn(const std::vector<TrendSample>& s, const Column& column, bool averaged,
                std::vector<TrendSample>& out) {
  column.before.Emit(s, averaged, out);
  if (column.gaps >= 1) PushGap(out, column.firstGapMs);
  if (column.gaps >= 2) {
    column.between.Emit(s, averaged, out);
    PushGap(out, column.lastGapMs);
  }
  column.after.Emit(s, averaged, out);
}

std::vector<TrendSample> Reduce(const std::vector<TrendSample>& samples, std::int64_t fromMs, std::int64_t toMs,
                                int columns, bool averaged) {
  std::vector<TrendSample> out;
  // An empty or reversed range leaves no positive span to divide by below, so it is handled before
  // any column arithmetic.
  if (toMs <= fromMs) {
    for (const TrendSample& s : samples) {
      if (s.timeMs >= fromMs && s.timeMs < toMs) out.push_back(s);
    }
    return out;
  }
  const std::int64_t span = toMs - fromMs;
  // At least one column, so the division and width - 1 stay valid for zero or negative column
  // counts.
  const std::int64_t width = std::max(columns, 1);

  // The nearest sample before the range, unless a gap separates it from the range.
  const auto begin = std::lower_bound(samples.begin(), samples.end(), fromMs,
                                      [](const TrendSample& s, std::int64_t t) { return s.timeMs < t; });
  const auto end = std::lower_bound(begin, samples.end(), toMs,
                                    [](const TrendSample& s, std::int64_t t) { return s.timeMs < t; });
  // If the nearest sample before the range is a gap, only a gap marker is written. The line then
  // starts inside the range instead of reaching back across the offline stretch.
  if (begin != samples.begin()) {
    const TrendSample& previous = *(begin - 1);
    if (previous.IsGap()) {
      PushGap(out, previous.timeMs);
    } else {
      out.push_back(previous);
    }
  }

  Column column;
  std::int64_t columnIndex = -1;
  for (auto it = begin; it != end; ++it) {
    const std::size_t i = static_cast<std::size_t>(it - samples.begin());
    // Integer share of the span. For example, a span of 600000 ms over 600 columns puts a sample
    // 1500 ms after fromMs into column 1500 * 600 / 600000 = 1.
    const std::int64_t c = std::min<std::int64_t>((it->timeMs - fromMs) * width / span, width - 1);
    // Samples are sorted, so each column is met in one run. It is flushed when the next column
    // begins, and columns without samples emit nothing.
    if (c != columnIndex) {
      if (columnIndex >= 0) EmitColumn(samples, column, averaged, out);
      column = Column{};
      columnIndex = c;
    }
    if (it->IsGap()) {
      column.AddGap(samples, it->timeMs);
    } else {
      column.Current().Add(samples, i);
    }
  }
  if (columnIndex >= 0) EmitColumn(samples, column, averaged, out);

  if (end != samples.end()) {
    if (end->IsGap()) {
      PushGap(out, end->timeMs);
    } else {
      out.push_back(*end);
    }
  }
  return out;
}

}  // namespace

std::vector<TrendSample> ReduceForDisplay(const std::vector<TrendSample>& samples, std::int64_t fromMs,
                                          std::int64_t toMs, int columns) {
  return Reduce(samples, fromMs, toMs, columns, false);
}

std::vector<TrendSample> ReduceToColumnBands(const std::vector<TrendSample>& samples, std::int64_t fromMs,
                                             std::int64_t toMs, int columns) {
  return Reduce(samples, fromMs, toMs, columns, true);
}

// A reading too far from the previous reading gets a gap 1 ms after that reading. For example,
// readings at 1000 and 5000 with maxSpacingMs 2000 give 1000, a gap at 1001, then 5000. No
// distance is checked after a gap.
std::vector<TrendSample> InsertSpacingGaps(const std::vector<TrendSample>& samples, std::int64_t maxSpacingMs) {
  std::vector<TrendSample> out;
  out.reserve(samples.size());
  for (const TrendSample& s : samples) {
    if (s.IsGap()) {
      PushGap(out, s.timeMs);
      continue;
    }
    if (!out.empty() && !out.back().IsGap() && s.timeMs - out.back().timeMs > maxSpacingMs) {
      PushGap(out, out.back().timeMs + 1);
    }
    out.push_back(s);
  }
  return out;
}

// Finds the first sample at or after timeMs. An exact reading wins outright. If the sample just
// before timeMs is a gap, the time lies offline and there is no answer. Otherwise the nearer of
// the two neighbours within tolerance is chosen, and the earlier one on a tie. For example,
// readings at 1000 and 3000 with time 2000 and tolerance 1000 give the reading at 1000.
std::optional<TrendSample> NearestSample(const std::vector<TrendSample>& samples, std::int64_t timeMs,
                                         std::int64_t toleranceMs) {
  const auto next = std::lower_bound(samples.begin(), samples.end(), timeMs,
                                     [](const TrendSample& s, std::int64_t t) { return s.timeMs < t; });
  const bool hasNext = next != samples.end();
  const bool hasPrevious = next != samples.begin();
  if (hasNext && !next->IsGap() && next->timeMs == timeMs) return *next;
  if (hasPrevious && (next - 1)->IsGap()) return std::nullopt;  // inside an offline stretch
  std::optional<TrendSample> best;
  if (hasPrevious && timeMs - (next - 1)->timeMs <= toleranceMs) best = *(next - 1);
  if (hasNext && !next->IsGap() && next->timeMs - timeMs <= toleranceMs &&
      (!best || next->timeMs - timeMs < timeMs - best->timeMs)) {
    best = *next;
  }
  return best;
}

// Gap samples are dropped and only non-empty stretches are kept, so leading, trailing or repeated
// gaps give no empty list.
std::vector<std::vector<TrendSample>> SplitAtGaps(const std::vector<TrendSample>& samples) {
  std::vector<std::vector<TrendSample>> stretches;
  std::vector<TrendSample> current;
  for (const TrendSample& s : samples) {
    if (s.IsGap()) {
      if (!current.empty()) stretches.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(s);
    }
  }
  if (!current.empty()) stretches.push_back(std::move(current));
  return stretches;
}

}  // namespace velmora
