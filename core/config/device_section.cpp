/*
 * Converts device sections of a parsed IniDocument to DeviceConfig values and back, and builds the
 * text of a whole configuration. HasDeviceKeys decides whether a section is a device, and
 * ReadDeviceSection turns one section into a normalised device. WriteDeviceSection writes a
 * device's keys through an IniWriter. FormatConfiguration calls WriteDeviceSection once per
 * device, after the App section and before the settings sections. Key names are matched ignoring
 * case when read, but are written with the fixed spellings below.
 */
#include "config/device_section.h"

#include <array>
#include <optional>

#include "model/channel_rules.h"
#include "model/model_catalogue.h"
#include "model/text_units.h"

namespace velmora {

namespace {

// The keys whose presence makes a section a device; the channel keys alone do not.
constexpr std::array<std::string_view, 8> kDeviceKeys = {"Id",    "Name",    "Model", "Interface",
                                                         "Slave", "ComPort", "Ip",    "Enabled"};

// Builds a per-channel key from a zero-based index: ("IMax", 3) gives "IMax3".
std::string ChannelKey(std::string_view prefix, int channel) {
  return std::string(prefix) + std::to_string(channel);
}

}  // namespace

// Returns at the first key found. A missing section gives false, because HasKey finds no value in
// it.
bool HasDeviceKeys(const IniDocument& document, std::string_view section) {
  for (std::string_view key : kDeviceKeys) {
    if (document.HasKey(section, key)) {
      return true;
    }
  }
  return false;
}

// Fills a local DeviceConfig and moves it into device only at the end, so a false result leaves
// the caller's device untouched. The Model text is trimmed before the catalogue look-up, and a
// missing Model key looks up an empty name.
bool ReadDeviceSection(const IniDocument& document, std::string_view section, DeviceConfig& device) {
  DeviceConfig read;
  read.Id = document.GetString(section, "Id", section);
  read.Name = document.GetString(section, "Name", kDefaultDeviceName);
  const std::optional<ModelInfo> model = FindModelByName(Trim(document.GetString(section, "Model", "")));
  if (!model) {
    return false;
  }
  read.Model = model->modelId;
  read.Interface = ParseInterface(document.GetString(section, "Interface", "RS485"));
  // Any non-zero number becomes 1: "Enabled=5" reads as 1, and "Enabled=abc" reads as 0.
  read.Enabled = document.GetInt(section, "Enabled", 1) != 0 ? 1 : 0;
  read.Slave = document.GetInt(section, "Slave", 1);
  read.Interval = document.GetInt(section, "Interval", 200);
  read.ComPort = document.GetInt(section, "ComPort", 1);
  read.Baud = document.GetInt(section, "Baud", 9600);
  read.Parity = document.GetInt(section, "Parity", 0);
  read.StopBits = document.GetInt(section, "StopBits", 0);
  read.Ip = document.GetString(section, "Ip", kDefaultIp);
  read.TcpPort = document.GetInt(section, "TcpPort", kDefaultTcpPort);
  read.ServerUnit = document.GetInt(section, "ServerUnit", 0);
  for (int i = 0; i < kMaxChannels; ++i) {
    ChannelConfig& channel = read.Channels[static_cast<std::size_t>(i)];
    channel.ChName = document.GetString(section, ChannelKey("ChName", i), "");
    // A limit text that does not parse leaves the limit not set; the section stays valid.
    ParseLimit(document.GetString(section, ChannelKey("IMin", i), ""), channel.IMin);
    ParseLimit(document.GetString(section, ChannelKey("IMax", i), ""), channel.IMax);
    ParseLimit(document.GetString(section, ChannelKey("UMin", i), ""), channel.UMin);
    ParseLimit(document.GetString(section, ChannelKey("UMax", i), ""), channel.UMax);
  }
  // The section-name default of GetString applies only to a missing key, so an empty "Id=" is
  // replaced here.
  if (read.Id.empty()) {
    read.Id = std::string(section);
  }
  InitChannelNames(read);
  NormaliseDevice(read);
  // If normalisation empties the Id, the cleaned section name is tried, then "DEV001", so a device
  // read here never has an empty Id.
  if (read.Id.empty()) {
    read.Id = CleanId(section);
  }
  if (read.Id.empty()) {
    read.Id = "DEV001";
  }
  device = std::move(read);
  return true;
}

// Every key is written even when empty, so each section has the same layout. Model is written by
// its catalogue name and Enabled as 0 or 1.
void WriteDeviceSection(IniWriter& writer, std::string_view section, const DeviceConfig& device) {
  writer.Section(section);
  writer.Key("Id", device.Id);
  writer.Key("Name", device.Name);
  writer.Key("Model", FindModelById(device.Model).modelName);
  writer.Key("Interface", InterfaceText(device.Interface));
  writer.Key("Enabled", device.Enabled != 0 ? 1 : 0);
  writer.Key("Slave", device.Slave);
  writer.Key("Interval", device.Interval);
  writer.Key("ComPort", device.ComPort);
  writer.Key("Baud", device.Baud);
  writer.Key("Parity", device.Parity);
  writer.Key("StopBits", device.StopBits);
  writer.Key("Ip", device.Ip);
  writer.Key("TcpPort", device.TcpPort);
  // Written only when set, so a device list without fixed unit ids keeps its classic form.
  if (device.ServerUnit != 0) writer.Key("ServerUnit", device.ServerUnit);
  for (int i = 0; i < kMaxChannels; ++i) {
    const ChannelConfig& channel = device.Channels[static_cast<std::size_t>(i)];
    writer.Key(ChannelKey("ChName", i), channel.ChName);
    writer.Key(ChannelKey("IMin", i), FormatLimit(channel.IMin));
    writer.Key(ChannelKey("IMax", i), FormatLimit(channel.IMax));
    writer.Key(ChannelKey("UMin", i), FormatLimit(channel.UMin));
    writer.Key(ChannelKey("UMax", i), FormatLimit(channel.UMax));
  }
}

// The order is fixed: App, the devices, then the history, MQTT, report, notify, Modbus server and
// security settings, each only where it differs from a default-constructed value.
std::string FormatConfiguration(const std::vector<DeviceConfig>& devices, const StationSettings& settings) {
  IniWriter writer;
  writer.Section("App");
  writer.Key("Format", 2);
  WriteAppSettingKeys(writer, settings.app);
  // Every device gets the next unused section name, so the list order is the section order.
  for (std::size_t k = 0; k < devices.size(); ++k) {
    // Numbering starts at 1: three devices give Device1, Device2 and Device3.
    WriteDeviceSection(writer, "Device" + std::to_string(k + 1), devices[k]);
  }
  // Settings at their defaults are not written, so a plain device list keeps its classic form.
  if (!(settings.history == HistorySettings{})) WriteHistorySection(writer, settings.history);
  if (!(settings.mqtt == MqttSettings{})) WriteMqttSection(writer, settings.mqtt);
  if (!(settings.report == ReportSettings{})) WriteReportSection(writer, settings.report);
  if (!(settings.notify == NotifySettings{})) WriteNotifySection(writer, settings.notify);
  if (!(settings.modbusServer == ModbusServerSettings{})) WriteModbusServerSection(writer, settings.modbusServer);
  if (!(settings.security == SecuritySettings{})) WriteSecuritySection(writer, settings.security);
  return writer.text();
}

}  // namespace velmora
