#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QElapsedTimer>
#include <QFont>
#include <QIcon>
#include <QRect>

#include "acquisition/acquisition_session.h"
#include "config/config_store.h"
#include "config/startup_flow.h"
#include "config/station_settings.h"
#include "editor/device_editor_host.h"
#include "main/monitored_device.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

namespace velmora {

class DeviceListModel;
class DeviceListView;
class RealtimeListModel;
class RealtimeListView;
class AudibleAlarm;
class StationServices;
class StationViews;
class StationAccess;
class WindowMessageReceiver;
struct WorkerMessage;

// Control numbers of the main window.
enum MainControlId {
  kIdStart = 1100,
  kIdStop = 1101,
  kIdAdd = 1102,
  kIdEdit = 1103,
  kIdDelete = 1104,
  kIdDeviceList = 1105,
  kIdRealtimeList = 1106,
  kIdLog = 1107,
  kIdStatusLine = 1108,
  kIdDeviceLabel = 1109,
  kIdRealtimeLabel = 1110,
  kIdAbout = 1111,
  kIdSettings = 1112,
};

inline constexpr int kMaxLogLines = 200;
// Worker messages are taken from their queue, and the rows they changed repainted, at most once
// per frame of this many milliseconds.
inline constexpr int kFrameMs = 50;

// What the device editor returned: whether it was accepted, the device, and for an existing
// device whether nothing changed.
struct DeviceEditorResult {
  bool accepted = false;
  DeviceConfig device;
  bool unchanged = false;
};

// The main window: the device table with each device's live state, the device list, the realtime
// list, the log and the status line, and the commands Start, Stop, Add, Edit, Delete and About.
// It runs modally; its end is the end of the program.
class CVelmoraDlg : public QDialog, public DeviceEditorHost, public StartupFlowHost {
  Q_OBJECT

 public:
  // Opens the window on the configuration file at configPath: loads it (asking how to repair a
  // damaged file), fills both lists and logs the start.
  explicit CVelmoraDlg(const std::string& configPath = ConfigFilePath(), QWidget* parent = nullptr);
  ~CVelmoraDlg() override;

  // DeviceEditorHost
  std::vector<DeviceConfig> ConfiguredDevices() const override;
  bool IsAcquisitionRunning() const override;

  // StartupFlowHost: message boxes captioned "配置文件", and the log.
  bool AskYesNo(const std::string& text) override;
  void ShowInformation(const std::string& text) override;
  void ShowError(const std::string& text) override;
  void AppendLog(const std::string& text) override;  // a message of the core, translated
  void AppendLog(const char* text) { AppendLog(std::string(text)); }
  void AppendLog(const QString& text);  // a line in the window's language

  // The commands, as the buttons run them.
  void StartCommand();
  void StopCommand();
  void AddCommand();
  void EditCommand();
  void DeleteCommand();
  void AboutCommand();
  // Opens the settings dialog on the station settings of the configuration file and saves what it
  // returns with the device list, as the device list is saved.
  void SettingsCommand();

  // The one stop sequence: clear running, close links, wait for the workers (repainting
  // meanwhile), clear the receiver, drop queued worker messages, clear every device's live state.
  // It never runs inside itself; a close request that arrives during it is handled afterwards.
  // Stops the run; reason (a Chinese core message) tells the people notified why.
  void StopAcquisition(const std::string& reason = "窗口已关闭");

  // Places every control from the client size.
  void LayoutMainWindow();

  // Sizes the window for a desktop work area (outer size, frame included) and centres it there.
  void SetInitialSize(const QRect& workArea);

  // Replaces the way the device editor is run (tests give prepared results).
  using DeviceEditorRunner = std::function<DeviceEditorResult(const DeviceConfig* existing)>;
  void SetDeviceEditorRunner(DeviceEditorRunner runner);

  // Replaces the way the settings dialog is run: given the current settings, the accepted ones or
  // nothing when cancelled (tests give prepared results).
  using SettingsDialogRunner = std::function<std::optional<StationSettings>(const StationSettings& current)>;
  void SetSettingsDialogRunner(SettingsDialogRunner runner);

