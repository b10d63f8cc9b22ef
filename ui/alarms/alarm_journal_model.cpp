/*
 * Turns alarm records into journal texts and keeps them in a Qt table model. JournalCells is where
 * one record becomes its twelve cell texts, and the model's DisplayRole, JournalCsv and the
 * window's width measurement all use it, so the table and the CSV show the same texts. The model
 * holds the rows, the device names and the nowMs at which durations are measured. SetAlarms resets
 * everything, while Update merges a new list into the rows with separate remove and insert signals
 * so that views keep their selection. Texts are translated at each call, so they follow the
 * language installed at that moment.
 */
#include "alarms/alarm_journal_model.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QFont>

#include "about/ui_language.h"
#include "common/csv_file.h"

namespace velmora {

namespace {

// Translates under the model's context, the one its QT_TRANSLATE_NOOP markers are filed under, so
// the installed translator finds the marked source texts.
std::string Tr(const char* text) {
  return QCoreApplication::translate("velmora::AlarmJournalModel", text).toStdString();
}

// Milliseconds since the epoch, shown in the machine's local time to the second.
std::string TimeText(std::int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

// "%.2f A" or "%.1f V", always with "." (whatever the process locale says).
std::string ValueText(double value, AlarmQuantity quantity) {
  // A missing value (NaN) shows as "--" rather than a "nan" text.
  if (std::isnan(value)) return "--";
  const bool voltage = quantity == AlarmQuantity::Voltage;
  // 400 chars hold any finite double in fixed notation, since the largest needs a little over 300
  // digits.
  std::array<char, 400> text{};
  const auto result =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, voltage ? 1 : 2);
  if (result.ec != std::errc()) return "--";
  return std::string(text.data(), result.ptr) + (voltage ? " V" : " A");
}

}  // namespace

std::vector<std::string> JournalHeaders() {
  // The texts follow JournalColumn's order, State first, and both have twelve entries, so
  // headers[c] names column c. QT_TRANSLATE_NOOP only marks them; Tr translates them at each call,
  // so a language switch shows in the next header query.
  static const char* const kHeaders[] = {
      QT_TRANSLATE_NOOP("velmora::AlarmJournalModel", "状态"),
      QT_TRANSLATE_NOOP("velmora::AlarmJournalModel", "发生时间"),
      QT_TRANSLATE_NOOP("velmora::AlarmJournalModel", "清除时间"),
      QT_TRANSLATE_NOOP("velmora::AlarmJournalModel", "设备"),
      QT_TRANSLATE_NOOP("velmora::AlarmJournalModel", "通道"),
      QT_TRANSLATE_NOOP("velmora::AlarmJournalModel", "物理量"),
      QT_TRANSLATE_NOOP("velmora::AlarmJournalModel", "报警"),
      QT_TRANSLATE_NOOP("velmora::AlarmJournalModel", "数值"),
      QT_TRANSLATE_NOOP("velmora::AlarmJournalModel", "限值"),
      QT_TRANSLATE_NOOP("velmora::AlarmJournalModel", "持续时间"),
      QT_TRANSLATE_NOOP("velmora::AlarmJournalModel", "确认时间"),
      QT_TRANSLATE_NOOP("velmora::AlarmJournalModel", "确认人"),
  };
  std::vector<std::string> headers;
  for (const char* header : kHeaders) headers.push_back(Tr(header));
  return headers;
}

std::string FormatDuration(std::int64_t ms) {
  // Negative spans count as zero. Hours wrap at 24 and whole days go in front: 266407000 ms is
  // 266407 s, which is 3 days, 266407 / 3600 % 24 = 2 h, 4440 % 60 = 0 min and 7 s, giving "3天
  // 02:00:07". Under a day, only the clock part is shown.
  if (ms < 0) ms = 0;
  const std::int64_t seconds = ms / 1000;
  const std::int64_t days = seconds / 86400;
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600 % 24),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  if (days == 0) return text;
  return QCoreApplication::translate("velmora::AlarmJournalModel", "%1天 %2")
      .arg(days)
      .arg(QString::fromLatin1(text))
      .toStdString();
}

