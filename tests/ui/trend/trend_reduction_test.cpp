// The reduction of trend samples to a few points per pixel column: every column keeps its
// extremes, gaps stay gaps, the output stays small, and the neighbours outside the range stay.

#include "trend/trend_reduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Samples = std::vector<TrendSample>;

TrendSample R(std::int64_t t, double v) { return TrendSample::Reading(t, v); }
TrendSample G(std::int64_t t) { return TrendSample::Gap(t); }
TrendSample Band(std::int64_t t, double lo, double hi, double mean) { return {t, lo, hi, mean}; }

std::string Text(const Samples& samples) {
  std::string text;
  for (const TrendSample& s : samples) {
    text += s.IsGap() ? "gap@" + std::to_string(s.timeMs)
                      : std::to_string(s.timeMs) + ":" + std::to_string(s.mean);
    text += " ";
  }
  return text;
}

// Small inputs with the exact expected output.
TEST(TrendReductionTest, ExactResultsOfSmallCases) {
  const struct {
    const char* name;
    Samples in;
    std::int64_t from, to;
    int columns;
    Samples expected;
  } cases[] = {
      {"fewer samples than columns stay as they are", {R(0, 1), R(10, 2), R(20, 3)}, 0, 100, 10,
       {R(0, 1), R(10, 2), R(20, 3)}},
      {"one column keeps first, lowest, highest and last in time order",
       {R(0, 5), R(1, 9), R(2, 1), R(3, 7), R(4, 6), R(5, 4)}, 0, 10, 1, {R(0, 5), R(1, 9), R(2, 1), R(5, 4)}},
      {"the neighbours outside the range are kept, nothing further out",
       {R(-20, 1), R(-10, 2), R(5, 3), R(100, 4), R(110, 5)}, 0, 100, 10, {R(-10, 2), R(5, 3), R(100, 4)}},
      {"a gap before the range is kept as a gap, not as a sample", {R(-20, 1), G(-10), R(5, 3)}, 0, 100, 10,
       {G(-10), R(5, 3)}},
      {"a gap inside a column splits it", {R(0, 1), R(1, 8), G(2), R(3, 9), R(4, 2)}, 0, 10, 1,
       {R(0, 1), R(1, 8), G(2), R(3, 9), R(4, 2)}},
      {"several gaps in one column become two around the merged middle",
       {R(0, 1), G(1), R(2, 7), G(3), R(4, 3), G(5), R(6, 5)}, 0, 10, 1,
       {R(0, 1), G(1), R(2, 7), R(4, 3), G(5), R(6, 5)}},
      {"repeated gaps are not doubled", {R(0, 1), G(20), G(30), R(40, 2)}, 0, 100, 10, {R(0, 1), G(20), R(40, 2)}},
      {"an empty range gives nothing", {R(0, 1), R(10, 2)}, 50, 50, 10, {}},
      {"zero columns count as one", {R(0, 5), R(1, 9), R(2, 1), R(3, 7), R(4, 6), R(5, 4)}, 0, 10, 0,
       {R(0, 5), R(1, 9), R(2, 1), R(5, 4)}},
  };
  for (const auto& c : cases) {
    const Samples out = ReduceForDisplay(c.in, c.from, c.to, c.columns);
    EXPECT_EQ(out, c.expected) << c.name << "\n got      " << Text(out) << "\n expected " << Text(c.expected);
  }
}

