#include "publish/broker_login.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "publish/mqtt_messages.h"

namespace velmora {

namespace {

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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    message = std::string("无法读取") + what + " " + path + "：" + ErrnoText(errno);
    return false;
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) {
    message = std::string(what) + " " + path + " 不是普通文件";
    return false;
  }
  return true;
}

}  // namespace

std::string DefaultStationName() {
  char name[256] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "station";
  return TopicLevel(name);
}

std::string EffectiveStation(const MqttSettings& mqtt) {
  return mqtt.station.empty() ? DefaultStationName() : mqtt.station;
}

std::string EffectiveClientId(const MqttSettings& mqtt) {
  return mqtt.clientId.empty() ? mqtt.topicPrefix + "-" + EffectiveStation(mqtt) : mqtt.clientId;
}

std::string SettingsFilePath(const std::string& configPath, const std::string& file) {
  if (file.empty() || file.front() == '/') return file;
  const std::size_t slash = configPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : configPath.substr(0, slash);
  return folder + "/" + file;
}

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& message) {
  password.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    message = "无法读取密码文件 " + path + "：" + ErrnoText(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    message = "密码文件 " + path + " 不是普通文件";
    return false;
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    message = "密码文件 " + path + " 的权限为 " + mode +
              "，除所有者外其他用户也能访问，已拒绝使用；请执行 chmod 600 " + path + " 后再试";
    return false;
  }
  if (st.st_size > kMaxPasswordFileBytes) {
    ::close(fd);
    message = "密码文件 " + path + " 太大（超过 " + std::to_string(kMaxPasswordFileBytes) + " 字节）";
    return false;
  }
  char buffer[kMaxPasswordFileBytes + 1];
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer + total, sizeof(buffer) - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      message = "无法读取密码文件 " + path + "：" + ErrnoText(error);
      return false;
    }
    if (n == 0 || total + static_cast<std::size_t>(n) >= sizeof(buffer)) {
      total += static_cast<std::size_t>(n);
      break;
    }
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  std::size_t end = 0;
  while (end < total && buffer[end] != '\n' && buffer[end] != '\r') ++end;
  password.assign(buffer, end);
  // The copy on the stack is not kept.
  std::memset(buffer, 0, sizeof(buffer));
  if (password.empty()) {
    message = "密码文件 " + path + " 的第一行是空的";
    return false;
  }
  return true;
}

bool MakeBrokerLogin(const MqttSettings& mqtt, const std::string& configPath, BrokerLogin& login,
                     std::string& message) {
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
  if (!mqtt.station.empty() && !IsValidTopicLevel(mqtt.station)) {
    message = "站点名称“" + mqtt.station + "”无效：不能含有 /、+ 或 #";
    return false;
  }
  login.host = mqtt.host;
  login.port = mqtt.port;
  login.clientId = EffectiveClientId(mqtt);
  login.username = mqtt.username;
  if (!mqtt.passwordFile.empty()) {
    if (mqtt.username.empty()) {
      message = "设置了密码文件，但没有设置用户名";
      return false;
    }
    if (!ReadPasswordFile(SettingsFilePath(configPath, mqtt.passwordFile), login.password, message))
      return false;
  }
  if (mqtt.caFile.empty() && (!mqtt.certFile.empty() || !mqtt.keyFile.empty())) {
    message = "使用客户端证书时必须同时设置 CA 证书文件";
    return false;
  }
  if (mqtt.certFile.empty() != mqtt.keyFile.empty()) {
    message = "客户端证书和私钥文件必须同时设置";
    return false;
  }
  const struct {
    const std::string& file;
    std::string& target;
    const char* what;
  } tlsFiles[] = {{mqtt.caFile, login.caFile, "CA 证书文件"},
                  {mqtt.certFile, login.certFile, "客户端证书文件"},
                  {mqtt.keyFile, login.keyFile, "客户端私钥文件"}};
  for (const auto& f : tlsFiles) {
    if (f.file.empty()) continue;
    f.target = SettingsFilePath(configPath, f.file);
    if (!CheckReadableFile(f.target, f.what, message)) return false;
  }
  return true;
}

}  // namespace velmora
