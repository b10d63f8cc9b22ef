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

QT_BEGIN_NAMESPACE
class QChart;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;
QT_END_NAMESPACE

namespace velmora {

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

// Draws trend data into a chart: a time axis, the current axis on the left and the voltage axis on
// the right, one line per stretch between gaps (so no line crosses an offline stretch), a min-max
// band behind the mean line for minute buckets (a line that runs up and down through each pixel
// column's minimum and maximum, which paints as a filled band at the cost of a line), and each
// selected channel's limits as dotted lines.
// Line objects are kept and reused from one drawing to the next.
class TrendPlot {
 public:
  explicit TrendPlot(QChart* chart);

  // Shows [fromMs, toMs) of the data, reduced for the given number of pixel columns.
  void Render(const TrendData& data, const DeviceConfig& device, const TrendSelection& selection,
              std::int64_t fromMs, std::int64_t toMs, int columns);

  // The lines drawn by the last Render for a channel and quantity: one point list per stretch,
  // x in ms since 1970 UTC. Empty when nothing of it is shown.
  std::vector<std::vector<QPointF>> Stretches(int channel, TrendQuantity quantity) const;
  // The limit lines drawn for a channel and quantity: their y values.
  std::vector<double> LimitLevels(int channel, TrendQuantity quantity) const;
  // Points handed to the chart by the last Render, over every line.
  int PointCount() const { return pointCount_; }

  QDateTimeAxis* TimeAxis() const { return timeAxis_; }
  QValueAxis* CurrentAxis() const { return currentAxis_; }
  QValueAxis* VoltageAxis() const { return voltageAxis_; }

 private:
  struct Line {
    QLineSeries* series = nullptr;
    bool voltage = false;
  };
  QLineSeries* TakeLine(std::vector<Line>& pool, std::size_t& used, bool voltage);
  void Attach(QLineSeries* series, bool voltage);

  QChart* chart_;
  QDateTimeAxis* timeAxis_;
  QValueAxis* currentAxis_;
  QValueAxis* voltageAxis_;
  std::vector<Line> lines_;
  std::vector<Line> bands_;
  std::size_t usedLines_ = 0;
  std::size_t usedBands_ = 0;
  int pointCount_ = 0;
  std::map<std::pair<int, int>, std::vector<std::vector<QPointF>>> shown_;
  std::map<std::pair<int, int>, std::vector<double>> limits_;
};

}  // namespace velmora
