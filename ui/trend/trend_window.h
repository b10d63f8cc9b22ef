#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <QDialog>

#include "acquisition/worker_messages.h"
#include "model/device_config.h"
#include "trend/trend_data.h"
#include "trend/trend_plot.h"
#include "trend/trend_source.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace velmora {

class TrendChartView;

// How long the live trend looks back.
inline constexpr std::int64_t kLiveTrendSpanMs = 10 * 60 * 1000;

// The ranges the trend offers, in the order of its range list.
enum class TrendRange { Live = 0, Hour = 1, Day = 2, Week = 3, Month = 4, Custom = 5 };

// The trend window of one device: its channels over time, live (the last ten minutes, scrolling
// as readings arrive) or from the recorded history (loaded on a background thread with progress).
// Zoom with the wheel or a rubber band, pan with the right button or the arrow keys, back to the
// whole range with the reset button or a double click; the line under the pointer reads out time
// and values. The shown range exports as CSV and as PNG.
class TrendWindow : public QDialog {
  Q_OBJECT

 public:
  // channels: those shown at first (all of the model's when empty). history may be null: then
  // only the live trend is offered.
  TrendWindow(const DeviceConfig& device, const std::vector<int>& channels,
              std::shared_ptr<const TrendHistorySource> history, QWidget* parent = nullptr);
  ~TrendWindow() override;

  const DeviceConfig& Device() const { return device_; }

  // Live readings: every update of the window's device while acquisition runs.
  void FeedUpdate(const DeviceStatus& update);
  // Acquisition stopped or started: the live line breaks here.
  void BreakLive(std::int64_t timeMs);

  // Switches to a range: Live, or the last hour / day / week / month ending now.
  void ShowRange(TrendRange range);
  // The history of [fromMs, toMs).
  void ShowHistory(std::int64_t fromMs, std::int64_t toMs);
  TrendRange Range() const { return range_; }
  bool IsLoading() const { return loading_; }

  // The selected channels and quantities.
  void SetSelection(const TrendSelection& selection);
  const TrendSelection& Selection() const { return selection_; }

  // The visible part of the time axis, and changes to it as the operator makes them.
  std::int64_t ViewFromMs() const { return viewFrom_; }
  std::int64_t ViewToMs() const { return viewTo_; }
  void ZoomBy(double factor, double centreMs);
  void ZoomTo(double fromMs, double toMs);
  void PanBy(double deltaMs);
  void ResetZoom();

  // Redraws now (normally a timer does it at most twice a second).
  void Redraw();
  // The readout for a time, as the label under the chart shows it.
  QString ReadoutAt(std::int64_t timeMs) const;

  const TrendData& ShownData() const;
  const TrendPlot& Plot() const { return *plot_; }
  TrendChartView* ChartView() const { return chartView_; }

  bool ExportCsv(const QString& path, QString& error) const;
  bool ExportPng(const QString& path) const;

 signals:
  void LoadFinished(bool ok);

 private:
  void CreateControls();
  void FillChannelList();
  void OnRangeChosen(int index);
  void OnChannelsChanged();
  void OnPointerMoved(double timeMs);
  void StartLoad(std::int64_t fromMs, std::int64_t toMs, bool intoLive);
  void CancelLoad();
  void OnLoadProgress(std::uint64_t generation, int percent);
  void OnLoadDone(std::uint64_t generation, std::shared_ptr<TrendLoadResult> result);
  void SetView(std::int64_t fromMs, std::int64_t toMs);
  void FullRange(std::int64_t& fromMs, std::int64_t& toMs) const;
  void ExportCsvCommand();
  void ExportPngCommand();
  void UpdateInfo();
  int PlotColumns() const;

  DeviceConfig device_;
  std::shared_ptr<const TrendHistorySource> history_;
  LiveTrendBuffer live_;
  TrendData recorded_;  // the loaded history
  TrendSelection selection_;
  TrendRange range_ = TrendRange::Live;
  std::int64_t historyFrom_ = 0;
  std::int64_t historyTo_ = 0;
  std::int64_t viewFrom_ = 0;
  std::int64_t viewTo_ = 0;
  bool following_ = true;  // live: the view moves with the time
  bool dirty_ = true;
  QString loadMessage_;

  // The background load: one at a time; a newer one cancels the older.
  std::thread loader_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::uint64_t generation_ = 0;
  bool loading_ = false;

  std::unique_ptr<TrendPlot> plot_;
  TrendChartView* chartView_ = nullptr;
  QComboBox* rangeBox_ = nullptr;
  QCheckBox* currentBox_ = nullptr;
  QCheckBox* voltageBox_ = nullptr;
  QPushButton* resetButton_ = nullptr;
  QPushButton* csvButton_ = nullptr;
  QPushButton* pngButton_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* infoLabel_ = nullptr;
  QLabel* loadProblem_ = nullptr;
  QListWidget* channelList_ = nullptr;
  QLabel* readout_ = nullptr;
  QTimer* refresh_ = nullptr;
  int suppressChannelEvents_ = 0;
};

}  // namespace velmora
