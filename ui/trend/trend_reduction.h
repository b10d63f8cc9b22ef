#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace velmora {

// One point of a trend: a raw reading (min = max = mean = the value) or a time bucket of readings
// (the bucket's minimum, maximum and mean, at the bucket's start). A point whose mean is NaN is a
// gap: the line stops before it and starts again after it.
struct TrendSample {
  std::int64_t timeMs = 0;
  double min = 0.0;
  double max = 0.0;
  double mean = 0.0;

  static TrendSample Reading(std::int64_t timeMs, double value) { return {timeMs, value, value, value}; }
  static TrendSample Gap(std::int64_t timeMs) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {timeMs, nan, nan, nan};
  }
  bool IsGap() const { return mean != mean; }

  friend bool operator==(const TrendSample& a, const TrendSample& b) {
    if (a.IsGap() || b.IsGap()) return a.IsGap() == b.IsGap() && a.timeMs == b.timeMs;
    return a.timeMs == b.timeMs && a.min == b.min && a.max == b.max && a.mean == b.mean;
  }
};

// At most this many points come out of one pixel column for each stretch without a gap.
inline constexpr int kMaxPointsPerColumn = 6;

// Reduces time-ordered samples to what a chart of the given width in pixel columns can show for
// the range [fromMs, toMs). Each column keeps, of the samples that fall into it, the first and the
// last, the ones with the lowest minimum and the highest maximum and the ones with the lowest and
// highest mean, in time order, so every column's extremes (and the band's edges) survive. Gaps
// survive as well: samples on both sides of a gap are reduced separately, and several gaps within
// one column are kept as two (around everything between them). Of the samples outside the range
// only the nearest one on each side is kept, so the line runs on to the chart's edges. Columns
// below 1 count as 1; an empty or reversed range gives the samples inside it unchanged.
std::vector<TrendSample> ReduceForDisplay(const std::vector<TrendSample>& samples, std::int64_t fromMs,
                                          std::int64_t toMs, int columns);

// Reduces time-ordered buckets (minute aggregates) to one point per pixel column and stretch, for
// a band and its mean line: the column's lowest minimum and highest maximum (so the band keeps
// every extreme), the average of the means, at the average time. Gaps and the neighbours outside
// the range are treated as by ReduceForDisplay.
std::vector<TrendSample> ReduceToColumnBands(const std::vector<TrendSample>& samples, std::int64_t fromMs,
                                             std::int64_t toMs, int columns);

// Puts a gap between consecutive samples that lie more than maxSpacingMs apart (where nothing was
// read, e.g. while acquisition was stopped). Existing gaps are kept; no gap is doubled.
std::vector<TrendSample> InsertSpacingGaps(const std::vector<TrendSample>& samples, std::int64_t maxSpacingMs);

// The reading nearest to timeMs within toleranceMs on either side, or none. A time inside an
// offline stretch (after a gap, before the next reading) has no reading, however near one is.
std::optional<TrendSample> NearestSample(const std::vector<TrendSample>& samples, std::int64_t timeMs,
                                         std::int64_t toleranceMs);

// The stretches between gaps, each in time order and never empty.
std::vector<std::vector<TrendSample>> SplitAtGaps(const std::vector<TrendSample>& samples);

}  // namespace velmora
