/*
 * Produces the CSV text of the realtime snapshot: a header line translated at the moment of the
 * call, then one line per channel of every device in the table. Each line has eleven fields, each
 * escaped by CsvField, and ends with CRLF. Device-level fields are computed once per device, and
 * the channel fields come from the same texts the realtime list shows.
 */
#include "main/realtime_snapshot.h"

#include <QCoreApplication>
#include <QDateTime>

#include "common/csv_file.h"
#include "main/list_texts.h"

namespace velmora {

namespace {

std::string LocalTime(std::int64_t seconds) {
  // Formats in the local time zone.
  return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

// The header line, in the window's language.
std::string HeaderLine() {
  // QT_TRANSLATE_NOOP only marks the texts for extraction; translate() below looks them up in the
  // same context, so the header follows the language in effect when the snapshot is made.
  static const char* const kHeaders[] = {
      QT_TRANSLATE_NOOP("velmora::RealtimeSnapshot", "快照时间"),
      QT_TRANSLATE_NOOP("velmora::RealtimeSnapshot", "设备ID"),
      QT_TRANSLATE_NOOP("velmora::RealtimeSnapshot", "设备名称"),
      QT_TRANSLATE_NOOP("velmora::RealtimeSnapshot", "地址"),
      QT_TRANSLATE_NOOP("velmora::RealtimeSnapshot", "设备状态"),
      QT_TRANSLATE_NOOP("velmora::RealtimeSnapshot", "通道"),
      QT_TRANSLATE_NOOP("velmora::RealtimeSnapshot", "别名"),
      QT_TRANSLATE_NOOP("velmora::RealtimeSnapshot", "电流(A)"),
      QT_TRANSLATE_NOOP("velmora::RealtimeSnapshot", "电压(V)"),
      QT_TRANSLATE_NOOP("velmora::RealtimeSnapshot", "状态"),
      QT_TRANSLATE_NOOP("velmora::RealtimeSnapshot", "最后更新"),
  };
  std::string line;
  for (const char* header : kHeaders) {
    if (!line.empty()) line += ",";
    line += CsvField(QCoreApplication::translate("velmora::RealtimeSnapshot", header).toStdString());
  }
  return line + "\r\n";
}

}  // namespace

std::string RealtimeSnapshotCsv(const std::vector<MonitoredDevice>& deviceTable, bool running,
                                std::int64_t nowSeconds) {
  std::string csv = HeaderLine();
  // One timestamp for the whole snapshot.
  const std::string now = LocalTime(nowSeconds);
  for (const MonitoredDevice& device : deviceTable) {
    const std::string state = DeviceStatusText(device, running);
    const std::string address = DeviceAddressText(device.config);
    // A device with no update yet shows "--".
    const std::string last = device.hasUpdate ? LocalTime(device.lastUpdate) : "--";
    for (int ch = 0; ch < device.channelCount; ++ch) {
      const RowTexts cells = RealtimeRowTexts(device, ch, running);
      // cells[0], the device column's text, is left out because id and name have their own fields;
      // the eleven fields line up with the eleven headers.
      const std::string fields[] = {now,      device.config.Id, device.config.Name, address, state, cells[1],
                                    cells[2], cells[3],         cells[4],           cells[5], last};
      for (std::size_t i = 0; i < std::size(fields); ++i) csv += (i > 0 ? "," : "") + CsvField(fields[i]);
      csv += "\r\n";
    }
  }
  return csv;
}

}  // namespace velmora
