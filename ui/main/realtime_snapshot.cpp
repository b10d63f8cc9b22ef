#include "main/realtime_snapshot.h"

#include <QDateTime>

#include "common/csv_file.h"
#include "main/list_texts.h"

namespace velmora {

namespace {

std::string LocalTime(std::int64_t seconds) {
  return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

}  // namespace

std::string RealtimeSnapshotCsv(const std::vector<MonitoredDevice>& deviceTable, bool running,
                                std::int64_t nowSeconds) {
  std::string csv = "快照时间,设备ID,设备名称,地址,设备状态,通道,别名,电流(A),电压(V),状态,最后更新\r\n";
  const std::string now = LocalTime(nowSeconds);
  for (const MonitoredDevice& device : deviceTable) {
    const std::string state = DeviceStatusText(device, running);
    const std::string address = DeviceAddressText(device.config);
    const std::string last = device.hasUpdate ? LocalTime(device.lastUpdate) : "--";
    for (int ch = 0; ch < device.channelCount; ++ch) {
      const RowTexts cells = RealtimeRowTexts(device, ch, running);
      const std::string fields[] = {now,      device.config.Id, device.config.Name, address, state, cells[1],
                                    cells[2], cells[3],         cells[4],           cells[5], last};
      for (std::size_t i = 0; i < std::size(fields); ++i) csv += (i > 0 ? "," : "") + CsvField(fields[i]);
      csv += "\r\n";
    }
  }
  return csv;
}

}  // namespace velmora
