/*
 * Turns the [Mqtt] settings into a BrokerLogin. It checks the settings in a fixed order and stops
 * at the first problem with a Chinese message. Relative file names resolve against the
 * configuration file's folder. The password comes from the first line of a file restricted to its
 * owner, and each TLS file must open for reading. Station and client id fall back to defaults
 * built from the host name and the topic prefix.
 */
#include "publish/broker_login.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_ops.h"
#include "platform/os_user.h"
#include "publish/mqtt_connection.h"
#include "publish/mqtt_messages.h"

namespace velmora {

namespace {

// Gives Chinese wording for the common open errors; any other errno uses the C library's text.
std::string ErrnoText(int error) {
  switch (error) {
    case ENOENT:
      return "文件不存在";
    case EACCES:
      return "没有读取权限";
    case EISDIR:
      return "这是一个文件夹";
    default:
      return std::strerror(error);
  }
}

// A TLS file must be a readable regular file.
bool CheckReadableFile(const std::string& path, const char* what, std::string& message) {
  ReadOnlyFile file;
  if (const int error = file.Open(path); error != 0) {
    message = std::string("无法读取") + what + " " + path + "：" + ErrnoText(error);
    return false;
  }
  std::uint64_t size = 0;
  // A failing size query is reported as the path not being a regular file.
  if (file.Size(size) != 0) {
    message = std::string(what) + " " + path + " 不是普通文件";
    return false;
  }
  return true;
}

}  // namespace

std::string DefaultStationName() {
  const std::string name = HostName();
  if (name.empty()) return "station";
  return TopicLevel(name);
}

std::string EffectiveStation(const MqttSettings& mqtt) {
  return mqtt.station.empty() ? DefaultStationName() : mqtt.station;
}

std::string EffectiveClientId(const MqttSettings& mqtt) {
  // Example: prefix "wx" with station "lab1" and no client id set gives "wx-lab1".
  return mqtt.clientId.empty() ? mqtt.topicPrefix + "-" + EffectiveStation(mqtt) : mqtt.clientId;
}

std::string SettingsFilePath(const std::string& configPath, const std::string& file) {
  // An empty name stays empty, which means the setting is unused. Example: config
  // "conf/station.ini" and file "ca.pem" give "conf/ca.pem". A config path with no separator gives
  // "./ca.pem".
  if (file.empty() || IsAbsolutePath(file)) return file;
  const std::size_t slash = LastPathSeparator(configPath);
  const std::string folder = slash == std::string::npos ? std::string(".") : configPath.substr(0, slash);
  return folder + "/" + file;
}

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& message) {
  password.clear();
  ReadOnlyFile file;
  if (const int error = file.Open(path); error != 0) {
    message = "无法读取密码文件 " + path + "：" + ErrnoText(error);
    return false;
  }
  std::uint64_t size = 0;
  unsigned permissions = 0;
  if (file.Size(size) != 0 || file.Mode(permissions) != 0) {
    message = "密码文件 " + path + " 不是普通文件";
    return false;
  }
  // 077 covers the read, write and execute bits of group and others. For example, mode 0640 is
  // refused, while 0600 and 0400 pass.
  if ((permissions & 077u) != 0) {
    char mode[8];
    // Masking with 07777 keeps the setuid, setgid and sticky bits with the permissions, printed as
    // four octal digits, e.g. 0644.
    std::snprintf(mode, sizeof(mode), "%04o", permissions & 07777u);
    message = "密码文件 " + path + " 的权限为 " + mode +
              "，除所有者外其他用户也能访问，已拒绝使用；请执行 chmod 600 " + path + " 后再试";
    return false;
  }
  // A file over the limit is refused before anything is read.
  if (size > static_cast<std::uint64_t>(kMaxPasswordFileBytes)) {
    message = "密码文件 " + path + " 太大（超过 " + std::to_string(kMaxPasswordFileBytes) + " 字节）";
    return false;
  }
  std::string content;
  if (const int error = file.ReadPrefix(kMaxPasswordFileBytes + 1, content); error != 0) {
    message = "无法读取密码文件 " + path + "：" + ErrnoText(error);
    return false;
  }
  file.Close();
  const char* buffer = content.data();
  const std::size_t total = content.size();
  std::size_t end = 0;
  while (end < total && buffer[end] != '\n' && buffer[end] != '\r') ++end;
  password.assign(buffer, end);
  // The read copy is not kept.
  std::fill(content.begin(), content.end(), '\0');
  // Also empty when the file is empty or starts with a line break.
  if (password.empty()) {
    message = "密码文件 " + path + " 的第一行是空的";
    return false;
  }
  return true;
}

bool MakeBrokerLogin(const MqttSettings& mqtt, const std::string& configPath, BrokerLogin& login,
                     std::string& message) {
  // The login is reset first, so after a failure it holds only the fields filled before the
  // failing check.
  login = BrokerLogin();
  if (mqtt.host.empty()) {
    message = "没有设置 MQTT 服务器地址";
    return false;
  }
  if (!IsValidTopicPrefix(mqtt.topicPrefix)) {
    message =
        "主题前缀“" + mqtt.topicPrefix + "”无效：不能为空，不能以 $ 开头，各级不能为空，也不能含有 + 或 #";
    return false;
  }
  // An empty station is allowed; EffectiveStation then uses the host name.
  if (!mqtt.station.empty() && !IsValidTopicLevel(mqtt.station)) {
    message = "站点名称“" + mqtt.station + "”无效：不能含有 /、+ 或 #";
    return false;
  }
  login.host = mqtt.host;
  login.port = mqtt.port;
  login.clientId = EffectiveClientId(mqtt);
  login.username = mqtt.username;
  if (!mqtt.passwordFile.empty()) {
    // Open passes a password to the library only together with a user name, so a password file
    // without a user name is refused.
    if (mqtt.username.empty()) {
      message = "设置了密码文件，但没有设置用户名";
      return false;
    }
    if (!ReadPasswordFile(SettingsFilePath(configPath, mqtt.passwordFile), login.password, message))
      return false;
  }
  // A setting this build cannot honour is refused where it is saved, not at the first connect.
  if (!mqtt.caFile.empty() && !MqttLibraryHasTls()) {
    message = "此版本的 MQTT 库不支持 TLS";
    return false;
  }
  // Only a set CA file turns TLS on, so a client certificate or key without one would be ignored;
  // it is refused instead.
  if (mqtt.caFile.empty() && (!mqtt.certFile.empty() || !mqtt.keyFile.empty())) {
    message = "使用客户端证书时必须同时设置 CA 证书文件";
    return false;
  }
  // The certificate and key must be both set or both empty.
  if (mqtt.certFile.empty() != mqtt.keyFile.empty()) {
    message = "客户端证书和私钥文件必须同时设置";
    return false;
  }
  // The entries hold references into the settings and the login, so the loop writes each resolved
  // path straight into the login.
  const struct {
    const std::string& file;
    std::string& target;
    const char* what;
  } tlsFiles[] = {{mqtt.caFile, login.caFile, "CA 证书文件"},
                  {mqtt.certFile, login.certFile, "客户端证书文件"},
                  {mqtt.keyFile, login.keyFile, "客户端私钥文件"}};
  // The CA, certificate and key files are checked in that order. An unset one is skipped and
  // leaves its login field empty.
  for (const auto& f : tlsFiles) {
    if (f.file.empty()) continue;
    f.target = SettingsFilePath(configPath, f.file);
    if (!CheckReadableFile(f.target, f.what, message)) return false;
  }
  return true;
}

}  // namespace velmora
