/*
 * The station's main window: it builds the command buttons, the device list, the realtime list,
 * the log and the status line, and hands shares of the layout to the access, services, views and
 * audible alarm helpers it owns. Start-up fills the device table through the start-up flow; the
 * add, edit and delete commands change the table, stop any run, save the file and refill both
 * lists. Worker messages reach the window through a shared receiver and are batched by a
 * single-shot frame timer: each update is applied to the table and passed on to the views and
 * alarms, and the changed rows are repainted once per batch. The stopping, closing and
 * closeAfterStop flags keep one stop sequence at a time and defer a close requested during it.
 */
#include "main/velmora_dlg.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "about/about_dlg.h"
#include "about/ui_fonts.h"
#include "about/ui_language.h"
#include "editor/device_edit_dlg.h"
#include "main/app_icon.h"
#include "main/device_list_model.h"
#include "main/device_list_view.h"
#include "main/list_roles.h"
#include "main/list_texts.h"
#include "main/main_layout.h"
#include "main/message_box.h"
#include "main/realtime_list_model.h"
#include "main/realtime_list_view.h"
#include "main/station_services.h"
#include "main/station_views.h"
#include "alerts/audible_alarm.h"
#include "settings/settings_dlg.h"
#include "security/audit_changes.h"
#include "security/station_access.h"
#include "main/worker_events.h"

