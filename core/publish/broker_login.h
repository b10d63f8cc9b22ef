#pragma once

#include <string>

#include "config/station_settings.h"

namespace velmora {

// What one connection to the broker needs, resolved from the [Mqtt] settings: the host, the
// client identity, the login (the password read from its file, held in memory only) and the
// TLS files as absolute or working-folder paths.
struct BrokerLogin {
  std::string host;
  int port = 1883;
  std::string clientId;
  std::string username;
  std::string password;
  std::string caFile;  // TLS when set
  std::string certFile;
  std::string keyFile;

  friend bool operator==(const BrokerLogin&, const BrokerLogin&) = default;
};

// Largest password file accepted.
inline constexpr long kMaxPasswordFileBytes = 1024;

// The host name of this machine as a topic level; "station" when it has none.
std::string DefaultStationName();

// The station level and the client id in use: the settings' own, else their defaults (the host
// name; "<prefix>-<station>").
std::string EffectiveStation(const MqttSettings& mqtt);
std::string EffectiveClientId(const MqttSettings& mqtt);

// A file named in the settings: absolute as given, relative to the configuration's folder.
std::string SettingsFilePath(const std::string& configPath, const std::string& file);

// Reads the password from the first line of a file that only its owner may access. A file that
// its group or others may read, write or run is refused with a message telling how to fix it, so
// the password never sits in a file others can read. The password is never part of a message.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& message);

// Checks the [Mqtt] settings as the publisher would use them (host, topic levels, readable TLS
// files, a certificate together with its key, the password file) and builds the login.
// False with the Chinese message of the first problem.
bool MakeBrokerLogin(const MqttSettings& mqtt, const std::string& configPath, BrokerLogin& login,
                     std::string& message);

}  // namespace velmora
