/*
 * Converts between a parsed INI document and the station settings records. Reading starts each
 * field at its struct default and passes that default as the key's fallback, so a missing key
 * keeps the default; every integer goes through a clamp to the ranges declared in the header.
 * Writing goes the other way: [History], [Mqtt], [Report] and [Security] write every key, while
 * [App], [Notify] and [ModbusServer] write only what differs from a default-constructed record.
 * One name table for notification events serves formatting, parsing and problem reports alike, and
 * the history database path is resolved against the configuration's folder or the installed data
 * folder.
 */
#include "config/station_settings.h"

#include <algorithm>
#include <cctype>

#include "config/config_store.h"
#include "config/text_encoding.h"
#include "platform/file_ops.h"

namespace velmora {

namespace {

constexpr const char* kHistoryFileName = "VelmoraHistory.db";

// A value outside [low, high] is pulled to the nearer bound, e.g. Qos=5 reads as 2 and Port=0 as
// 1; a missing key yields the fallback, which callers pass as the field's default.
int ReadBounded(const IniDocument& document, std::string_view section, std::string_view key, int fallback,
                int low, int high) {
  return std::clamp(document.GetInt(section, key, fallback), low, high);
}

// Any nonzero number counts as on, so Enabled=2 reads as true; the fallback is turned into 1 or 0
// so a missing key keeps the default.
bool ReadFlag(const IniDocument& document, std::string_view section, std::string_view key, bool fallback) {
  return document.GetInt(section, key, fallback ? 1 : 0) != 0;
}

}  // namespace

StationSettings ReadStationSettings(const IniDocument& document) {
  StationSettings s;
  s.app.autoStart = ReadFlag(document, "App", "AutoStart", false);
  s.app.language = document.GetString("App", "Language", "");
  // Anything but the two known codes is dropped to "", which follows the system locale.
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
  r.title = document.GetString("Report", "Title", "");
  NotifySettings& n = s.notify;
  n.enabled = ReadFlag(document, "Notify", "Enabled", n.enabled);
  // Events is parsed only when the key exists: an absent key keeps every event (kNotifyAllEvents)
  // with no problems, while a present but empty Events= gives 0, so nothing notifies.
  if (document.HasKey("Notify", "Events")) {
    const std::string events = document.GetString("Notify", "Events", "");
    n.events = ParseNotifyEvents(events);
    n.eventsProblems = NotifyEventsProblems(events);
  }
  n.devices = document.GetString("Notify", "Devices", "");
  n.minDurationS = ReadBounded(document, "Notify", "MinDurationS", n.minDurationS, 0, kMaxNotifySeconds);
  n.cooldownS = ReadBounded(document, "Notify", "CooldownS", n.cooldownS, 0, kMaxNotifySeconds);
  n.maxPerHour = ReadBounded(document, "Notify", "MaxPerHour", n.maxPerHour, 1, kMaxNotifyPerHour);
  n.retries = ReadBounded(document, "Notify", "Retries", n.retries, 0, kMaxNotifyRetries);
  n.timeoutS = ReadBounded(document, "Notify", "TimeoutS", n.timeoutS, 1, kMaxNotifyTimeoutS);
  n.smtpHost = document.GetString("Notify", "SmtpHost", "");
  n.smtpPort = ReadBounded(document, "Notify", "SmtpPort", n.smtpPort, 1, 65535);
  n.smtpSecurity = document.GetString("Notify", "SmtpSecurity", n.smtpSecurity);
  // Every other value, including a differently cased "TLS", becomes "starttls".
  if (n.smtpSecurity != "tls" && n.smtpSecurity != "none") n.smtpSecurity = "starttls";
  n.smtpUser = document.GetString("Notify", "SmtpUser", "");
  n.smtpPasswordFile = document.GetString("Notify", "SmtpPasswordFile", "");
  n.smtpCaFile = document.GetString("Notify", "SmtpCaFile", "");
  n.mailFrom = document.GetString("Notify", "MailFrom", "");
  n.mailTo = document.GetString("Notify", "MailTo", "");
  n.webhookUrl = document.GetString("Notify", "WebhookUrl", "");
  n.webhookTokenFile = document.GetString("Notify", "WebhookTokenFile", "");
  n.webhookCaFile = document.GetString("Notify", "WebhookCaFile", "");
  n.wecomUrl = document.GetString("Notify", "WeComUrl", "");
  n.wecomKeyFile = document.GetString("Notify", "WeComKeyFile", "");
  n.dingtalkUrl = document.GetString("Notify", "DingTalkUrl", "");
  n.dingtalkTokenFile = document.GetString("Notify", "DingTalkTokenFile", "");
  n.dingtalkSecretFile = document.GetString("Notify", "DingTalkSecretFile", "");
  n.sound = ReadBounded(document, "Notify", "Sound", n.sound, kSoundOff, kSoundUntilAcknowledged);
  n.soundFile = document.GetString("Notify", "SoundFile", "");

  ModbusServerSettings& ms = s.modbusServer;
  ms.enabled = ReadFlag(document, "ModbusServer", "Enabled", ms.enabled);
  ms.bind = document.GetString("ModbusServer", "Bind", ms.bind);
  // An empty Bind= falls back to the default address rather than keeping an empty one.
  if (ms.bind.empty()) ms.bind = ModbusServerSettings{}.bind;
  ms.port = ReadBounded(document, "ModbusServer", "Port", ms.port, 1, 65535);
  ms.allowFrom = document.GetString("ModbusServer", "AllowFrom", "");
  ms.maxClients = ReadBounded(document, "ModbusServer", "MaxClients", ms.maxClients, 1, kMaxModbusClients);
  ms.idleTimeoutS = ReadBounded(document, "ModbusServer", "IdleTimeoutS", ms.idleTimeoutS, 1, kMaxModbusIdleS);

  SecuritySettings& sec = s.security;
  sec.requireLogin = ReadFlag(document, "Security", "RequireLogin", sec.requireLogin);
  sec.autoLogoutMin = ReadBounded(document, "Security", "AutoLogoutMin", sec.autoLogoutMin, 0, kMaxAutoLogoutMin);
  sec.lockoutAttempts =
      ReadBounded(document, "Security", "LockoutAttempts", sec.lockoutAttempts, 1, kMaxLockoutAttempts);
  sec.lockoutMin = ReadBounded(document, "Security", "LockoutMin", sec.lockoutMin, 1, kMaxLockoutMin);
  sec.auditKeepDays = ReadBounded(document, "Security", "AuditKeepDays", sec.auditKeepDays, 1, kMaxAuditKeepDays);
  return s;
}

// Every failure (the file check, opening, or reading) returns a default-constructed record; the
// read is bounded by kMaxConfigFileBytes before decoding and parsing.
StationSettings ReadStationSettings(const std::string& configPath) {
  std::string message;
  if (!CheckConfigFile(configPath, message)) return {};
  ReadOnlyFile file;
  std::string bytes;
  if (file.Open(configPath) != 0 || file.ReadPrefix(kMaxConfigFileBytes, bytes) != 0) return {};
  return ReadStationSettings(IniDocument::Parse(DecodeConfigText(bytes)));
}

// Each key is written only when it differs from AppSettings' default.
void WriteAppSettingKeys(IniWriter& writer, const AppSettings& app) {
  if (app.autoStart) writer.Key("AutoStart", 1);
  if (!app.language.empty()) writer.Key("Language", app.language);
}

// Every key is written even at its default, including an empty Path.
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
  // Only Title is left out when empty; Folder and Formats are written even when empty.
  if (!r.title.empty()) writer.Key("Title", r.title);
}