std::vector<std::string> JournalCells(const history::AlarmRecord& alarm, const JournalDevices& devices,
                                      std::int64_t nowMs) {
  // Unknown devices, or devices with an empty name, show only their id; named devices show "name
  // (id)".
  const auto device = devices.find(alarm.deviceId);
  const std::string deviceText = device == devices.end() || device->second.name.empty()
                                     ? alarm.deviceId
                                     : device->second.name + " (" + alarm.deviceId + ")";
  // Channel fields are filled only for channel alarms whose index is in range, which also keeps
  // the channelNames lookup below inside the array.
  const bool channelAlarm = alarm.type == history::AlarmType::Channel && alarm.channel >= 0 &&
                            alarm.channel < kMaxChannels;
  std::string channelText = "--";
  if (channelAlarm) {
    char number[8];
    // Channels are shown from 1 with two digits: channel 0 is "01" and channel 11 is "12".
    std::snprintf(number, sizeof number, "%02d", alarm.channel + 1);
    channelText = number;
    if (device != devices.end()) {
      const std::string& name = device->second.channelNames[static_cast<std::size_t>(alarm.channel)];
      if (!name.empty()) channelText += " " + name;
    }
  }
  // One slot per column, filled through set by column rather than by push order, so the cells stay
  // in JournalColumn order whatever order the lines below take.
  std::vector<std::string> cells(static_cast<std::size_t>(JournalColumn::Count));
  const auto set = [&cells](JournalColumn column, std::string text) {
    cells[static_cast<std::size_t>(column)] = std::move(text);
  };
  set(JournalColumn::State, alarm.Active() ? Tr(QT_TRANSLATE_NOOP("velmora::AlarmJournalModel", "活动"))
                                           : Tr(QT_TRANSLATE_NOOP("velmora::AlarmJournalModel", "已清除")));
  set(JournalColumn::Raised, TimeText(alarm.raisedMs));
  set(JournalColumn::Cleared, alarm.clearedMs ? TimeText(*alarm.clearedMs) : "--");
  set(JournalColumn::Device, deviceText);
  set(JournalColumn::Channel, channelText);
  set(JournalColumn::Quantity,
      channelAlarm ? (alarm.quantity == AlarmQuantity::Voltage ? Tr(QT_TRANSLATE_NOOP("velmora::AlarmJournalModel", "电压"))
                                                               : Tr(QT_TRANSLATE_NOOP("velmora::AlarmJournalModel", "电流")))
                   : "--");
  // The alarm's text is the core's ("电流超上限", "通讯中断"), as the recorder stored it.
  set(JournalColumn::Alarm, CoreText(alarm.text).toStdString());
  set(JournalColumn::Value, channelAlarm ? ValueText(alarm.value, alarm.quantity) : "--");
  set(JournalColumn::Limit, channelAlarm ? ValueText(alarm.limit, alarm.quantity) : "--");
  // Measured through DowntimeMs at the model's nowMs; rows of active alarms also get the "(持续中)"
  // note. Both acknowledgement cells depend on acknowledgedMs, so an acknowledgedBy stored without
  // a time is not shown.
  const std::string duration = FormatDuration(alarm.DowntimeMs(nowMs));
  set(JournalColumn::Duration,
      alarm.Active() ? QCoreApplication::translate("velmora::AlarmJournalModel", "%1 (持续中)")
                           .arg(QString::fromStdString(duration))
                           .toStdString()
                     : duration);
  set(JournalColumn::AcknowledgedAt, alarm.acknowledgedMs ? TimeText(*alarm.acknowledgedMs) : "--");
  set(JournalColumn::AcknowledgedBy, alarm.acknowledgedMs ? alarm.acknowledgedBy : "--");
  return cells;
}

std::string JournalCsv(const std::vector<history::AlarmRecord>& alarms, const JournalDevices& devices,
                       std::int64_t nowMs) {
  // Fields pass through CsvField and are joined by commas, each line ending in CRLF; the header
  // line comes first, then one line per alarm.
  std::string csv;
  const auto line = [&csv](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) csv += (i > 0 ? "," : "") + CsvField(cells[i]);
    csv += "\r\n";
  };
  line(JournalHeaders());
  for (const history::AlarmRecord& alarm : alarms) line(JournalCells(alarm, devices, nowMs));
  return csv;
}

// A flat table: only the invisible root has children, so any valid parent reports zero rows and
// zero columns.
int AlarmJournalModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(alarms_.size());
}

int AlarmJournalModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(JournalColumn::Count);
}

QVariant AlarmJournalModel::data(const QModelIndex& index, int role) const {
  // Indexes past the last row return an empty variant.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const history::AlarmRecord& alarm = alarms_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      // All twelve cells are built for each cell requested, at the model's nowMs, so durations
      // follow the last Update or SetAlarms.
      return QString::fromStdString(JournalCells(alarm, devices_, nowMs_)[static_cast<std::size_t>(index.column())]);
    case Qt::ForegroundRole:
      // Active and unacknowledged is red (192,32,0), active but acknowledged is amber (176,96,0),
      // and cleared and acknowledged is grey; a cleared alarm that is still unacknowledged keeps
      // the view's default colour.
      if (alarm.Active()) return QBrush(alarm.acknowledgedMs ? QColor(176, 96, 0) : QColor(192, 32, 0));
      return alarm.acknowledgedMs ? QBrush(QColor(110, 110, 110)) : QVariant();
    case Qt::FontRole:
      // Every unacknowledged row is bold, active or cleared; the window measures its column widths
      // in this bold.
      if (!alarm.acknowledgedMs) {
        QFont font;
        font.setBold(true);
        return font;
      }
      return {};
    case Qt::UserRole:
      // The alarm id, for callers that need the record behind a row.
      return QVariant::fromValue<qlonglong>(alarm.id);
    default:
      return {};
  }
}