namespace velmora {

namespace {

QString ToQString(const std::string& text) { return QString::fromStdString(text); }

// Tags the widget both with an object name and with the window's control number as the dynamic
// property controlId.
void SetControlId(QWidget* widget, const char* objectName, int controlId) {
  widget->setObjectName(QString::fromLatin1(objectName));
  widget->setProperty("controlId", controlId);
}

// The width a button needs for its text.
int LeastWidth(const QPushButton* button) {
  // MainLayout takes these widths as the least each row button may be given.
  return button->fontMetrics().horizontalAdvance(button->text()) + kButtonTextMargin;
}

void PlaceControl(QWidget* widget, const QRect& rect) {
  // A layout squeezed below a control's needs can yield negative sizes; they are clamped to an
  // empty geometry.
  widget->setGeometry(rect.x(), rect.y(), std::max(rect.width(), 0), std::max(rect.height(), 0));
}

}  // namespace

// The receiver is made here, before any run, because StartCommand hands it to the workers and the
// destructor detaches it.
CVelmoraDlg::CVelmoraDlg(const std::string& configPath, QWidget* parent)
    : QDialog(parent),
      configPath(configPath),
      icon(MakeAppIcon()),
      receiver(std::make_shared<WindowMessageReceiver>(this)) {
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setWindowIcon(icon);
  // The icon is the application's: the About dialog and message boxes show it too.
  QApplication::setWindowIcon(icon);
  setWindowTitle(tr("澜衡采集模块监测系统  V1.0"));
  // The fonts come before CreateControls, which applies all three to the controls it makes.
  listFont = VelmoraFont(12);
  uiFont = VelmoraFont(11);
  boldListFont = VelmoraFont(12, QFont::Bold);
  CreateControls();
  // Started by OnWorkerMessagesQueued with the rest of the current frame; RunFrame restarts
  // sinceFrame, so the two together pace the repaints.
  frameTimer = new QTimer(this);
  frameTimer->setSingleShot(true);
  connect(frameTimer, &QTimer::timeout, this, &CVelmoraDlg::RunFrame);
  sinceFrame.start();

  // The start-up load and repair flow fills the device table.
  const StartupOutcome startup = RunStartupFlow(configPath, *this);
  backupBeforeSave = startup.backupBeforeSave;
  // A problem found while loading goes to the audit, with the result ok when the file was
  // rewritten and "kept" when it was left as it was.
  if (!startup.loadProblem.empty()) {
    access->Record(security::kActionConfigRepaired, configPath, "", startup.loadProblem,
                   startup.rewritten ? security::kResultOk : "kept");
  }
  // The table is replaced as a whole; FillDeviceList and RebuildRealtimeList below refill both
  // lists from it.
  deviceTable.clear();
  for (const DeviceConfig& device : startup.devices) deviceTable.push_back(MakeMonitoredDevice(device));

  FillDeviceList();
  RebuildRealtimeList();
  UpdateCommandButtons();
  // The size is set before the first layout so that the controls are placed for the window's real
  // client area.
  SetInitialSize();
  LayoutMainWindow();
  SetStatusText(tr("就绪  可添加设备并启动采集"));
  AppendLog(tr("澜衡采集模块监测系统已启动"));
  if (ReadStationSettings(configPath).app.autoStart) {
    // Once the window runs, so that an unattended station resumes by itself after a power cut.
    QMetaObject::invokeMethod(this, &CVelmoraDlg::AutoStartAcquisition, Qt::QueuedConnection);
  }
  // With log-in required and no admin yet, the first admin is asked for once the window runs.
  QMetaObject::invokeMethod(access, &StationAccess::AskForFirstAdmin, Qt::QueuedConnection);
}

// Queued from the constructor, so the window may already be closing or running by the time it is
// delivered; both cases end here without a word.
void CVelmoraDlg::AutoStartAcquisition() {
  if (closing || session.IsRunning()) return;
  const std::vector<DeviceConfig> devices = ConfiguredDevices();
  if (std::none_of(devices.begin(), devices.end(), [](const DeviceConfig& d) { return d.Enabled != 0; })) {
    // Nobody is there to answer a message box: the log says why nothing started.
    AppendLog(tr("配置要求自动启动采集，但没有启用的设备"));
    return;
  }
  AppendLog(tr("按配置自动启动采集"));
  // The flag lets StartCommand skip the Operator permission check and makes the audit name
  // AutoStart; StartCommand runs synchronously, so it is reset right after.
  autoStarting = true;
  StartCommand();
  autoStarting = false;
}

CVelmoraDlg::~CVelmoraDlg() {
  // Stops first, so that no worker is left posting into a window being destroyed.
  StopAcquisition();
  // From here on workers that are still detached cannot post to the window any more.
  receiver->Detach();
  // After Detach, this removes whatever was posted before it, so nothing queued outlives the
  // window.
  DrainWorkerMessages();
}

void CVelmoraDlg::CreateControls() {
  // First, so that every control made below can be gated by the role it needs.
  access = new StationAccess(configPath, this);
  for (QWidget* w : std::initializer_list<QWidget*>{access->LoginButton(), access->AuditButton(), access->UsersButton(),
                                                  access->UserLabel()}) {
    w->setFont(uiFont);
  }
  connect(access, &StationAccess::LogLine, this, [this](const QString& line) { AppendLog(line); });
  connect(access, &StationAccess::RoleChanged, this, &CVelmoraDlg::UpdateCommandButtons);
  // Each row ties a member pointer to its object name, control number, untranslated text and
  // command; the loop below creates, tags and connects every button from it. QT_TR_NOOP only marks
  // the text; tr translates it when the button is made.
  struct ButtonInfo {
    QPushButton** button;
    const char* objectName;
    int id;
    const char* text;
    void (CVelmoraDlg::*command)();
  };
  const ButtonInfo buttons[] = {
      {&startButton, "startButton", kIdStart, QT_TR_NOOP("启动采集"), &CVelmoraDlg::StartCommand},
      {&stopButton, "stopButton", kIdStop, QT_TR_NOOP("停止采集"), &CVelmoraDlg::StopCommand},
      {&addButton, "addButton", kIdAdd, QT_TR_NOOP("添加设备"), &CVelmoraDlg::AddCommand},
      {&editButton, "editButton", kIdEdit, QT_TR_NOOP("编辑设备"), &CVelmoraDlg::EditCommand},
      {&deleteButton, "deleteButton", kIdDelete, QT_TR_NOOP("删除设备"), &CVelmoraDlg::DeleteCommand},
      {&aboutButton, "aboutButton", kIdAbout, QT_TR_NOOP("应用介绍"), &CVelmoraDlg::AboutCommand},
      {&settingsButton, "settingsButton", kIdSettings, QT_TR_NOOP("设置"), &CVelmoraDlg::SettingsCommand},
  };
  for (const ButtonInfo& setting : buttons) {
    auto* button = new QPushButton(tr(setting.text), this);
    SetControlId(button, setting.objectName, setting.id);
    button->setFont(uiFont);
    // No button becomes the dialog's default; Enter is handled by keyPressEvent instead.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, setting.command);
    *setting.button = button;
  }
  // Start and stop are gated to Operator, device edits and settings to Engineer; each command
  // checks the same role again through Permit.
  for (QPushButton* b : {startButton, stopButton}) access->Gate(b, security::Role::Operator);
  for (QPushButton* b : {addButton, editButton, deleteButton, settingsButton}) access->Gate(b, security::Role::Engineer);

  deviceLabel = new QLabel(tr("设备组态  （单击选择）"), this);
  SetControlId(deviceLabel, "deviceLabel", kIdDeviceLabel);
  realtimeLabel = new QLabel(tr("实时监测"), this);
  SetControlId(realtimeLabel, "realtimeLabel", kIdRealtimeLabel);
  for (QLabel* label : {deviceLabel, realtimeLabel}) {
    label->setFont(uiFont);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }

  // The models and the views share this lambda, so each reads the session's state at the moment it
  // asks.
  const auto running = [this] { return session.IsRunning(); };
  deviceModel = std::make_unique<DeviceListModel>(deviceTable, running);
  realtimeModel = std::make_unique<RealtimeListModel>(deviceTable, running);

  deviceList = new DeviceListView(this);
  SetControlId(deviceList, "deviceList", kIdDeviceList);
  deviceList->setFont(listFont);
  deviceList->horizontalHeader()->setFont(listFont);
  deviceList->setModel(deviceModel.get());
  deviceList->setItemDelegate(new DeviceListDelegate(boldListFont, deviceList));
  // Only a selection that adds rows triggers a change; a selection that is merely cleared leaves
  // the filter as it is.
  connect(deviceList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection&) {
            if (!selected.isEmpty()) OnDeviceListSelection();
          });
  // Goes through EditCommand, so a double click is subject to the same Engineer check and row
  // checks as the button.
  connect(deviceList, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) { EditCommand(); });

  realtimeList = new RealtimeListView(this);
  SetControlId(realtimeList, "realtimeList", kIdRealtimeList);
  realtimeList->setFont(listFont);
  realtimeList->horizontalHeader()->setFont(listFont);
  realtimeList->SetRealtimeModel(realtimeModel.get());
  realtimeList->setItemDelegate(new RealtimeListDelegate(realtimeList));

  log = new QListWidget(this);
  SetControlId(log, "log", kIdLog);
  log->setFont(uiFont);
  log->setSelectionMode(QAbstractItemView::SingleSelection);
  log->setUniformItemSizes(true);
  log->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  statusLine = new QLabel(this);
  SetControlId(statusLine, "statusLine", kIdStatusLine);
  statusLine->setFont(uiFont);
  statusLine->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  services = new StationServices(configPath, this);
  services->Indicator()->setFont(uiFont);
  // Unlike the other helpers' lines, these go through the std::string overload of AppendLog and so
  // through CoreText.
  connect(services, &StationServices::logLine, this, [this](const QString& line) { AppendLog(line.toStdString()); });

  // Parts in field order: the window, the configuration path, the device table, the running test,
  // both lists with their models, and the font.
  views = new StationViews({this, configPath, &deviceTable, running, deviceList, deviceModel.get(), realtimeList,
                            realtimeModel.get(), uiFont});
  connect(views, &StationViews::LogLine, this, [this](const QString& line) { AppendLog(line); });

  alerts = new AudibleAlarm(this);
  connect(alerts, &AudibleAlarm::logLine, this, [this](const QString& line) { AppendLog(line); });
  // Two-way link: the alarm asks the views to count the journal's alarms since a time, and the
  // views report each count back.
  connect(alerts, &AudibleAlarm::watchAlarmsSince, views, &StationViews::WatchAlarmsSince);
  connect(views, &StationViews::AlarmsSinceCounted, alerts, &AudibleAlarm::AlarmsSinceCounted);
}

