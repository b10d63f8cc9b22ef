#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <QAbstractTableModel>

#include "history/history_records.h"
#include "model/device_config.h"

namespace velmora {

// What the journal knows of a device to name it and its channels.
struct JournalDevice {
  std::string name;
  std::array<std::string, kMaxChannels> channelNames{};

  friend bool operator==(const JournalDevice&, const JournalDevice&) = default;
};
using JournalDevices = std::map<std::string, JournalDevice>;

// The columns of the journal and of its CSV export.
enum class JournalColumn {
  State = 0,
  Raised,
  Cleared,
  Device,
  Channel,
  Quantity,
  Alarm,
  Value,
  Limit,
  Duration,
  AcknowledgedAt,
  AcknowledgedBy,
  Count
};
// In the window's language, as the texts of the cells.
std::vector<std::string> JournalHeaders();

// "00:05:12", "3天 02:00:07" ("3 d 02:00:07" in English).
std::string FormatDuration(std::int64_t ms);

// The cells of one alarm, as the journal shows them at nowMs.
std::vector<std::string> JournalCells(const history::AlarmRecord& alarm, const JournalDevices& devices,
                                      std::int64_t nowMs);

// The alarms as CSV text, in the given order.
std::string JournalCsv(const std::vector<history::AlarmRecord>& alarms, const JournalDevices& devices,
                       std::int64_t nowMs);

// The alarm journal as a table: latest raised first, active alarms in red until acknowledged.
class AlarmJournalModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  void SetAlarms(std::vector<history::AlarmRecord> alarms, JournalDevices devices, std::int64_t nowMs);
  // Brings the rows in line with alarms (in the journal's order) without resetting the model: rows
  // of alarms no longer listed are removed, new alarms inserted where they belong and the others
  // updated in place, so that a view's selection and current row stay on their alarms. With
  // holdRows no row is added or removed (rows under the pointer stay where they are): only the
  // alarms already listed are updated. The number of listed alarms not yet shown as rows.
  int Update(std::vector<history::AlarmRecord> alarms, JournalDevices devices, std::int64_t nowMs,
             bool holdRows);
  const std::vector<history::AlarmRecord>& Alarms() const { return alarms_; }
  const JournalDevices& Devices() const { return devices_; }
  std::int64_t NowMs() const { return nowMs_; }
  // The row of an alarm id, or -1.
  int RowOfId(std::int64_t id) const;

 private:
  std::vector<history::AlarmRecord> alarms_;
  JournalDevices devices_;
  std::int64_t nowMs_ = 0;
};

}  // namespace velmora