void WriteSecuritySection(IniWriter& writer, const SecuritySettings& sec) {
  writer.Section("Security");
  writer.Key("RequireLogin", sec.requireLogin ? 1 : 0);
  writer.Key("AutoLogoutMin", sec.autoLogoutMin);
  writer.Key("LockoutAttempts", sec.lockoutAttempts);
  writer.Key("LockoutMin", sec.lockoutMin);
  writer.Key("AuditKeepDays", sec.auditKeepDays);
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

// The table fixes both the bit-to-name mapping and the order in which NotifyEventsText lists
// names; kNotifyAllEvents is the union of its bits, not an entry.
constexpr struct {
  int bit;
  const char* name;
} kNotifyEventNames[] = {
    {kNotifyAlarmRaised, "alarm-raised"},       {kNotifyAlarmCleared, "alarm-cleared"},
    {kNotifyOffline, "offline"},                {kNotifyOnline, "online"},
    {kNotifyStationStopped, "station-stopped"}, {kNotifyRecordingStopped, "recording-stopped"},
};

}  // namespace

// For example events=5 gives "alarm-raised,offline"; 0 gives "", and bits not in the table are
// ignored.
std::string NotifyEventsText(int events) {
  std::string text;
  for (const auto& e : kNotifyEventNames) {
    if ((events & e.bit) == 0) continue;
    if (!text.empty()) text += ",";
    text += e.name;
  }
  return text;
}