void CVelmoraDlg::SetInitialSize() {
  // Without any screen, a 1366 by 728 work area at the origin is assumed.
  QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  SetInitialSize(screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1366, 728));
}

void CVelmoraDlg::SetInitialSize(const QRect& workArea) {
  // The sizes are outer sizes, frame included; Qt sizes the client area. The frame is known
  // only once the window is framed: the size is applied again when it is first shown.
  initialWorkArea = workArea;
  // Before the window is framed this difference is usually empty, which is why event() repeats the
  // sizing on the first Show.
  const QSize frame = frameGeometry().size() - size();
  initialFrame = frame;
  const QSize outer = InitialWindowSize(workArea.width(), workArea.height());
  initialClientSize = outer - frame;
  // The minimum is set with the size: applied before it, it would enlarge the window again on
  // a screen too small for it. There the window's initial size is also its minimum.
  setMinimumSize(QSize(std::min(kMinWindowWidth, outer.width()), std::min(kMinWindowHeight, outer.height())) -
                 frame);
  resize(outer - frame);
  // Centres the outer size: a work area at x 0 and 1920 wide with an outer width of 1400 puts the
  // window at x 260.
  move(workArea.x() + (workArea.width() - outer.width()) / 2, workArea.y() + (workArea.height() - outer.height()) / 2);
}

void CVelmoraDlg::LayoutMainWindow() {
  // Guards calls that arrive before CreateControls has made the lists.
  if (deviceList == nullptr) return;
  const int itemHeight = log->fontMetrics().height();
  const std::array<QPushButton*, 3> viewButtons = views->Buttons();
  // The least widths of the trend, journal and statistics buttons and of the settings button; the
  // reports button's width is passed apart, as MainLayout places it only where the row has room.
  const RowButtonWidths least = {LeastWidth(viewButtons[0]), LeastWidth(viewButtons[1]), LeastWidth(viewButtons[2]),
                                 LeastWidth(settingsButton)};
  const MainWindowLayout layout =
      MainLayout(width(), height(), itemHeight, log->frameWidth(), least, LeastWidth(views->ReportsButton()));
  PlaceControl(startButton, layout.start);
  PlaceControl(stopButton, layout.stop);
  PlaceControl(addButton, layout.add);
  PlaceControl(editButton, layout.edit);
  PlaceControl(deleteButton, layout.remove);
  PlaceControl(aboutButton, layout.about);
  PlaceControl(settingsButton, layout.settings);
  PlaceControl(deviceLabel, layout.deviceLabel);
  PlaceControl(realtimeLabel, layout.realtimeLabel);
  PlaceControl(deviceList, layout.deviceList);
  PlaceControl(realtimeList, layout.realtimeList);
  PlaceControl(log, layout.log);
  PlaceControl(statusLine, layout.status);
  // The status rectangle is shared: the services' indicator, the views' alarm count, the silence
  // button and the access controls each take their part of it.
  services->PlaceIndicator(layout.status);
  views->Place(layout);
  // The silence button sits in the status line after the alarm count.
  alerts->Place(QRect(layout.status.x() + layout.status.width() * 45 / 100, layout.status.y(), 0,
                      layout.status.height()));
  access->Place(layout.status);
  // Columns are fitted after the lists got their new geometry, so they fill the new width.
  deviceList->FitColumns();
  realtimeList->FitColumns();
}

void CVelmoraDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // A minimized window's size would squeeze every control; restoring it sends another resize that
  // lays the window out.
  if (!isMinimized()) LayoutMainWindow();
}

void CVelmoraDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Enter presses the focused push button and does nothing anywhere else.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button != nullptr && button->isEnabled()) {
      button->click();
    }
    // Accepted even with no button focused, so QDialog's own Enter handling never runs.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);  // Esc reaches reject()
}

// Empty on purpose in effect: nothing closes the window through accept; only reject ends it.
void CVelmoraDlg::accept() {}

void CVelmoraDlg::reject() {
  // Repeated close requests after the first are ignored.
  if (closing) return;
  if (stopping) {
    // The wait for the workers delivers window events such as the close button's; a second
    // stop sequence must not start inside the running one, so the request waits for its end.
    closeAfterStop = 1;
    return;
  }
  // Set before the stop, so updates and log lines delivered during the worker wait are dropped,
  // and a queued auto-start does nothing.
  closing = 1;
  StopAcquisition();
  QDialog::done(QDialog::Rejected);
}

bool CVelmoraDlg::event(QEvent* event) {
  if (event->type() == kWorkerMessagesEvent) {
    OnWorkerMessagesQueued();
    return true;
  }
  // The Show event is not consumed; it still reaches QDialog::event below.
  if (event->type() == QEvent::Show && initialWorkArea.isValid()) {
    // Unless the window was sized otherwise meanwhile, its outer size is made right now that
    // its frame is known.
    const bool frameChanged = frameGeometry().size() - size() != initialFrame;
    // The exchange clears the stored work area before SetInitialSize stores it again; the line
    // after clears it once more, so this runs only on the first Show.
    const QRect workArea = std::exchange(initialWorkArea, QRect());
    // Sized again only when the frame turned out different and the client size is still the one
    // set, that is, nobody resized the window meanwhile.
    if (frameChanged && size() == initialClientSize) SetInitialSize(workArea);
    initialWorkArea = QRect();
  }
  // Single updates and log lines posted as events of their own, outside the batched receiver
  // queue.
  if (event->type() == kDeviceUpdateEvent) {
    OnDeviceUpdate(static_cast<DeviceUpdateEvent*>(event)->TakeStatus());
    return true;
  }
  if (event->type() == kLogMessageEvent) {
    OnLogMessage(static_cast<LogMessageEvent*>(event)->TakeLine());
    return true;
  }
  return QDialog::event(event);
}

std::vector<DeviceConfig> CVelmoraDlg::ConfiguredDevices() const {
  std::vector<DeviceConfig> devices;
  devices.reserve(deviceTable.size());
  for (const MonitoredDevice& d : deviceTable) devices.push_back(d.config);
  return devices;
}

bool CVelmoraDlg::IsAcquisitionRunning() const { return session.IsRunning(); }

// The start-up flow and SaveDeviceList are handed the window; these three give configuration-file
// messages their boxes, all titled 配置文件.
bool CVelmoraDlg::AskYesNo(const std::string& text) {
  return ShowMessageBox(this, QMessageBox::Warning, tr("配置文件"), CoreText(text), MessageButtons::YesNo);
}

void CVelmoraDlg::ShowInformation(const std::string& text) {
  ShowMessageBox(this, QMessageBox::Information, tr("配置文件"), CoreText(text));
}

void CVelmoraDlg::ShowError(const std::string& text) {
  ShowMessageBox(this, QMessageBox::Critical, tr("配置文件"), CoreText(text));
}

void CVelmoraDlg::AppendLog(const std::string& text) { AppendLog(CoreText(text)); }

void CVelmoraDlg::AppendLog(const QString& text) {
  log->addItem(QStringLiteral("[%1] %2").arg(ToQString(FormatTimeOfDay(CurrentTime())), text));
  while (log->count() > kMaxLogLines) delete log->takeItem(0);
  // The newest line is selected and scrolled into view after each append.
  log->setCurrentRow(log->count() - 1);
  log->scrollToItem(log->item(log->count() - 1));
}

void CVelmoraDlg::SetStatusText(const QString& text) { statusLine->setText(text); }

int CVelmoraDlg::SelectedDeviceListRow() const {
  const QModelIndexList rows = deviceList->selectionModel()->selectedRows();
  // -1 with no selection; with several rows, the first selected one.
  return rows.isEmpty() ? -1 : rows.first().row();
}

