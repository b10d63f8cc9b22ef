/*
 * Serves the realtime table to Qt views from a sorted vector of packed keys, one per visible
 * channel row, each being a device-table index × kRealtimeRowDataStride + channel. Rebuild fixes
 * which rows exist, while data() derives each cell from the shared device table and the running
 * callback when asked, so DeviceChanged and RefreshAll only have to announce ranges. Because the
 * keys are sorted, a device's rows are contiguous and are found by binary search; RunOf,
 * DeviceChanged and RowOfRowData all rely on this.
 */
#include "main/realtime_list_model.h"

#include <algorithm>

#include "main/list_roles.h"
#include "main/list_texts.h"
#include "model/channel_rules.h"
#include "model/model_catalogue.h"

namespace velmora {

// The device table is held by reference and must outlive the model; running is called on every
// state, text and value request.
RealtimeListModel::RealtimeListModel(const std::vector<MonitoredDevice>& deviceTable, std::function<bool()> running,
                                     QObject* parent)
    : QAbstractTableModel(parent), deviceTable_(deviceTable), running_(std::move(running)) {}

int RealtimeListModel::rowCount(const QModelIndex& parent) const {
  // A flat table: child indexes have no rows.
  return parent.isValid() ? 0 : static_cast<int>(rowData_.size());
}

int RealtimeListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

int RealtimeListModel::RowData(int row) const {
  // Out-of-range rows give -1, which StateOfRow and the views treat as a row without a device.
  return row >= 0 && row < static_cast<int>(rowData_.size()) ? rowData_[static_cast<std::size_t>(row)] : -1;
}

int RealtimeListModel::RowOfRowData(int rowData) const {
  // The binary search is valid only because Rebuild keeps rowData_ ascending; a key the filter
  // left out yields -1.
  const auto it = std::lower_bound(rowData_.begin(), rowData_.end(), rowData);
  if (it == rowData_.end() || *it != rowData) return -1;
  return static_cast<int>(it - rowData_.begin());
}

std::pair<int, int> RealtimeListModel::RunOf(int row) const {
  // Example with a stride of 256: row data 515 gives device 2, so the run covers the keys 512 to
  // 767 and the rows that hold them.
  const int device = RowData(row) / kRealtimeRowDataStride;
  const auto first = std::lower_bound(rowData_.begin(), rowData_.end(), device * kRealtimeRowDataStride);
  const auto end = std::lower_bound(rowData_.begin(), rowData_.end(), (device + 1) * kRealtimeRowDataStride);
  // end is one past the device's last row, so the returned pair is inclusive at both ends.
  return {static_cast<int>(first - rowData_.begin()), static_cast<int>(end - rowData_.begin()) - 1};
}

RealtimeListModel::RowState RealtimeListModel::StateOfRow(int row) const {
  const int k = RowData(row);
  const int i = k / kRealtimeRowDataStride;
  const int ch = k % kRealtimeRowDataStride;
  // k is tested after the division: -1 gives i = 0 and ch = -1, so the k < 0 test is what rejects
  // it; a device index beyond the current table gives InvalidRow too.
  if (k < 0 || i >= static_cast<int>(deviceTable_.size())) return InvalidRow;
  const MonitoredDevice& d = deviceTable_[static_cast<std::size_t>(i)];
  // Not running outranks every other state, so an idle list shows no alarm colour even where alarm
  // flags remain set.
  if (!running_()) return IdleRow;
  // ch is bounded before alarmFlags is indexed, and an offline device never counts as in alarm.
  if (d.online && ch < kMaxChannels && d.alarmFlags[ch] != 0) return AlarmRow;
  if (d.online) return OnlineRow;
  return OfflineRow;
}

QVariant RealtimeListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount) return {};
  const int row = index.row();
  const int column = index.column();
  const int k = RowData(row);
  const int i = k / kRealtimeRowDataStride;
  const int ch = k % kRealtimeRowDataStride;
  // ch must be below kMaxChannels before any per-channel array is indexed; the display and
  // raw-value roles return nothing otherwise.
  const bool valid = i < static_cast<int>(deviceTable_.size()) && ch < kMaxChannels;

  switch (role) {
    case Qt::DisplayRole: {
      if (!valid) return {};
      const RowTexts texts = RealtimeRowTexts(deviceTable_[static_cast<std::size_t>(i)], ch, running_());
      return QString::fromStdString(texts[static_cast<std::size_t>(column)]);
    }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(column == CurrentColumn || column == VoltageColumn
                                     ? Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter)
                                     : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    case RowDataRole:
      return k;
    case RowStateRole:
      return static_cast<int>(StateOfRow(row));
    case GroupRole:
      // Alternates 0 and 1 by device-table index; the delegate uses it for the device column's
      // background.
      return i % 2;
    case RawValueRole: {
      if (!valid) return {};
      const MonitoredDevice& d = deviceTable_[static_cast<std::size_t>(i)];
      // Readings are offered only while running, for an enabled and online device; otherwise the
      // value cells are empty variants.
      const bool values = running_() && d.config.Enabled != 0 && d.online;
      const int kind = FindModelById(d.config.Model).layoutKind;
      switch (column) {
        case DeviceColumn: return QString::fromStdString(d.config.Name);
        case ChannelColumn: return ch;
        case AliasColumn: return QString::fromStdString(ChannelDisplayName(d.config, ch));
        case CurrentColumn:
          // In a three-phase layout only channels 0 to 2 carry a current.
          return values && !(kind == kLayoutThreePhase && ch >= 3) ? QVariant(d.current[ch]) : QVariant();
        case VoltageColumn: return values && d.hasVoltage ? QVariant(d.voltage[ch]) : QVariant();
        // The alarm flags are returned whatever the running state, unlike the readings.
        case StatusColumn: return d.alarmFlags[ch];
        default: return {};
      }
    }
    default:
      return {};
  }
}

QVariant RealtimeListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
  if (role == Qt::DisplayRole) return QString::fromStdString(RealtimeListHeaders()[static_cast<std::size_t>(section)]);
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(section == CurrentColumn || section == VoltageColumn
                                   ? Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter)
                                   : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  }
  return {};
}

void RealtimeListModel::Rebuild(const std::string& filterDeviceId) {
  // A reset rather than row inserts, because the whole key set may change; attached views drop
  // their indexes and selection.
  beginResetModel();
  rowData_ = RealtimeRowData(deviceTable_, filterDeviceId);
  endResetModel();
}

void RealtimeListModel::DeviceChanged(int tableIndex) {
  const auto first = std::lower_bound(rowData_.begin(), rowData_.end(), tableIndex * kRealtimeRowDataStride);
  const auto end = std::lower_bound(rowData_.begin(), rowData_.end(), (tableIndex + 1) * kRealtimeRowDataStride);
  // A device the filter left out has no rows, and nothing is emitted.
  if (first == end) return;
  emit dataChanged(index(static_cast<int>(first - rowData_.begin()), 0),
                   index(static_cast<int>(end - rowData_.begin()) - 1, ColumnCount - 1));
}

void RealtimeListModel::RefreshAll() {
  // Avoids index(-1, ...) when there are no rows.
  if (rowData_.empty()) return;
  emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

}  // namespace velmora
