#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QRect>

#include "config/station_settings.h"

#include "acquisition/comm_stats.h"
#include "acquisition/worker_messages.h"
#include "common/background_queue.h"
#include "main/main_layout.h"
#include "main/monitored_device.h"

class QLabel;
class QPushButton;
class QWidget;

namespace velmora {

class AlarmJournalWindow;
class CommStatsWindow;
class DeviceListModel;
class DeviceListView;
class RealtimeListModel;
class RealtimeListView;
class ReportWindow;
class TrendWindow;
namespace report {
class ReportScheduler;
}

// Control numbers of the buttons these views add to the main window, after the window's own.
enum StationViewControlId {
  kIdTrend = 1120,
  kIdAlarmJournal = 1121,
  kIdStatistics = 1122,
  kIdAlarmCount = 1123,
  kIdReports = 1124,
};

// The station's views beside the main window's lists: trends, the alarm journal, the communication
// statistics, the reports and the snapshot export of the realtime list. They add four buttons after
// the window's own (趋势, 报警记录, 通讯统计, and 报表 where the row has room), context menus on both lists, a double click on a realtime
// row that opens the channel's trend, and the count of unacknowledged alarms in the status line.
// The window feeds them every device update and tells them when a run starts and stops.
class StationViews : public QObject {
  Q_OBJECT

 public:
  struct Parts {
    QWidget* window = nullptr;
    std::string configPath;
    const std::vector<MonitoredDevice>* deviceTable = nullptr;
    std::function<bool()> running;
    DeviceListView* deviceList = nullptr;
    DeviceListModel* deviceModel = nullptr;
    RealtimeListView* realtimeList = nullptr;
    RealtimeListModel* realtimeModel = nullptr;
    QFont font;
  };

  explicit StationViews(Parts parts);
  ~StationViews() override;

  // Places the buttons after the window's own and the alarm count in the status line.
  void Place(const MainWindowLayout& layout);
  // The trend button follows the device list's choice.
  void UpdateButtons();

  // Every device update the window takes, while it runs.
  void OnUpdate(const DeviceStatus& update);
  void RunStarted(const std::vector<DeviceConfig>& devices);
  void RunStopped();

  // The commands.
  void TrendCommand();       // the device chosen in the device list
  void JournalCommand();
  void StatisticsCommand();
  void ReportCommand();
  void ReportsButtonCommand();  // for the device chosen in the device list, or every device
  void SnapshotCommand();    // asks for a file

  // Writes the scheduled reports that are due ([Report]), in the background; each file written
  // or failure comes back as a LogLine. Runs every minute by itself.
  void RunScheduledReports(std::int64_t nowMs);

  // Opens (or raises) the trend of a device of the table with the given channels (all when empty).
  TrendWindow* OpenTrend(int tableIndex, const std::vector<int>& channels);
  bool ExportSnapshot(const QString& path, QString& error) const;
  // Counts the unacknowledged alarms of the journal again (in the background).
  void RefreshAlarmCount();
  // From now on each count also counts the journal's alarms raised at or after sinceMs, and of
  // them the unacknowledged ones (AlarmsSinceCounted); -1 stops it.
  void WatchAlarmsSince(qint64 sinceMs);

  std::vector<TrendWindow*> TrendWindows() const;
  AlarmJournalWindow* Journal() const;
  CommStatsWindow* Statistics() const;
  ReportWindow* Reports() const;
  bool SchedulingReports() const { return reportQueue_.Pending() > 0; }
  QLabel* AlarmCountLabel() const { return alarmCount_; }
  std::int64_t UnacknowledgedAlarms() const { return unacknowledged_; }
  const CommStatsAccumulator& Stats() const { return stats_; }
  QPushButton* TrendButton() const { return trendButton_; }
  // The buttons in the order of the row: trend, alarm journal, statistics.
  std::array<QPushButton*, 3> Buttons() const { return {trendButton_, journalButton_, statisticsButton_}; }
  // The reports button after them (shown where the row has room).
  QPushButton* ReportsButton() const { return reportsButton_; }

 signals:
  // The alarm count was read again.
  void AlarmCountChanged(qint64 count);
  // The alarms raised at or after sinceMs (WatchAlarmsSince) were counted.
  void AlarmsSinceCounted(qint64 sinceMs, qint64 raised, qint64 unacknowledged);
  // A line for the window's log (scheduled reports written or failed).
  void LogLine(const QString& text);

 private:
  void PlaceAlarmCount();
  void ShowRealtimeMenu(const QPoint& position);
  void ShowDeviceMenu(const QPoint& position);
  int SelectedDevice() const;
  std::string HistoryPath(bool* enabled = nullptr) const;
  // The configuration file's station settings, read again when the file changed.
  const StationSettings& Settings() const;
  std::vector<DeviceConfig> Devices() const;

  Parts parts_;
  QPushButton* trendButton_ = nullptr;
  QPushButton* journalButton_ = nullptr;
  QPushButton* statisticsButton_ = nullptr;
  QPushButton* reportsButton_ = nullptr;
  QLabel* alarmCount_ = nullptr;
  QRect alarmCountRect_;  // its share of the status line
  std::vector<QPointer<TrendWindow>> trends_;
  QPointer<AlarmJournalWindow> journal_;
  QPointer<CommStatsWindow> statistics_;
  CommStatsAccumulator stats_;
  std::int64_t statsSinceMs_ = 0;
  std::int64_t unacknowledged_ = -1;  // -1: no journal to count
  std::int64_t watchSinceMs_ = -1;    // WatchAlarmsSince
  BackgroundQueue queue_;
  QPointer<ReportWindow> reports_;
  std::shared_ptr<report::ReportScheduler> scheduler_;
  std::string schedulerKey_;  // the settings it was made for
  mutable StationSettings settings_;                 // Settings(): the last read
  mutable std::pair<qint64, qint64> settingsStamp_;  // the file's modification time and size then
  mutable bool settingsRead_ = false;
  BackgroundQueue reportQueue_;
};

}  // namespace velmora
