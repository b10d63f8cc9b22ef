// The notification rules with the clock given by the test: kinds and devices, minimum duration,
// cool-down per alarm, the hourly ceiling with its one summary.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "l10n/message_patterns.h"
#include "notify/notify_channel.h"
#include "notify/notify_rules.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

constexpr std::int64_t kT0 = 1700000000000;  // any wall time
constexpr std::int64_t kSecond = 1000;

// Offline and online carry the communication-loss text; the alarm kinds carry the over-current
// text. timeMs starts at kT0, and callers overwrite it.
NotifyEvent Alarm(NotifyEventKind kind, const std::string& device, int channel = 0) {
  NotifyEvent e;
  e.kind = kind;
  e.deviceId = device;
  e.channel = channel;
  e.alarm = kind == NotifyEventKind::Offline || kind == NotifyEventKind::Online ? "通讯中断" : "电流超上限";
  e.timeMs = kT0;
  return e;
}

// "raised D1/0" for a sent event, "held raised D1/0: reason" for a held one, "summary".
std::vector<std::string> Describe(const std::vector<RuleOutcome>& outcomes) {
  std::vector<std::string> out;
  for (const RuleOutcome& o : outcomes) {
    std::string text = o.send ? "" : "held ";
    text += NotifyEventKindName(o.event.kind);
    // Station events have no device, so no "device/channel" suffix is added.
    if (!o.event.deviceId.empty()) text += " " + o.event.deviceId + "/" + std::to_string(o.event.channel);
    if (!o.send) text += ": " + o.reason;
    out.push_back(text);
  }
  return out;
}

struct Step {
  std::int64_t atS;  // seconds after kT0
  NotifyEventKind kind;
  std::string device;
  int channel;
};

struct RuleCase {
  const char* name;
  NotifySettings settings;
  std::vector<Step> steps;
  std::vector<std::string> expected;
};

// maxPerHour defaults to 30 and events to all kinds. An empty device list filters nothing; the
// "D2, D3" case shows a filtered list.
NotifySettings With(int minDurationS, int cooldownS, int maxPerHour = 30, int events = kNotifyAllEvents,
                    const std::string& devices = "") {
  NotifySettings s;
  s.minDurationS = minDurationS;
  s.cooldownS = cooldownS;
  s.maxPerHour = maxPerHour;
  s.events = events;
  s.devices = devices;
  return s;
}

using K = NotifyEventKind;

