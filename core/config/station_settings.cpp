#include "config/station_settings.h"

#include <algorithm>

#include "config/config_store.h"
#include "config/text_encoding.h"
#include "platform/file_ops.h"

namespace velmora {

namespace {

constexpr const char* kHistoryFileName = "VelmoraHistory.db";

int ReadBounded(const IniDocument& document, std::string_view section, std::string_view key, int fallback,
                int low, int high) {
  return std::clamp(document.GetInt(section, key, fallback), low, high);
}

bool ReadFlag(const IniDocument& document, std::string_view section, std::string_view key, bool fallback) {
  return document.GetInt(section, key, fallback ? 1 : 0) != 0;
}

}  // namespace

StationSettings ReadStationSettings(const IniDocument& document) {
  StationSettings s;
  s.app.autoStart = ReadFlag(document, "App", "AutoStart", false);
  s.app.language = document.GetString("App", "Language", "");
  if (s.app.language != "zh_CN" && s.app.language != "en") s.app.language.clear();

  HistorySettings& h = s.history;
  h.enabled = ReadFlag(document, "History", "Enabled", h.enabled);
  h.recordIntervalMs = ReadBounded(document, "History", "RecordIntervalMs", h.recordIntervalMs, 0,
                                   kMaxRecordIntervalMs);
  h.rawDays = ReadBounded(document, "History", "RawDays", h.rawDays, 1, kMaxRawDays);
  h.keepDays = ReadBounded(document, "History", "KeepDays", h.keepDays, 1, kMaxKeepDays);
  // Aggregates and events outlive the raw readings they summarise.
  h.keepDays = std::max(h.keepDays, h.rawDays);
  h.path = document.GetString("History", "Path", "");

  MqttSettings& m = s.mqtt;
  m.enabled = ReadFlag(document, "Mqtt", "Enabled", m.enabled);
  m.host = document.GetString("Mqtt", "Host", "");
  m.port = ReadBounded(document, "Mqtt", "Port", m.port, 1, 65535);
  m.station = document.GetString("Mqtt", "Station", "");
  m.topicPrefix = document.GetString("Mqtt", "TopicPrefix", m.topicPrefix);
  m.clientId = document.GetString("Mqtt", "ClientId", "");
  m.qos = ReadBounded(document, "Mqtt", "Qos", m.qos, 0, 2);
  m.username = document.GetString("Mqtt", "Username", "");
  m.passwordFile = document.GetString("Mqtt", "PasswordFile", "");
  m.caFile = document.GetString("Mqtt", "CaFile", "");
  m.certFile = document.GetString("Mqtt", "CertFile", "");
  m.keyFile = document.GetString("Mqtt", "KeyFile", "");
  m.publishIntervalMs = ReadBounded(document, "Mqtt", "PublishIntervalMs", m.publishIntervalMs, 0,
                                    kMaxPublishIntervalMs);
  m.queueHours = ReadBounded(document, "Mqtt", "QueueHours", m.queueHours, 1, kMaxQueueHours);

  ReportSettings& r = s.report;
  r.daily = ReadFlag(document, "Report", "Daily", r.daily);
  r.monthly = ReadFlag(document, "Report", "Monthly", r.monthly);
  r.folder = document.GetString("Report", "Folder", "");
  r.formats = document.GetString("Report", "Formats", r.formats);
  r.keep = ReadBounded(document, "Report", "Keep", r.keep, 0, kMaxReportKeep);
  return s;
}

StationSettings ReadStationSettings(const std::string& configPath) {
  std::string message;
  if (!CheckConfigFile(configPath, message)) return {};
  ReadOnlyFile file;
  std::string bytes;
  if (file.Open(configPath) != 0 || file.ReadPrefix(kMaxConfigFileBytes, bytes) != 0) return {};
  return ReadStationSettings(IniDocument::Parse(DecodeConfigText(bytes)));
}

void WriteAppSettingKeys(IniWriter& writer, const AppSettings& app) {
  if (app.autoStart) writer.Key("AutoStart", 1);
  if (!app.language.empty()) writer.Key("Language", app.language);
}

void WriteHistorySection(IniWriter& writer, const HistorySettings& h) {
  writer.Section("History");
  writer.Key("Enabled", h.enabled ? 1 : 0);
  writer.Key("RecordIntervalMs", h.recordIntervalMs);
  writer.Key("RawDays", h.rawDays);
  writer.Key("KeepDays", h.keepDays);
  writer.Key("Path", h.path);
}

void WriteReportSection(IniWriter& writer, const ReportSettings& r) {
  writer.Section("Report");
  writer.Key("Daily", r.daily ? 1 : 0);
  writer.Key("Monthly", r.monthly ? 1 : 0);
  writer.Key("Folder", r.folder);
  writer.Key("Formats", r.formats);
  writer.Key("Keep", r.keep);
}

void WriteMqttSection(IniWriter& writer, const MqttSettings& m) {
  writer.Section("Mqtt");
  writer.Key("Enabled", m.enabled ? 1 : 0);
  writer.Key("Host", m.host);
  writer.Key("Port", m.port);
  writer.Key("Station", m.station);
  writer.Key("TopicPrefix", m.topicPrefix);
  writer.Key("ClientId", m.clientId);
  writer.Key("Qos", m.qos);
  writer.Key("Username", m.username);
  writer.Key("PasswordFile", m.passwordFile);
  writer.Key("CaFile", m.caFile);
  writer.Key("CertFile", m.certFile);
  writer.Key("KeyFile", m.keyFile);
  writer.Key("PublishIntervalMs", m.publishIntervalMs);
  writer.Key("QueueHours", m.queueHours);
}

namespace {

std::string PathInFolder(const std::string& folder, const HistorySettings& history) {
  if (history.path.empty()) return folder + "/" + kHistoryFileName;
  if (history.path.front() == '/') return history.path;
  return folder + "/" + history.path;
}

}  // namespace

std::string HistoryDatabasePath(const std::string& configPath, const HistorySettings& history) {
  const std::size_t slash = configPath.rfind('/');
  return PathInFolder(slash == std::string::npos ? std::string(".") : configPath.substr(0, slash), history);
}

std::string HistoryDatabasePath(const std::string& configPath, const HistorySettings& history,
                                const StorageLocation& storage) {
  if (!storage.installed) return HistoryDatabasePath(configPath, history);
  return PathInFolder(storage.dataDirectory, history);
}

std::string ProgramHistoryDatabasePath(const std::string& configPath, const HistorySettings& history) {
  const StorageLocation storage = CurrentStorageLocation();
  if (storage.installed && configPath == storage.configPath) return HistoryDatabasePath(configPath, history, storage);
  return HistoryDatabasePath(configPath, history);
}

}  // namespace velmora
