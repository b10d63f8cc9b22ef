/*
 * Tests how station settings are read from INI text and files, with defaults for missing sections
 * and values brought into range. Also tests where FormatConfiguration and SaveConfiguration place
 * the [History] and [Mqtt] sections around the device sections, and how HistoryDatabasePath
 * resolves the database location against the configuration's folder.
 */
#include "config/station_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config_store.h"
#include "config/device_section.h"
#include "config_test_util.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using test::ReadFileBytes;
using test::TempDir;

// Parses inline text, so that cases need no files.
StationSettings Parse(const std::string& text) { return ReadStationSettings(IniDocument::Parse(text)); }

// The explicit values pin each default, so a changed default fails here even if StationSettings{}
// changes with it.
TEST(StationSettingsTest, MissingSectionsGiveTheDefaults) {
  const StationSettings s = Parse("[App]\nFormat=2\n");
  EXPECT_EQ(s, StationSettings{});
  EXPECT_FALSE(s.app.autoStart);
  EXPECT_TRUE(s.history.enabled);
  EXPECT_EQ(s.history.recordIntervalMs, 1000);
  EXPECT_EQ(s.history.rawDays, 14);
  EXPECT_EQ(s.history.keepDays, 730);
  EXPECT_FALSE(s.mqtt.enabled);
  EXPECT_EQ(s.mqtt.port, 1883);
  EXPECT_EQ(s.mqtt.topicPrefix, "velmora");
  EXPECT_EQ(s.mqtt.qos, 1);
}

// Out-of-range values are clamped: -5 ms becomes 0, RawDays 0 becomes 1, port 70000 becomes 65535,
// QoS 7 becomes 2, and QueueHours 0 becomes 1. Any non-zero AutoStart counts as true, and an
// unsupported language becomes empty. KeepDays 3 is kept because it is not below RawDays 1.
TEST(StationSettingsTest, ValuesOutsideTheirRangesAreBroughtIntoThem) {
  const StationSettings s = Parse(
      "[History]\nRecordIntervalMs=-5\nRawDays=0\nKeepDays=3\n"
      "[Mqtt]\nPort=70000\nQos=7\nPublishIntervalMs=-1\nQueueHours=0\n"
      "[App]\nAutoStart=5\nLanguage=fr\n");
  EXPECT_EQ(s.history.recordIntervalMs, 0);
  EXPECT_EQ(s.history.rawDays, 1);
  EXPECT_EQ(s.history.keepDays, 3);
  EXPECT_EQ(s.mqtt.port, 65535);
  EXPECT_EQ(s.mqtt.qos, 2);
  EXPECT_EQ(s.mqtt.publishIntervalMs, 0);
  EXPECT_EQ(s.mqtt.queueHours, 1);
  EXPECT_TRUE(s.app.autoStart);
  EXPECT_EQ(s.app.language, "");
  // Aggregates are never kept for a shorter time than the raw readings.
  EXPECT_EQ(Parse("[History]\nRawDays=30\nKeepDays=7\n").history.keepDays, 30);
}

TEST(StationSettingsTest, WrittenSettingsReadBackAndFollowTheDevices) {
  StationSettings s;
  s.app.autoStart = true;
  s.app.language = "en";
  // The fields in order are enabled, recordIntervalMs, rawDays, keepDays and path, the same order
  // in which [History] writes its keys.
  s.history = {false, 0, 3, 90, "data/h.db"};
  s.mqtt.enabled = true;
  s.mqtt.host = "127.0.0.1";
  s.mqtt.port = 18830;
  s.mqtt.station = "line-2";
  s.mqtt.username = "station";
  s.mqtt.passwordFile = "/etc/velmora/mqtt.pass";
  s.mqtt.publishIntervalMs = 500;
  const DeviceConfig device = test::VariedDevice(1);
  const std::string text = FormatConfiguration({device}, s);
  // Every field written must read back equal.
  EXPECT_EQ(Parse(text), s);
  // [App] first, the device sections, then [History] and [Mqtt].
  const auto app = text.find("[App]\nFormat=2\nAutoStart=1\nLanguage=en\n");
  const auto dev = text.find("[Device1]");
  const auto history = text.find("[History]\nEnabled=0\nRecordIntervalMs=0\n");
  const auto mqtt = text.find("[Mqtt]\nEnabled=1\nHost=127.0.0.1\nPort=18830\n");
  ASSERT_NE(app, std::string::npos);
  ASSERT_NE(history, std::string::npos);
  ASSERT_NE(mqtt, std::string::npos);
  EXPECT_LT(app, dev);
  EXPECT_LT(dev, history);
  EXPECT_LT(history, mqtt);
  // Settings at their defaults leave the file in its classic form.
  EXPECT_EQ(FormatConfiguration({}), "[App]\nFormat=2\n");
  // Only sections that differ from their defaults are written. A change to rawDays alone writes
  // the whole [History] section, including an empty Path, while the default [Mqtt] section stays
  // out.
  StationSettings historyOnly;
  historyOnly.history.rawDays = 30;
  EXPECT_EQ(FormatConfiguration({}, historyOnly),
            "[App]\nFormat=2\n[History]\nEnabled=1\nRecordIntervalMs=1000\nRawDays=30\nKeepDays=730\nPath=\n");
}

// The second save passes no settings but keeps the ones already on disk. A missing file reads as
// the defaults.
TEST(StationSettingsTest, SavingTheDeviceListKeepsTheSettingsOnDisk) {
  TempDir dir;
  const std::string path = dir.File("Velmora.ini");
  StationSettings s;
  s.history.recordIntervalMs = 250;
  s.mqtt.enabled = true;
  s.mqtt.host = "127.0.0.1";
  ASSERT_TRUE(SaveConfiguration(path, {}, s));
  const DeviceConfig device = test::VariedDevice(2);
  ASSERT_TRUE(SaveConfiguration(path, {device}));
  EXPECT_EQ(ReadStationSettings(path), s);
  EXPECT_NE(ReadFileBytes(path).find("[Device1]"), std::string::npos);
  EXPECT_EQ(ReadStationSettings(dir.File("missing.ini")), StationSettings{});
}

// A relative path is resolved against the configuration's folder, and an absolute path is used as
// it is. An empty path means VelmoraHistory.db, and a configuration given without a folder
// resolves against ".".
TEST(StationSettingsTest, HistoryDatabasePathFollowsTheConfigurationFolder) {
  HistorySettings h;
  EXPECT_EQ(HistoryDatabasePath("/opt/v/Velmora.ini", h), "/opt/v/VelmoraHistory.db");
  h.path = "rec/h.db";
  EXPECT_EQ(HistoryDatabasePath("/opt/v/Velmora.ini", h), "/opt/v/rec/h.db");
  h.path = "/var/lib/velmora/h.db";
  EXPECT_EQ(HistoryDatabasePath("/opt/v/Velmora.ini", h), "/var/lib/velmora/h.db");
  h.path.clear();
  EXPECT_EQ(HistoryDatabasePath("Velmora.ini", h), "./VelmoraHistory.db");
}

}  // namespace
}  // namespace velmora
