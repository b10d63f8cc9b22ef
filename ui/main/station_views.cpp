/*
 * Manages the commands around the main window's two lists: four buttons, the unacknowledged-alarm
 * count in the status line, both lists' context menus, and the child windows they open. Trend
 * windows are kept per device and reused, the alarm journal and statistics windows are created
 * once and shown again, and a report window is created on demand. The window feeds it device
 * updates and run starts and stops, which reset the communication statistics and break live
 * trends. Two timers drive queued work, the alarm count every three seconds and the report
 * scheduler every minute, each skipping a tick while its previous job is pending.
 */
#include "main/station_views.h"

#include <algorithm>
#include <map>

#include <QAction>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "about/ui_language.h"
#include "alarms/alarm_journal_window.h"
#include "common/csv_file.h"
#include "config/station_settings.h"
#include "history/history_reader.h"
#include "main/device_list_model.h"
#include "main/device_list_view.h"
#include "main/list_roles.h"
#include "main/list_texts.h"
#include "main/realtime_list_model.h"
#include "main/realtime_list_view.h"
#include "main/realtime_snapshot.h"
#include "publish/broker_login.h"
#include "stats/comm_stats_window.h"
#if VELMORA_WITH_REPORTS
#include "report/report_pdf.h"
#include "report/report_schedule.h"
#include "report/report_window.h"
#endif
#include "trend/history_trend_source.h"
#include "trend/trend_window.h"

namespace velmora {

namespace {

constexpr int kAlarmCountRefreshMs = 3000;
// Scheduled reports are looked for once a minute (they are due shortly after midnight).
constexpr int kReportCheckMs = 60000;

void SetControlId(QWidget* widget, const char* objectName, int controlId) {
  widget->setObjectName(QString::fromLatin1(objectName));
  widget->setProperty("controlId", controlId);
}

}  // namespace

// queue_ and reportQueue_ are separate, so a long report run does not hold back alarm counts; this
// object's QObject parent is the window.
StationViews::StationViews(Parts parts)
    : QObject(parts.window), parts_(std::move(parts)), queue_(this), reportQueue_(this) {
  struct ButtonInfo {
    QPushButton** button;
    const char* objectName;
    int id;
    const char* text;
    void (StationViews::*command)();
  };
  // QT_TR_NOOP only marks the labels; tr() in the loop translates them in this class's context.
  const ButtonInfo buttons[] = {
      {&trendButton_, "trendButton", kIdTrend, QT_TR_NOOP("趋势"), &StationViews::TrendCommand},
      {&journalButton_, "alarmJournalButton", kIdAlarmJournal, QT_TR_NOOP("报警记录"), &StationViews::JournalCommand},
      {&statisticsButton_, "statisticsButton", kIdStatistics, QT_TR_NOOP("通讯统计"), &StationViews::StatisticsCommand},
      {&reportsButton_, "reportsButton", kIdReports, QT_TR_NOOP("报表"), &StationViews::ReportsButtonCommand},
  };
  for (const ButtonInfo& info : buttons) {
    auto* button = new QPushButton(tr(info.text), parts_.window);
    SetControlId(button, info.objectName, info.id);
    button->setFont(parts_.font);
    // Keeps a focused button from becoming the default button that Enter presses.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, info.command);
    *info.button = button;
  }
  trendButton_->setToolTip(tr("查看在设备组态中选中的设备的趋势"));
  reportsButton_->setToolTip(tr("生成在设备组态中选中的设备的报表，未选中时为全部设备"));

  alarmCount_ = new QLabel(parts_.window);
  SetControlId(alarmCount_, "alarmCountLabel", kIdAlarmCount);
  alarmCount_->setFont(parts_.font);
  alarmCount_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  alarmCount_->setToolTip(tr("单击打开报警记录"));
  alarmCount_->hide();
  // The label's text is a link (see RefreshAlarmCount); clicking it opens the journal whatever its
  // target.
  connect(alarmCount_, &QLabel::linkActivated, this, [this](const QString&) { JournalCommand(); });

  // The realtime list: a double click opens the channel's trend; both lists get a context menu.
  connect(parts_.realtimeList, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    const int rowData = parts_.realtimeModel->RowData(index.row());
    // rowData is table index × stride + channel; a row without data gives -1 and opens nothing.
    if (rowData >= 0) OpenTrend(rowData / kRealtimeRowDataStride, {rowData % kRealtimeRowDataStride});
  });
  parts_.realtimeList->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(parts_.realtimeList, &QWidget::customContextMenuRequested, this, &StationViews::ShowRealtimeMenu);
  parts_.deviceList->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(parts_.deviceList, &QWidget::customContextMenuRequested, this, &StationViews::ShowDeviceMenu);

  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &StationViews::RefreshAlarmCount);
  timer->start(kAlarmCountRefreshMs);
  // Counts at once rather than after the first three seconds.
  RefreshAlarmCount();
  UpdateButtons();

  // The report timer exists only in builds with reports; otherwise nothing here calls
  // RunScheduledReports.
  if (VELMORA_WITH_REPORTS) {
    auto* reportTimer = new QTimer(this);
    connect(reportTimer, &QTimer::timeout, this, [this] { RunScheduledReports(UtcNowMs()); });
    reportTimer->start(kReportCheckMs);
  }
}