namespace {

// The names of an Events text, trimmed, empty ones left out.
std::vector<std::string_view> EventNames(std::string_view text) {
  std::vector<std::string_view> names;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view name = text.substr(0, comma);
    // Once the last comma is consumed the rest becomes empty and the loop ends. For example "
    // offline, ,online," gives "offline" and "online": the blank middle name trims to empty and is
    // skipped, and the trailing comma adds nothing.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// Sizes are compared first, so std::equal never reads past b; the cast to unsigned char keeps
// std::tolower defined for bytes above 127.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Matching is exact and case-sensitive, so "Offline" adds no bit; a repeated name only sets the
// same bit again.
int ParseNotifyEvents(std::string_view text) {
  int events = 0;
  for (const std::string_view name : EventNames(text)) {
    for (const auto& e : kNotifyEventNames) {
      if (name == e.name) events |= e.bit;
    }
  }
  return events;
}

// One message per unknown name, so a repeated unknown name is reported twice. When only the case
// differs the message gives the right spelling; otherwise it lists every known name.
std::vector<std::string> NotifyEventsProblems(std::string_view text) {
  std::vector<std::string> problems;
  for (const std::string_view name : EventNames(text)) {
    const auto known = std::find_if(std::begin(kNotifyEventNames), std::end(kNotifyEventNames),
                                    [name](const auto& e) { return name == e.name; });
    if (known != std::end(kNotifyEventNames)) continue;
    const auto cased = std::find_if(std::begin(kNotifyEventNames), std::end(kNotifyEventNames),
                                    [name](const auto& e) { return SameIgnoringCase(name, e.name); });
    if (cased != std::end(kNotifyEventNames)) {
      problems.push_back("[Notify] Events 中的 " + std::string(name) + " 不是已知的事件，不会通知；应写作 " +
                         cased->name);
    } else {
      problems.push_back("[Notify] Events 中的 " + std::string(name) + " 不是已知的事件，不会通知（已知的事件：" +
                         NotifyEventsText(kNotifyAllEvents) + "）");
    }
  }
  return problems;
}

void WriteNotifySection(IniWriter& writer, const NotifySettings& n) {
  // A default-constructed record is the reference, so only keys that differ are written. Reading a
  // missing key back gives the same default, so a write followed by a read keeps the values.
  const NotifySettings d;
  writer.Section("Notify");
  const auto text = [&writer](const char* key, const std::string& value, const std::string& fallback) {
    if (value != fallback) writer.Key(key, value);
  };
  const auto number = [&writer](const char* key, int value, int fallback) {
    if (value != fallback) writer.Key(key, value);
  };
  number("Enabled", n.enabled ? 1 : 0, d.enabled ? 1 : 0);
  // Events is compared as bits: with every event on, the key is left out. With none on, "Events="
  // is written empty, and because the key then exists it reads back as 0 rather than as the
  // default.
  if (n.events != d.events) writer.Key("Events", NotifyEventsText(n.events));
  text("Devices", n.devices, d.devices);
  number("MinDurationS", n.minDurationS, d.minDurationS);
  number("CooldownS", n.cooldownS, d.cooldownS);
  number("MaxPerHour", n.maxPerHour, d.maxPerHour);
  number("Retries", n.retries, d.retries);
  number("TimeoutS", n.timeoutS, d.timeoutS);
  text("SmtpHost", n.smtpHost, d.smtpHost);
  number("SmtpPort", n.smtpPort, d.smtpPort);
  text("SmtpSecurity", n.smtpSecurity, d.smtpSecurity);
  text("SmtpUser", n.smtpUser, d.smtpUser);
  text("SmtpPasswordFile", n.smtpPasswordFile, d.smtpPasswordFile);
  text("SmtpCaFile", n.smtpCaFile, d.smtpCaFile);
  text("MailFrom", n.mailFrom, d.mailFrom);
  text("MailTo", n.mailTo, d.mailTo);
  text("WebhookUrl", n.webhookUrl, d.webhookUrl);
  text("WebhookTokenFile", n.webhookTokenFile, d.webhookTokenFile);
  text("WebhookCaFile", n.webhookCaFile, d.webhookCaFile);
  text("WeComUrl", n.wecomUrl, d.wecomUrl);
  text("WeComKeyFile", n.wecomKeyFile, d.wecomKeyFile);
  text("DingTalkUrl", n.dingtalkUrl, d.dingtalkUrl);
  text("DingTalkTokenFile", n.dingtalkTokenFile, d.dingtalkTokenFile);
  text("DingTalkSecretFile", n.dingtalkSecretFile, d.dingtalkSecretFile);
  number("Sound", n.sound, d.sound);
  text("SoundFile", n.soundFile, d.soundFile);
}

// The same rule as [Notify]: a key appears only when it differs from the default record.
void WriteModbusServerSection(IniWriter& writer, const ModbusServerSettings& server) {
  const ModbusServerSettings d;
  writer.Section("ModbusServer");
  if (server.enabled != d.enabled) writer.Key("Enabled", server.enabled ? 1 : 0);
  if (server.bind != d.bind) writer.Key("Bind", server.bind);
  if (server.port != d.port) writer.Key("Port", server.port);
  if (server.allowFrom != d.allowFrom) writer.Key("AllowFrom", server.allowFrom);
  if (server.maxClients != d.maxClients) writer.Key("MaxClients", server.maxClients);
  if (server.idleTimeoutS != d.idleTimeoutS) writer.Key("IdleTimeoutS", server.idleTimeoutS);
}

namespace {

// An empty Path gives the default file name in the folder, an absolute Path stands as it is, and a
// relative one is appended, e.g. folder "/srv/st" with "db/h.db" gives "/srv/st/db/h.db".
std::string PathInFolder(const std::string& folder, const HistorySettings& history) {
  if (history.path.empty()) return folder + "/" + kHistoryFileName;
  if (IsAbsolutePath(history.path)) return history.path;
  return folder + "/" + history.path;
}

}  // namespace

std::string HistoryDatabasePath(const std::string& configPath, const HistorySettings& history) {
  // A configuration path with no separator counts as being in ".", so "Velmora.ini" gives
  // "./VelmoraHistory.db".
  const std::size_t slash = LastPathSeparator(configPath);
  return PathInFolder(slash == std::string::npos ? std::string(".") : configPath.substr(0, slash), history);
}

std::string HistoryDatabasePath(const std::string& configPath, const HistorySettings& history,
                                const StorageLocation& storage) {
  // A portable copy follows the configuration-folder rule.
  if (!storage.installed) return HistoryDatabasePath(configPath, history);
  return PathInFolder(storage.dataDirectory, history);
}

std::string ProgramHistoryDatabasePath(const std::string& configPath, const HistorySettings& history) {
  const StorageLocation storage = CurrentStorageLocation();
  // The storage rule applies only when configPath equals the installed configuration path exactly,
  // as a plain string comparison; any other spelling of the same file takes the two-argument rule.
  if (storage.installed && configPath == storage.configPath) return HistoryDatabasePath(configPath, history, storage);
  return HistoryDatabasePath(configPath, history);
}

}  // namespace velmora
