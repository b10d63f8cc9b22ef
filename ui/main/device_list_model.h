#pragma once

#include <functional>
#include <vector>

#include <QAbstractTableModel>

#include "main/monitored_device.h"

namespace velmora {

// The device list: row 0 stands for all devices, rows 1 to n are the records of the device
// table in order. Cell texts are derived from the table on every request; the row data of a
// device row is its table index, that of row 0 is -1.
class DeviceListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { StatusColumn, NameColumn, ModelColumn, AccessColumn, AddressColumn, UpdateColumn, ColumnCount };

  // What colours a row; the first that applies, in this order.
  enum RowState {
    AllDevicesRow,
    InvalidRow,   // row data outside the table
    AlarmRow,     // HasActiveAlarm
    DisabledRow,
    OnlineRow,    // running and online
    OfflineRow,   // running, not online
    ReadyRow,     // not running
  };

  DeviceListModel(const std::vector<MonitoredDevice>& deviceTable, std::function<bool()> running,
                  QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Rebuilds every row from the table.
  void Refill();
  // The row of table index i changed (status, update time, colours).
  void DeviceChanged(int tableIndex);

  static int RowOfDevice(int tableIndex) { return tableIndex + 1; }

 private:
  RowState StateOfRow(int row) const;

  const std::vector<MonitoredDevice>& deviceTable_;
  std::function<bool()> running_;
};

}  // namespace velmora