StationViews::~StationViews() = default;

void StationViews::Place(const MainWindowLayout& layout) {
  // A window too narrow for the whole row leaves buttons out. A build without reports has no
  // Reports button.
  const QRect rects[] = {layout.trend, layout.journal, layout.statistics, layout.reports};
  // next advances only for buttons that take a rectangle, so a hidden Reports button in a build
  // without reports uses none.
  std::size_t next = 0;
  for (QPushButton* button : {trendButton_, journalButton_, statisticsButton_, reportsButton_}) {
    if (button == reportsButton_ && !VELMORA_WITH_REPORTS) {
      button->hide();
      continue;
    }
    const QRect rect = rects[next++];
    button->setGeometry(rect);
    // An empty rectangle from the layout hides the button.
    button->setVisible(!rect.isEmpty());
  }
  // The count sits in the status line between its text (left) and the service indicator (right).
  const QRect status = layout.status;
  alarmCountRect_ = QRect(status.x() + status.width() * 30 / 100, status.y(), status.width() * 15 / 100,
                          status.height());
  PlaceAlarmCount();
}

void StationViews::PlaceAlarmCount() {
  // Wider than its share where its text needs it (a long count in English).
  QRect rect = alarmCountRect_;
  // The count may grow into the indicator's area; raise() keeps it on top there.
  rect.setWidth(std::max(rect.width(), alarmCount_->sizeHint().width()));
  alarmCount_->setGeometry(rect);
  alarmCount_->raise();
}

int StationViews::SelectedDevice() const {
  const QModelIndexList rows = parts_.deviceList->selectionModel()->selectedRows();
  if (rows.isEmpty()) return -1;
  // The first selected row's RowDataRole is read as a device-table index; anything outside the
  // table gives -1.
  const int i = rows.first().data(RowDataRole).toInt();
  return i >= 0 && i < static_cast<int>(parts_.deviceTable->size()) ? i : -1;
}

void StationViews::UpdateButtons() { trendButton_->setEnabled(SelectedDevice() >= 0); }

std::vector<DeviceConfig> StationViews::Devices() const {
  std::vector<DeviceConfig> devices;
  // A copy of the configurations as they are now; the journal gets it through a lambda, so it sees
  // later edits.
  for (const MonitoredDevice& d : *parts_.deviceTable) devices.push_back(d.config);
  return devices;
}

const StationSettings& StationViews::Settings() const {
  // The file of a large station is long: parsed again only when it changed, not with every
  // alarm count (every few seconds) and scheduler look.
  const QFileInfo info(QString::fromStdString(parts_.configPath));
  // The stamp is the modification time in milliseconds (-1 when the file is missing) and the size;
  // a change in either reparses the file.
  const std::pair<qint64, qint64> stamp{info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1, info.size()};
  if (!settingsRead_ || stamp != settingsStamp_) {
    settings_ = ReadStationSettings(parts_.configPath);
    settingsStamp_ = stamp;
    settingsRead_ = true;
  }
  return settings_;
}

