#include "trend/trend_plot.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QDateTime>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include "model/channel_rules.h"
#include "model/model_catalogue.h"

namespace velmora {

namespace {

constexpr std::int64_t kHourMs = 3600000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

QString TimeFormat(std::int64_t spanMs) {
  if (spanMs <= 2 * kHourMs) return QStringLiteral("HH:mm:ss");
  if (spanMs <= 2 * kDayMs) return QStringLiteral("MM-dd HH:mm");
  return QStringLiteral("yyyy-MM-dd");
}

// The axis range for the values: a little room above and below, never a flat range.
void FitAxis(QValueAxis* axis, double low, double high) {
  if (!(low <= high)) {
    low = 0.0;
    high = 1.0;
  }
  double room = (high - low) * 0.08;
  if (room <= 0.0) room = std::max(std::abs(high) * 0.05, 0.5);
  axis->setRange(low - room, high + room);
  axis->applyNiceNumbers();
}

}  // namespace

QColor TrendChannelColour(int channel) {
  static const QColor kColours[kMaxChannels] = {
      QColor(31, 119, 180),  QColor(214, 39, 40),   QColor(44, 160, 44),   QColor(255, 127, 14),
      QColor(148, 103, 189), QColor(140, 86, 75),   QColor(227, 119, 194), QColor(23, 190, 207),
      QColor(188, 189, 34),  QColor(57, 59, 121),   QColor(173, 73, 74),   QColor(99, 121, 57),
      QColor(123, 65, 115),  QColor(49, 130, 189),  QColor(230, 85, 13),   QColor(82, 82, 82)};
  return kColours[static_cast<std::size_t>(std::clamp(channel, 0, kMaxChannels - 1))];
}

QString TrendChannelTitle(const DeviceConfig& device, int channel) {
  return QStringLiteral("%1 %2").arg(channel + 1, 2, 10, QLatin1Char('0'))
      .arg(QString::fromStdString(ChannelDisplayName(device, channel)));
}

TrendPlot::TrendPlot(QChart* chart)
    : chart_(chart),
      timeAxis_(new QDateTimeAxis()),
      currentAxis_(new QValueAxis()),
      voltageAxis_(new QValueAxis()) {
  timeAxis_->setTickCount(7);
  currentAxis_->setTitleText(QCoreApplication::translate("velmora::TrendPlot", "电流(A)"));
  voltageAxis_->setTitleText(QCoreApplication::translate("velmora::TrendPlot", "电压(V)"));
  currentAxis_->setLabelFormat(QStringLiteral("%.2f"));
  voltageAxis_->setLabelFormat(QStringLiteral("%.1f"));
  chart_->addAxis(timeAxis_, Qt::AlignBottom);
  chart_->addAxis(currentAxis_, Qt::AlignLeft);
  chart_->addAxis(voltageAxis_, Qt::AlignRight);
  chart_->legend()->hide();
}

void TrendPlot::Attach(QLineSeries* series, bool voltage) {
  series->attachAxis(timeAxis_);
  series->attachAxis(voltage ? voltageAxis_ : currentAxis_);
}

QLineSeries* TrendPlot::TakeLine(std::vector<Line>& pool, std::size_t& used, bool voltage) {
  // Reuse a free line of the pool on the same axis; otherwise make one.
  for (std::size_t i = used; i < pool.size(); ++i) {
    if (pool[i].voltage == voltage) {
      std::swap(pool[i], pool[used]);
      return pool[used++].series;
    }
  }
  auto* series = new QLineSeries();
  chart_->addSeries(series);
  Attach(series, voltage);
  pool.push_back({series, voltage});
  std::swap(pool.back(), pool[used]);
  return pool[used++].series;
}

void TrendPlot::Render(const TrendData& data, const DeviceConfig& device, const TrendSelection& selection,
                       std::int64_t fromMs, std::int64_t toMs, int columns) {
  usedLines_ = 0;
  usedBands_ = 0;
  pointCount_ = 0;
  shown_.clear();
  limits_.clear();
  const int kind = FindModelById(device.Model).layoutKind;
  double low[2] = {INFINITY, INFINITY};
  double high[2] = {-INFINITY, -INFINITY};
  bool any[2] = {false, false};

  for (int ch : selection.channels) {
    if (ch < 0 || ch >= kMaxChannels) continue;
    const QColor colour = TrendChannelColour(ch);
    const ChannelConfig& settings = device.Channels[static_cast<std::size_t>(ch)];
    for (TrendQuantity q : {TrendQuantity::Current, TrendQuantity::Voltage}) {
      const bool voltage = q == TrendQuantity::Voltage;
      const int axis = voltage ? 1 : 0;
      if (voltage ? !selection.voltage : !selection.current) continue;
      if (voltage ? !ChannelHasVoltage(kind, ch) : !ChannelHasCurrent(kind, ch)) continue;

      // Raw readings keep each column's extremes as points of the line; minute buckets become one
      // point per column whose band keeps the extremes and whose line is the average.
      const std::vector<TrendSample> reduced = data.aggregated
                                                   ? ReduceToColumnBands(data.Series(ch, q), fromMs, toMs, columns)
                                                   : ReduceForDisplay(data.Series(ch, q), fromMs, toMs, columns);
      auto& stretches = shown_[{ch, axis}];
      for (const std::vector<TrendSample>& stretch : SplitAtGaps(reduced)) {
        QList<QPointF> mean;
        QList<QPointF> band;
        mean.reserve(static_cast<qsizetype>(stretch.size()));
        for (const TrendSample& s : stretch) {
          const auto x = static_cast<qreal>(s.timeMs);
          mean.append(QPointF(x, s.mean));
          if (data.aggregated) {
            // Up through one column, down through the next: the line covers the band.
            const bool up = band.size() % 4 == 0;
            band.append(QPointF(x, up ? s.min : s.max));
            band.append(QPointF(x, up ? s.max : s.min));
          }
          if (s.timeMs >= fromMs && s.timeMs < toMs) {
            low[axis] = std::min(low[axis], s.min);
            high[axis] = std::max(high[axis], s.max);
            any[axis] = true;
          }
        }
        if (data.aggregated) {
          QLineSeries* area = TakeLine(bands_, usedBands_, voltage);
          area->replace(band);
          QColor fill = colour;
          fill.setAlpha(70);
          area->setPen(QPen(fill, 1.0));
          area->setVisible(true);
          pointCount_ += static_cast<int>(band.size());
        }
        QLineSeries* line = TakeLine(lines_, usedLines_, voltage);
        line->replace(mean);
        line->setPen(QPen(colour, 1.5, voltage ? Qt::DashLine : Qt::SolidLine));
        line->setVisible(true);
        pointCount_ += static_cast<int>(mean.size());
        stretches.emplace_back(mean.begin(), mean.end());
      }

      // Limits: dotted lines across the whole range.
      const AlarmLimit& minLimit = voltage ? settings.UMin : settings.IMin;
      const AlarmLimit& maxLimit = voltage ? settings.UMax : settings.IMax;
      for (const AlarmLimit* limit : {&minLimit, &maxLimit}) {
        if (!limit->set) continue;
        QLineSeries* line = TakeLine(lines_, usedLines_, voltage);
        line->replace(QList<QPointF>{QPointF(static_cast<qreal>(fromMs), limit->value),
                                     QPointF(static_cast<qreal>(toMs), limit->value)});
        line->setPen(QPen(colour, 1.0, Qt::DotLine));
        line->setVisible(true);
        limits_[{ch, axis}].push_back(limit->value);
        low[axis] = std::min(low[axis], limit->value);
        high[axis] = std::max(high[axis], limit->value);
        any[axis] = true;
      }
    }
  }

  // Lines and bands not needed this time are emptied and hidden, kept for later.
  for (std::size_t i = usedLines_; i < lines_.size(); ++i) {
    lines_[i].series->clear();
    lines_[i].series->setVisible(false);
  }
  for (std::size_t i = usedBands_; i < bands_.size(); ++i) {
    bands_[i].series->clear();
    bands_[i].series->setVisible(false);
  }

  timeAxis_->setFormat(TimeFormat(toMs - fromMs));
  timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(fromMs), QDateTime::fromMSecsSinceEpoch(toMs));
  FitAxis(currentAxis_, any[0] ? low[0] : NAN, any[0] ? high[0] : NAN);
  FitAxis(voltageAxis_, any[1] ? low[1] : NAN, any[1] ? high[1] : NAN);
  voltageAxis_->setVisible(selection.voltage && (any[1] || kind != kLayoutCurrentOnly));
  currentAxis_->setVisible(selection.current || !voltageAxis_->isVisible());
}

std::vector<std::vector<QPointF>> TrendPlot::Stretches(int channel, TrendQuantity quantity) const {
  const auto it = shown_.find({channel, quantity == TrendQuantity::Voltage ? 1 : 0});
  return it == shown_.end() ? std::vector<std::vector<QPointF>>{} : it->second;
}

std::vector<double> TrendPlot::LimitLevels(int channel, TrendQuantity quantity) const {
  const auto it = limits_.find({channel, quantity == TrendQuantity::Voltage ? 1 : 0});
  return it == limits_.end() ? std::vector<double>{} : it->second;
}

}  // namespace velmora