QVariant AlarmJournalModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only the horizontal column titles; vertical headers and other roles get an empty variant.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= static_cast<int>(JournalColumn::Count)) {
    return {};
  }
  return QString::fromStdString(JournalHeaders()[static_cast<std::size_t>(section)]);
}

void AlarmJournalModel::SetAlarms(std::vector<history::AlarmRecord> alarms, JournalDevices devices,
                                  std::int64_t nowMs) {
  // A full reset: views lose their selection and scroll position, unlike with Update.
  beginResetModel();
  alarms_ = std::move(alarms);
  devices_ = std::move(devices);
  nowMs_ = nowMs;
  endResetModel();
}

int AlarmJournalModel::Update(std::vector<history::AlarmRecord> alarms, JournalDevices devices,
                              std::int64_t nowMs, bool holdRows) {
  // Devices and nowMs are replaced first, so the dataChanged at the end repaints every row with
  // the new names and durations.
  devices_ = std::move(devices);
  nowMs_ = nowMs;
  std::unordered_map<std::int64_t, std::size_t> listed;
  // Maps each id to its position in the new list; emplace keeps the first position if an id
  // appears twice.
  for (std::size_t i = 0; i < alarms.size(); ++i) listed.emplace(alarms[i].id, i);
  int waiting = 0;
  // When held, rows keep their places and their count: each row still listed takes its new record,
  // rows no longer listed stay as they were, and waiting counts new alarms that got no row.
  if (holdRows) {
    std::unordered_set<std::int64_t> shown;
    for (history::AlarmRecord& row : alarms_) {
      shown.insert(row.id);
      const auto found = listed.find(row.id);
      if (found != listed.end()) row = alarms[found->second];
    }
    for (const history::AlarmRecord& alarm : alarms) waiting += shown.count(alarm.id) == 0 ? 1 : 0;
  } else {
    // Rows that go, in runs from the bottom up.
    for (int row = static_cast<int>(alarms_.size()) - 1; row >= 0; --row) {
      if (listed.count(alarms_[static_cast<std::size_t>(row)].id) != 0) continue;
      // A run of adjacent unlisted rows goes in one removal, and working from the bottom up keeps
      // the indices of the rows above valid. For example, rows [9,8,7,6] with 8 and 7 no longer
      // listed remove rows 1..2 in one beginRemoveRows.
      const int last = row;
      while (row > 0 && listed.count(alarms_[static_cast<std::size_t>(row - 1)].id) == 0) --row;
      beginRemoveRows(QModelIndex(), row, last);
      alarms_.erase(alarms_.begin() + row, alarms_.begin() + last + 1);
      endRemoveRows();
    }
    // The rows left are in the journal's order (an alarm never changes its place in it), so the
    // new alarms go in between them, in runs.
    std::size_t i = 0;
    // Each pass makes position i onward of alarms_ match alarms: a row with the same id is
    // replaced in place; otherwise the run of new alarms up to the next shown id is inserted. For
    // example, rows [5,3] and alarms [7,5,4,3]: 7 goes in at 0, 5 is updated, 4 goes in at 2 and 3
    // is updated, giving [7,5,4,3].
    while (i < alarms.size()) {
      if (i < alarms_.size() && alarms_[i].id == alarms[i].id) {
        alarms_[i] = std::move(alarms[i]);
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < alarms.size() && (i >= alarms_.size() || alarms[end].id != alarms_[i].id)) ++end;
      beginInsertRows(QModelIndex(), static_cast<int>(i), static_cast<int>(end) - 1);
      alarms_.insert(alarms_.begin() + static_cast<std::ptrdiff_t>(i),
                     std::make_move_iterator(alarms.begin() + static_cast<std::ptrdiff_t>(i)),
                     std::make_move_iterator(alarms.begin() + static_cast<std::ptrdiff_t>(end)));
      endInsertRows();
      i = end;
    }
    // After the loop, the first alarms.size() rows equal alarms, so cutting the tail leaves
    // exactly the new list. For example, rows [5,3] and alarms [3,5] become [3,5,3] after 3 is
    // inserted, and the trailing 3 is then cut.
    if (alarms_.size() > alarms.size()) {  // only if the order was not the journal's
      beginRemoveRows(QModelIndex(), static_cast<int>(alarms.size()), static_cast<int>(alarms_.size()) - 1);
      alarms_.resize(alarms.size());
      endRemoveRows();
    }
  }
  // Durations, states and acknowledgements of every row.
  if (!alarms_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
  // Zero whenever holdRows is false, since every alarm then has a row.
  return waiting;
}

// Linear search; returns -1 when the alarm is not among the rows, for example when it is held back
// or filtered out.
int AlarmJournalModel::RowOfId(std::int64_t id) const {
  for (std::size_t i = 0; i < alarms_.size(); ++i) {
    if (alarms_[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace velmora