// What must hold for every input: per column and stretch the extremes survive, every kept point is
// an input point, no stretch of the output runs across a gap of the input, and at most six points
// per column and stretch come out.
void CheckReduction(const std::string& name, const Samples& in, std::int64_t from, std::int64_t to, int columns) {
  SCOPED_TRACE(name);
  const Samples out = ReduceForDisplay(in, from, to, columns);
  const auto columnOf = [&](std::int64_t t) {
    return std::min<std::int64_t>((t - from) * columns / (to - from), columns - 1);
  };

  // Every output point is an input point, in time order.
  std::int64_t lastTime = INT64_MIN;
  for (const TrendSample& s : out) {
    const auto first = std::lower_bound(in.begin(), in.end(), s.timeMs,
                                        [](const TrendSample& x, std::int64_t t) { return x.timeMs < t; });
    bool found = false;
    for (auto it = first; it != in.end() && it->timeMs == s.timeMs && !found; ++it) found = *it == s;
    EXPECT_TRUE(found) << "invented point at " << s.timeMs;
    EXPECT_GE(s.timeMs, lastTime);
    lastTime = s.timeMs;
  }

  // Per column: lowest minimum, highest maximum and the mean's extremes of the input inside the
  // range are found among the output's points of that column.
  struct Extremes {
    double low = INFINITY, high = -INFINITY, lowMean = INFINITY, highMean = -INFINITY;
    void Add(const TrendSample& s) {
      low = std::min(low, s.min);
      high = std::max(high, s.max);
      lowMean = std::min(lowMean, s.mean);
      highMean = std::max(highMean, s.mean);
    }
  };
  const auto extremesOf = [&](const Samples& samples) {
    std::vector<Extremes> perColumn(static_cast<std::size_t>(columns));
    for (const TrendSample& s : samples) {
      if (s.IsGap() || s.timeMs < from || s.timeMs >= to) continue;
      perColumn[static_cast<std::size_t>(columnOf(s.timeMs))].Add(s);
    }
    return perColumn;
  };
  const std::vector<Extremes> inColumns = extremesOf(in);
  const std::vector<Extremes> outColumns = extremesOf(out);
  for (std::size_t c = 0; c < inColumns.size(); ++c) {
    EXPECT_EQ(outColumns[c].low, inColumns[c].low) << "column " << c;
    EXPECT_EQ(outColumns[c].high, inColumns[c].high) << "column " << c;
    EXPECT_EQ(outColumns[c].lowMean, inColumns[c].lowMean) << "column " << c;
    EXPECT_EQ(outColumns[c].highMean, inColumns[c].highMean) << "column " << c;
  }

  // No two neighbouring points of the output are joined across a gap of the input, unless both
  // lie in one pixel column (several gaps within a column keep the data between them as one
  // stretch: a line inside a single column shows no more than that column's extent).
  std::vector<std::int64_t> gaps;
  for (const TrendSample& s : in) {
    if (s.IsGap()) gaps.push_back(s.timeMs);
  }
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (out[i - 1].IsGap() || out[i].IsGap()) continue;
    if (out[i - 1].timeMs >= from && out[i].timeMs < to && columnOf(out[i - 1].timeMs) == columnOf(out[i].timeMs)) {
      continue;
    }
    const auto gap = std::upper_bound(gaps.begin(), gaps.end(), out[i - 1].timeMs);
    EXPECT_FALSE(gap != gaps.end() && *gap < out[i].timeMs)
        << "line from " << out[i - 1].timeMs << " to " << out[i].timeMs << " crosses the gap at " << *gap;
  }

  // Size: per column at most three stretches of six points and two gaps, plus the two neighbours.
  EXPECT_LE(out.size(), static_cast<std::size_t>(columns) * (3 * kMaxPointsPerColumn + 2) + 2);
  int inside = 0;
  for (const TrendSample& s : in) inside += (s.timeMs >= from && s.timeMs < to) ? 1 : 0;
  if (inside <= columns) {
    EXPECT_LE(out.size(), in.size());
  }
}

TEST(TrendReductionTest, EveryColumnKeepsItsExtremesAndEveryGap) {
  std::mt19937 random(7);
  std::normal_distribution<double> step(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);

  const auto generate = [&](int count, std::int64_t spacing, const std::function<TrendSample(int, std::int64_t)>& at) {
    Samples samples;
    for (int i = 0; i < count; ++i) samples.push_back(at(i, i * spacing));
    return samples;
  };
  double walk = 0.0;
  const Samples randomWalk = generate(100000, 7, [&](int, std::int64_t t) { return R(t, walk += step(random)); });
  const Samples sine = generate(20000, 13, [](int i, std::int64_t t) { return R(t, std::sin(i / 50.0) * 10.0); });
  const Samples flat = generate(5000, 100, [](int, std::int64_t t) { return R(t, 2.5); });
  const Samples spikes = generate(50000, 3, [](int i, std::int64_t t) { return R(t, i % 997 == 0 ? 100.0 : 1.0); });
  const Samples bands = generate(43200, 60000, [&](int i, std::int64_t t) {
    const double mean = 10.0 + std::sin(i / 300.0);
    return Band(t, mean - unit(random), mean + unit(random), mean);
  });
  // A flaky device: readings with gaps at random, some of them several within one column.
  Samples flaky;
  for (int i = 0; i < 60000; ++i) {
    const std::int64_t t = i * 10;
    flaky.push_back(unit(random) < 0.02 ? G(t) : R(t, step(random)));
  }
  // Readings only in a few columns, with long empty stretches between.
  const Samples sparse = {R(0, 1), R(1, 5), R(2, -3), R(500000, 4), G(500001), R(900000, 2), R(900001, 8)};

  const struct {
    const char* name;
    const Samples& samples;
    std::int64_t from, to;
    int columns;
  } cases[] = {
      {"random walk over the whole range", randomWalk, 0, 700000, 800},
      {"random walk, a zoomed part", randomWalk, 123456, 234567, 1200},
      {"random walk, fewer columns than ever", randomWalk, 0, 700000, 3},
      {"sine", sine, 0, 260000, 640},
      {"flat line", flat, 0, 500000, 300},
      {"narrow spikes", spikes, 0, 150000, 500},
      {"minute bands over 30 days", bands, 0, 43200LL * 60000, 1600},
      {"flaky device with gaps", flaky, 0, 600000, 700},
      {"flaky device, a part with neighbours outside", flaky, 100005, 200005, 250},
      {"sparse readings", sparse, 0, 1000000, 1000},
  };
  for (const auto& c : cases) CheckReduction(c.name, c.samples, c.from, c.to, c.columns);
}