  const std::vector<MonitoredDevice>& DeviceTable() const { return deviceTable; }
  const std::string& FilterDeviceId() const { return filterDeviceId; }
  const std::string& ConfigPath() const { return configPath; }
  const AcquisitionSession& Session() const { return session; }
  DeviceListModel* DeviceModel() const { return deviceModel.get(); }
  RealtimeListModel* RealtimeModel() const { return realtimeModel.get(); }
  const WindowMessageReceiver& MessageReceiver() const { return *receiver; }
  const StationServices& Services() const { return *services; }
  StationViews& Views() const { return *views; }
  AudibleAlarm& Alerts() const { return *alerts; }
  StationAccess& Access() const { return *access; }

 public slots:
  void accept() override;  // Enter never closes the window
  void reject() override;  // Esc and the close button: the close request

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CreateControls();
  void SetInitialSize();
  void AutoStartAcquisition();
  void FillDeviceList();
  void RebuildRealtimeList();
  void UpdateDeviceRow(int tableIndex);
  void UpdateCommandButtons();
  void SetStatusText(const QString& text);
  void OnDeviceListSelection();
  void OnDeviceUpdate(std::unique_ptr<DeviceStatus> status);
  void OnLogMessage(std::unique_ptr<std::string> line);
  void OnWorkerMessagesQueued();
  void RunFrame();
  bool ApplyWorkerUpdate(const DeviceStatus& status);
  void FinishWorkerUpdates();
  void MarkDeviceChanged(int tableIndex);
  void DrainWorkerMessages();
  bool ApplyConfigChange();
  int SelectedDeviceListRow() const;
  DeviceEditorResult RunDeviceEditor(const DeviceConfig* existing);
  void AuditSettingsChange(const StationSettings& before, const StationSettings& after);

  std::string configPath;
  QIcon icon;
  QFont listFont;
  QFont uiFont;
  QFont boldListFont;

  QPushButton* startButton = nullptr;
  QPushButton* stopButton = nullptr;
  QPushButton* addButton = nullptr;
  QPushButton* editButton = nullptr;
  QPushButton* deleteButton = nullptr;
  QPushButton* aboutButton = nullptr;
  QPushButton* settingsButton = nullptr;
  QLabel* deviceLabel = nullptr;
  QLabel* realtimeLabel = nullptr;
  DeviceListView* deviceList = nullptr;
  RealtimeListView* realtimeList = nullptr;
  QListWidget* log = nullptr;
  QLabel* statusLine = nullptr;
  StationServices* services = nullptr;  // the recorder beside the window; a child of the window
  StationViews* views = nullptr;  // trends, alarm journal, statistics; a child of the window
  AudibleAlarm* alerts = nullptr;  // the alarm sound and its silence button; a child of the window
  StationAccess* access = nullptr;  // who is logged in, the gates and the audit trail; a child of the window
  bool autoStarting = false;        // the start is the station's own (AutoStart), not an operator's

  AcquisitionSession session;
  std::shared_ptr<WindowMessageReceiver> receiver;
  std::vector<MonitoredDevice> deviceTable;
  std::string filterDeviceId;
  int suppressSelectionEvents = 0;
  int closing = 0;
  int stopping = 0;         // the stop sequence runs (its wait keeps events flowing)
  int closeAfterStop = 0;   // a close request arrived meanwhile
  bool backupBeforeSave = false;  // the file was kept although not loaded completely
  QRect initialWorkArea;          // until first shown: the area the initial size was made for
  QSize initialFrame;             // the frame size known when it was made
  QSize initialClientSize;        // the client size it gave
  DeviceEditorRunner editorRunner;
  SettingsDialogRunner settingsRunner;
  // Worker messages taken from the receiver in one go, and the devices whose rows wait for the
  // next repaint (table indices, each once, with a mark per index).
  std::vector<WorkerMessage> workerBatch;
  std::vector<int> changedDevices;
  std::vector<char> deviceChangedMark;
  QTimer* frameTimer = nullptr;  // the next frame, while messages or changed rows wait for it
  QElapsedTimer sinceFrame;
  // The models read deviceTable and the session, so they go first when the window is destroyed.
  std::unique_ptr<DeviceListModel> deviceModel;
  std::unique_ptr<RealtimeListModel> realtimeModel;
};

}  // namespace velmora
