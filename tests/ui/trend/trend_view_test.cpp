// The trend window: the live trend of a channel of the real main window acquiring from the module
// simulator (values at their times, a gap while the module was silent, limits, readout), zoom, pan
// and reset through the chart's own mouse and wheel handling, recorded trends from a history
// database (raw readings for the last hour, minute bands for a week, the outage as a gap), and the
// CSV and PNG exports of the shown range. What the chart holds is checked in its lines and in its
// painted picture: a line where there are readings, nothing where the module was silent, the limits
// across the whole plot.

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QWheelEvent>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

#include "config/config_store.h"
#include "config/station_settings.h"
#include "main/list_texts.h"
#include "main/realtime_list_model.h"
#include "main/station_views.h"
#include "main/velmora_dlg.h"
#include "platform/com_ports.h"
#include "support/history/synthetic_history.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"
#include "trend/history_trend_source.h"
#include "trend/trend_chart_view.h"
#include "trend/trend_window.h"

using namespace velmora;
using velmora::test::SimulatorProcess;
using velmora::test::TempDir;

namespace {

constexpr int kWait = 15000;
constexpr std::int64_t kMinuteMs = 60000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
constexpr std::int64_t kDayMs = 24 * kHourMs;

using Stretches = std::vector<std::vector<QPointF>>;

QString Describe(const Stretches& stretches) {
  QStringList parts;
  for (const auto& s : stretches) {
    parts << QStringLiteral("[%1 points %2..%3]")
                 .arg(s.size())
                 .arg(static_cast<qint64>(s.front().x()))
                 .arg(static_cast<qint64>(s.back().x()));
  }
  return parts.join(' ');
}

bool AllValuesAre(const Stretches& stretches, double value) {
  for (const auto& s : stretches) {
    for (const QPointF& p : s) {
      if (std::abs(p.y() - value) > 1e-9) return false;
    }
  }
  return true;
}

int PointsBetween(const Stretches& stretches, double fromMs, double toMs) {
  int n = 0;
  for (const auto& s : stretches) {
    for (const QPointF& p : s) n += p.x() > fromMs && p.x() < toMs ? 1 : 0;
  }
  return n;
}

DeviceConfig CurrentVoltageDevice(int port) {
  DeviceConfig d;
  d.Id = "CV1";
  d.Name = "二号配电柜";
  d.Model = 11;  // QX-4CV-R1: four channels with current and voltage
  d.Interface = kInterfaceEthernet;
  d.Ip = "127.0.0.1";
  d.TcpPort = port;
  d.Slave = 1;
  d.Interval = 100;
  d.Channels[0].IMin = {true, 1.0};
  d.Channels[0].IMax = {true, 5.0};
  d.Channels[0].UMax = {true, 240.0};
  return d;
}

QPoint PlotPoint(TrendWindow* trend, double share) {
  const QRect plot = trend->ChartView()->PlotArea();
  return QPoint(static_cast<int>(plot.left() + plot.width() * share), plot.center().y());
}

// The chart as the operator sees it, read pixel by pixel: a pixel counts as drawn when it is
// coloured (the grid, the axes and the background are white, grey or black).
class ChartPicture {
 public:
  explicit ChartPicture(TrendChartView* view) : view_(view), image_(view->grab().toImage()), plot_(view->PlotArea()) {}

  // Drawn pixels in the plot's column at a time, leaving out the rows within two pixels of the
  // given values (the limits' dotted lines cross every column).
  int DrawnInColumn(double timeMs, const std::vector<std::pair<QCPAxis*, double>>& skip = {}) const {
    const int x = static_cast<int>(std::lround(view_->XOf(timeMs)));
    int n = 0;
    for (int y = plot_.top() + 1; y < plot_.bottom(); ++y) {
      const bool skipped = std::any_of(skip.begin(), skip.end(), [&](const auto& level) {
        return std::abs(level.first->coordToPixel(level.second) - y) <= 2.0;
      });
      n += !skipped && Drawn(x, y) ? 1 : 0;
    }
    return n;
  }

  // Drawn pixels in the plot's row of a value (of the three rows nearest to it, the fullest), over
  // the whole plot's width.
  int DrawnInRow(QCPAxis* axis, double value) const {
    const int row = static_cast<int>(std::lround(axis->coordToPixel(value)));
    int most = 0;
    for (int y = row - 1; y <= row + 1; ++y) {
      int n = 0;
      for (int x = plot_.left() + 1; x < plot_.right(); ++x) n += Drawn(x, y) ? 1 : 0;
      most = std::max(most, n);
    }
    return most;
  }

