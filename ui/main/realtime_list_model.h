#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractTableModel>

#include "main/monitored_device.h"

namespace velmora {

// The realtime list: one row per channel of the devices that pass the filter. The row set is
// fixed by Rebuild; cell texts are derived from the device table on every request, so a device
// update only has to announce which rows changed.
class RealtimeListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { DeviceColumn, ChannelColumn, AliasColumn, CurrentColumn, VoltageColumn, StatusColumn, ColumnCount };

  // What colours a row's text.
  enum RowState {
    InvalidRow,  // row data no longer names a device
    IdleRow,     // acquisition not running
    AlarmRow,    // running, online, channel in alarm
    OnlineRow,   // running, online
    OfflineRow,  // running, not online
  };

  RealtimeListModel(const std::vector<MonitoredDevice>& deviceTable, std::function<bool()> running,
                    QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Recreates the rows for the filter (empty = every device).
  void Rebuild(const std::string& filterDeviceId);
  // Announces that the rows of one device changed (the smallest range holding them).
  void DeviceChanged(int tableIndex);
  // Announces that every row changed.
  void RefreshAll();

  int RowData(int row) const;
  // The row whose row data equals the value, or -1.
  int RowOfRowData(int rowData) const;
  // First and last row of the run (rows of one device) that holds the row.
  std::pair<int, int> RunOf(int row) const;

 private:
  RowState StateOfRow(int row) const;

  const std::vector<MonitoredDevice>& deviceTable_;
  std::function<bool()> running_;
  std::vector<int> rowData_;  // ascending: table index × 256 + channel
};

}  // namespace velmora
