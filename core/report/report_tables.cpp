#include "report/report_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmora::report {

namespace {

constexpr double kHourMs = 3600000.0;

std::string Number(int value) { return std::to_string(value); }

ReportCell Hours(std::int64_t ms) { return ReportCell::Number(static_cast<double>(ms) / kHourMs, 2); }

ReportCell TimeOrEmpty(const ValueStats& stats, bool max) {
  return stats.count > 0 ? ReportCell::Time(max ? stats.maxMs : stats.minMs) : ReportCell::Empty();
}

// The default channel names ("通道1") are the program's and are translated; a name the station gave
// stays as it is.
ReportCell ChannelName(const ChannelFigures& c, const TextFunction& text) {
  const std::string standard = "通道" + Number(c.channel + 1);
  return ReportCell::Text(c.name.empty() || c.name == standard ? text(standard) : c.name);
}

ReportTable SummaryTable(const Report& report, const TextFunction& text) {
  ReportTable table;
  table.name = text("汇总");
  table.title = text("汇总");
  table.keyColumns = 1;
  table.columns = {text("项目"), text("数值")};
  std::int64_t runMs = 0;
  std::int64_t downtimeMs = 0;
  std::size_t offline = 0;
  int alarms = 0;
  double availability = 0.0;
  int withAvailability = 0;
  std::int64_t failures = 0;
  bool failuresCounted = true;
  for (const DeviceFigures& d : report.devices) {
    if (d.failures) {
      failures += *d.failures;
    } else {
      failuresCounted = false;
    }
    runMs = std::max(runMs, d.runMs);
    downtimeMs += d.downtimeMs;
    offline += d.offline.size();
    alarms += d.alarms;
    if (!std::isnan(d.availability)) {
      availability += d.availability;
      ++withAvailability;
    }
  }
  const double nan = std::nan("");
  table.rows = {
      {ReportCell::Text(text("设备数")), ReportCell::Number(static_cast<double>(report.devices.size()), 0)},
      {ReportCell::Text(text("通道数")), ReportCell::Number(static_cast<double>(report.channels.size()), 0)},
      {ReportCell::Text(text("采集运行时间 (h)")), Hours(runMs)},
      {ReportCell::Text(text("平均可用率 (%)")),
       ReportCell::Number(withAvailability > 0 ? availability * 100.0 / withAvailability : nan, 2)},
      {ReportCell::Text(text("离线次数")), ReportCell::Number(static_cast<double>(offline), 0)},
      {ReportCell::Text(text("停机时间 (h)")), Hours(downtimeMs)},
      {ReportCell::Text(text("报警次数")), ReportCell::Number(alarms, 0)},
      {ReportCell::Text(text("读取失败次数")),
       ReportCell::Number(failuresCounted ? static_cast<double>(failures) : nan, 0)},
  };
  return table;
}

ReportTable DeviceTable(const Report& report, const TextFunction& text) {
  ReportTable table;
  table.name = text("设备");
  table.title = text("设备可用率与离线");
  for (const char* column : {"设备编号", "设备名称", "型号", "采集运行时间 (h)", "在线时间 (h)", "可用率 (%)",
                             "离线次数", "停机时间 (h)", "成功读取次数", "报警次数", "读取失败次数"}) {
    table.columns.push_back(text(column));
  }
  for (const DeviceFigures& d : report.devices) {
    table.rows.push_back(
        {ReportCell::Text(d.id), ReportCell::Text(d.name), ReportCell::Text(text(d.modelName)),
         Hours(d.runMs), Hours(d.onlineMs), ReportCell::Number(d.availability * 100.0, 2),
         ReportCell::Number(static_cast<double>(d.offline.size()), 0), Hours(d.downtimeMs),
         ReportCell::Number(static_cast<double>(d.readings), 0), ReportCell::Number(d.alarms, 0),
         ReportCell::Number(d.failures ? static_cast<double>(*d.failures) : std::nan(""), 0)});
  }
  return table;
}

ReportTable OfflineTable(const Report& report, const TextFunction& text) {
  ReportTable table;
  table.name = text("离线记录");
  table.title = text("离线时段");
  for (const char* column : {"设备编号", "设备名称", "开始时间", "结束时间", "时长 (h)", "原因"}) {
    table.columns.push_back(text(column));
  }
  for (const DeviceFigures& d : report.devices) {
    for (const OfflinePeriod& p : d.offline) {
      table.rows.push_back({ReportCell::Text(d.id), ReportCell::Text(d.name), ReportCell::Time(p.fromMs),
                            p.ongoing ? ReportCell::Text(text("未结束")) : ReportCell::Time(p.toMs),
                            Hours(p.toMs - p.fromMs), ReportCell::Text(text(p.message))});
    }
  }
  return table;
}

void AddQuantity(std::vector<ReportCell>& row, const QuantityFigures& q, int decimals) {
  row.push_back(ReportCell::Number(q.stats.min, decimals));
  row.push_back(TimeOrEmpty(q.stats, false));
  row.push_back(ReportCell::Number(q.stats.mean, decimals + 1));
  row.push_back(ReportCell::Number(q.stats.max, decimals));
  row.push_back(TimeOrEmpty(q.stats, true));
  row.push_back(ReportCell::Number(q.lowLimit, decimals));
  row.push_back(std::isnan(q.lowLimit) ? ReportCell::Empty() : Hours(q.belowMs));
  row.push_back(ReportCell::Number(q.highLimit, decimals));
  row.push_back(std::isnan(q.highLimit) ? ReportCell::Empty() : Hours(q.aboveMs));
  row.push_back(ReportCell::Number(q.alarms, 0));
}

ReportTable ChannelTable(const Report& report, const TextFunction& text) {
  ReportTable table;
  table.name = text("通道统计");
  table.title = text("通道统计");
  table.keyColumns = 3;
  for (const char* column : {"设备编号",
                             "设备名称",
                             "通道号",
                             "通道名称",
                             "电流最小值 (A)",
                             "电流最小值时间",
                             "电流平均值 (A)",
                             "电流最大值 (A)",
                             "电流最大值时间",
                             "电流下限 (A)",
                             "电流低于下限时间 (h)",
                             "电流上限 (A)",
                             "电流高于上限时间 (h)",
                             "电流报警次数",
                             "电压最小值 (V)",
                             "电压最小值时间",
                             "电压平均值 (V)",
                             "电压最大值 (V)",
                             "电压最大值时间",
                             "电压下限 (V)",
                             "电压低于下限时间 (h)",
                             "电压上限 (V)",
                             "电压高于上限时间 (h)",
                             "电压报警次数"}) {
    table.columns.push_back(text(column));
  }
  for (const ChannelFigures& c : report.channels) {
    const DeviceFigures& d = report.devices[c.device];
    std::vector<ReportCell> row{ReportCell::Text(d.id), ReportCell::Text(d.name),
                                ReportCell::Number(c.channel + 1, 0), ChannelName(c, text)};
    AddQuantity(row, c.current, 2);
    if (d.hasVoltage) {
      AddQuantity(row, c.voltage, 1);
    } else {
      row.resize(table.columns.size());
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

// Devices as rows (mean, min and max of each), hours as columns.
ReportTable HourlyTable(const Report& report, int channel, bool voltage, const TextFunction& text) {
  const std::string number = Number(channel + 1);
  ReportTable table;
  table.name = text((voltage ? "通道" + number + " 电压" : "通道" + number + " 电流"));
  table.title = text(voltage ? "通道" + number + " 电压每小时平均值、最小值、最大值 (V)"
                             : "通道" + number + " 电流每小时平均值、最小值、最大值 (A)");
  table.keyColumns = 3;
  for (const char* column : {"设备编号", "设备名称", "统计"}) table.columns.push_back(text(column));
  for (const HourColumn& hour : report.hours) table.columns.push_back(hour.label);
  const int decimals = voltage ? 1 : 2;
  for (const ChannelFigures& c : report.channels) {
    if (c.channel != channel) continue;
    const DeviceFigures& d = report.devices[c.device];
    if (voltage && !d.hasVoltage) continue;
    const QuantityFigures& q = voltage ? c.voltage : c.current;
    for (int which = 0; which < 3; ++which) {
      std::vector<ReportCell> row{ReportCell::Text(d.id), ReportCell::Text(d.name),
                                  ReportCell::Text(text(which == 0   ? "平均"
                                                        : which == 1 ? "最小"
                                                                     : "最大"))};
      for (const ValueStats& s : q.hourly) {
        row.push_back(ReportCell::Number(which == 0   ? s.mean
                                         : which == 1 ? s.min
                                                      : s.max,
                                         which == 0 ? decimals + 1 : decimals));
      }
      table.rows.push_back(std::move(row));
    }
  }
  return table;
}

}  // namespace

std::string KeepText(const std::string& text) { return text; }

ReportCell ReportCell::Text(std::string text) {
  ReportCell cell;
  cell.kind = Kind::Text;
  cell.text = std::move(text);
  return cell;
}

ReportCell ReportCell::Number(double value, int decimals) {
  if (std::isnan(value)) return Empty();
  ReportCell cell;
  cell.kind = Kind::Number;
  cell.number = value;
  cell.decimals = decimals;
  return cell;
}

ReportCell ReportCell::Time(std::int64_t timeMs) {
  ReportCell cell;
  cell.kind = Kind::Time;
  cell.timeMs = timeMs;
  return cell;
}

std::string ReportCell::Display() const {
  switch (kind) {
    case Kind::Empty:
      return {};
    case Kind::Text:
      return text;
    case Kind::Number: {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.*f", decimals, number);
      return buffer;
    }
    case Kind::Time:
      return FormatLocalTime(timeMs);
  }
  return {};
}

std::string ReportTitle(const Report& report, const TextFunction& text) {
  switch (report.period.kind) {
    case PeriodKind::Day:
      return text("日报表 " + report.period.label);
    case PeriodKind::Month:
      return text("月报表 " + report.period.label);
    case PeriodKind::Range:
      break;
  }
  return text("报表 " + report.period.label);
}

std::vector<std::string> HeaderLines(const Report& report, const TextFunction& text) {
  return {
      ReportTitle(report, text), text("站点：" + report.station),
      text("时段：" + FormatLocalTime(report.period.fromMs) + " 至 " + FormatLocalTime(report.period.toMs)),
      text("时区：" + report.timeZone), text("生成时间：" + FormatLocalTime(report.createdMs, true))};
}

std::vector<ReportTable> ReportTables(const Report& report, const TextFunction& text) {
  std::vector<ReportTable> tables{SummaryTable(report, text), DeviceTable(report, text),
                                  OfflineTable(report, text), ChannelTable(report, text)};
  if (report.hours.empty()) return tables;
  int channels = 0;
  bool voltage = false;
  for (const DeviceFigures& d : report.devices) {
    channels = std::max(channels, d.channelCount);
    voltage = voltage || d.hasVoltage;
  }
  for (int c = 0; c < channels; ++c) {
    tables.push_back(HourlyTable(report, c, false, text));
    if (voltage) tables.push_back(HourlyTable(report, c, true, text));
  }
  return tables;
}

std::string PageText(int page, int pages, const TextFunction& text) {
  return text("第 " + Number(page) + " 页，共 " + Number(pages) + " 页");
}

}  // namespace velmora::report