std::string StationViews::HistoryPath(bool* enabled) const {
  const StationSettings& settings = Settings();
  // enabled is optional; the path is returned whether history is on or not.
  if (enabled != nullptr) *enabled = settings.history.enabled;
  return ProgramHistoryDatabasePath(parts_.configPath, settings.history);
}

void StationViews::OnUpdate(const DeviceStatus& update) {
  // Statistics are collected even while their window is closed, so opening it later shows the
  // whole run.
  stats_.Apply(update);
  for (const QPointer<TrendWindow>& trend : trends_) {
    // QPointer entries of closed trend windows are null and skipped.
    if (trend) trend->FeedUpdate(update);
  }
}

void StationViews::RunStarted(const std::vector<DeviceConfig>& devices) {
  std::vector<std::string> ids;
  for (const DeviceConfig& d : devices) {
    // Only enabled devices enter the statistics.
    if (d.Enabled != 0) ids.push_back(d.Id);
  }
  stats_.Reset(ids);
  statsSinceMs_ = UtcNowMs();
  for (const QPointer<TrendWindow>& trend : trends_) {
    // Open trends get a break in their live data at the run's start time.
    if (trend) trend->BreakLive(statsSinceMs_);
  }
  if (statistics_) statistics_->Refresh();
}

void StationViews::RunStopped() {
  const std::int64_t now = UtcNowMs();
  for (const QPointer<TrendWindow>& trend : trends_) {
    if (trend) trend->BreakLive(now);
  }
  if (statistics_) statistics_->Refresh();
  // A final count once the run has ended.
  RefreshAlarmCount();
}

AlarmJournalWindow* StationViews::Journal() const { return journal_.data(); }

CommStatsWindow* StationViews::Statistics() const { return statistics_.data(); }

std::vector<TrendWindow*> StationViews::TrendWindows() const {
  std::vector<TrendWindow*> windows;
  for (const QPointer<TrendWindow>& trend : trends_) {
    if (trend) windows.push_back(trend.data());
  }
  return windows;
}

TrendWindow* StationViews::OpenTrend(int tableIndex, const std::vector<int>& channels) {
  if (tableIndex < 0 || tableIndex >= static_cast<int>(parts_.deviceTable->size())) return nullptr;
  const DeviceConfig& device = (*parts_.deviceTable)[static_cast<std::size_t>(tableIndex)].config;
  // Closed windows delete themselves (WA_DeleteOnClose) and leave null QPointers; pruning them
  // first lets the loop below dereference without checks.
  std::erase_if(trends_, [](const QPointer<TrendWindow>& t) { return t.isNull(); });
  for (const QPointer<TrendWindow>& trend : trends_) {
    // A window is reused only when its device configuration is unchanged in full; a device edited
    // since the window opened gets a new window.
    if (trend->Device().Id == device.Id && trend->Device() == device) {
      // An empty channel list keeps the reused window's current selection.
      if (!channels.empty()) {
        TrendSelection selection = trend->Selection();
        selection.channels = channels;
        trend->SetSelection(selection);
      }
      trend->show();
      trend->raise();
      trend->activateWindow();
      return trend.data();
    }
  }
  bool enabled = false;
  const std::string path = HistoryPath(&enabled);
  std::shared_ptr<const TrendHistorySource> source;
  // A history source is attached when history is switched on or a database file already exists;
  // otherwise the trend gets a null source.
  if (enabled || QFileInfo::exists(QString::fromStdString(path))) {
    source = std::make_shared<HistoryTrendSource>(path, ReadStationSettings(parts_.configPath).history);
  }
  auto* trend = new TrendWindow(device, channels, source, parts_.window);
  trend->setAttribute(Qt::WA_DeleteOnClose);
  trends_.emplace_back(trend);
  trend->show();
  return trend;
}

