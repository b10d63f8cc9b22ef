/*
 * Builds every cell text of the device list and the realtime list from a device record and whether
 * acquisition runs. It also builds the header texts and the full sets of status texts the views
 * size their columns for. Translated texts come through ListTexts::tr, and numbers are written
 * independent of the locale. RealtimeRowData and ExpectedRealtimeRows walk the device table with
 * the same filter, so the count equals the size of the row list.
 */
#include "main/list_texts.h"

#include <array>
#include <charconv>
#include <cstdio>

#include <QCoreApplication>

#include "l10n/message_patterns.h"
#include "model/channel_rules.h"
#include "model/model_catalogue.h"

// The texts of the two lists, in the window's language.
class ListTexts {
  // Gives ListTexts a tr() whose translation context is "ListTexts", the context of every text
  // translated here.
  Q_DECLARE_TR_FUNCTIONS(ListTexts)
};

namespace velmora {

namespace {

std::string Std(const QString& text) { return text.toStdString(); }

// A value with a fixed number of decimals and always a "." as the decimal point: printf would
// follow the process locale, which the toolkit sets from the environment at start-up.
std::string FixedText(double value, int decimals) {
  std::array<char, 400> text{};  // room for the largest double written out in full
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
  // A conversion error shows the same "--" as a missing value.
  if (result.ec != std::errc()) return "--";
  return std::string(text.data(), result.ptr);
}

bool PassesFilter(const MonitoredDevice& device, const std::string& filterDeviceId) {
  // An empty filter lets every device through; otherwise only the devices with that Id pass.
  return filterDeviceId.empty() || device.config.Id == filterDeviceId;
}

}  // namespace

RowTexts DeviceListHeaders() {
  return {Std(ListTexts::tr("状态")), Std(ListTexts::tr("名称")), Std(ListTexts::tr("型号")),
          Std(ListTexts::tr("接入")), Std(ListTexts::tr("地址")), Std(ListTexts::tr("更新"))};
}

RowTexts AllDevicesRowTexts(int deviceCount) {
  // The device count goes in the address column, and the update column stays empty.
  return {Std(ListTexts::tr("全部")),
          Std(ListTexts::tr("全部设备")),
          Std(ListTexts::tr("查看全部设备")),
          "-",
          Std(ListTexts::tr("共 %1 台").arg(deviceCount)),
          ""};
}

std::string DeviceStatusText(const MonitoredDevice& device, bool running) {
  // Disabled wins over everything else, then not running; only after those does the online flag
  // count.
  if (device.config.Enabled == 0) return Std(ListTexts::tr("停用"));
  if (!running) return Std(ListTexts::tr("就绪"));
  return device.online ? Std(ListTexts::tr("在线")) : Std(ListTexts::tr("离线"));
}

std::string DeviceAddressText(const DeviceConfig& config) {
  if (config.Interface == kInterfaceEthernet) {
    return config.Ip + ":" + std::to_string(config.TcpPort) + " #" + std::to_string(config.Slave);
  }
  return "COM" + std::to_string(config.ComPort) + " #" + std::to_string(config.Slave);
}

RowTexts DeviceRowTexts(const MonitoredDevice& device, bool running) {
  const DeviceConfig& c = device.config;
  // Before a device's first update, its time column shows "--:--:--".
  return {DeviceStatusText(device, running),
          c.Name,
          std::string(FindModelById(c.Model).modelName),
          c.Interface == kInterfaceEthernet ? Std(ListTexts::tr("以太网")) : "RS485",
          DeviceAddressText(c),
          device.hasUpdate ? FormatTimeOfDay(device.lastUpdate) : "--:--:--"};
}

RowTexts RealtimeListHeaders() {
  return {Std(ListTexts::tr("设备")),    Std(ListTexts::tr("通道")),    Std(ListTexts::tr("别名")),
          Std(ListTexts::tr("电流(A)")), Std(ListTexts::tr("电压(V)")), Std(ListTexts::tr("状态"))};
}

std::string LocalAlarmText(int flags) {
  std::string text;
  // The loop ends once bit passes flags or the shift leaves the positive range. Flags 5 gives the
  // texts of bits 1 and 4, one blank between them; zero or negative flags give an empty text.
  for (int bit = 1; bit <= flags && bit > 0; bit <<= 1) {
    if ((flags & bit) == 0) continue;
    if (!text.empty()) text += ' ';
    text += TranslateMessage(AlarmText(bit));
  }
  return text;
}

std::vector<std::string> DeviceStatusTexts() {
  return {Std(ListTexts::tr("停用")), Std(ListTexts::tr("就绪")), Std(ListTexts::tr("在线")),
          Std(ListTexts::tr("离线"))};
}

std::vector<std::string> RealtimeStatusTexts() {
  std::vector<std::string> texts = {Std(ListTexts::tr("无数据")), Std(ListTexts::tr("停用")),
                                    Std(ListTexts::tr("离线")), Std(ListTexts::tr("正常"))};
  // Adds the text of each current and voltage pairing except the pair of two zeros, as
  // LocalAlarmText writes it for a channel with those flags.
  for (int current : {0, kAlarmCurrentLow, kAlarmCurrentHigh}) {
    for (int voltage : {0, kAlarmVoltageLow, kAlarmVoltageHigh}) {
      if (current + voltage != 0) texts.push_back(LocalAlarmText(current | voltage));
    }
  }
  return texts;
}

std::string ChannelLabel(int layoutKind, int channel) {
  if (layoutKind == kLayoutThreePhase && channel >= 3 && channel <= 5) {
    static const char* const kLineNames[] = {"AB", "BC", "CA"};
    return kLineNames[channel - 3];
  }
  char text[16];
  // Channel 0 gives "01" and channel 15 gives "16".
  std::snprintf(text, sizeof text, "%02d", channel + 1);
  return text;
}

RowTexts RealtimeRowTexts(const MonitoredDevice& device, int channel, bool running) {
  // A channel outside 0 to kMaxChannels - 1 gives six empty texts.
  if (channel < 0 || channel >= kMaxChannels) return {};
  const int kind = FindModelById(device.config.Model).layoutKind;
  std::string currentText = "--";
  std::string voltageText = "--";
  std::string statusText = Std(ListTexts::tr("无数据"));
  if (device.config.Enabled == 0) {
    statusText = Std(ListTexts::tr("停用"));
  } else if (!running) {
    // Outside acquisition the rows show no values.
  } else if (!device.online) {
    statusText = Std(ListTexts::tr("离线"));
  } else {
    // Channels 3 and up of a three-phase model keep "--" as current; the voltage shows only when
    // the device has voltage.
    if (!(kind == kLayoutThreePhase && channel >= 3)) currentText = FixedText(device.current[channel], 2);
    if (device.hasVoltage) voltageText = FixedText(device.voltage[channel], 1);
    const int flags = device.alarmFlags[channel];
    statusText = flags != 0 ? LocalAlarmText(flags) : Std(ListTexts::tr("正常"));
  }
  return {device.config.Name, ChannelLabel(kind, channel), ChannelDisplayName(device.config, channel),
          currentText, voltageText, statusText};
}

std::vector<int> RealtimeRowData(const std::vector<MonitoredDevice>& deviceTable, const std::string& filterDeviceId) {
  std::vector<int> rows;
  for (std::size_t i = 0; i < deviceTable.size(); ++i) {
    const MonitoredDevice& d = deviceTable[i];
    if (!PassesFilter(d, filterDeviceId)) continue;
    for (int ch = 0; ch < d.channelCount; ++ch) {
      // A device at table index 2, channel 5, gives 2 × 256 + 5 = 517.
      rows.push_back(static_cast<int>(i) * kRealtimeRowDataStride + ch);
    }
  }
  return rows;
}

int ExpectedRealtimeRows(const std::vector<MonitoredDevice>& deviceTable, const std::string& filterDeviceId) {
  int rows = 0;
  for (const MonitoredDevice& d : deviceTable) {
    // Counts the same rows that RealtimeRowData lists, without building them.
    if (PassesFilter(d, filterDeviceId)) rows += d.channelCount;
  }
  return rows;
}

}  // namespace velmora
