/*
 * Turns a Report into titled tables of typed cells, plus header lines, which is the form the
 * report is written in. ReportTables calls one builder per table in a fixed order: summary,
 * devices, offline periods, limit events, channels. When the report has hour columns, it adds
 * hourly tables for each channel number. Each builder passes its titles and column names through
 * the TextFunction, so the language can change, and fills rows of ReportCell values. A cell holds
 * a kind and its raw value; a NaN number becomes an Empty cell. Display turns numbers into text
 * with their decimals, times into local minutes, and durations into h:mm:ss.
 */
#include "report/report_tables.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "model/number_text.h"

namespace velmora::report {

namespace {

constexpr double kHourMs = 3600000.0;

std::string Number(int value) { return std::to_string(value); }

// Decimal hours with two decimals: 5400000 ms gives 1.5.
ReportCell Hours(std::int64_t ms) { return ReportCell::Number(static_cast<double>(ms) / kHourMs, 2); }

// A duration as decimal hours and, beside it, as h:mm:ss.
void AddHours(std::vector<ReportCell>& row, std::int64_t ms) {
  row.push_back(Hours(ms));
  row.push_back(ReportCell::Duration(ms));
}

// Appends default-constructed cells, so the row stays aligned with its columns where a group has
// no values.
void AddEmpty(std::vector<ReportCell>& row, std::size_t count) { row.resize(row.size() + count); }

// The headers of a duration: "采集运行时间 (h)" and "采集运行时间 (h:mm:ss)".
void AddDurationColumns(std::vector<std::string>& columns, const std::string& name,
                        const TextFunction& text) {
  columns.push_back(text(name + " (h)"));
  columns.push_back(text(name + " (h:mm:ss)"));
}

// Without readings, minMs and maxMs mean nothing, so the cell is left empty rather than showing a
// time from zero.
ReportCell TimeOrEmpty(const ValueStats& stats, bool max) {
  return stats.count > 0 ? ReportCell::Time(max ? stats.maxMs : stats.minMs) : ReportCell::Empty();
}

// The default channel names ("通道1") are the program's and are translated; a name the station gave
// stays as it is.
ReportCell ChannelName(const ChannelFigures& c, const TextFunction& text) {
  // A stored name equal to this channel's default is treated like no name and passed through text.
  // A station that saved "通道3" for channel index 2 therefore still gets the translated default.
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
  // Acquisition time is the longest of any device (max, not sum), while downtime, offline periods
  // and alarms are summed over devices.
  for (const DeviceFigures& d : report.devices) {
    // A single device without a failure count makes the total unknown, so its cell is empty rather
    // than a sum that leaves that device out.
    if (d.failures) {
      failures += *d.failures;
    } else {
      failuresCounted = false;
    }
    runMs = std::max(runMs, d.runMs);
    downtimeMs += d.downtimeMs;
    offline += d.offline.size();
    alarms += d.alarms;
    // The mean availability counts only devices whose acquisition ran: with 0.9 and NaN it is 0.9
    // × 100 / 1, shown as 90.00.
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
      {ReportCell::Text(text("采集运行时间 (h:mm:ss)")), ReportCell::Duration(runMs)},
      {ReportCell::Text(text("平均可用率 (%)")),
       ReportCell::Number(withAvailability > 0 ? availability * 100.0 / withAvailability : nan, 2)},
      {ReportCell::Text(text("离线次数")), ReportCell::Number(static_cast<double>(offline), 0)},
      {ReportCell::Text(text("停机时间 (h)")), Hours(downtimeMs)},
      {ReportCell::Text(text("停机时间 (h:mm:ss)")), ReportCell::Duration(downtimeMs)},
      {ReportCell::Text(text("报警次数")), ReportCell::Number(alarms, 0)},
      {ReportCell::Text(text("读取失败次数")),
       ReportCell::Number(failuresCounted ? static_cast<double>(failures) : nan, 0)},
  };
  return table;
}

// Column names and row cells are pushed in the same sequence, so a new column needs its cell at
// the same position in the row loop.
ReportTable DeviceTable(const Report& report, const TextFunction& text) {
  ReportTable table;
  table.name = text("设备");
  table.title = text("设备可用率与离线");
  for (const char* column : {"设备编号", "设备名称", "型号"}) table.columns.push_back(text(column));
  AddDurationColumns(table.columns, "采集运行时间", text);
  AddDurationColumns(table.columns, "在线时间", text);
  for (const char* column : {"可用率 (%)", "离线次数"}) table.columns.push_back(text(column));
  AddDurationColumns(table.columns, "停机时间", text);
  for (const char* column : {"成功读取次数", "报警次数", "读取失败次数"})
    table.columns.push_back(text(column));
  for (const DeviceFigures& d : report.devices) {
    std::vector<ReportCell> row{ReportCell::Text(d.id), ReportCell::Text(d.name),
                                ReportCell::Text(text(d.modelName))};
    AddHours(row, d.runMs);
    AddHours(row, d.onlineMs);
    // A NaN availability stays NaN after multiplying by 100 and becomes an empty cell.
    row.push_back(ReportCell::Number(d.availability * 100.0, 2));
    row.push_back(ReportCell::Number(static_cast<double>(d.offline.size()), 0));
    AddHours(row, d.downtimeMs);
    row.push_back(ReportCell::Number(static_cast<double>(d.readings), 0));
    row.push_back(ReportCell::Number(d.alarms, 0));
    row.push_back(ReportCell::Number(d.failures ? static_cast<double>(*d.failures) : std::nan(""), 0));
    table.rows.push_back(std::move(row));
  }
  return table;
}

ReportTable OfflineTable(const Report& report, const TextFunction& text) {
  ReportTable table;
  table.name = text("离线记录");
  table.title = text("离线时段");
  for (const char* column : {"设备编号", "设备名称", "开始时间", "结束时间"})
    table.columns.push_back(text(column));
  AddDurationColumns(table.columns, "时长", text);
  table.columns.push_back(text("原因"));
  for (const DeviceFigures& d : report.devices) {
    for (const OfflinePeriod& p : d.offline) {
      // An ongoing period shows the "未结束" text instead of an end time. Its duration still runs to
      // toMs, which is cut to the period.
      std::vector<ReportCell> row{ReportCell::Text(d.id), ReportCell::Text(d.name),
                                  ReportCell::Time(p.fromMs),
                                  p.ongoing ? ReportCell::Text(text("未结束")) : ReportCell::Time(p.toMs)};
      AddHours(row, p.toMs - p.fromMs);
      row.push_back(ReportCell::Text(text(p.message)));
      table.rows.push_back(std::move(row));
    }
  }
  return table;
}

// Each limit exceedance (channel alarm) of the period: where, when, how long, how far.
ReportTable LimitEventTable(const Report& report, const TextFunction& text) {
  ReportTable table;
  table.name = text("越限记录");
  table.title = text("越限与报警记录");
  table.keyColumns = 3;
  for (const char* column : {"设备编号", "设备名称", "通道号", "通道名称", "报警", "开始时间", "结束时间"}) {
    table.columns.push_back(text(column));
  }
  AddDurationColumns(table.columns, "时长", text);
  for (const char* column : {"峰值", "限值", "单位"}) table.columns.push_back(text(column));
  for (const LimitEvent& e : report.limitEvents) {
    // e.device is used directly as an index, so every event has to refer to an existing device.
    const DeviceFigures& d = report.devices[e.device];
    std::string name;
    // A linear scan; the last matching channel wins, and an event with no channel entry gets an
    // empty name.
    for (const ChannelFigures& c : report.channels) {
      if (c.device == e.device && c.channel == e.channel) name = ChannelName(c, text).text;
    }
    // Current has two decimals and voltage one, as in the channel and hourly tables.
    const int decimals = e.voltage ? 1 : 2;
    std::vector<ReportCell> row{ReportCell::Text(d.id),
                                ReportCell::Text(d.name),
                                ReportCell::Number(e.channel + 1, 0),
                                ReportCell::Text(name),
                                ReportCell::Text(text(e.text)),
                                ReportCell::Time(e.fromMs),
                                e.ongoing ? ReportCell::Text(text("未结束")) : ReportCell::Time(e.toMs)};
    AddHours(row, e.toMs - e.fromMs);
    row.push_back(ReportCell::Number(e.peak, decimals));
    row.push_back(ReportCell::Number(e.limit, decimals));
    row.push_back(ReportCell::Text(e.voltage ? "V" : "A"));
    table.rows.push_back(std::move(row));
  }
  return table;
}

// Adds twelve cells in the order of AddQuantityColumns: minimum, its time, mean (one extra
// decimal), maximum, its time, low limit, the below-limit duration pair, high limit, the
// above-limit duration pair, and alarm count. An unset limit leaves its own cell and both duration
// cells empty.
void AddQuantity(std::vector<ReportCell>& row, const QuantityFigures& q, int decimals) {
  row.push_back(ReportCell::Number(q.stats.min, decimals));
  row.push_back(TimeOrEmpty(q.stats, false));
  row.push_back(ReportCell::Number(q.stats.mean, decimals + 1));
  row.push_back(ReportCell::Number(q.stats.max, decimals));
  row.push_back(TimeOrEmpty(q.stats, true));
  row.push_back(ReportCell::Number(q.lowLimit, decimals));
  if (std::isnan(q.lowLimit)) {
    AddEmpty(row, 2);
  } else {
    AddHours(row, q.belowMs);
  }
  row.push_back(ReportCell::Number(q.highLimit, decimals));
  if (std::isnan(q.highLimit)) {
    AddEmpty(row, 2);
  } else {
    AddHours(row, q.aboveMs);
  }
  row.push_back(ReportCell::Number(q.alarms, 0));
}

void AddQuantityColumns(std::vector<std::string>& columns, bool voltage, const TextFunction& text) {
  static const char* const kCurrent[] = {
      "电流最小值 (A)", "电流最小值时间",   "电流平均值 (A)", "电流最大值 (A)",   "电流最大值时间",
      "电流下限 (A)",   "电流低于下限时间", "电流上限 (A)",   "电流高于上限时间", "电流报警次数"};
  static const char* const kVoltage[] = {
      "电压最小值 (V)", "电压最小值时间",   "电压平均值 (V)", "电压最大值 (V)",   "电压最大值时间",
      "电压下限 (V)",   "电压低于下限时间", "电压上限 (V)",   "电压高于上限时间", "电压报警次数"};
  for (std::size_t i = 0; i < std::size(kCurrent); ++i) {
    const std::string name = voltage ? kVoltage[i] : kCurrent[i];
    // The times beyond the limits are durations: decimal hours and h:mm:ss.
    if (i == 6 || i == 8) {
      AddDurationColumns(columns, name, text);
    } else {
      columns.push_back(text(name));
    }
  }
}

// The voltage columns only when a device of the report has voltage; the current cells of a channel
// that carries none (a line voltage) stay empty.
ReportTable ChannelTable(const Report& report, const TextFunction& text) {
  ReportTable table;
  table.name = text("通道统计");
  table.title = text("通道统计");
  table.keyColumns = 3;
  for (const char* column : {"设备编号", "设备名称", "通道号", "通道名称"})
    table.columns.push_back(text(column));
  AddQuantityColumns(table.columns, false, text);
  // The width of the current block (twelve) is measured rather than written out, so a channel
  // without current fills exactly that many empty cells.
  const std::size_t currentColumns = table.columns.size() - 4;
  const bool voltage = std::any_of(report.devices.begin(), report.devices.end(),
                                   [](const DeviceFigures& d) { return d.hasVoltage; });
  // The voltage columns are added when any device has voltage, so one table can mix devices with
  // and without it.
  if (voltage) AddQuantityColumns(table.columns, true, text);
  for (const ChannelFigures& c : report.channels) {
    const DeviceFigures& d = report.devices[c.device];
    std::vector<ReportCell> row{ReportCell::Text(d.id), ReportCell::Text(d.name),
                                ReportCell::Number(c.channel + 1, 0), ChannelName(c, text)};
    if (c.hasCurrent) {
      AddQuantity(row, c.current, 2);
    } else {
      AddEmpty(row, currentColumns);
    }
    // A device without voltage adds nothing here, and resize then pads its row to the full column
    // count.
    if (d.hasVoltage && voltage) AddQuantity(row, c.voltage, 1);
    row.resize(table.columns.size());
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
    // Voltage rows need a device with voltage, and current rows need a channel that carries
    // current; other channels are left out of this table.
    if (voltage ? !d.hasVoltage : !c.hasCurrent) continue;
    const QuantityFigures& q = voltage ? c.voltage : c.current;
    // Three rows per device with this channel: mean (one extra decimal), then minimum and maximum.
    for (int which = 0; which < 3; ++which) {
      std::vector<ReportCell> row{ReportCell::Text(d.id), ReportCell::Text(d.name),
                                  ReportCell::Text(text(which == 0   ? "平均"
                                                        : which == 1 ? "最小"
                                                                     : "最大"))};
      // One cell per entry of hourly, which lines up with report.hours. An hour without readings
      // holds NaN and shows as an empty cell.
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

// The identity TextFunction: every text stays as written in the program.
std::string KeepText(const std::string& text) { return text; }

ReportCell ReportCell::Text(std::string text) {
  ReportCell cell;
  cell.kind = Kind::Text;
  cell.text = std::move(text);
  return cell;
}

ReportCell ReportCell::Number(double value, int decimals) {
  // Any NaN becomes Empty here, so callers can pass missing figures as NaN without checking them.
  if (std::isnan(value)) return Empty();
  ReportCell cell;
  cell.kind = Kind::Number;
  cell.number = value;
  cell.decimals = decimals;
  return cell;
}

ReportCell ReportCell::Duration(std::int64_t ms) {
  ReportCell cell;
  cell.kind = Kind::Duration;
  cell.timeMs = ms;
  return cell;
}

std::string DurationText(std::int64_t ms) {
  // Rounds to the nearest second (499 ms down, 500 up) and clamps negative values to zero. Hours
  // do not wrap at 24: 90061500 ms gives "25:01:02".
  const std::int64_t seconds = (std::max<std::int64_t>(0, ms) + 500) / 1000;
  const std::int64_t minutes = seconds / 60 % 60;
  const std::int64_t rest = seconds % 60;
  return std::to_string(seconds / 3600) + (minutes < 10 ? ":0" : ":") + std::to_string(minutes) +
         (rest < 10 ? ":0" : ":") + std::to_string(rest);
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
    case Kind::Number:
      return FixedText(number, decimals);
    case Kind::Time:
      return FormatLocalTime(timeMs);
    case Kind::Duration:
      return DurationText(timeMs);
  }
  // Reached only for a kind outside the enumeration.
  return {};
}

std::string ReportTitle(const Report& report, const TextFunction& text) {
  std::string title;
  switch (report.period.kind) {
    case PeriodKind::Day:
      title = text("日报表 " + report.period.label);
      break;
    case PeriodKind::Month:
      title = text("月报表 " + report.period.label);
      break;
    case PeriodKind::Range:
      title = text("报表 " + report.period.label);
      break;
  }
  // A plant or company title comes before the period title, separated by two spaces.
  return report.title.empty() ? title : report.title + "  " + title;
}

// Five lines in a fixed order: title, station, period, time zone, and creation time with seconds.
// The period's end is the exclusive toMs, so a day reads from its midnight to the next midnight.
std::vector<std::string> HeaderLines(const Report& report, const TextFunction& text) {
  return {
      ReportTitle(report, text), text("站点：" + report.station),
      text("时段：" + FormatLocalTime(report.period.fromMs) + " 至 " + FormatLocalTime(report.period.toMs)),
      text("时区：" + report.timeZone), text("生成时间：" + FormatLocalTime(report.createdMs, true))};
}

std::vector<ReportTable> ReportTables(const Report& report, const TextFunction& text) {
  std::vector<ReportTable> tables{SummaryTable(report, text), DeviceTable(report, text),
                                  OfflineTable(report, text), LimitEventTable(report, text),
                                  ChannelTable(report, text)};
  // Only day reports fill hours, so month and range reports end after the five fixed tables.
  if (report.hours.empty()) return tables;
  // Hourly tables cover channel numbers up to the largest channel count of any device, each
  // listing only the devices that have that channel. One 8-channel and one 16-channel device give
  // 16 current tables, plus 16 voltage tables (current and voltage alternating) when any device
  // has voltage.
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

// The numbers are put in before translation, so text receives the whole sentence with its numbers
// in place.
std::string PageText(int page, int pages, const TextFunction& text) {
  return text("第 " + Number(page) + " 页，共 " + Number(pages) + " 页");
}

}  // namespace velmora::report
