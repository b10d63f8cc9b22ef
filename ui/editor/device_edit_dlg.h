#pragma once

#include <QDialog>
#include <QString>

#include "model/device_config.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {

class ChannelTable;
class DeviceEditorHost;

// The modal device editor. Construct with an existing record for Edit, or without for Add
// (then the working record is MakeDefaultDevice()). host may be null (no main window).
class CDeviceEditDlg : public QDialog {
  Q_OBJECT

 public:
  CDeviceEditDlg(QWidget* parent, DeviceEditorHost* host, const DeviceConfig* existing = nullptr);
  ~CDeviceEditDlg() override;

  // After exec() returned Accepted: the collected record and whether an edit changed nothing.
  const DeviceConfig& device() const;
  bool unchanged() const;

  // OK: commits a running cell edit, checks the form and closes with the collected record, or
  // shows the first problem and stays open.
  void accept() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void SetTabOrder();
  void FillCombos();
  void FillForm();
  void UpdateInterfaceControls();
  void LayoutControls();

  void OnModelChanged(int index);
  void OnComPortChanged();
  void RunCommTest();

  // Builds a complete record from the form and the channel table, or fails with one message.
  // Never changes the working record.
  bool CollectDevice(DeviceConfig& collected, QString& message) const;
  // Stores a running cell edit and collects the form; a failure is shown in the warning box
  // that OK and the communication test share.
  bool CollectOrWarn(DeviceConfig& collected);
  // The device found on a port is another one than the device being edited.
  bool IsOtherDevice(const DeviceConfig& found) const;
  // Reads the Modbus server unit field into the record; false with a message when it is out of
  // range or another device answers under that unit.
  bool CollectServerUnit(DeviceConfig& collected, QString& message) const;
  // The device's place in the host's table, or -1 for a new device.
  int HostIndex() const;
  // Warns, without refusing, when another device is read at the same address.
  void WarnOfSameAddress(const DeviceConfig& collected);

  void FillChannelTable();
  void OnCellClicked(int row, int column);
  void BeginCellEdit(int row, int column);
  void EndCellEdit(bool commit);
  void ApplyCellText(int row, int column, const QString& text);
  bool HandleEditorKey(const QKeyEvent& key);

  DeviceEditorHost* host_;
  DeviceConfig device_;
  DeviceConfig baseline_;
  bool isEdit_;
  bool unchanged_ = false;

  QLineEdit* nameEdit_ = nullptr;
  QCheckBox* enabledCheck_ = nullptr;
  QComboBox* modelCombo_ = nullptr;
  QComboBox* interfaceCombo_ = nullptr;
  QLineEdit* slaveEdit_ = nullptr;
  QLineEdit* intervalEdit_ = nullptr;
  QLineEdit* serverUnitEdit_ = nullptr;  // the unit id a DCS reads the device under; empty: by order
  QGroupBox* serialGroup_ = nullptr;
  QComboBox* comPortCombo_ = nullptr;
  QComboBox* baudCombo_ = nullptr;
  QComboBox* formatCombo_ = nullptr;
  QLabel* stopBitsLabel_ = nullptr;
  QComboBox* stopBitsCombo_ = nullptr;
  QGroupBox* ethernetGroup_ = nullptr;
  QLineEdit* ipEdit_ = nullptr;
  QLineEdit* tcpPortEdit_ = nullptr;
  ChannelTable* channelTable_ = nullptr;
  QLabel* hintLabel_ = nullptr;
  QPushButton* testButton_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QLabel* nameLabel_ = nullptr;
  QLabel* modelLabel_ = nullptr;
  QLabel* interfaceLabel_ = nullptr;
  QLabel* slaveLabel_ = nullptr;
  QLabel* intervalLabel_ = nullptr;
  QLabel* serverUnitLabel_ = nullptr;
  QLabel* comPortLabel_ = nullptr;
  QLabel* baudLabel_ = nullptr;
  QLabel* formatLabel_ = nullptr;
  QLabel* ipLabel_ = nullptr;
  QLabel* tcpPortLabel_ = nullptr;
  QLabel* channelLabel_ = nullptr;

  // The one line edit laid over a cell while it is edited.
  QLineEdit* cellEditor_ = nullptr;
  int editRow_ = -1;
  int editColumn_ = -1;
  bool endingEdit_ = false;
};

}  // namespace velmora
