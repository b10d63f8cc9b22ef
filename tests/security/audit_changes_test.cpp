// The before and after of devices and settings hold exactly the keys that changed.

#include <gtest/gtest.h>

#include "model/channel_rules.h"
#include "security/audit_changes.h"

namespace velmora::security {
namespace {

// Builds a default device with a fixed Id and Name, so a device that is added or deleted has known
// first keys in its listing.
DeviceConfig SomeDevice() {
  DeviceConfig d = MakeDefaultDevice();
  d.Id = "7";
  d.Name = "进线柜";
  return d;
}

TEST(AuditChangesTest, DeviceEditNamesOnlyTheChangedKeys) {
  const DeviceConfig before = SomeDevice();
  DeviceConfig after = before;
  after.Channels[1].IMax = {true, 12.5};
  after.Name = "出线柜";
  // Only the two edited keys appear, Name before IMax1, each as Key=value, joined by newlines with
  // no trailing newline; the untouched keys of the device are left out.
  const KeyChanges edit = DeviceChanges(&before, &after);
  EXPECT_EQ(edit.before, "Name=进线柜\nIMax1=" + FormatLimit(before.Channels[1].IMax));
  EXPECT_EQ(edit.after, "Name=出线柜\nIMax1=12.50");

  EXPECT_TRUE(DeviceChanges(&before, &before).Empty());

  // A null before stands for an added device: before stays empty and after lists every key,
  // starting with Id and Name.
  const KeyChanges added = DeviceChanges(nullptr, &after);
  EXPECT_TRUE(added.before.empty());
  EXPECT_EQ(added.after.rfind("Id=7\nName=出线柜\n", 0), 0u) << added.after;
  EXPECT_NE(added.after.find("\nIMax1=12.50\n"), std::string::npos);
  const KeyChanges deleted = DeviceChanges(&after, nullptr);
  // Deleting the same device lists exactly what adding it listed, on the other side.
  EXPECT_EQ(deleted.before, added.after);
  EXPECT_TRUE(deleted.after.empty());
}

TEST(AuditChangesTest, SettingsNameSectionAndKey) {
  StationSettings before;
  StationSettings after;
  after.history.keepDays = 365;
  after.security.requireLogin = true;
  after.notify.sound = kSoundOnce;  // [Notify] writes only keys off their default
  KeyChanges changes = SettingsChanges(before, after);
  EXPECT_EQ(changes.before, "History.KeepDays=730\nSecurity.RequireLogin=0");
  EXPECT_EQ(changes.after, "History.KeepDays=365\nSecurity.RequireLogin=1\nNotify.Sound=1");

  // Notify.Sound appears only on the side where it is off its default; the two directions place it
  // differently, and the expected strings pin the order each one yields.
  changes = SettingsChanges(after, before);
  EXPECT_EQ(changes.before, "History.KeepDays=365\nNotify.Sound=1\nSecurity.RequireLogin=1");
  EXPECT_EQ(changes.after, "History.KeepDays=730\nSecurity.RequireLogin=0");

  StationSettings scheduled = before;
  scheduled.report.daily = true;
  scheduled.history.rawDays = 30;
  // SectionChanges looks at the Report section alone, so the History.RawDays change made alongside
  // it does not appear.
  const KeyChanges report = SectionChanges(before, scheduled, "Report");
  EXPECT_EQ(report.before, "Report.Daily=0");
  EXPECT_EQ(report.after, "Report.Daily=1");
}

}  // namespace
}  // namespace velmora::security