void StationViews::TrendCommand() {
  const int i = SelectedDevice();
  // Without a selected device a message box is shown instead of a trend.
  if (i < 0) {
    QMessageBox::information(parts_.window, tr("趋势"), tr("请先在设备组态中选择一台设备"));
    return;
  }
  OpenTrend(i, {});
}

void StationViews::JournalCommand() {
  if (!journal_) {
    // Created once; later commands reload it. Journal changes trigger a recount of the alarms.
    journal_ = new AlarmJournalWindow(HistoryPath(), [this] { return Devices(); }, parts_.window);
    connect(journal_, &AlarmJournalWindow::JournalChanged, this, &StationViews::RefreshAlarmCount);
  } else {
    journal_->Reload();
  }
  journal_->show();
  journal_->raise();
  journal_->activateWindow();
}

void StationViews::StatisticsCommand() {
  if (!statistics_) {
    // The callback builds a fresh snapshot from the device table and stats_ each time the window
    // calls it.
    statistics_ = new CommStatsWindow(
        [this] {
          CommStatsSnapshot snapshot;
          snapshot.sinceMs = statsSinceMs_;
          snapshot.running = parts_.running();
          for (const MonitoredDevice& d : *parts_.deviceTable) {
            CommStatsRow row;
            row.id = d.config.Id;
            row.name = d.config.Name;
            row.address = DeviceAddressText(d.config);
            row.enabled = d.config.Enabled != 0;
            // Counters are shown only for devices that have statistics, and only after a run has
            // started, since statsSinceMs_ is 0 until RunStarted sets it.
            if (const DeviceCommStats* s = stats_.Find(d.config.Id); s != nullptr && statsSinceMs_ != 0) {
              row.seen = true;
              row.stats = *s;
            }
            snapshot.rows.push_back(row);
          }
          return snapshot;
        },
        parts_.window);
  }
  statistics_->Refresh();
  statistics_->show();
  statistics_->raise();
  statistics_->activateWindow();
}

bool StationViews::ExportSnapshot(const QString& path, QString& error) const {
  std::string message;
  // The whole CSV is built in memory and written in one call; on failure the writer's message is
  // handed back in error.
  const std::string csv = RealtimeSnapshotCsv(*parts_.deviceTable, parts_.running(), CurrentTime());
  if (!WriteCsvFile(path.toStdString(), csv, message)) {
    error = QString::fromStdString(message);
    return false;
  }
  return true;
}

void StationViews::SnapshotCommand() {
  // The default name carries the local time to the second.
  const QString name = tr("实时快照_%1.csv")
                           .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
  const QString path =
      AskSavePath(parts_.window, tr("导出实时快照"), name, CsvFilter());
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) return;
  QString error;
  if (!ExportSnapshot(path, error)) QMessageBox::warning(parts_.window, tr("导出实时快照"), error);
}

void StationViews::WatchAlarmsSince(qint64 sinceMs) {
  watchSinceMs_ = sinceMs;
  // A negative value turns the since-count off; a non-negative one triggers a count at once.
  if (sinceMs >= 0) RefreshAlarmCount();
}

