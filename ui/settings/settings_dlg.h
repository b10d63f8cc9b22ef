#pragma once

#include <functional>
#include <string>

#include <QDialog>

#include "config/station_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace velmora {

// Control numbers of the settings dialog.
enum SettingsControlId {
  kIdHistoryEnabled = 1300,
  kIdRecordInterval = 1301,
  kIdRawDays = 1302,
  kIdKeepDays = 1303,
  kIdHistoryPath = 1304,
  kIdMqttEnabled = 1310,
  kIdMqttHost = 1311,
  kIdMqttPort = 1312,
  kIdMqttStation = 1313,
  kIdMqttPrefix = 1314,
  kIdMqttClientId = 1315,
  kIdMqttQos = 1316,
  kIdMqttUsername = 1317,
  kIdMqttPasswordFile = 1318,
  kIdMqttCaFile = 1319,
  kIdMqttCertFile = 1320,
  kIdMqttKeyFile = 1321,
  kIdMqttInterval = 1322,
  kIdMqttQueueHours = 1323,
  kIdTestConnection = 1330,
  kIdTestResult = 1331,
  kIdSettingsOk = 1332,
  kIdSettingsCancel = 1333,
  kIdReportDaily = 1350,
  kIdReportMonthly = 1351,
  kIdReportFormats = 1352,
  kIdReportKeep = 1353,
  kIdReportFolder = 1354,
  kIdNotifyEnabled = 1340,
  kIdNotifySound = 1341,
  kIdNotifySoundFile = 1342,
  kIdNotifyMinDuration = 1343,
  kIdNotifyCooldown = 1344,
  kIdNotifyMaxPerHour = 1345,
  kIdTestNotify = 1346,
  kIdTestNotifyResult = 1347,
};

// The station settings dialog (设置): the recorder's [History], the plant publisher's [Mqtt], the
// scheduled reports' [Report] and the notifications' [Notify] sections of Velmora.ini, on a page
// that scrolls where the screen is too low for it (OK and Cancel stay in view). OK checks the values (the MQTT ones as the publisher would use them,
// including the password file's permissions) and keeps the dialog open with a message while one is
// wrong; the caller saves the accepted settings. 测试连接 connects to the broker with the values
// shown, on a thread of its own, and reports success or the reason beside the button.
class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // configPath resolves relative file names as the publisher does.
  SettingsDialog(const StationSettings& settings, std::string configPath, QWidget* parent = nullptr);
  ~SettingsDialog() override;

  // The values shown, over the settings the dialog was opened with ([App] unchanged).
  StationSettings Settings() const;

  // Checks the values shown; false with the message OK would show (in the window's language).
  bool Validate(std::string& message) const;

  // Replaces the broker test (tests give a prepared answer or a slow one).
  using BrokerTest =
      std::function<bool(const MqttSettings&, const std::string& configPath, std::string& message)>;
  void SetBrokerTest(BrokerTest test);

  // Resolves the database file field as the program will (tests give another storage location).
  using HistoryPathResolver = std::function<std::string(const HistorySettings&)>;
  void SetHistoryPathResolver(HistoryPathResolver resolver);
  // The history database the field names, resolved, as shown under it.
  QString HistoryLocationText() const;

  // The test's result as shown ("" before the first test).
  QString TestResultText() const;
  bool TestRunning() const { return testRunning_; }

  // The notification test's result as shown, one line per channel ("" before the first test).
  QString NotifyTestResultText() const;
  bool NotifyTestRunning() const { return notifyTestRunning_; }

 public slots:
  void accept() override;
  void TestConnection();
  // 测试通知: the test message to every channel of [Notify], on a thread of its own.
  void TestNotification();

 private:
  void CreateControls(const StationSettings& settings);
  QWidget* CreateNotifyGroup(const NotifySettings& settings, QWidget* page);
  // Sizes the dialog to its page, within the screen's height.
  void FitToScreen();
  void ShowTestResult(bool ok, const QString& text);
  void ShowHistoryLocation();
  void UpdateEnabledState();
  // Makes the dialog tall enough for its wrapped texts (the test's answer, the problem) at its
  // width; a layout does not grow a window for a label that needs more lines.
  void GrowToFit();

  StationSettings original_;
  std::string configPath_;
  BrokerTest brokerTest_;
  bool testRunning_ = false;
  bool notifyTestRunning_ = false;

  QCheckBox* historyEnabled_ = nullptr;
  QSpinBox* recordInterval_ = nullptr;
  QSpinBox* rawDays_ = nullptr;
  QSpinBox* keepDays_ = nullptr;
  QLineEdit* historyPath_ = nullptr;
  QLabel* historyLocation_ = nullptr;
  HistoryPathResolver historyResolver_;

  QCheckBox* mqttEnabled_ = nullptr;
  QLineEdit* host_ = nullptr;
  QSpinBox* port_ = nullptr;
  QLineEdit* station_ = nullptr;
  QLineEdit* prefix_ = nullptr;
  QLineEdit* clientId_ = nullptr;
  QComboBox* qos_ = nullptr;
  QLineEdit* username_ = nullptr;
  QLineEdit* passwordFile_ = nullptr;
  QLineEdit* caFile_ = nullptr;
  QLineEdit* certFile_ = nullptr;
  QLineEdit* keyFile_ = nullptr;
  QSpinBox* publishInterval_ = nullptr;
  QSpinBox* queueHours_ = nullptr;

  QCheckBox* reportDaily_ = nullptr;
  QCheckBox* reportMonthly_ = nullptr;
  QLineEdit* reportFormats_ = nullptr;
  QSpinBox* reportKeep_ = nullptr;
  QLineEdit* reportFolder_ = nullptr;

  QScrollArea* scroll_ = nullptr;
  QPushButton* testButton_ = nullptr;
  QLabel* testResult_ = nullptr;

  QCheckBox* notifyEnabled_ = nullptr;
  QComboBox* sound_ = nullptr;
  QLineEdit* soundFile_ = nullptr;
  QSpinBox* minDuration_ = nullptr;
  QSpinBox* cooldown_ = nullptr;
  QSpinBox* maxPerHour_ = nullptr;
  QPushButton* notifyTestButton_ = nullptr;
  QLabel* notifyTestResult_ = nullptr;
};

}  // namespace velmora