// Minute buckets for a band: one point per column and stretch with the column's extremes and the
// average of its means.
TEST(TrendReductionTest, ColumnBandsKeepEveryExtremeAndAverageTheMeans) {
  const struct {
    const char* name;
    Samples in;
    std::int64_t from, to;
    int columns;
    Samples expected;
  } cases[] = {
      {"two columns of two buckets", {Band(0, 1, 5, 3), Band(10, 2, 9, 5), Band(50, 0, 4, 2), Band(60, 1, 3, 2)}, 0,
       100, 2, {Band(5, 1, 9, 4), Band(55, 0, 4, 2)}},
      {"a single bucket stays as it is", {Band(0, 1, 5, 3), Band(70, 2, 9, 5)}, 0, 100, 2,
       {Band(0, 1, 5, 3), Band(70, 2, 9, 5)}},
      {"a gap splits a column in two points", {Band(0, 1, 5, 3), Band(10, 2, 6, 4), G(20), Band(30, 0, 8, 7)}, 0, 100,
       1, {Band(5, 1, 6, 3.5), G(20), Band(30, 0, 8, 7)}},
      {"neighbours outside stay as they are", {Band(-60, 1, 2, 1.5), Band(0, 1, 5, 3), Band(100, 3, 4, 3.5)}, 0, 100,
       4, {Band(-60, 1, 2, 1.5), Band(0, 1, 5, 3), Band(100, 3, 4, 3.5)}},
  };
  for (const auto& c : cases) {
    const Samples out = ReduceToColumnBands(c.in, c.from, c.to, c.columns);
    EXPECT_EQ(out, c.expected) << c.name << "\n got      " << Text(out) << "\n expected " << Text(c.expected);
  }

  // A month of minutes on 1000 columns: per column exactly one point, with the extremes of the
  // column's buckets.
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Samples month;
  for (std::int64_t m = 0; m < 43200; ++m) {
    const double mean = 10.0 + std::sin(static_cast<double>(m) / 500.0) * 5.0;
    month.push_back(Band(m * 60000, mean - unit(random) * 3, mean + unit(random) * 3, mean));
  }
  const std::int64_t to = 43200LL * 60000;
  const int columns = 1000;
  const Samples out = ReduceToColumnBands(month, 0, to, columns);
  ASSERT_EQ(out.size(), static_cast<std::size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    double low = INFINITY;
    double high = -INFINITY;
    for (const TrendSample& s : month) {
      if (s.timeMs * columns / to != c) continue;
      low = std::min(low, s.min);
      high = std::max(high, s.max);
    }
    EXPECT_EQ(out[static_cast<std::size_t>(c)].min, low) << "column " << c;
    EXPECT_EQ(out[static_cast<std::size_t>(c)].max, high) << "column " << c;
  }
}

TEST(TrendReductionTest, SpacingGapsAndStretches) {
  const Samples in = {R(0, 1), R(1000, 2), R(5000, 3), G(5500), R(6000, 4), R(20000, 5)};
  const Samples withGaps = InsertSpacingGaps(in, 2000);
  EXPECT_EQ(withGaps, (Samples{R(0, 1), R(1000, 2), G(1001), R(5000, 3), G(5500), R(6000, 4), G(6001), R(20000, 5)}))
      << Text(withGaps);

  const auto stretches = SplitAtGaps({G(0), R(1, 1), R(2, 2), G(3), G(4), R(5, 3)});
  ASSERT_EQ(stretches.size(), 2u);
  EXPECT_EQ(stretches[0], (Samples{R(1, 1), R(2, 2)}));
  EXPECT_EQ(stretches[1], (Samples{R(5, 3)}));
  EXPECT_TRUE(SplitAtGaps({}).empty());
}

}  // namespace
}  // namespace velmora