  // Whether a drawn pixel lies within two rows of a value's row at a time.
  bool DrawnNear(double timeMs, QCPAxis* axis, double value) const {
    const int x = static_cast<int>(std::lround(view_->XOf(timeMs)));
    const int y = static_cast<int>(std::lround(axis->coordToPixel(value)));
    for (int dy = -2; dy <= 2; ++dy) {
      if (Drawn(x, y + dy)) return true;
    }
    return false;
  }

  int Width() const { return plot_.width(); }

 private:
  bool Drawn(int x, int y) const {
    const QColor c = image_.pixelColor(x, y);
    return std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 20;
  }

  TrendChartView* view_;
  QImage image_;
  QRect plot_;
};

}  // namespace

class TrendViewTest : public QObject {
  Q_OBJECT

 private slots:
  void LiveTrendShowsTheValuesAtTheirTimesAndAGapWhileTheModuleIsSilent() {
    TempDir dir;
    SetDeviceDirectory(dir.path());
    SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=2.5/3.75,voltage=230/231"});
    const std::string config = dir.File("Velmora.ini");
    StationSettings settings;
    settings.history.enabled = false;  // only what arrives live
    QVERIFY(SaveConfiguration(config, {CurrentVoltageDevice(sim.TcpPort(0))}, settings));

    CVelmoraDlg window(config);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const std::int64_t started = UtcNowMs();
    window.StartCommand();
    QTRY_VERIFY_WITH_TIMEOUT(window.DeviceTable()[0].online == 1, kWait);

    // A double click on the realtime row of channel 01 opens its trend.
    auto* realtime = window.findChild<QTableView*>("realtimeList");
    const int row = window.RealtimeModel()->RowOfRowData(0 * kRealtimeRowDataStride + 0);
    QVERIFY(row >= 0);
    const QRect cell = realtime->visualRect(window.RealtimeModel()->index(row, RealtimeListModel::CurrentColumn));
    // As the operator's double click arrives: a click, then the double click.
    QTest::mouseClick(realtime->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(realtime->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QCOMPARE(window.Views().TrendWindows().size(), std::size_t{1});
    TrendWindow* trend = window.Views().TrendWindows().front();
    QCOMPARE(trend->Device().Id, std::string("CV1"));
    QCOMPARE(trend->Selection().channels, std::vector<int>{0});
    QCOMPARE(trend->Range(), TrendRange::Live);
    QVERIFY(QTest::qWaitForWindowExposed(trend));

    QTest::qWait(1500);
    const std::int64_t silentFrom = UtcNowMs();
    QCOMPARE(QString::fromStdString(sim.Command("fault 0 1 silent")), QString("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(window.DeviceTable()[0].online == 0, kWait);
    QTest::qWait(500);
    const std::int64_t silentTo = UtcNowMs();
    QCOMPARE(QString::fromStdString(sim.Command("fault 0 1 none")), QString("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(window.DeviceTable()[0].online == 1, kWait);
    QTest::qWait(1500);
    trend->Redraw();

    const Stretches current = trend->Plot().Stretches(0, TrendQuantity::Current);
    const Stretches voltage = trend->Plot().Stretches(0, TrendQuantity::Voltage);
    QVERIFY2(current.size() == 2, qPrintable(Describe(current)));
    QVERIFY2(voltage.size() == 2, qPrintable(Describe(voltage)));
    QVERIFY(AllValuesAre(current, 2.5));
    QVERIFY(AllValuesAre(voltage, 230.0));
    QVERIFY2(current[0].size() >= 2 && current[1].size() >= 2, qPrintable(Describe(current)));
    // Every point lies within the run; the first stretch ends when the module fell silent (a read
    // under way may still have finished), the second begins after it answered again, and no
    // reading lies in between.
    const double now = static_cast<double>(UtcNowMs());
    QVERIFY(current.front().front().x() >= static_cast<double>(started));
    QVERIFY(current.back().back().x() <= now);
    QVERIFY2(current[0].back().x() < static_cast<double>(silentFrom + 500), qPrintable(Describe(current)));
    QVERIFY2(current[1].front().x() >= static_cast<double>(silentTo), qPrintable(Describe(current)));
    QCOMPARE(PointsBetween(current, current[0].back().x(), current[1].front().x()), 0);
    // Only the chosen channel is drawn, with its limits.
    QVERIFY(trend->Plot().Stretches(1, TrendQuantity::Current).empty());
    std::vector<double> limits = trend->Plot().LimitLevels(0, TrendQuantity::Current);
    std::sort(limits.begin(), limits.end());
    QCOMPARE(limits, (std::vector<double>{1.0, 5.0}));
    QCOMPARE(trend->Plot().LimitLevels(0, TrendQuantity::Voltage), std::vector<double>{240.0});

    // The painted chart, zoomed to the run: the current's line where the module answered, nothing
    // in the middle of the silence, and the three limits as dotted lines across the whole plot.
    trend->ZoomTo(current[0].front().x() - 500, current[1].back().x() + 500);
    {
      TrendChartView* chart = trend->ChartView();
      const ChartPicture picture(chart);
      for (const auto& stretch : current) {
        const double middle = (stretch.front().x() + stretch.back().x()) / 2;
        QVERIFY2(picture.DrawnNear(middle, chart->CurrentAxis(), 2.5), qPrintable(Describe(current)));
      }
      const double silence = (current[0].back().x() + current[1].front().x()) / 2;
      const std::vector<std::pair<QCPAxis*, double>> limitRows = {
          {chart->CurrentAxis(), 1.0}, {chart->CurrentAxis(), 5.0}, {chart->VoltageAxis(), 240.0}};
      QCOMPARE(picture.DrawnInColumn(silence, limitRows), 0);
      QVERIFY(picture.DrawnInColumn(current[0].front().x() + 100, limitRows) > 0);
      for (const auto& [axis, value] : limitRows) {
        QVERIFY2(picture.DrawnInRow(axis, value) > picture.Width() / 4, qPrintable(QString::number(value)));
      }
      QVERIFY(picture.DrawnInRow(chart->CurrentAxis(), 3.75) < 5);  // between the line and a limit
    }

    // The readout: the values at a time with readings, "--" while the module was silent.
    const auto mid = static_cast<std::int64_t>((current[0].front().x() + current[0].back().x()) / 2);
    const QString reading = trend->ReadoutAt(mid);
    QVERIFY2(reading.contains("01 通道A 电流 2.50 A") && reading.contains("01 通道A 电压 230.0 V"), qPrintable(reading));
    const auto silent = static_cast<std::int64_t>((current[0].back().x() + current[1].front().x()) / 2);
    // (Three unanswered reads of 1.5 s each lie between the two stretches.)
    QVERIFY(current[1].front().x() - current[0].back().x() > 4000);
    QVERIFY2(trend->ReadoutAt(silent).contains("电流 --"), qPrintable(trend->ReadoutAt(silent)));

    // Channels chosen in the window's list are drawn too.
    TrendSelection both = trend->Selection();
    both.channels = {0, 1};
    trend->SetSelection(both);
    QVERIFY(AllValuesAre(trend->Plot().Stretches(1, TrendQuantity::Current), 3.75));
    QVERIFY(!trend->Plot().Stretches(1, TrendQuantity::Current).empty());

    window.StopCommand();
  }

  void LiveBufferBreaksWhereTheWindowMarksTheDeviceOffline() {
    DeviceConfig threePhase;
    threePhase.Id = "P3";
    threePhase.Model = 13;  // QX-3P-R1: currents on channels 0-2, voltages on all six
    LiveTrendBuffer buffer(threePhase, 60000);
    const auto ok = [&](std::int64_t t, double value) {
      DeviceStatus s = test::SyntheticOk(threePhase, t, {value}, {value * 100});
      buffer.Apply(s);
    };
    const auto fail = [&](std::int64_t t) { buffer.Apply(test::SyntheticFailure(threePhase, t)); };
    ok(1000, 1);
    fail(2000);
    fail(3000);  // two failures: still online, the line goes on
    ok(4000, 2);
    fail(5000);
    fail(6000);
    fail(7000);  // the third: offline, the line breaks
    fail(8000);
    ok(9000, 3);
    DeviceStatus other = test::SyntheticOk(threePhase, 9500, {9}, {900});
    other.deviceId = "X";
    buffer.Apply(other);  // another device's update changes nothing
    buffer.Break(10000);  // acquisition stopped
    ok(20000, 4);

    const auto& current = buffer.Data().Series(0, TrendQuantity::Current);
    const std::vector<TrendSample> expected = {TrendSample::Reading(1000, 1), TrendSample::Reading(4000, 2),
                                               TrendSample::Gap(7000),        TrendSample::Reading(9000, 3),
                                               TrendSample::Gap(10000),       TrendSample::Reading(20000, 4)};
    QCOMPARE(current, expected);
    QCOMPARE(buffer.Data().Series(5, TrendQuantity::Voltage).size(), expected.size());  // line CA: a voltage
    QVERIFY(buffer.Data().Series(3, TrendQuantity::Current).empty());                  // line AB: no current

    // Recorded readings older than the first live one go in front, with a gap when they end long
    // before it; newer recorded ones are left out.
    TrendData recorded;
    recorded.current[0] = {TrendSample::Reading(-200000, 7), TrendSample::Reading(-199000, 7),
                           TrendSample::Reading(5000, 8)};
    buffer.Prepend(recorded, 60000);
    QCOMPARE(current.size(), expected.size() + 3);
    QCOMPARE(current[0], TrendSample::Reading(-200000, 7));
    QVERIFY(current[2].IsGap());
    QCOMPARE(current[3], TrendSample::Reading(1000, 1));

    // Trimming keeps the last sample before the cut, so the line enters the chart at its edge.
    buffer.Trim(20000 + 60000 - 1);  // the cut lies just before 20000
    QCOMPARE(current.front(), TrendSample::Gap(10000));
    QCOMPARE(current.back(), TrendSample::Reading(20000, 4));
  }

  void ZoomPanAndResetThroughTheChart() {
    DeviceConfig device = CurrentVoltageDevice(1);
    TrendWindow trend(device, {0}, nullptr);
    trend.show();
    QVERIFY(QTest::qWaitForWindowExposed(&trend));
    trend.Redraw();
    QCOMPARE(trend.ViewToMs() - trend.ViewFromMs(), kLiveTrendSpanMs);
    QWidget* chart = trend.ChartView();

    // The wheel zooms in around the pointer: the time under it stays where it is.
    const QPoint at = PlotPoint(&trend, 0.25);
    const double timeAt = trend.ChartView()->TimeAt(at.x());
    QWheelEvent wheel(QPointF(at), QPointF(chart->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart, &wheel);
    const std::int64_t zoomed = trend.ViewToMs() - trend.ViewFromMs();
    QVERIFY2(std::abs(static_cast<double>(zoomed) - 0.8 * kLiveTrendSpanMs) < 1000, qPrintable(QString::number(zoomed)));
    QVERIFY(std::abs(trend.ChartView()->TimeAt(at.x()) - timeAt) < 2000);

    // A rubber band over the middle half of the plot zooms to its times.
    const QPoint left = PlotPoint(&trend, 0.25);
    const QPoint right = PlotPoint(&trend, 0.75);
    const double leftTime = trend.ChartView()->TimeAt(left.x());
    const double rightTime = trend.ChartView()->TimeAt(right.x());
    QTest::mousePress(chart, Qt::LeftButton, Qt::NoModifier, left);
    QMouseEvent move(QEvent::MouseMove, QPointF(right), QPointF(chart->mapToGlobal(right)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(chart, &move);
    QTest::mouseRelease(chart, Qt::LeftButton, Qt::NoModifier, right);
    QVERIFY(std::abs(static_cast<double>(trend.ViewFromMs()) - leftTime) < 2000);
    QVERIFY(std::abs(static_cast<double>(trend.ViewToMs()) - rightTime) < 2000);

    // Dragging with the right button pans back in time; the span stays.
    const std::int64_t span = trend.ViewToMs() - trend.ViewFromMs();
    const std::int64_t from = trend.ViewFromMs();
    QTest::mousePress(chart, Qt::RightButton, Qt::NoModifier, PlotPoint(&trend, 0.3));
    const QPoint to = PlotPoint(&trend, 0.6);
    QMouseEvent drag(QEvent::MouseMove, QPointF(to), QPointF(chart->mapToGlobal(to)), Qt::NoButton, Qt::RightButton,
                     Qt::NoModifier);
    QApplication::sendEvent(chart, &drag);
    QTest::mouseRelease(chart, Qt::RightButton, Qt::NoModifier, to);
    QCOMPARE(trend.ViewToMs() - trend.ViewFromMs(), span);
    QVERIFY2(trend.ViewFromMs() < from - span / 5, qPrintable(QString::number(from - trend.ViewFromMs())));

    // The reset button follows the time again over the whole ten minutes.
    trend.findChild<QPushButton*>("resetButton")->click();
    QCOMPARE(trend.ViewToMs() - trend.ViewFromMs(), kLiveTrendSpanMs);
    QVERIFY(std::abs(static_cast<double>(trend.ViewToMs() - UtcNowMs())) < 2000);
  }

  void RecordedTrendsUseReadingsForTheLastHourAndMinuteBandsForAWeek() {
    TempDir dir;
    DeviceConfig device = CurrentVoltageDevice(1);
    const std::string path = dir.File("VelmoraHistory.db");
    const std::int64_t now = UtcNowMs();
    const std::int64_t outageFrom = now - 4 * kDayMs;
    const std::int64_t outageTo = outageFrom + 5 * kHourMs;
    std::string message;
    // A week at a reading a minute (3 A, 225 V) with a five-hour outage, then the last half hour at
    // a reading every five seconds (4 A, 228 V).
    QVERIFY2(test::RecordSyntheticHistory(
                 path, {device}, {{now - 7 * kDayMs, now - 2 * kHourMs, kMinuteMs}, {now - 30 * kMinuteMs, now - kMinuteMs, 5000}},
                 [&](const DeviceConfig& d, std::int64_t t) {
                   if (t >= outageFrom && t < outageTo) return test::SyntheticFailure(d, t);
                   if (t >= now - 30 * kMinuteMs) return test::SyntheticOk(d, t, {4.0}, {228.0});
                   return test::SyntheticOk(d, t, {3.0}, {225.0});
                 },
                 message),
             message.c_str());

    auto source = std::make_shared<HistoryTrendSource>(path, HistorySettings{});
    TrendWindow trend(device, {0}, source);
    trend.show();
    QVERIFY(QTest::qWaitForWindowExposed(&trend));
    QSignalSpy finished(&trend, &TrendWindow::LoadFinished);
    QTRY_VERIFY_WITH_TIMEOUT(!trend.IsLoading(), kWait);  // the live trend's look into the last minutes

    // The last hour: raw readings, each at its time.
    finished.clear();
    trend.ShowRange(TrendRange::Hour);
    QVERIFY(trend.IsLoading());
    QVERIFY(trend.findChild<QProgressBar*>("loadProgress")->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWait);
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(!trend.findChild<QProgressBar*>("loadProgress")->isVisible());
    QVERIFY(!trend.ShownData().aggregated);
    Stretches current = trend.Plot().Stretches(0, TrendQuantity::Current);
    QVERIFY2(current.size() == 1, qPrintable(Describe(current)));
    QVERIFY(AllValuesAre(current, 4.0));
    QVERIFY(AllValuesAre(trend.Plot().Stretches(0, TrendQuantity::Voltage), 228.0));
    QCOMPARE(static_cast<int>(current[0].size()), 29 * 12);  // every five seconds for 29 minutes
    QVERIFY(current[0].front().x() >= static_cast<double>(now - 30 * kMinuteMs));

    // A week: minute buckets, a band per stretch, and the outage as a gap.
    finished.clear();
    trend.ShowRange(TrendRange::Week);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWait);
    QVERIFY(trend.ShownData().aggregated);
    current = trend.Plot().Stretches(0, TrendQuantity::Current);
    // Before the outage, after it, and the last half hour after the acquisition stopped and started.
    QVERIFY2(current.size() == 3, qPrintable(Describe(current)));
    QVERIFY(AllValuesAre({current[0], current[1]}, 3.0));
    QVERIFY(AllValuesAre({current[2]}, 4.0));
    // The module went offline at the third failed minute; the line comes back with the first minute
    // that has readings again.
    QVERIFY2(current[0].back().x() < static_cast<double>(outageFrom + 3 * kMinuteMs), qPrintable(Describe(current)));
    QVERIFY2(current[1].front().x() >= static_cast<double>(outageTo - kMinuteMs), qPrintable(Describe(current)));
    QCOMPARE(PointsBetween(current, static_cast<double>(outageFrom), static_cast<double>(outageTo - kMinuteMs)), 0);
    // At most one point per pixel column reaches the chart for a week of minutes.
    QVERIFY(trend.Plot().PointCount() < 3 * trend.ChartView()->PlotArea().width() * 2);
    // The band behind the line breaks where the line does, and the painted chart shows nothing in
    // the middle of the outage but the limits.
    const Stretches band = trend.Plot().BandStretches(0, TrendQuantity::Current);
    QVERIFY2(band.size() == 3, qPrintable(Describe(band)));
    QVERIFY(AllValuesAre({band[0], band[1]}, 3.0) && AllValuesAre({band[2]}, 4.0));
    for (std::size_t i = 0; i < band.size(); ++i) {
      QCOMPARE(band[i].front().x(), current[i].front().x());
      QCOMPARE(band[i].back().x(), current[i].back().x());
    }
    QVERIFY(trend.Plot().BandStretches(0, TrendQuantity::Voltage).size() == 3);
    {
      TrendChartView* chart = trend.ChartView();
      const ChartPicture picture(chart);
      const std::vector<std::pair<QCPAxis*, double>> limitRows = {
          {chart->CurrentAxis(), 1.0}, {chart->CurrentAxis(), 5.0}, {chart->VoltageAxis(), 240.0}};
      QCOMPARE(picture.DrawnInColumn(static_cast<double>(outageFrom + outageTo) / 2, limitRows), 0);
      QVERIFY(picture.DrawnNear(static_cast<double>(now - 6 * kDayMs), chart->CurrentAxis(), 3.0));
      QVERIFY(picture.DrawnNear(static_cast<double>(now - 6 * kDayMs), chart->VoltageAxis(), 225.0));
    }
    const QString readout = trend.ReadoutAt(now - 6 * kDayMs);
    QVERIFY2(readout.contains("电流 3.00 (3.00~3.00) A"), qPrintable(readout));

    // The shown range exports as CSV (unreduced minute rows) and as a picture of the chart.
    trend.ZoomTo(static_cast<double>(now - 6 * kDayMs), static_cast<double>(now - 6 * kDayMs + 10 * kMinuteMs));
    const QString csvPath = QString::fromStdString(dir.File("trend.csv"));
    QString error;
    QVERIFY2(trend.ExportCsv(csvPath, error), qPrintable(error));
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).remove(QChar(0xFEFF)).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.first(),
             QString("时间,01 通道A 电流平均(A),01 通道A 电流最小(A),01 通道A 电流最大(A),"
                     "01 通道A 电压平均(V),01 通道A 电压最小(V),01 通道A 电压最大(V)"));
    QVERIFY2(lines.size() == 11 || lines.size() == 12, qPrintable(QString::number(lines.size())));  // ten or eleven minutes
    QVERIFY2(lines[1].endsWith(",3.000,3.000,3.000,225.0,225.0,225.0"), qPrintable(lines[1]));
    const QString pngPath = QString::fromStdString(dir.File("trend.png"));
    QVERIFY(trend.ExportPng(pngPath));
    const QImage picture(pngPath);
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.size(), trend.ChartView()->size() * trend.ChartView()->devicePixelRatio());
  }

  void RawTrendsBreakWhereTheDeviceOrTheRecordingStoppedAndNowhereElse_data() {
    QTest::addColumn<int>("stepMs");          // readings this far apart (the device's pass)
    QTest::addColumn<int>("holeFromMin");     // no readings from this minute of the hour ...
    QTest::addColumn<int>("holeToMin");       // ... to this one (-1: none)
    QTest::addColumn<QStringList>("events");  // "kind@minute" recorded in the hour
    QTest::addColumn<int>("stretches");
    QTest::newRow("readings 65 s apart make one line") << 65000 << -1 << -1 << QStringList{} << 1;
    QTest::newRow("readings a second apart make one line") << 1000 << -1 << -1 << QStringList{} << 1;
    QTest::newRow("half an hour without readings or events") << 65000 << 20 << 50 << QStringList{} << 2;
    QTest::newRow("a start without a stop: the station was killed")
        << 65000 << 20 << 24 << QStringList{"acquisition-start@24"} << 2;
    QTest::newRow("stopped and started") << 65000 << 20 << 24
                                         << QStringList{"acquisition-stop@20", "acquisition-start@24"} << 2;
    QTest::newRow("a gap the recorder recorded (a full disk)") << 5000 << 20 << 21 << QStringList{"gap@20"} << 2;
    QTest::newRow("a link line of the station does not break")
        << 5000 << -1 << -1 << QStringList{"link@20"} << 1;
  }

  void RawTrendsBreakWhereTheDeviceOrTheRecordingStoppedAndNowhereElse() {
    QFETCH(int, stepMs);
    QFETCH(int, holeFromMin);
    QFETCH(int, holeToMin);
    QFETCH(QStringList, events);
    QFETCH(int, stretches);
    TempDir dir;
    const DeviceConfig device = CurrentVoltageDevice(1);
    const std::string path = dir.File("VelmoraHistory.db");
    const std::int64_t hour = (UtcNowMs() / kHourMs - 2) * kHourMs;
    const auto inHole = [&](std::int64_t t) {
      return holeFromMin >= 0 && t >= hour + holeFromMin * kMinuteMs && t < hour + holeToMin * kMinuteMs;
    };
    std::vector<test::SyntheticRun> runs;
    if (holeFromMin < 0) {
      runs.push_back({hour, hour + kHourMs, stepMs});
    } else {
      runs.push_back({hour, hour + holeFromMin * kMinuteMs, stepMs});
      const std::int64_t resume = hour + holeToMin * kMinuteMs;
      runs.push_back({resume + (stepMs - (resume - hour) % stepMs) % stepMs, hour + kHourMs, stepMs});
    }
    std::int64_t expected = 0;
    for (std::int64_t t = hour; t < hour + kHourMs; t += stepMs) expected += inHole(t) ? 0 : 1;
    std::string message;
    QVERIFY2(test::RecordSyntheticHistory(
                 path, {device}, runs,
                 [](const DeviceConfig& d, std::int64_t t) { return test::SyntheticOk(d, t, {2.5}, {230.0}); }, message),
             message.c_str());
    // The station's events at their times in the hour, as a station that recorded them leaves them.
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (const QString& event : events) {
      const QStringList parts = event.split('@');
      const std::string sql = "INSERT INTO events (time_ms, kind, message) VALUES (" +
                              std::to_string(hour + parts[1].toLongLong() * kMinuteMs) + ", '" +
                              parts[0].toStdString() + "', '')";
      QCOMPARE(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_close(db);

    HistoryTrendSource source(path, HistorySettings{});
    const TrendLoadResult result = source.Load({device.Id, hour, hour + kHourMs}, [](int) { return true; });
    QVERIFY2(result.ok, result.message.c_str());
    QVERIFY(!result.data.aggregated);
    QVERIFY(result.breakAfterMs >= 5 * stepMs);
    const std::vector<TrendSample>& current = result.data.Series(0, TrendQuantity::Current);
    QCOMPARE(static_cast<int>(SplitAtGaps(current).size()), stretches);
    QCOMPARE(std::count_if(current.begin(), current.end(), [](const TrendSample& s) { return !s.IsGap(); }),
             expected);
  }

  void LoadsThatAreNoLongerWantedEndAndAMissingDatabaseIsReported() {
    TempDir dir;
    auto source = std::make_shared<HistoryTrendSource>(dir.File("absent.db"), HistorySettings{});
    TrendWindow trend(CurrentVoltageDevice(1), {}, source);
    QSignalSpy finished(&trend, &TrendWindow::LoadFinished);
    QTRY_VERIFY_WITH_TIMEOUT(!trend.IsLoading(), kWait);
    finished.clear();
    trend.ShowRange(TrendRange::Month);
    trend.ShowRange(TrendRange::Day);  // the month's load is dropped
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWait);
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(trend.Range(), TrendRange::Day);
    QVERIFY(trend.ShownData().Empty());
    QCOMPARE(trend.findChild<QLabel*>("infoLabel")->text(), QString("读取历史数据失败"));
    // The reason on a line of its own.
    const QString reason = trend.findChild<QLabel*>("loadProblem")->text();
    QVERIFY2(reason.contains(QString::fromStdString(dir.File("absent.db"))), qPrintable(reason));
    // Every channel of the model is shown when none was chosen.
    QCOMPARE(trend.Selection().channels, (std::vector<int>{0, 1, 2, 3}));
  }
};

QTEST_MAIN(TrendViewTest)
#include "trend_view_test.moc"
