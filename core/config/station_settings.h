#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/ini_file.h"
#include "config/storage_location.h"

namespace velmora {

// Station-wide settings kept in Velmora.ini beside the device sections: a few keys of [App],
// the recorder's [History] and the plant publisher's [Mqtt]. A missing key reads as its default;
// a number outside its range is brought into it, so every settings record in use is valid.

struct AppSettings {
  bool autoStart = false;  // start acquisition by itself after launch
  std::string language;    // "" follows the system locale; "zh_CN" or "en"

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

struct HistorySettings {
  bool enabled = true;
  int recordIntervalMs = 1000;  // at most one reading per device in this time; 0 keeps every reading
  int rawDays = 14;             // raw readings are kept this long
  int keepDays = 730;           // minute aggregates and events are kept this long
  std::string path;             // empty: "VelmoraHistory.db" beside the configuration file

  friend bool operator==(const HistorySettings&, const HistorySettings&) = default;
};

struct MqttSettings {
  bool enabled = false;
  std::string host;
  int port = 1883;
  std::string station;      // empty: the host name
  std::string topicPrefix = "velmora";
  std::string clientId;     // empty: "<prefix>-<station>"
  int qos = 1;
  std::string username;
  std::string passwordFile;  // a file readable by its owner only; the password is never stored here
  std::string caFile;        // TLS when set
  std::string certFile;
  std::string keyFile;
  int publishIntervalMs = 0;  // 0 publishes every reading
  int queueHours = 24;        // store-and-forward bound, in hours at the configured rate

  friend bool operator==(const MqttSettings&, const MqttSettings&) = default;
};

// Scheduled reports: the previous day's report shortly after local midnight, the previous month's
// on the 1st, written by the window and by velmora-cli poll --record.
struct ReportSettings {
  bool daily = false;
  bool monthly = false;
  std::string folder;           // empty: "Reports" beside the history database
  std::string formats = "xlsx";  // comma-separated: xlsx, pdf, csv, json
  int keep = 0;                 // reports of each kind kept in the folder; 0 keeps every one
  std::string title;            // the plant or company above every page and sheet; empty for none

  friend bool operator==(const ReportSettings&, const ReportSettings&) = default;
};

// The events that can notify people, as bits of NotifySettings::events, with their names in the
// Events key (comma-separated): alarm-raised, alarm-cleared, offline, online, station-stopped,
// recording-stopped.
enum NotifyEventBits {
  kNotifyAlarmRaised = 1,
  kNotifyAlarmCleared = 2,
  kNotifyOffline = 4,
  kNotifyOnline = 8,
  kNotifyStationStopped = 16,
  kNotifyRecordingStopped = 32,
  kNotifyAllEvents = 63,
};

// The audible alarm of the window.
enum NotifySound {
  kSoundOff = 0,
  kSoundOnce = 1,
  kSoundUntilAcknowledged = 2,
};

// Notifications of [Notify]: which events reach people and over which channels. A channel is in
// use when its address is set. Secrets (the SMTP password, the webhook's token, the robots' keys
// and DingTalk's signing secret) are read from files that only their owner may access; only the
// file names are kept here.
struct NotifySettings {
  bool enabled = false;
  int events = kNotifyAllEvents;
  std::string devices;    // comma-separated device Ids; empty: every device
  int minDurationS = 0;   // an alarm must last this long before it notifies
  int cooldownS = 300;    // the same alarm notifies again only after this pause
  int maxPerHour = 30;    // flood ceiling; reaching it sends one summary and holds the rest
  int retries = 3;        // further attempts after a failed delivery, with growing pauses
  int timeoutS = 10;      // one delivery attempt
  // E-mail over SMTP.
  std::string smtpHost;
  int smtpPort = 587;
  std::string smtpSecurity = "starttls";  // "starttls", "tls" (implicit, port 465) or "none"
  std::string smtpUser;
  std::string smtpPasswordFile;
  std::string smtpCaFile;  // empty: the system's certificate authorities
  std::string mailFrom;
  std::string mailTo;      // comma-separated addresses
  // A generic webhook: HTTP POST of the documented JSON; a token file adds a bearer token.
  std::string webhookUrl;
  std::string webhookTokenFile;
  std::string webhookCaFile;
  // Group robots: the robot's key (WeCom) or access token (DingTalk) comes from its file; the
  // address is the service's own unless set.
  std::string wecomUrl;
  std::string wecomKeyFile;
  std::string dingtalkUrl;
  std::string dingtalkTokenFile;
  std::string dingtalkSecretFile;  // the robot's signing secret, when it has one
  // The window's audible alarm.
  int sound = kSoundOff;
  std::string soundFile;  // empty: the built-in sound
  // Read from the file, never written: one message per name of the Events key that is no
  // event's (such a name notifies nothing), for check-config and the settings dialog.
  std::vector<std::string> eventsProblems;