TEST(NotifyRulesTest, DecidesEachStepOfATable) {
  const RuleCase cases[] = {
      {"raise and clear both notify, the clear knows its start",
       With(0, 300),
       {{0, K::AlarmRaised, "D1", 0}, {5, K::AlarmCleared, "D1", 0}},
       {"alarm-raised D1/0", "alarm-cleared D1/0"}},
      {"the same alarm again within the cool-down is held, and so is its clear",
       With(0, 300),
       {{0, K::AlarmRaised, "D1", 0},
        {5, K::AlarmCleared, "D1", 0},
        {60, K::AlarmRaised, "D1", 0},
        {70, K::AlarmCleared, "D1", 0},
        {400, K::AlarmRaised, "D1", 0}},
       {"alarm-raised D1/0", "alarm-cleared D1/0", "held alarm-raised D1/0: 冷却时间内，不重复通知",
        "held alarm-cleared D1/0: 对应的报警未通知", "alarm-raised D1/0"}},
      {"another channel has its own cool-down",
       With(0, 300),
       {{0, K::AlarmRaised, "D1", 0}, {1, K::AlarmRaised, "D1", 1}},
       {"alarm-raised D1/0", "alarm-raised D1/1"}},
      {"an alarm shorter than the minimum duration notifies nothing but the log",
       With(10, 0),
       {{0, K::AlarmRaised, "D1", 0}, {5, K::AlarmCleared, "D1", 0}},
       {"held alarm-raised D1/0: 报警持续时间不足，未通知"}},
      {"an alarm that lasts notifies once its time is up",
       With(10, 0),
       {{0, K::AlarmRaised, "D1", 0}, {9, K::AlarmRaised, "D2", 0}, {30, K::AlarmCleared, "D1", 0}},
       {"alarm-raised D1/0", "alarm-raised D2/0", "alarm-cleared D1/0"}},
      {"a device answering for the first time tells nothing; back online after offline does",
       With(0, 0),
       {{0, K::Online, "D1", -1}, {5, K::Offline, "D1", -1}, {9, K::Online, "D1", -1}},
       {"offline D1/-1", "online D1/-1"}},
      {"kinds switched off are not sent, but their partners still are",
       With(0, 0, 30, kNotifyAlarmCleared | kNotifyStationStopped),
       {{0, K::AlarmRaised, "D1", 0},
        {5, K::AlarmCleared, "D1", 0},
        {6, K::RecordingStopped, "", -1},
        {7, K::StationStopped, "", -1}},
       {"alarm-cleared D1/0", "station-stopped"}},
      {"the stops are outside the ceiling: never held, never counted",
       With(0, 0, 1),
       {{0, K::AlarmRaised, "D1", 0},
        {1, K::RecordingStopped, "", -1},
        {2, K::AlarmRaised, "D2", 0},
        {3, K::StationStopped, "", -1}},
       {"alarm-raised D1/0", "recording-stopped", "summary", "held alarm-raised D2/0: 已达到每小时通知上限",
        "station-stopped"}},
      {"devices outside the list are left out, station events pass",
       With(0, 0, 30, kNotifyAllEvents, "D2, D3"),
       {{0, K::AlarmRaised, "D1", 0}, {1, K::AlarmRaised, "D3", 0}, {2, K::StationStopped, "", -1}},
       {"alarm-raised D3/0", "station-stopped"}},
  };
  // Each step ticks the clock first, so alarms whose minimum duration has passed are released
  // before the new event is offered. For example, with a minimum of 10 s: D1 is raised at 0 and D2
  // at 9, and the tick at 30 releases D1 (due at 10) and then D2 (due at 19), ahead of D1's clear.
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    NotifyRules rules(c.settings);
    std::vector<RuleOutcome> outcomes;
    for (const Step& step : c.steps) {
      const std::int64_t now = kT0 + step.atS * kSecond;
      rules.Tick(now, outcomes);
      NotifyEvent e = Alarm(step.kind, step.device, step.channel);
      e.timeMs = now;
      rules.Offer(e, now, outcomes);
    }
    // A final tick an hour later releases whatever still waits, so every held or delayed event
    // appears in the outcomes.
    rules.Tick(kT0 + 3600 * kSecond, outcomes);
    EXPECT_EQ(Describe(outcomes), c.expected);
  }
}

