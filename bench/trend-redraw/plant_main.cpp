// The trend window of one device on a plant's history database: 64 sixteen-channel modules, 30
// days of minute aggregates and the last 40 hours of readings at one a second (about 1 GB). It
// prints, for the last hour and the last 24 hours (raw readings) and the last 30 days (minute
// bands), how long the window takes from the range choice to the drawn chart: the background load,
// the redraw (reduction, hand-over of the points to the chart and the chart's drawing of its
// picture) and the paint of the window, for the device's first channel and for all 16.
//
// The database is made once (a few minutes) and kept for later runs:
// $VELMORA_BENCH_DIR/trend-plant.db, by default in /tmp/velmora-bench. Its pages are then in the
// operating system's cache, as they are for a station that records into it.
//
// Usage: trend-plant [repetitions (default 5)] [part of a range's name, e.g. "24 h"]
// Without a display it runs on the offscreen platform, which still paints into memory.

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include "config/station_settings.h"
#include "plant_history.h"
#include "trend/history_trend_source.h"
#include "trend/trend_chart_view.h"
#include "trend/trend_window.h"

namespace velmora::bench {
namespace {

constexpr std::int64_t kHourMs = 3600000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

double Ms(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The background load alone, on this thread: wall and processor time (the latter is what the
// load costs whatever else the machine runs).
void MeasureLoad(const PlantHistory& plant, const DeviceConfig& device, const char* name, std::int64_t spanMs,
                 int repetitions) {
  HistoryTrendSource source(plant.path, HistorySettings{});
  std::vector<double> wall;
  std::vector<double> cpu;
  std::size_t samples = 0;
  for (int i = 0; i < repetitions; ++i) {
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = CpuMs();
    const TrendLoadResult result =
        source.Load({device.Id, plant.endMs + 1 - spanMs, plant.endMs + 1}, [](int) { return true; });
    cpu.push_back(CpuMs() - cpuBefore);
    wall.push_back(Ms(clock));
    samples = 0;
    for (int ch = 0; ch < kMaxChannels; ++ch) samples += result.data.Series(ch, TrendQuantity::Current).size();
  }
  std::printf("%-24s load alone: median %7.1f ms wall, %7.1f ms processor; %8zu samples\n", name, Median(wall),
              Median(cpu), samples);
}

// One range, shown afresh in a new window each time (as an operator opens it): load, first redraw
// and paint, with the window's default of the first channel and with all 16.
void Measure(const PlantHistory& plant, const DeviceConfig& device, const char* name, std::int64_t spanMs,
             int repetitions) {
  auto source = std::make_shared<HistoryTrendSource>(plant.path, HistorySettings{});
  for (const std::size_t channels : {std::size_t{1}, std::size_t{16}}) {
    std::vector<double> load;
    std::vector<double> redraw;
    std::vector<double> paint;
    std::vector<double> draw;
    std::vector<double> total;
    std::vector<double> cpu;
    std::size_t samples = 0;
    int points = 0;
    for (int i = 0; i < repetitions; ++i) {
      std::vector<int> shown;
      for (std::size_t ch = 0; ch < channels; ++ch) shown.push_back(static_cast<int>(ch));
      TrendWindow trend(device, shown, source);
      trend.resize(1100, 620);
      trend.show();
      QApplication::processEvents();
      QEventLoop loop;
      QObject::connect(&trend, &TrendWindow::LoadFinished, &loop, &QEventLoop::quit);
      QElapsedTimer clock;
      clock.start();
      const double cpuBefore = CpuMs();
      trend.ShowHistory(plant.endMs + 1 - spanMs, plant.endMs + 1);
      if (trend.IsLoading()) loop.exec();
      const double loaded = Ms(clock);
      QElapsedTimer step;
      step.start();
      trend.Redraw();
      const double redrawn = Ms(step);
      step.restart();
      (void)trend.ChartView()->grab();
      const double painted = Ms(step);
      load.push_back(loaded);
      redraw.push_back(redrawn);
      paint.push_back(painted);
      draw.push_back(redrawn + painted);
      total.push_back(Ms(clock));
      cpu.push_back(CpuMs() - cpuBefore);
      samples = 0;
      for (int ch : trend.Selection().channels) samples += trend.ShownData().Series(ch, TrendQuantity::Current).size();
      points = trend.Plot().PointCount();
    }
    std::printf("%-24s %2zu channel(s): choice to drawn chart median %7.1f ms wall (max %7.1f), %7.1f ms "
                "processor (both threads); load %7.1f ms, redraw %6.1f ms, paint %6.1f ms, draw (redraw + "
                "paint) %6.1f ms (max %6.1f); %8zu samples, %6d points to the chart\n",
                name, channels, Median(total), *std::max_element(total.begin(), total.end()), Median(cpu),
                Median(load), Median(redraw), Median(paint), Median(draw), *std::max_element(draw.begin(), draw.end()),
                samples, points);
  }
}

int Run(int repetitions, const std::string& only) {
  const char* dirVariable = std::getenv("VELMORA_BENCH_DIR");
  const std::filesystem::path dir = dirVariable != nullptr && *dirVariable != '\0'
                                        ? std::filesystem::path(dirVariable)
                                        : std::filesystem::temp_directory_path() / "velmora-bench";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  PlantHistory plant;
  std::string message;
  QElapsedTimer clock;
  clock.start();
  if (!MakePlantHistory((dir / "trend-plant.db").string(), PlantShape{}, plant, message)) {
    std::fprintf(stderr, "trend-plant: %s\n", message.c_str());
    return 1;
  }
  std::printf("%s %s: %zu devices, %.2f GB (%.1f s)\n", plant.reused ? "reused" : "made", plant.path.c_str(),
              plant.devices.size(), static_cast<double>(plant.bytes) / 1e9, static_cast<double>(clock.elapsed()) / 1000.0);
  // A device in the middle of the plant: its rows lie among those of the others.
  const DeviceConfig& device = plant.devices[plant.devices.size() / 2];
  std::printf("device %s, platform %s, %d repetitions\n", device.Id.c_str(),
              qPrintable(QGuiApplication::platformName()), repetitions);
  const struct {
    const char* name;
    std::int64_t spanMs;
  } ranges[] = {{"1 h (raw readings)", kHourMs}, {"24 h (raw readings)", kDayMs}, {"30 days (minute bands)", 30 * kDayMs}};
  for (const auto& range : ranges) {
    if (only.empty() || std::string(range.name).find(only) != std::string::npos) {
      MeasureLoad(plant, device, range.name, range.spanMs, repetitions);
    }
  }
  for (const auto& range : ranges) {
    if (only.empty() || std::string(range.name).find(only) != std::string::npos) {
      Measure(plant, device, range.name, range.spanMs, repetitions);
    }
  }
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
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  return velmora::bench::Run(repetitions, argc > 2 ? argv[2] : "");
}
