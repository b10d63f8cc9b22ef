// Figures of the trend window over recorded history: a device with 16 channels whose history (made
// up, recorded through the real recorder into a temporary database) holds 30 days of minutes and
// the last 24 hours of readings at one a second. For the 30-day range (minute bands) and the 24-hour
// range (raw readings) it prints how long the background load takes and how long a redraw takes, for
// one channel and for all 16: the reduction, the hand-over of the points to the chart and the
// chart's drawing of its picture (Redraw), and the paint of the window on top (grab).
//
// Usage: trend-redraw [repetitions (default 20)]
// Without a display it runs on the offscreen platform, which still paints into memory.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "config/station_settings.h"
#include "support/history/synthetic_history.h"
#include "trend/history_trend_source.h"
#include "trend/trend_chart_view.h"
#include "trend/trend_window.h"

namespace velmora::bench {
namespace {

constexpr std::int64_t kMinuteMs = 60000;
constexpr std::int64_t kDayMs = 24 * 60 * kMinuteMs;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-trend-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

void Measure(TrendWindow& trend, TrendRange range, const char* name, int repetitions) {
  QEventLoop loop;
  QObject::connect(&trend, &TrendWindow::LoadFinished, &loop, &QEventLoop::quit);
  QElapsedTimer load;
  load.start();
  trend.ShowRange(range);
  if (trend.IsLoading()) loop.exec();
  const double loadMs = static_cast<double>(load.nsecsElapsed()) / 1e6;

  for (const std::size_t channels : {std::size_t{1}, std::size_t{16}}) {
    TrendSelection selection = trend.Selection();
    selection.channels.clear();
    for (std::size_t ch = 0; ch < channels; ++ch) selection.channels.push_back(static_cast<int>(ch));
    trend.SetSelection(selection);
    std::vector<double> redraw;
    std::vector<double> paint;
    for (int i = 0; i < repetitions; ++i) {
      // Alternate between the whole range and a zoom into its middle, as the operator would.
      if (i % 2 == 0) {
        trend.ResetZoom();
      } else {
        trend.ZoomBy(0.5, static_cast<double>(trend.ViewFromMs() + trend.ViewToMs()) / 2.0);
      }
      QElapsedTimer clock;
      clock.start();
      trend.Redraw();
      redraw.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
      clock.restart();
      (void)trend.ChartView()->grab();
      paint.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::size_t samples = 0;
    for (int ch : selection.channels) samples += trend.ShownData().Series(ch, TrendQuantity::Current).size();
    std::printf("%-22s %2zu channel(s): load %7.1f ms, %8zu samples, points to the chart %5d, "
                "redraw median %6.2f ms max %6.2f ms, paint median %6.2f ms max %6.2f ms\n",
                name, channels, loadMs, samples, trend.Plot().PointCount(), Median(redraw),
                *std::max_element(redraw.begin(), redraw.end()), Median(paint),
                *std::max_element(paint.begin(), paint.end()));
  }
}

int Run(int repetitions) {
  ScratchDir dir;
  DeviceConfig device;
  device.Id = "D16";
  device.Name = "负载";
  device.Model = 0;  // QX-16C-R1
  const std::string path = dir.File("VelmoraHistory.db");
  const std::int64_t now = UtcNowMs();
  std::string message;
  QElapsedTimer clock;
  clock.start();
  const auto reading = [](const DeviceConfig& d, std::int64_t t) {
    std::vector<double> current;
    for (int ch = 0; ch < 16; ++ch) {
      current.push_back(std::round((15.0 + 10.0 * std::sin(static_cast<double>(t) / 3.6e6 + ch) +
                                    std::sin(static_cast<double>(t) / 7000.0)) * 100.0) / 100.0);
    }
    return test::SyntheticOk(d, t, current);
  };
  if (!test::RecordSyntheticHistory(path, {device},
                                    {{now - 30 * kDayMs, now - kDayMs - kMinuteMs, kMinuteMs},
                                     {now - kDayMs, now, 1000}},
                                    reading, message)) {
    std::fprintf(stderr, "recording failed: %s\n", message.c_str());
    return 1;
  }
  std::printf("recorded 30 days of minutes and 24 h of readings at 1 s for 16 channels in %.1f s\n",
              static_cast<double>(clock.elapsed()) / 1000.0);

  auto source = std::make_shared<HistoryTrendSource>(path, HistorySettings{});
  TrendWindow trend(device, {0}, source);
  trend.resize(1100, 620);
  trend.show();
  QEventLoop settle;
  QTimer::singleShot(500, &settle, &QEventLoop::quit);
  settle.exec();
  std::printf("platform %s, window %dx%d, plot %d pixel columns\n", qPrintable(QGuiApplication::platformName()),
              trend.width(), trend.height(), trend.ChartView()->PlotArea().width());
  Measure(trend, TrendRange::Month, "30 days (minute bands)", repetitions);
  Measure(trend, TrendRange::Day, "24 h (raw readings)", repetitions);
  return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  const int repetitions = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
  try {
    return velmora::bench::Run(repetitions);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "trend-redraw: %s\n", error.what());
    return 1;
  }
}