TEST(NotifyRulesTest, ClearCarriesTheTimeItsAlarmBeganAndTheMessageItsDuration) {
  struct Case {
    K raise;
    K clear;
    std::int64_t sinceS;  // the offline device's first failed read; 0: none
    std::int64_t raisedS;
    const char* line;
  };
  // Offline is declared at 4 s; the device stopped answering at 0.4 s and is back at 10 s.
  const Case cases[] = {
      {K::AlarmRaised, K::AlarmCleared, 0, 4, "报警持续 6 秒"},
      {K::Offline, K::Online, 0, 4, "中断 6 秒"},
      {K::Offline, K::Online, 400, 0, "中断 10 秒"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    NotifyRules rules(With(0, 0));
    std::vector<RuleOutcome> outcomes;
    NotifyEvent raise = Alarm(c.raise, "D1");
    raise.timeMs = kT0 + 4 * kSecond;
    // 400 is added as milliseconds: the device stopped answering 0.4 s after kT0.
    raise.sinceMs = c.sinceS > 0 ? kT0 + c.sinceS : 0;
    rules.Offer(raise, raise.timeMs, outcomes);
    NotifyEvent clear = Alarm(c.clear, "D1");
    clear.timeMs = kT0 + 10 * kSecond;
    rules.Offer(clear, clear.timeMs, outcomes);
    ASSERT_EQ(outcomes.size(), 2u);
    // The clear carries sinceMs when it was set, otherwise the raise's own time. In the third
    // case, 10 s minus 0.4 s is 9.6 s, shown in the message as 10 seconds.
    EXPECT_EQ(outcomes[1].event.raisedMs, c.sinceS > 0 ? kT0 + c.sinceS : kT0 + c.raisedS * kSecond);
    const std::string text = ComposeNotification(outcomes[1].event, "line3", nullptr).text;
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
}

TEST(NotifyRulesTest, FloodGivesTheCeilingPlusOneSummaryAndResumesAfterTheHour) {
  NotifyRules rules(With(0, 0, 5));
  std::vector<RuleOutcome> outcomes;
  // Twenty different alarms within a minute.
  for (int i = 0; i < 20; ++i) {
    // Twenty different devices, so cool-downs play no part; only the ceiling of 5 holds them back.
    rules.Offer(Alarm(K::AlarmRaised, "D" + std::to_string(i)), kT0 + i * 3 * kSecond, outcomes);
  }
  int sent = 0;
  int summaries = 0;
  int held = 0;
  for (const RuleOutcome& o : outcomes) {
    if (o.event.kind == K::Summary) {
      ++summaries;
      EXPECT_TRUE(o.send);
      EXPECT_NE(o.event.message.find("一小时内已发送 5 条通知"), std::string::npos) << o.event.message;
    } else if (o.send) {
      ++sent;
    } else {
      ++held;
      EXPECT_EQ(o.reason, kHeldCeiling);
    }
  }
  EXPECT_EQ(sent, 5);
  EXPECT_EQ(summaries, 1);
  EXPECT_EQ(held, 15);
  // The summary comes where the sixth message would have gone.
  ASSERT_GE(outcomes.size(), 6u);
  // Five messages sent, then the summary at index 5, then the fifteen held alarms.
  EXPECT_EQ(outcomes[5].event.kind, K::Summary);

  // Still within the hour of the first message: held, no second summary.
  outcomes.clear();
  // The first five were sent at 0, 3, 6, 9 and 12 s, so at 3599 s all five still count.
  rules.Offer(Alarm(K::AlarmRaised, "X1"), kT0 + 3599 * kSecond, outcomes);
  EXPECT_EQ(Describe(outcomes), (std::vector<std::string>{"held alarm-raised X1/0: 已达到每小时通知上限"}));

  // An hour after the first message one place is free again; a new flood gets its own summary.
  outcomes.clear();
  // At exactly 3600 s the message sent at 0 leaves the hour, so X2 is sent. At 3601 s the one sent
  // at 3 s is only 3598 s old, so X3 finds no room and starts a new flood with its own summary.
  rules.Offer(Alarm(K::AlarmRaised, "X2"), kT0 + 3600 * kSecond, outcomes);
  rules.Offer(Alarm(K::AlarmRaised, "X3"), kT0 + 3601 * kSecond, outcomes);
  EXPECT_EQ(Describe(outcomes), (std::vector<std::string>{"alarm-raised X2/0", "summary",
                                                          "held alarm-raised X3/0: 已达到每小时通知上限"}));
}

TEST(NotifyRulesTest, NewRunForgetsWaitingAlarmsButKeepsCooldowns) {
  NotifyRules rules(With(10, 300));
  std::vector<RuleOutcome> outcomes;
  rules.Offer(Alarm(K::AlarmRaised, "D1"), kT0, outcomes);
  // D1 is due at 10 s and is sent by this tick, which starts its 300 s cool-down.
  rules.Tick(kT0 + 10 * kSecond, outcomes);
  rules.Offer(Alarm(K::AlarmRaised, "D2"), kT0 + 20 * kSecond, outcomes);
  // D2, offered at 20 s, would be due at 30 s.
  EXPECT_EQ(rules.NextDueMs(), kT0 + 30 * kSecond);
  rules.NewRun();
  // NewRun drops D2's waiting alarm, so nothing is due and D2 never appears.
  EXPECT_EQ(rules.NextDueMs(), -1);
  rules.Offer(Alarm(K::AlarmRaised, "D1"), kT0 + 40 * kSecond, outcomes);
  // D1 offered again at 40 s is due at 50 s, still within the cool-down from its first sending, so
  // it is held.
  rules.Tick(kT0 + 50 * kSecond, outcomes);
  EXPECT_EQ(Describe(outcomes), (std::vector<std::string>{"alarm-raised D1/0",
                                                          "held alarm-raised D1/0: 冷却时间内，不重复通知"}));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

bool HasChinese(const std::string& text) {
  // The loop stops two bytes short of the end, so a lead byte found here has room for the two
  // bytes that follow it.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xE4 && c <= 0xE9) return true;  // the lead bytes of the CJK ideographs
  }
  return false;
}

TEST(NotifyMessageTest, EveryKindReadsInChineseAndTranslatesWhole) {
  const NotifyTranslate english = [](const std::string& text) {
    return TranslateMessage(text, Language::English);
  };
  // Walks every kind up to Summary by integer value. Kinds 0 and 1 get a channel and a measured
  // value. Kinds 2 and 3 use the device-wide channel -1. Kinds 1 and 3 get a start 61 s earlier,
  // and kind 2 a connection message.
  for (int k = 0; k <= static_cast<int>(NotifyEventKind::Summary); ++k) {
    NotifyEvent e;
    e.kind = static_cast<NotifyEventKind>(k);
    SCOPED_TRACE(NotifyEventKindName(e.kind));
    e.timeMs = 1700000000000;
    if (k <= static_cast<int>(NotifyEventKind::Online)) {
      e.deviceId = "M1";
      e.deviceName = "Cabinet";
      e.channel = k <= 1 ? 3 : -1;
      e.channelName = k <= 1 ? "通道4" : "";
      e.alarm = k <= 1 ? "电流超上限" : "通讯中断";
      e.hasValue = k <= 1;
      e.value = 6.5;
      e.limit = 5;
      e.raisedMs = k == 1 || k == 3 ? e.timeMs - 61000 : 0;
      e.message = k == 2 ? "连接 127.0.0.1:502 失败" : "";
    }
    // With a ceiling of 1, the second alarm produces the summary at index 1, which replaces the
    // event built above.
    if (e.kind == NotifyEventKind::Summary) {
      NotifySettings s;
      s.maxPerHour = 1;
      NotifyRules rules(s);
      std::vector<RuleOutcome> out;
      rules.Offer(Alarm(K::AlarmRaised, "D1"), e.timeMs, out);
      rules.Offer(Alarm(K::AlarmRaised, "D2"), e.timeMs, out);
      ASSERT_EQ(out[1].event.kind, NotifyEventKind::Summary);
      e = out[1].event;
    }
    if (e.kind == NotifyEventKind::RecordingStopped)
      e.message = "磁盘已满：/var/lib/velmora/VelmoraHistory.db";
    const Notification chinese = ComposeNotification(e, "line3", nullptr);
    EXPECT_TRUE(HasChinese(chinese.text));
    EXPECT_EQ(chinese.subject.rfind("[line3] ", 0), 0u) << chinese.subject;
    // With the English translator, neither the subject nor the text may keep Chinese, so any
    // sentence left untranslated fails here.
    const Notification translated = ComposeNotification(e, "line3", english);
    EXPECT_FALSE(HasChinese(translated.subject)) << translated.subject;
    EXPECT_FALSE(HasChinese(translated.text)) << translated.text;
    EXPECT_NE(translated.text.find("Station: line3"), std::string::npos) << translated.text;
  }
}

// The window's toolkit sets the process locale from the environment; a German one makes printf
// write "6,50". Messages and the webhook's JSON keep the decimal point. The test makes a locale of
// its own whose only part is numbers with a decimal comma (the machine need not have German).
TEST(NotifyMessageTest, NumbersKeepTheirPointUnderALocaleWithADecimalComma) {
  test::TempDir dir;
  const std::string source = dir.WriteFile(
      "comma.def", "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
  // Exit status 1: the other categories are missing, which -c accepts.
  test::RunCommand({"localedef", "-c", "-i", source, "-f", "ANSI_X3.4-1968", dir.File("comma")});
  // LOCPATH makes setlocale look for the locale in the temporary directory.
  setenv("LOCPATH", dir.path().c_str(), 1);
  if (std::setlocale(LC_NUMERIC, "comma") == nullptr) GTEST_SKIP() << "cannot make a locale here";
  char probe[16];
  std::snprintf(probe, sizeof(probe), "%.2f", 6.5);
  EXPECT_STREQ(probe, "6,50");  // the locale took effect

  NotifyEvent e = Alarm(K::AlarmRaised, "D1");
  e.hasValue = true;
  e.value = 6.5;
  e.limit = 5.25;
  const Notification n = ComposeNotification(e, "line3", nullptr);
  const std::string json = WebhookJson(n);
  // Restored right after composing, so the assertions and the tests that follow run under the C
  // locale.
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  EXPECT_NE(n.text.find("数值 6.50，限值 5.25"), std::string::npos) << n.text;
  // The JSON writes the shortest forms, 6.5 and 5.25, both with a decimal point.
  EXPECT_NE(json.find("\"value\":6.5,\"limit\":5.25"), std::string::npos) << json;
}

}  // namespace
}  // namespace velmora