void CVelmoraDlg::UpdateCommandButtons() {
  const bool running = session.IsRunning();
  const int s = SelectedDeviceListRow();
  // Row 0 and rows whose RowDataRole is negative carry no device; edit and delete need a device
  // row.
  const bool deviceRow = s >= 1 && deviceModel->index(s, 0).data(RowDataRole).toInt() >= 0;
  // Start needs a non-empty table; StartCommand still checks for an enabled device.
  startButton->setEnabled(!running && !deviceTable.empty());
  stopButton->setEnabled(running);
  addButton->setEnabled(deviceTable.size() < static_cast<std::size_t>(kMaxDevices));
  editButton->setEnabled(deviceRow);
  deleteButton->setEnabled(deviceRow);
  // RoleChanged is connected before the views exist, so this can run while views is still null.
  if (views) views->UpdateButtons();
}

void CVelmoraDlg::FillDeviceList() {
  // Selection events are suppressed while the list refills, so the programmatic selection below
  // does not rebuild the realtime list; restoring the saved value keeps nested calls suppressed.
  const int savedSuppress = suppressSelectionEvents;
  suppressSelectionEvents = 1;
  const int firstVisible = deviceList->FirstVisibleRow();
  const std::string filter = filterDeviceId;

  deviceList->setUpdatesEnabled(false);
  deviceModel->Refill();
  // Without a filter, or when its device is gone, row 0 is selected, which the commands treat as
  // no device.
  int selectRow = 0;
  if (!filter.empty()) {
    for (std::size_t i = 0; i < deviceTable.size(); ++i) {
      // With duplicate Ids the last match wins.
      if (deviceTable[i].config.Id == filter) selectRow = DeviceListModel::RowOfDevice(static_cast<int>(i));
    }
  }
  deviceList->selectionModel()->setCurrentIndex(deviceModel->index(selectRow, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  deviceList->setUpdatesEnabled(true);
  deviceList->FitColumns();
  deviceList->viewport()->update();
  deviceList->RestoreFirstVisibleRow(firstVisible);
  suppressSelectionEvents = savedSuppress;
}

void CVelmoraDlg::RebuildRealtimeList() {
  if (realtimeList == nullptr) return;
  const int firstVisible = realtimeList->FirstVisibleRow();
  const QModelIndexList selected = realtimeList->selectionModel()->selectedRows();
  // The selection is kept by row data rather than row number, since rows shift when the filter
  // changes.
  const int selectedRowData = selected.isEmpty() ? -1 : realtimeModel->RowData(selected.first().row());

  realtimeList->setUpdatesEnabled(false);
  realtimeModel->Rebuild(filterDeviceId);
  realtimeList->selectionModel()->clear();
  // When the selected row's data is no longer in the rebuilt list, nothing stays selected.
  const int row = selectedRowData >= 0 ? realtimeModel->RowOfRowData(selectedRowData) : -1;
  if (row >= 0) {
    realtimeList->selectionModel()->setCurrentIndex(realtimeModel->index(row, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  realtimeList->setUpdatesEnabled(true);
  realtimeList->FitColumns();
  realtimeList->viewport()->update();
  realtimeList->RestoreFirstVisibleRow(firstVisible);
}

void CVelmoraDlg::UpdateDeviceRow(int tableIndex) { deviceModel->DeviceChanged(tableIndex); }

void CVelmoraDlg::OnDeviceListSelection() {
  if (suppressSelectionEvents) return;
  const int s = SelectedDeviceListRow();
  // Row 0, no selection or an index outside the table all give an empty filter.
  const int i = s > 0 ? deviceModel->index(s, 0).data(RowDataRole).toInt() : -1;
  if (i < 0 || i >= static_cast<int>(deviceTable.size())) {
    filterDeviceId.clear();
  } else {
    filterDeviceId = deviceTable[static_cast<std::size_t>(i)].config.Id;
  }
  RebuildRealtimeList();
  UpdateCommandButtons();
}

void CVelmoraDlg::StartCommand() {
  if (!autoStarting && !access->Permit(security::Role::Operator, tr("启动采集"))) return;
  if (deviceTable.empty()) {
    ShowMessageBox(this, QMessageBox::Information, tr("提示"), tr("请先添加设备"));
    return;
  }
  std::vector<DeviceConfig> devices = ConfiguredDevices();
  const bool anyEnabled =
      std::any_of(devices.begin(), devices.end(), [](const DeviceConfig& d) { return d.Enabled != 0; });
  if (!anyEnabled) {
    ShowMessageBox(this, QMessageBox::Information, tr("提示"), tr("没有启用的设备"));
    return;
  }
  // The receiver goes to the services' StartRun, so the run's workers post to this window.
  session.Start(devices, services->StartRun(receiver, devices));
  views->RunStarted(devices);
  // The notify settings are read from the file at each start, so changes take effect with the next
  // run.
  alerts->RunStarted(configPath, ReadStationSettings(configPath).notify, devices);
  // The models ask the running lambda, so both lists are refilled now that the session runs.
  FillDeviceList();
  RebuildRealtimeList();
  UpdateCommandButtons();
  SetStatusText(tr("采集运行中"));
  AppendLog(tr("开始实时采集"));
  access->Record(security::kActionStart, autoStarting ? "AutoStart" : "", "", "devices=" + std::to_string(devices.size()));
}

void CVelmoraDlg::StopCommand() {
  if (!access->Permit(security::Role::Operator, tr("停止采集"))) return;
  // Captured before the stop clears the session, so the audit records a stop only when a run was
  // going.
  const bool wasRunning = session.IsRunning();
  StopAcquisition("操作员停止了采集");
  if (wasRunning) access->Record(security::kActionStop, "");
  FillDeviceList();
  RebuildRealtimeList();
  UpdateCommandButtons();
  SetStatusText(tr("已停止采集"));
  AppendLog(tr("采集已停止"));
}

void CVelmoraDlg::StopAcquisition(const std::string& reason) {
  // processEvents during the wait can deliver commands or a close; this keeps a second stop from
  // starting inside the first.
  if (stopping) return;
  stopping = 1;
  // The services hear the reason only while the session still counts as running.
  if (session.IsRunning()) services->RunStopping(reason);
  // Cleared before the wait so ApplyWorkerUpdate and OnLogMessage drop whatever arrives meanwhile.
  session.ClearRunning();
  session.CloseAllLinks();
  // Paint and timer events keep flowing while the workers end; user input waits.
  session.WaitForWorkers([] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
  session.ClearReceiver();
  services->StopRun();
  // Drained only once every worker has ended and the receiver is cleared, so nothing can be posted
  // after it.
  DrainWorkerMessages();
  views->RunStopped();
  alerts->Silence();
  ResetDeviceRuntime(deviceTable);
  stopping = 0;
  // A close requested during the wait is queued now, to run after the command that stopped.
  if (closeAfterStop) {
    closeAfterStop = 0;
    // Handled once the command that stopped has finished, as the operator asked after it.
    QMetaObject::invokeMethod(this, &CVelmoraDlg::reject, Qt::QueuedConnection);
  }
}

void CVelmoraDlg::DrainWorkerMessages() {
  receiver->DropQueued();
  // Removing a posted event deletes it, and with it its payload.
  QCoreApplication::removePostedEvents(this, kDeviceUpdateEvent);
  QCoreApplication::removePostedEvents(this, kLogMessageEvent);
  // The lists are refilled after a stop, so rows still waiting for their repaint need none.
  frameTimer->stop();
  // The marks are cleared with the list, so MarkDeviceChanged can mark each device again in the
  // next run.
  for (int i : changedDevices) deviceChangedMark[static_cast<std::size_t>(i)] = 0;
  changedDevices.clear();
}

void CVelmoraDlg::OnWorkerMessagesQueued() {
  // Worker messages are taken and shown once per frame: the first after a quiet spell at once,
  // later ones with the next frame. Until then the queue keeps growing without waking the window.
  if (!frameTimer->isActive()) frameTimer->start(static_cast<int>(std::max<qint64>(0, kFrameMs - sinceFrame.elapsed())));
}

void CVelmoraDlg::RunFrame() {
  sinceFrame.restart();
  // workerBatch is reused from frame to frame and cleared after the batch.
  receiver->TakeQueued(workerBatch);
  bool updated = false;
  // Every message in the order the workers posted it, each with the same checks as one handed
  // over on its own; only the row checks and the repaint wait for the end of the batch.
  for (WorkerMessage& message : workerBatch) {
    if (message.status) {
      // ApplyWorkerUpdate comes first in the expression, so every update is applied even once
      // updated is true.
      updated = ApplyWorkerUpdate(*message.status) || updated;
    } else if (message.line) {
      OnLogMessage(std::move(message.line));
    }
  }
  workerBatch.clear();
  if (updated) FinishWorkerUpdates();

  // FinishWorkerUpdates rebuilds the list when the row count differs; per-device refreshes are
  // sent only when the rows match the table.
  const bool rowsFit = realtimeModel->rowCount() == ExpectedRealtimeRows(deviceTable, filterDeviceId);
  for (int i : changedDevices) {
    deviceChangedMark[static_cast<std::size_t>(i)] = 0;
    UpdateDeviceRow(i);
    if (rowsFit) realtimeModel->DeviceChanged(i);
  }
  changedDevices.clear();
}

void CVelmoraDlg::OnDeviceUpdate(std::unique_ptr<DeviceStatus> status) {
  // Updates posted one by one take the same path as a batch of one.
  if (status && ApplyWorkerUpdate(*status)) {
    FinishWorkerUpdates();
    // Starts the frame timer, so the rows marked changed are repainted by the next RunFrame.
    OnWorkerMessagesQueued();  // its rows are repainted with the next frame
  }
}

bool CVelmoraDlg::ApplyWorkerUpdate(const DeviceStatus& status) {
  // Updates that arrive while closing or after the run stopped are dropped and count as no change.
  if (closing || !session.IsRunning()) return false;

  // The returned table index is negative when the update names no device of the table.
  const int i = ApplyDeviceUpdate(deviceTable, status, CurrentTime(),
                                  [this](const std::string& line) { AppendLog(ToQString(line)); });
  views->OnUpdate(status);
  alerts->OnUpdate(status);
  if (status.status != UpdateStatus::Ok) {
    // An unknown device is named by the update's own device id.
    const std::string label = i >= 0 ? FormatDeviceLabel(deviceTable[static_cast<std::size_t>(i)]) : status.deviceId;
    AppendLog(ToQString(label + ": ") + CoreText(status.message));
  }
  if (i >= 0) MarkDeviceChanged(i);
  return true;
}

void CVelmoraDlg::FinishWorkerUpdates() {
  // A reading with another channel count changes the rows themselves: rebuilt at once.
  if (realtimeModel->rowCount() != ExpectedRealtimeRows(deviceTable, filterDeviceId)) RebuildRealtimeList();
  SetStatusText(
      tr("采集运行中    在线 %1 / %2").arg(CountOnlineEnabled(deviceTable)).arg(CountEnabled(deviceTable)));
}

void CVelmoraDlg::OnLogMessage(std::unique_ptr<std::string> line) {
  if (line && !closing && session.IsRunning()) AppendLog(CoreText(*line));
}

void CVelmoraDlg::MarkDeviceChanged(int tableIndex) {
  // The mark vector grows lazily to the table's size; each device is queued at most once per
  // frame.
  if (deviceChangedMark.size() < deviceTable.size()) deviceChangedMark.resize(deviceTable.size(), 0);
  char& mark = deviceChangedMark[static_cast<std::size_t>(tableIndex)];
  if (mark) return;
  mark = 1;
  changedDevices.push_back(tableIndex);
}

void CVelmoraDlg::SetDeviceEditorRunner(DeviceEditorRunner runner) { editorRunner = std::move(runner); }

DeviceEditorResult CVelmoraDlg::RunDeviceEditor(const DeviceConfig* existing) {
  // When set, the runner takes the dialog's place and its result is used as it is.
  if (editorRunner) return editorRunner(existing);
  CDeviceEditDlg editor(this, this, existing);
  DeviceEditorResult result;
  result.accepted = editor.exec() == QDialog::Accepted;
  // device and unchanged are filled only when the editor was accepted.
  if (result.accepted) {
    result.device = editor.device();
    result.unchanged = editor.unchanged();
  }
  return result;
}

void CVelmoraDlg::AddCommand() {
  if (!access->Permit(security::Role::Engineer, tr("添加设备"))) return;
  if (deviceTable.size() >= static_cast<std::size_t>(kMaxDevices)) {
    ShowMessageBox(this, QMessageBox::Information, tr("添加设备"),
                   tr("设备数量已达上限 %1 台").arg(kMaxDevices));
    return;
  }
  const DeviceEditorResult result = RunDeviceEditor(nullptr);
  if (!result.accepted) return;
  DeviceConfig cfg = result.device;
  // An empty Id gets a new one allocated against the devices configured before this one is added.
  if (cfg.Id.empty()) cfg.Id = AllocateDeviceId(ConfiguredDevices());
  deviceTable.push_back(MakeMonitoredDevice(cfg));
  // Makes the refills in ApplyConfigChange select the new device's row.
  filterDeviceId = cfg.Id;
  const security::KeyChanges added = security::DeviceChanges(nullptr, &cfg);
  // The device stays in the table even when saving fails; the audit then records not saved.
  access->Record(security::kActionDeviceAdd, cfg.Id, added.before, added.after, ApplyConfigChange() ? "ok" : "not saved");
  // The new device is selected; with more rows than fit it is also brought into view.
  deviceList->scrollTo(deviceModel->index(DeviceListModel::RowOfDevice(static_cast<int>(deviceTable.size()) - 1), 0));
  AppendLog(tr("已添加设备: %1").arg(ToQString(FormatDeviceLabel(deviceTable.back()))));
}

void CVelmoraDlg::EditCommand() {
  // A double click on the device list comes here too.
  if (!access->Permit(security::Role::Engineer, tr("编辑设备"))) return;
  const int s = SelectedDeviceListRow();
  // Rejects both no selection (-1) and row 0.
  if (s < 1) return;
  const int i = deviceModel->index(s, 0).data(RowDataRole).toInt();
  if (i < 0 || i >= static_cast<int>(deviceTable.size())) return;
  const DeviceConfig existing = deviceTable[static_cast<std::size_t>(i)].config;
  const DeviceEditorResult result = RunDeviceEditor(&existing);
  // A cancelled or unchanged edit neither saves nor audits.
  if (!result.accepted || result.unchanged) return;
  // The entry is rebuilt from the edited config, which replaces its runtime state as well.
  deviceTable[static_cast<std::size_t>(i)] = MakeMonitoredDevice(result.device);
  const security::KeyChanges edited = security::DeviceChanges(&existing, &result.device);
  access->Record(security::kActionDeviceEdit, existing.Id, edited.before, edited.after,
                 ApplyConfigChange() ? "ok" : "not saved");
  AppendLog(tr("已更新设备: %1").arg(ToQString(FormatDeviceLabel(deviceTable[static_cast<std::size_t>(i)]))));
}

void CVelmoraDlg::DeleteCommand() {
  if (!access->Permit(security::Role::Engineer, tr("删除设备"))) return;
  const int s = SelectedDeviceListRow();
  if (s <= 0) return;
  const int i = deviceModel->index(s, 0).data(RowDataRole).toInt();
  if (i < 0 || i >= static_cast<int>(deviceTable.size())) return;
  const std::string name = deviceTable[static_cast<std::size_t>(i)].config.Name;
  if (!ShowMessageBox(this, QMessageBox::Question, tr("确认"),
                      tr("确认删除设备 \"%1\" ?").arg(ToQString(name)), MessageButtons::YesNoDefaultNo)) {
    return;
  }
  const std::string label = FormatDeviceLabel(deviceTable[static_cast<std::size_t>(i)]);
  const DeviceConfig removed = deviceTable[static_cast<std::size_t>(i)].config;
  // With the filter cleared, the refill selects row 0 and the realtime list shows all rows.
  deviceTable.erase(deviceTable.begin() + i);
  filterDeviceId.clear();
  const security::KeyChanges deleted = security::DeviceChanges(&removed, nullptr);
  access->Record(security::kActionDeviceDelete, removed.Id, deleted.before, deleted.after,
                 ApplyConfigChange() ? "ok" : "not saved");
  AppendLog(tr("已删除设备: %1").arg(ToQString(label)));
}

bool CVelmoraDlg::ApplyConfigChange() {
  const bool wasRunning = session.IsRunning();
  // A running acquisition is stopped before the file is written, so the workers never keep running
  // on the old device list.
  if (wasRunning) StopAcquisition("设备配置已更改");
  const bool saved = SaveDeviceList(configPath, ConfiguredDevices(), backupBeforeSave, *this);
  if (!saved) {
    ShowMessageBox(this, QMessageBox::Critical, tr("配置文件"),
                   tr("保存配置文件失败，请检查磁盘空间或文件是否被占用"));
    AppendLog(tr("保存配置文件失败"));
  }
  // The services learn of the new device list only once it is saved.
  if (saved) services->DevicesChanged(ConfiguredDevices());
  FillDeviceList();
  RebuildRealtimeList();
  UpdateCommandButtons();
  if (wasRunning) {
    SetStatusText(tr("已停止采集"));
    if (saved) AppendLog(tr("配置已更新，已停止实时采集"));
  }
  return saved;
}

void CVelmoraDlg::SetSettingsDialogRunner(SettingsDialogRunner runner) { settingsRunner = std::move(runner); }

void CVelmoraDlg::SettingsCommand() {
  if (!access->Permit(security::Role::Engineer, tr("设置"))) return;
  // The current settings are read from the file each time, not kept in the window.
  const StationSettings current = ReadStationSettings(configPath);
  std::optional<StationSettings> chosen;
  if (settingsRunner) {
    chosen = settingsRunner(current);
  } else {
    SettingsDialog dialog(current, configPath, this);
    if (dialog.exec() == QDialog::Accepted) chosen = dialog.Settings();
  }
  // A cancelled dialog or unchanged settings leave the file alone.
  if (!chosen || *chosen == current) return;
  // The devices are written with the settings, as both live in the configuration file.
  if (!SaveConfiguration(configPath, ConfiguredDevices(), *chosen)) {
    ShowMessageBox(this, QMessageBox::Critical, tr("配置文件"),
                   tr("保存配置文件失败，请检查磁盘空间或文件是否被占用"));
    AppendLog(tr("保存配置文件失败"));
    return;
  }
  // Only a saved change is audited.
  AuditSettingsChange(current, *chosen);
  access->ReloadSettings();
  // A running session keeps its settings; the log says they apply from the next start.
  AppendLog(session.IsRunning() ? tr("设置已保存，下次启动采集时生效") : tr("设置已保存"));
}

void CVelmoraDlg::AuditSettingsChange(const StationSettings& before, const StationSettings& after) {
  const security::KeyChanges changes = security::SettingsChanges(before, after);
  access->Record(security::kActionSettings, "Velmora.ini", changes.before, changes.after);
  // A changed [Report] section gets an audit entry of its own, besides the general one.
  if (!(before.report == after.report)) {
    const security::KeyChanges schedule = security::SectionChanges(before, after, "Report");
    access->Record(security::kActionReportSchedule, "Report", schedule.before, schedule.after);
  }
}

void CVelmoraDlg::AboutCommand() {
  // Modal; shows the configuration path.
  CAboutDlg about(this, ToQString(configPath));
  about.exec();
}

}  // namespace velmora
