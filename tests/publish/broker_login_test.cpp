/*
 * Checks how a password file is read and how broker login details are built from MQTT settings.
 * ReadPasswordFile returns the first line of a file whose mode grants nothing to group or others;
 * on refusal it clears the password and fills the message. MakeBrokerLogin checks the settings and
 * resolves relative file names against the folder of the configuration file. It then fills a
 * BrokerLogin. The station, client id and path helpers give the defaults that login relies on.
 */
#include "publish/broker_login.h"
#include "publish/mqtt_connection.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace velmora {
namespace {

// The inner space must survive reading. The refusal tests also search every message for this text
// to show it is never echoed.
constexpr const char* kSecret = "s3cret pass";

class PasswordFileTest : public ::testing::Test {
 protected:
  // Each call rewrites the file through TempDir and then sets the mode, so every loop pass starts
  // from the mode it names.
  std::string Write(const std::string& name, const std::string& content, mode_t mode) {
    const std::string path = dir_.WriteFile(name, content);
    ::chmod(path.c_str(), mode);
    return path;
  }

  test::TempDir dir_;
};

TEST_F(PasswordFileTest, OwnerOnlyModesAreAccepted) {
  // Every mode here sets owner bits only; 0700 shows that the owner's execute bit is no obstacle.
  // The content has a second line that must not reach the password.
  for (const mode_t mode : {0600, 0400, 0700}) {
    const std::string path = Write("pw", std::string(kSecret) + "\nsecond line\n", mode);
    std::string password;
    std::string message;
    EXPECT_TRUE(ReadPasswordFile(path, password, message)) << std::oct << mode << " " << message;
    EXPECT_EQ(password, kSecret);
  }
}

TEST_F(PasswordFileTest, WiderModesAreRefusedWithoutShowingThePassword) {
  // Each mode grants at least one group or other bit, down to execute alone in 0610 and 0601. The
  // password starts as "left over" so the test can prove a refusal clears it.
  for (const mode_t mode : {0640, 0604, 0660, 0644, 0610, 0601, 0777}) {
    const std::string path = Write("pw", kSecret, mode);
    std::string password = "left over";
    std::string message;
    EXPECT_FALSE(ReadPasswordFile(path, password, message)) << std::oct << mode;
    EXPECT_TRUE(password.empty());
    EXPECT_NE(message.find("chmod 600"), std::string::npos) << message;
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_EQ(message.find(kSecret), std::string::npos) << message;
  }
}

TEST_F(PasswordFileTest, LineEndsAreNotPartOfThePassword) {
  // The password ends at the first CR or LF, whichever comes first. So "abc\rdef" gives "abc" just
  // as "abc\r\n" does.
  for (const char* content : {"abc\r\n", "abc\n", "abc", "abc\rdef"}) {
    std::string password;
    std::string message;
    ASSERT_TRUE(ReadPasswordFile(Write("pw", content, 0600), password, message)) << message;
    EXPECT_EQ(password, "abc");
  }
}

TEST_F(PasswordFileTest, UnusableFilesAreRefused) {
  // Each case pairs a path with a fragment its message must contain: a missing file, an empty
  // first line followed by a non-empty one, a file one byte over kMaxPasswordFileBytes, and a
  // directory.
  struct Case {
    std::string path;
    const char* expected;
  } cases[] = {
      {dir_.File("missing"), "文件不存在"},
      {Write("empty", "\nsecond", 0600), "第一行是空的"},
      {Write("big", std::string(kMaxPasswordFileBytes + 1, 'x'), 0600), "太大"},
      {dir_.path(), "不是普通文件"},
  };
  for (const Case& c : cases) {
    std::string password;
    std::string message;
    EXPECT_FALSE(ReadPasswordFile(c.path, password, message)) << c.path;
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
  }
}

// The password file is named relative to Velmora.ini, so it is looked up in dir_. With no client
// id or prefix set, the id becomes "velmora-" followed by the station.
TEST_F(PasswordFileTest, LoginTakesFilesRelativeToTheConfiguration) {
  Write("pw", kSecret, 0600);
  const std::string ca = dir_.WriteFile("ca.pem", "pem");
  MqttSettings mqtt;
  mqtt.host = "127.0.0.1";
  mqtt.port = 1884;
  mqtt.station = "line3";
  mqtt.username = "station";
  mqtt.passwordFile = "pw";
  mqtt.caFile = ca;  // absolute stays as it is
  BrokerLogin login;
  std::string message;
  ASSERT_TRUE(MakeBrokerLogin(mqtt, dir_.File("Velmora.ini"), login, message)) << message;
  EXPECT_EQ(login.host, "127.0.0.1");
  EXPECT_EQ(login.port, 1884);
  EXPECT_EQ(login.clientId, "velmora-line3");
  EXPECT_EQ(login.username, "station");
  EXPECT_EQ(login.password, kSecret);
  EXPECT_EQ(login.caFile, ca);
  EXPECT_TRUE(login.certFile.empty());
}

// Every case starts from settings that hold only a host and changes one thing. The certificate
// passed in is an existing file, so only the combination of settings is at fault.
TEST_F(PasswordFileTest, LoginRefusesSettingsThePublisherCannotUse) {
  const std::string cert = dir_.WriteFile("cert.pem", "pem");
  MqttSettings good;
  good.host = "127.0.0.1";
  struct Case {
    const char* name;
    void (*change)(MqttSettings&, const std::string&);
    const char* expected;
  } cases[] = {
      {"no host", [](MqttSettings& m, const std::string&) { m.host.clear(); }, "服务器地址"},
      {"wildcard prefix", [](MqttSettings& m, const std::string&) { m.topicPrefix = "a/+"; }, "主题前缀"},
      {"slash in station", [](MqttSettings& m, const std::string&) { m.station = "a/b"; }, "站点名称"},
      {"password without user", [](MqttSettings& m, const std::string&) { m.passwordFile = "pw"; }, "用户名"},
      {"certificate without CA",
       [](MqttSettings& m, const std::string& c) {
         m.certFile = c;
         m.keyFile = c;
       },
       "CA 证书"},
      {"certificate without key",
       [](MqttSettings& m, const std::string& c) {
         m.caFile = c;
         m.certFile = c;
       },
       "同时设置"},
      {"missing CA file", [](MqttSettings& m, const std::string&) { m.caFile = "nothere.pem"; },
       "nothere.pem"},
  };
  for (const Case& c : cases) {
    MqttSettings mqtt = good;
    c.change(mqtt, cert);
    BrokerLogin login;
    std::string message;
    EXPECT_FALSE(MakeBrokerLogin(mqtt, dir_.File("Velmora.ini"), login, message)) << c.name;
    EXPECT_NE(message.find(c.expected), std::string::npos) << c.name << ": " << message;
  }
}

// Precedence shown here: an explicit clientId wins, then prefix plus "-" plus station, then
// "velmora-" plus station. SettingsFilePath keeps absolute names and joins relative ones to the
// configuration's folder, using "." when that path has no folder.
TEST(StationNames, DefaultsFollowTheHostAndPrefix) {
  MqttSettings mqtt;
  EXPECT_EQ(EffectiveStation(mqtt), DefaultStationName());
  EXPECT_EQ(EffectiveClientId(mqtt), "velmora-" + DefaultStationName());
  mqtt.station = "line3";
  mqtt.topicPrefix = "plant";
  EXPECT_EQ(EffectiveClientId(mqtt), "plant-line3");
  mqtt.clientId = "own-id";
  EXPECT_EQ(EffectiveClientId(mqtt), "own-id");
  EXPECT_EQ(SettingsFilePath("/etc/velmora/Velmora.ini", "pw"), "/etc/velmora/pw");
  EXPECT_EQ(SettingsFilePath("Velmora.ini", "pw"), "./pw");
  EXPECT_EQ(SettingsFilePath("/etc/velmora/Velmora.ini", "/run/pw"), "/run/pw");
}

// Debian's libmosquitto is built with TLS: the probe says so, and a CA file is accepted (a build
// whose library lacks TLS refuses it with "此版本的 MQTT 库不支持 TLS" where it is saved).
TEST(MqttLibraryTlsTest, ProbeFindsTheLibrarysTls) { EXPECT_TRUE(MqttLibraryHasTls()); }

}  // namespace
}  // namespace velmora