void StationViews::RefreshAlarmCount() {
  if (queue_.Pending() > 0) return;  // the last count is still being read
  const std::string path = HistoryPath();
  struct Counts {
    std::int64_t unacknowledged = -1;
    // -1 means unknown: a missing or unreadable database leaves unacknowledged at -1, which hides
    // the label below.
    std::int64_t sinceMs = -1;
    std::int64_t raisedSince = 0;
    std::int64_t unacknowledgedSince = 0;
  };
  queue_.Run<Counts>(
      [path, sinceMs = watchSinceMs_]() -> Counts {
        Counts counts;
        if (!QFileInfo::exists(QString::fromStdString(path))) return counts;
        history::HistoryReader reader;
        std::string message;
        history::AlarmFilter filter;
        filter.unacknowledgedOnly = true;
        std::int64_t count = 0;
        if (!reader.Open(path, message) || !reader.CountAlarms(filter, count, message)) return counts;
        counts.unacknowledged = count;
        std::vector<history::AlarmRecord> alarms;
        history::AlarmFilter since;
        since.fromMs = sinceMs;
        // sinceMs is stored only when the alarms could be read, so AlarmsSinceCounted is emitted
        // only after a successful read.
        if (sinceMs >= 0 && reader.ReadAlarms(since, alarms, message)) {
          counts.sinceMs = sinceMs;
          for (const history::AlarmRecord& alarm : alarms) {
            if (alarm.raisedMs < sinceMs) continue;  // older, still active then
            ++counts.raisedSince;
            // An alarm whose acknowledgedMs is unset or zero counts as unacknowledged.
            if (!alarm.acknowledgedMs) ++counts.unacknowledgedSince;
          }
        }
        return counts;
      },
      [this](const Counts& counts) {
        const std::int64_t count = counts.unacknowledged;
        unacknowledged_ = count;
        if (count > 0) {
          // The translated count is placed inside a link, so clicks reach linkActivated; the
          // geometry is redone because the text's width changed.
          alarmCount_->setText(QStringLiteral("<a href=\"journal\" style=\"color:#c02000; text-decoration:none\">"
                                              "<b>%1</b></a>")
                                   .arg(tr("未确认报警 %1").arg(count)));
          PlaceAlarmCount();
          alarmCount_->show();
        } else {
          alarmCount_->hide();
        }
        // Emitted after every completed read, including -1 when the count is unknown.
        emit AlarmCountChanged(count);
        if (counts.sinceMs >= 0) emit AlarmsSinceCounted(counts.sinceMs, counts.raisedSince, counts.unacknowledgedSince);
      });
}

void StationViews::ShowRealtimeMenu(const QPoint& position) {
  // The position is in viewport coordinates, which is why the menu maps it from the viewport to
  // global.
  const QModelIndex index = parts_.realtimeList->indexAt(position);
  const int rowData = index.isValid() ? parts_.realtimeModel->RowData(index.row()) : -1;
  QMenu menu(parts_.window);
  if (rowData >= 0) {
    const int device = rowData / kRealtimeRowDataStride;
    const int channel = rowData % kRealtimeRowDataStride;
    // The lambdas capture device and channel by value; menu.exec blocks until a choice is made,
    // and the menu is destroyed on return.
    menu.addAction(tr("趋势"), this, [this, device, channel] { OpenTrend(device, {channel}); });
    menu.addAction(tr("趋势 (全部通道)"), this, [this, device] { OpenTrend(device, {}); });
    menu.addSeparator();
  }
  menu.addAction(tr("报警记录"), this, &StationViews::JournalCommand);
  menu.addAction(tr("通讯统计"), this, &StationViews::StatisticsCommand);
  if (VELMORA_WITH_REPORTS) menu.addAction(tr("报表"), this, &StationViews::ReportCommand);
  menu.addSeparator();
  menu.addAction(tr("导出实时快照 (CSV)…"), this, &StationViews::SnapshotCommand);
  menu.exec(parts_.realtimeList->viewport()->mapToGlobal(position));
}

void StationViews::ShowDeviceMenu(const QPoint& position) {
  const QModelIndex index = parts_.deviceList->indexAt(position);
  // The device list's RowDataRole is a device-table index, range-checked before use.
  const int device = index.isValid() ? index.data(RowDataRole).toInt() : -1;
  QMenu menu(parts_.window);
  if (device >= 0 && device < static_cast<int>(parts_.deviceTable->size())) {
    menu.addAction(tr("趋势"), this, [this, device] { OpenTrend(device, {}); });
    menu.addSeparator();
  }
  menu.addAction(tr("报警记录"), this, &StationViews::JournalCommand);
  menu.addAction(tr("通讯统计"), this, &StationViews::StatisticsCommand);
  if (VELMORA_WITH_REPORTS) menu.addAction(tr("报表"), this, &StationViews::ReportCommand);
  menu.addSeparator();
  menu.addAction(tr("导出实时快照 (CSV)…"), this, &StationViews::SnapshotCommand);
  menu.exec(parts_.deviceList->viewport()->mapToGlobal(position));
}