  friend bool operator==(const NotifySettings&, const NotifySettings&) = default;
};

// The station's Modbus TCP server of [ModbusServer]: read-only, answering from the latest readings.
struct ModbusServerSettings {
  bool enabled = false;
  std::string bind = "127.0.0.1";  // the address to listen on; 0.0.0.0 listens on every interface
  int port = 1502;
  std::string allowFrom;  // comma-separated IPv4 addresses or CIDR ranges; empty allows any client
  int maxClients = 8;     // beyond it a new client takes the place of the client idle the longest
  int idleTimeoutS = 60;  // a client that asks nothing for this long is closed

  friend bool operator==(const ModbusServerSettings&, const ModbusServerSettings&) = default;
};

// Log-in, roles and the audit trail of [Security]. With RequireLogin=0 the window works without a
// log-in and every action is recorded under the operating-system user.
struct SecuritySettings {
  bool requireLogin = false;
  int autoLogoutMin = 15;    // a logged-in user idle this long is logged out; 0 never
  int lockoutAttempts = 5;   // failed log-ins in a row that lock the user out
  int lockoutMin = 10;       // how long a lock-out lasts
  int auditKeepDays = 3650;  // audit rows older than this are removed (independent of [History])

  friend bool operator==(const SecuritySettings&, const SecuritySettings&) = default;
};

struct StationSettings {
  AppSettings app;
  HistorySettings history;
  MqttSettings mqtt;
  ReportSettings report;
  NotifySettings notify;
  ModbusServerSettings modbusServer;
  SecuritySettings security;

  friend bool operator==(const StationSettings&, const StationSettings&) = default;
};

// Ranges that reading enforces.
inline constexpr int kMaxRecordIntervalMs = 3600000;
inline constexpr int kMaxRawDays = 3650;
inline constexpr int kMaxKeepDays = 36500;
inline constexpr int kMaxPublishIntervalMs = 3600000;
inline constexpr int kMaxQueueHours = 24 * 31;
inline constexpr int kMaxReportKeep = 100000;
inline constexpr int kMaxNotifySeconds = 86400;
inline constexpr int kMaxNotifyPerHour = 1000;
inline constexpr int kMaxNotifyRetries = 10;
inline constexpr int kMaxNotifyTimeoutS = 120;
inline constexpr int kMaxModbusClients = 64;
inline constexpr int kMaxModbusIdleS = 86400;
inline constexpr int kMaxAutoLogoutMin = 24 * 60;
inline constexpr int kMaxLockoutAttempts = 100;
inline constexpr int kMaxLockoutMin = 24 * 60;
inline constexpr int kMaxAuditKeepDays = 36500;

// Reads the settings from a parsed configuration; absent sections give the defaults.
StationSettings ReadStationSettings(const IniDocument& document);

// Reads the settings of a configuration file; a missing or unreadable file gives the defaults.
StationSettings ReadStationSettings(const std::string& configPath);

// The [ModbusServer] section with the keys that differ from their defaults.
void WriteModbusServerSection(IniWriter& writer, const ModbusServerSettings& server);

// The keys of [App] beyond Format, written only when they differ from their defaults.
void WriteAppSettingKeys(IniWriter& writer, const AppSettings& app);

// The [History], [Mqtt] and [Report] sections with every key.
void WriteHistorySection(IniWriter& writer, const HistorySettings& history);
void WriteMqttSection(IniWriter& writer, const MqttSettings& mqtt);
void WriteReportSection(IniWriter& writer, const ReportSettings& report);

// The [Notify] section with the keys that differ from their defaults.
void WriteNotifySection(IniWriter& writer, const NotifySettings& notify);

// The [Security] section with every key.
void WriteSecuritySection(IniWriter& writer, const SecuritySettings& security);

// The Events key's text for a set of event bits, and the bits of a text (unknown names ignored).
std::string NotifyEventsText(int events);
int ParseNotifyEvents(std::string_view text);
// What is wrong with an Events text: a Chinese message per unknown name, naming the event meant
// when only its case differs.
std::vector<std::string> NotifyEventsProblems(std::string_view text);

// The history database of a configuration: an empty Path gives "VelmoraHistory.db" beside the
// configuration file; a relative Path is taken relative to the configuration's folder.
std::string HistoryDatabasePath(const std::string& configPath, const HistorySettings& history);

// The same for a program at a storage location: an installed program takes an empty or relative
// Path in its data folder ($XDG_DATA_HOME/velmora) instead of the configuration's folder, which
// may be one the program cannot write (/etc/velmora); a portable copy keeps the rule above.
std::string HistoryDatabasePath(const std::string& configPath, const HistorySettings& history,
                                const StorageLocation& storage);

// The history database this program uses for a configuration: for the installed program's own
// configuration ($XDG_CONFIG_HOME/velmora/Velmora.ini) the rule above at its storage location, so
// that the window and velmora-cli on that file meet in $XDG_DATA_HOME/velmora; for any other
// file the rule of the two-argument form.
std::string ProgramHistoryDatabasePath(const std::string& configPath, const HistorySettings& history);

}  // namespace velmora
