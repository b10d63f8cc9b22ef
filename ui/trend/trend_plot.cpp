/*
 * Draws trend series into the trend's chart. Render reduces each selected channel's current and
 * voltage series to the chart's pixel columns, turns the samples into graph points with a NaN
 * point wherever the data has a gap, and hands them to graphs taken from three pools: mean lines,
 * min-max bands and limit lines. The pools live across Render calls. Each call resets the used
 * counts, TakeLine hands out graphs on the matching axis, and graphs left over are emptied and
 * hidden. Render also records which graph shows each channel and axis, and the limit levels drawn;
 * Stretches, BandStretches and LimitLevels read these back with times in ms.
 */
#include "trend/trend_plot.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QCoreApplication>

#include "model/channel_rules.h"
#include "model/model_catalogue.h"
#include "trend/trend_chart_view.h"

namespace velmora {

namespace {

constexpr std::int64_t kHourMs = 3600000;
constexpr std::int64_t kDayMs = 24 * kHourMs;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Tick label format by the shown span: up to two hours it shows seconds (the 10-minute live view
// gives "HH:mm:ss"), up to two days month, day and minutes, and beyond that only the date.
QString TimeFormat(std::int64_t spanMs) {
  if (spanMs <= 2 * kHourMs) return QStringLiteral("HH:mm:ss");
  if (spanMs <= 2 * kDayMs) return QStringLiteral("MM-dd HH:mm");
  return QStringLiteral("yyyy-MM-dd");
}

// The chart's time axis counts seconds since 1970 (what its date ticker expects).
double Seconds(std::int64_t timeMs) { return static_cast<double>(timeMs) / 1000.0; }
// Rounding removes the floating error of the division in Seconds, so a key read back from the
// chart gives whole milliseconds again.
double Ms(double key) { return std::round(key * 1000.0); }

// The axis range for the values: a little room above and below, never a flat range.
void FitAxis(QCPAxis* axis, double low, double high) {
  // The negated test also catches NaN, which Render passes for an axis that got no values; such an
  // axis shows 0 to 1.
  if (!(low <= high)) {
    low = 0.0;
    high = 1.0;
  }
  // The margin is 8% of the range. A flat range gets 5% of its value, but at least 0.5. For
  // example, low = high = 230 gives room 11.5 and a range of 218.5 to 241.5; low = high = 0 gives
  // -0.5 to 0.5.
  double room = (high - low) * 0.08;
  if (room <= 0.0) room = std::max(std::abs(high) * 0.05, 0.5);
  axis->setRange(low - room, high + room);
}

// A graph's points split where the line breaks (at a NaN value).
std::vector<std::vector<QPointF>> SplitGraph(const QCPGraph* graph) {
  // The graph's points are walked in key order. A NaN value closes the current stretch, and since
  // only non-empty stretches are kept, neighbouring NaNs never produce an empty list.
  std::vector<std::vector<QPointF>> stretches;
  if (graph == nullptr) return stretches;
  std::vector<QPointF> current;
  for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it) {
    if (std::isnan(it->value)) {
      if (!current.empty()) stretches.push_back(std::move(current));
      current.clear();
    } else {
      current.emplace_back(Ms(it->key), it->value);
    }
  }
  if (!current.empty()) stretches.push_back(std::move(current));
  return stretches;
}

// A break point is added only after a real value. A gap at the very start, or a second gap in a
// row, adds nothing, so the graph never holds two NaN points in a row or a leading NaN.
void AddBreak(QVector<QCPGraphData>& points, std::int64_t timeMs) {
  if (!points.isEmpty() && !std::isnan(points.back().value))
    points.append(QCPGraphData(Seconds(timeMs), kNaN));
}

}  // namespace

// Channels outside 0..kMaxChannels-1 are clamped, so they take the colour of the nearest end of
// the table.
QColor TrendChannelColour(int channel) {
  static const QColor kColours[kMaxChannels] = {
      QColor(31, 119, 180),  QColor(214, 39, 40),  QColor(44, 160, 44),   QColor(255, 127, 14),
      QColor(148, 103, 189), QColor(140, 86, 75),  QColor(227, 119, 194), QColor(23, 190, 207),
      QColor(188, 189, 34),  QColor(57, 59, 121),  QColor(173, 73, 74),   QColor(99, 121, 57),
      QColor(123, 65, 115),  QColor(49, 130, 189), QColor(230, 85, 13),   QColor(82, 82, 82)};
  return kColours[static_cast<std::size_t>(std::clamp(channel, 0, kMaxChannels - 1))];
}

// The number is 1-based and zero-padded to two digits, so channel 0 becomes "01 …".
QString TrendChannelTitle(const DeviceConfig& device, int channel) {
  return QStringLiteral("%1 %2")
      .arg(channel + 1, 2, 10, QLatin1Char('0'))
      .arg(QString::fromStdString(ChannelDisplayName(device, channel)));
}

// Axis formats are fixed once here: currents with two decimals, voltages with one. The two extra
// layers are placed relative to "main", so graphs moved onto them draw below or above the ordinary
// lines.
TrendPlot::TrendPlot(TrendChartView* chart) : chart_(chart) {
  auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
  ticker->setTickCount(7);
  chart_->TimeAxis()->setTicker(ticker);
  chart_->CurrentAxis()->setLabel(QCoreApplication::translate("velmora::TrendPlot", "电流(A)"));
  chart_->VoltageAxis()->setLabel(QCoreApplication::translate("velmora::TrendPlot", "电压(V)"));
  chart_->CurrentAxis()->setNumberFormat(QStringLiteral("f"));
  chart_->CurrentAxis()->setNumberPrecision(2);
  chart_->VoltageAxis()->setNumberFormat(QStringLiteral("f"));
  chart_->VoltageAxis()->setNumberPrecision(1);
  // Bands lie under every mean line, limits over every line, whatever order the lines were made in.
  chart_->addLayer(QStringLiteral("bands"), chart_->layer(QStringLiteral("main")), QCustomPlot::limBelow);
  chart_->addLayer(QStringLiteral("limits"), chart_->layer(QStringLiteral("main")), QCustomPlot::limAbove);
}

// Entries [0, used) of a pool are the graphs already handed out in this Render. A graph's value
// axis is fixed when it is made, so only a free entry with the same voltage flag can be reused. It
// is swapped into position used, which keeps the taken entries at the front.
QCPGraph* TrendPlot::TakeLine(std::vector<Line>& pool, std::size_t& used, bool voltage) {
  // Reuse a free line of the pool on the same axis; otherwise make one.
  for (std::size_t i = used; i < pool.size(); ++i) {
    if (pool[i].voltage == voltage) {
      std::swap(pool[i], pool[used]);
      return pool[used++].graph;
    }
  }
  QCPGraph* graph =
      chart_->addGraph(chart_->TimeAxis(), voltage ? chart_->VoltageAxis() : chart_->CurrentAxis());
  // The pool is identified by address. This sets a new graph's layer once, when it is made; reused
  // graphs keep the layer they already have.
  if (&pool == &bands_) graph->setLayer(QStringLiteral("bands"));
  if (&pool == &limitLines_) graph->setLayer(QStringLiteral("limits"));
  pool.push_back({graph, voltage});
  std::swap(pool.back(), pool[used]);
  return pool[used++].graph;
}

// Index 0 of low, high and any is the current axis and 1 the voltage axis. They collect the value
// extremes that FitAxis later turns into axis ranges.
void TrendPlot::Render(const TrendData& data, const DeviceConfig& device, const TrendSelection& selection,
                       std::int64_t fromMs, std::int64_t toMs, int columns) {
  usedLines_ = 0;
  usedBands_ = 0;
  usedLimits_ = 0;
  pointCount_ = 0;
  shown_.clear();
  shownBands_.clear();
  limits_.clear();
  const int kind = FindModelById(device.Model).layoutKind;
  double low[2] = {INFINITY, INFINITY};
  double high[2] = {-INFINITY, -INFINITY};
  bool any[2] = {false, false};

  for (int ch : selection.channels) {
    // Channel numbers outside the device's range are skipped, so the colour table and
    // device.Channels are never indexed out of range.
    if (ch < 0 || ch >= kMaxChannels) continue;
    const QColor colour = TrendChannelColour(ch);
    for (TrendQuantity q : {TrendQuantity::Current, TrendQuantity::Voltage}) {
      const bool voltage = q == TrendQuantity::Voltage;
      const int axis = voltage ? 1 : 0;
      if (voltage ? !selection.voltage : !selection.current) continue;
      // A quantity is drawn only if it is selected and the model's layout gives that channel such
      // a reading.
      if (voltage ? !ChannelHasVoltage(kind, ch) : !ChannelHasCurrent(kind, ch)) continue;

      // Raw readings keep each column's extremes as points of the line; minute buckets become one
      // point per column whose band keeps the extremes and whose line is the average. A gap
      // becomes a NaN point, where the chart breaks the line.
      const std::vector<TrendSample> reduced =
          data.aggregated ? ReduceToColumnBands(data.Series(ch, q), fromMs, toMs, columns)
                          : ReduceForDisplay(data.Series(ch, q), fromMs, toMs, columns);
      QVector<QCPGraphData> mean;
      QVector<QCPGraphData> band;
      mean.reserve(static_cast<qsizetype>(reduced.size()));
      if (data.aggregated) band.reserve(static_cast<qsizetype>(2 * reduced.size()));
      // Counts the real points since the last gap. Its parity picks the zigzag direction below,
      // and it restarts at each gap so every stretch begins going up.
      int stretchPoints = 0;
      for (const TrendSample& s : reduced) {
        if (s.IsGap()) {
          AddBreak(mean, s.timeMs);
          AddBreak(band, s.timeMs);
          stretchPoints = 0;
          continue;
        }
        const double key = Seconds(s.timeMs);
        mean.append(QCPGraphData(key, s.mean));
        if (data.aggregated) {
          // Up through one column, down through the next: the line covers the band.
          const bool up = stretchPoints % 2 == 0;
          // For two columns A and B the band runs min A, max A, max B, min B. The pen sweeps the
          // whole min-max span of each column, which paints a filled band.
          band.append(QCPGraphData(key, up ? s.min : s.max));
          band.append(QCPGraphData(key, up ? s.max : s.min));
        }
        ++stretchPoints;
        // Only samples inside the view count toward the axis range. The neighbours outside the
        // view, which the reduction keeps so the line reaches the edges, would otherwise stretch
        // the axis.
        if (s.timeMs >= fromMs && s.timeMs < toMs) {
          low[axis] = std::min(low[axis], s.min);
          high[axis] = std::max(high[axis], s.max);
          any[axis] = true;
        }
      }
      // A series with no drawable points (empty or only gaps) takes no graph and no map entry, so
      // Stretches and BandStretches return nothing for it.
      if (mean.isEmpty()) continue;
      if (data.aggregated) {
        QCPGraph* area = TakeLine(bands_, usedBands_, voltage);
        QColor fill = colour;
        fill.setAlpha(70);
        area->setPen(QPen(fill, 1.0));
        // The points are passed as already sorted, because the reduction returns them in time
        // order and a band's two points share one key.
        area->data()->set(band, true);
        area->setVisible(true);
        shownBands_[{ch, axis}] = area;
        pointCount_ += static_cast<int>(band.size());
      }
      QCPGraph* line = TakeLine(lines_, usedLines_, voltage);
      line->setPen(QPen(colour, 1.5, voltage ? Qt::DashLine : Qt::SolidLine));
      line->data()->set(mean, true);
      line->setVisible(true);
      shown_[{ch, axis}] = line;
      pointCount_ += static_cast<int>(mean.size());
    }
  }

  // Limits: dotted lines across the whole range, drawn over the curves.
  for (int ch : selection.channels) {
    // Limits are drawn in a second pass with the same selection and layout checks. A limit whose
    // set flag is false draws nothing.
    if (ch < 0 || ch >= kMaxChannels) continue;
    const ChannelConfig& settings = device.Channels[static_cast<std::size_t>(ch)];
    for (const bool voltage : {false, true}) {
      const int axis = voltage ? 1 : 0;
      if (voltage ? !(selection.voltage && ChannelHasVoltage(kind, ch))
                  : !(selection.current && ChannelHasCurrent(kind, ch))) {
        continue;
      }
      const AlarmLimit* both[2] = {voltage ? &settings.UMin : &settings.IMin,
                                   voltage ? &settings.UMax : &settings.IMax};
      for (const AlarmLimit* limit : both) {
        if (!limit->set) continue;
        QCPGraph* line = TakeLine(limitLines_, usedLimits_, voltage);
        line->setPen(QPen(TrendChannelColour(ch), 1.0, Qt::DotLine));
        line->data()->set(QVector<QCPGraphData>{QCPGraphData(Seconds(fromMs), limit->value),
                                                QCPGraphData(Seconds(toMs), limit->value)},
                          true);
        line->setVisible(true);
        limits_[{ch, axis}].push_back(limit->value);
        // Limit values widen the axis too, so a limit outside the data range is still visible.
        low[axis] = std::min(low[axis], limit->value);
        high[axis] = std::max(high[axis], limit->value);
        any[axis] = true;
      }
    }
  }

  // Lines and bands not needed this time are emptied and hidden, kept for later.
  for (auto [pool, used] : {std::pair{&lines_, usedLines_}, std::pair{&bands_, usedBands_},
                            std::pair{&limitLines_, usedLimits_}}) {
    for (std::size_t i = used; i < pool->size(); ++i) {
      (*pool)[i].graph->data()->clear();
      (*pool)[i].graph->setVisible(false);
    }
  }

  // The format is set only if the time axis still has a date-time ticker.
  auto ticker = chart_->TimeAxis()->ticker().dynamicCast<QCPAxisTickerDateTime>();
  if (ticker) ticker->setDateTimeFormat(TimeFormat(toMs - fromMs));
  chart_->TimeAxis()->setRange(Seconds(fromMs), Seconds(toMs));
  FitAxis(chart_->CurrentAxis(), any[0] ? low[0] : NAN, any[0] ? high[0] : NAN);
  FitAxis(chart_->VoltageAxis(), any[1] ? low[1] : NAN, any[1] ? high[1] : NAN);
  // The voltage axis shows when voltages are selected and either something was drawn on it or the
  // model can measure voltage. The current axis shows otherwise, so at least one value axis is
  // always visible.
  const bool voltageShown = selection.voltage && (any[1] || kind != kLayoutCurrentOnly);
  chart_->VoltageAxis()->setVisible(voltageShown);
  chart_->CurrentAxis()->setVisible(selection.current || !voltageShown);
  chart_->replot(QCustomPlot::rpQueuedRefresh);
}

std::vector<std::vector<QPointF>> TrendPlot::Stretches(int channel, TrendQuantity quantity) const {
  const auto it = shown_.find({channel, quantity == TrendQuantity::Voltage ? 1 : 0});
  return SplitGraph(it == shown_.end() ? nullptr : it->second);
}

std::vector<std::vector<QPointF>> TrendPlot::BandStretches(int channel, TrendQuantity quantity) const {
  const auto it = shownBands_.find({channel, quantity == TrendQuantity::Voltage ? 1 : 0});
  return SplitGraph(it == shownBands_.end() ? nullptr : it->second);
}

std::vector<double> TrendPlot::LimitLevels(int channel, TrendQuantity quantity) const {
  const auto it = limits_.find({channel, quantity == TrendQuantity::Voltage ? 1 : 0});
  return it == limits_.end() ? std::vector<double>{} : it->second;
}

}  // namespace velmora