void StationViews::ReportCommand() {
#if VELMORA_WITH_REPORTS
  // Created on first use with the settings as read then; with WA_DeleteOnClose the window is
  // deleted when closed.
  if (!reports_) {
    const StationSettings settings = ReadStationSettings(parts_.configPath);
    reports_ = new ReportWindow(HistoryPath(), EffectiveStation(settings.mqtt), parts_.window);
    reports_->SetTitle(settings.report.title);
    reports_->setAttribute(Qt::WA_DeleteOnClose);
  }
  reports_->show();
  reports_->raise();
  reports_->activateWindow();
#endif
}

void StationViews::ReportsButtonCommand() {
#if VELMORA_WITH_REPORTS
  const int selected = SelectedDevice();
  // The selected device's id, or an empty list meaning every device.
  const std::vector<std::string> ids =
      selected >= 0 ? std::vector<std::string>{(*parts_.deviceTable)[static_cast<std::size_t>(selected)].config.Id}
                    : std::vector<std::string>{};
  // Whether ReportCommand is about to create the window, which decides how the choice is applied.
  const bool opening = !reports_;
  ReportCommand();
  // The single-shot connection applies the choice only to the first list loaded; the lambda keeps
  // its own copy of ids.
  if (opening) {
    // The window reads its list of devices in the background; the choice applies once it is there.
    connect(reports_, &ReportWindow::DevicesLoaded, reports_, [window = reports_, ids] { window->SetDevices(ids); },
            Qt::SingleShotConnection);
  } else {
    // An open window already has its devices, so the choice is applied directly.
    reports_->SetDevices(ids);
  }
#endif
}

ReportWindow* StationViews::Reports() const {
#if VELMORA_WITH_REPORTS
  return reports_;
#else
  return nullptr;
#endif
}

void StationViews::RunScheduledReports(std::int64_t nowMs) {
#if !VELMORA_WITH_REPORTS
  (void)nowMs;
#else
  if (reportQueue_.Pending() > 0) return;  // still writing the last ones
  const StationSettings& settings = Settings();
  // Nothing to do when neither daily nor monthly reports are on, or when there is no history
  // database yet.
  if (!settings.report.daily && !settings.report.monthly) return;
  const std::string path = HistoryPath();
  if (!QFileInfo::exists(QString::fromStdString(path))) return;
  // One scheduler while the settings stay (it remembers failures to try again later).
  const std::string key = path + "\n" + settings.report.folder + "\n" + settings.report.formats + "\n" +
                          std::to_string(settings.report.daily) + std::to_string(settings.report.monthly) +
                          std::to_string(settings.report.keep) + "\n" + settings.report.title;
  // The key joins the history path and every report setting; any change replaces the scheduler,
  // and with it what it remembered about failures.
  if (!scheduler_ || key != schedulerKey_) {
    const auto text = [](const std::string& chinese) { return CoreText(chinese).toStdString(); };
    std::map<std::string, report::ReportFileWriter> writers;
    // Only a pdf writer is registered; the requested formats reach the scheduler through
    // settings.report.
    writers.emplace("pdf", [text](const report::Report& r, const std::string& file, std::string& message) {
      return report::WriteReportPdf(r, file, text, message);
    });
    scheduler_ = std::make_shared<report::ReportScheduler>(path, EffectiveStation(settings.mqtt), settings.report,
                                                           text, std::move(writers));
    schedulerKey_ = key;
  }
  // A local copy keeps the scheduler alive for the running job even if a later tick replaces
  // scheduler_.
  std::shared_ptr<report::ReportScheduler> scheduler = scheduler_;
  reportQueue_.Run<std::vector<std::string>>(
      [scheduler, nowMs] {
        std::vector<std::string> lines;
        scheduler->RunDue(nowMs, [&lines](const std::string& line) { lines.push_back(line); });
        return lines;
      },
      [this](std::vector<std::string> lines) {
        // Each collected line is translated with CoreText and emitted as LogLine.
        for (const std::string& line : lines) emit LogLine(CoreText(line));
      });
#endif
}

}  // namespace velmora
