#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <QColor>
#include <QPointF>
#include <QString>

#include "model/device_config.h"
#include "trend/trend_data.h"

class QCPGraph;

namespace velmora {

class TrendChartView;

// What the trend shows: which channels, and currents and/or voltages.
struct TrendSelection {
  std::vector<int> channels;
  bool current = true;
  bool voltage = true;

  friend bool operator==(const TrendSelection&, const TrendSelection&) = default;
};

// The colour of a channel's lines (the same for its current, voltage, band and limits).
QColor TrendChannelColour(int channel);

// "01 通道A": the channel's number and display name.
QString TrendChannelTitle(const DeviceConfig& device, int channel);

// Draws trend data into the trend's chart: one line per channel and quantity on the current
// (left) or voltage (right) axis, broken where the data has a gap (so no line crosses an offline
// stretch), a min-max band behind the mean line for minute buckets (a line that runs up and down
// through each pixel column's minimum and maximum, which paints as a filled band at the cost of a
// line), and each selected channel's limits as dotted lines.
// Lines are kept and reused from one drawing to the next.
class TrendPlot {
 public:
  explicit TrendPlot(TrendChartView* chart);

  // Shows [fromMs, toMs) of the data, reduced for the given number of pixel columns, and redraws
  // the chart's picture (the widget shows it at its next paint).
  void Render(const TrendData& data, const DeviceConfig& device, const TrendSelection& selection,
              std::int64_t fromMs, std::int64_t toMs, int columns);

  // The line the chart holds for a channel and quantity, as it is drawn: one point list per
  // stretch between breaks, x in ms since 1970 UTC. Empty when nothing of it is shown.
  std::vector<std::vector<QPointF>> Stretches(int channel, TrendQuantity quantity) const;
  // The band of minimum and maximum the chart holds for a channel and quantity, as one point list
  // per stretch (x in ms since 1970 UTC). Empty for raw readings.
  std::vector<std::vector<QPointF>> BandStretches(int channel, TrendQuantity quantity) const;
  // The limit lines drawn for a channel and quantity: their y values.
  std::vector<double> LimitLevels(int channel, TrendQuantity quantity) const;
  // Points handed to the chart by the last Render, over every line.
  int PointCount() const { return pointCount_; }

 private:
  struct Line {
    QCPGraph* graph = nullptr;
    bool voltage = false;
  };
  using Key = std::pair<int, int>;  // channel, 0 current / 1 voltage

  QCPGraph* TakeLine(std::vector<Line>& pool, std::size_t& used, bool voltage);

  TrendChartView* chart_;
  std::vector<Line> lines_;
  std::vector<Line> bands_;
  std::vector<Line> limitLines_;
  std::size_t usedLines_ = 0;
  std::size_t usedBands_ = 0;
  std::size_t usedLimits_ = 0;
  int pointCount_ = 0;
  std::map<Key, QCPGraph*> shown_;
  std::map<Key, QCPGraph*> shownBands_;
  std::map<Key, std::vector<double>> limits_;
};

}  // namespace velmora
