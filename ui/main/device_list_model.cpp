/*
 * Table model over the monitored devices: row 0 is a summary row for all devices and row n shows
 * device n - 1. Texts and row states are worked out on each request from the device table and the
 * running callback, so nothing is cached. Refill resets the whole model, for instance after
 * devices are added or removed, while DeviceChanged reports a single device's row as changed.
 */
#include "main/device_list_model.h"

#include "main/list_roles.h"
#include "main/list_texts.h"

namespace velmora {

DeviceListModel::DeviceListModel(const std::vector<MonitoredDevice>& deviceTable, std::function<bool()> running,
                                 QObject* parent)
    : QAbstractTableModel(parent), deviceTable_(deviceTable), running_(std::move(running)) {}

int DeviceListModel::rowCount(const QModelIndex& parent) const {
  // One extra row for the summary row at the top: three devices give four rows.
  return parent.isValid() ? 0 : static_cast<int>(deviceTable_.size()) + 1;
}

int DeviceListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

// Row 0 is the summary row and rows past the table are invalid. Otherwise an active alarm wins,
// even for a disabled device, then disabled; online or offline only applies while running, and an
// enabled device is ready while stopped.
DeviceListModel::RowState DeviceListModel::StateOfRow(int row) const {
  if (row == 0) return AllDevicesRow;
  const int i = row - 1;
  if (i < 0 || i >= static_cast<int>(deviceTable_.size())) return InvalidRow;
  const MonitoredDevice& d = deviceTable_[static_cast<std::size_t>(i)];
  const bool running = running_();
  if (HasActiveAlarm(d)) return AlarmRow;
  if (d.config.Enabled == 0) return DisabledRow;
  if (running && d.online) return OnlineRow;
  if (running) return OfflineRow;
  return ReadyRow;
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount) return {};
  const int row = index.row();
  const int column = index.column();
  const int i = row - 1;
  const bool isDevice = i >= 0 && i < static_cast<int>(deviceTable_.size());

  switch (role) {
    case Qt::DisplayRole: {
      // Rows beyond the table get default texts instead of indexing past the vector.
      const RowTexts texts =
          row == 0 ? AllDevicesRowTexts(static_cast<int>(deviceTable_.size()))
                   : (isDevice ? DeviceRowTexts(deviceTable_[static_cast<std::size_t>(i)], running_()) : RowTexts{});
      return QString::fromStdString(texts[static_cast<std::size_t>(column)]);
    }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    case RowDataRole:
      // The table index behind a row, -1 for the summary row: row 5 gives device 4.
      return row == 0 ? -1 : i;
    case RowStateRole:
      return static_cast<int>(StateOfRow(row));
    case RawValueRole: {
      // For the summary row only the address column has a raw value, the device count; every other
      // column is empty.
      if (row == 0) {
        return column == AddressColumn ? QVariant(static_cast<int>(deviceTable_.size())) : QVariant();
      }
      if (!isDevice) return {};
      const MonitoredDevice& d = deviceTable_[static_cast<std::size_t>(i)];
      switch (column) {
        // The status column's raw value is the same state number that RowStateRole returns.
        case StatusColumn: return static_cast<int>(StateOfRow(row));
        case NameColumn: return QString::fromStdString(d.config.Name);
        case ModelColumn: return d.config.Model;
        case AccessColumn: return d.config.Interface;
        case AddressColumn: return d.config.Slave;
        // A device without any update has no raw update time, so an empty value stands apart from
        // a real timestamp.
        case UpdateColumn: return d.hasUpdate ? QVariant(static_cast<qint64>(d.lastUpdate)) : QVariant();
        default: return {};
      }
    }
    default:
      return {};
  }
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
  if (role == Qt::DisplayRole) return QString::fromStdString(DeviceListHeaders()[static_cast<std::size_t>(section)]);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  return {};
}

void DeviceListModel::Refill() {
  beginResetModel();
  endResetModel();
}

void DeviceListModel::DeviceChanged(int tableIndex) {
  // Indices outside the table are ignored; for a valid one, every column of its row is reported
  // changed.
  if (tableIndex < 0 || tableIndex >= static_cast<int>(deviceTable_.size())) return;
  const int row = RowOfDevice(tableIndex);
  emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

}  // namespace velmora
