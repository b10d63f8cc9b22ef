// The notification rules with the clock given by the test: kinds and devices, minimum duration,
// cool-down per alarm, the hourly ceiling with its one summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "l10n/message_patterns.h"
#include "notify/notify_rules.h"

namespace velmora {
namespace {

constexpr std::int64_t kT0 = 1700000000000;  // any wall time
constexpr std::int64_t kSecond = 1000;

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
      {"devices outside the list are left out, station events pass",
       With(0, 0, 30, kNotifyAllEvents, "D2, D3"),
       {{0, K::AlarmRaised, "D1", 0}, {1, K::AlarmRaised, "D3", 0}, {2, K::StationStopped, "", -1}},
       {"alarm-raised D3/0", "station-stopped"}},
  };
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
    rules.Tick(kT0 + 3600 * kSecond, outcomes);
    EXPECT_EQ(Describe(outcomes), c.expected);
  }
}

TEST(NotifyRulesTest, ClearCarriesTheTimeItsAlarmBegan) {
  NotifyRules rules(With(0, 0));
  std::vector<RuleOutcome> outcomes;
  NotifyEvent raise = Alarm(K::AlarmRaised, "D1");
  rules.Offer(raise, kT0, outcomes);
  NotifyEvent clear = Alarm(K::AlarmCleared, "D1");
  clear.timeMs = kT0 + 42 * kSecond;
  rules.Offer(clear, kT0 + 42 * kSecond, outcomes);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1].event.raisedMs, kT0);
}

TEST(NotifyRulesTest, FloodGivesTheCeilingPlusOneSummaryAndResumesAfterTheHour) {
  NotifyRules rules(With(0, 0, 5));
  std::vector<RuleOutcome> outcomes;
  // Twenty different alarms within a minute.
  for (int i = 0; i < 20; ++i) {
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
  EXPECT_EQ(outcomes[5].event.kind, K::Summary);

  // Still within the hour of the first message: held, no second summary.
  outcomes.clear();
  rules.Offer(Alarm(K::AlarmRaised, "X1"), kT0 + 3599 * kSecond, outcomes);
  EXPECT_EQ(Describe(outcomes), (std::vector<std::string>{"held alarm-raised X1/0: 已达到每小时通知上限"}));

  // An hour after the first message one place is free again; a new flood gets its own summary.
  outcomes.clear();
  rules.Offer(Alarm(K::AlarmRaised, "X2"), kT0 + 3600 * kSecond, outcomes);
  rules.Offer(Alarm(K::AlarmRaised, "X3"), kT0 + 3601 * kSecond, outcomes);
  EXPECT_EQ(Describe(outcomes), (std::vector<std::string>{"alarm-raised X2/0", "summary",
                                                          "held alarm-raised X3/0: 已达到每小时通知上限"}));
}

TEST(NotifyRulesTest, NewRunForgetsWaitingAlarmsButKeepsCooldowns) {
  NotifyRules rules(With(10, 300));
  std::vector<RuleOutcome> outcomes;
  rules.Offer(Alarm(K::AlarmRaised, "D1"), kT0, outcomes);
  rules.Tick(kT0 + 10 * kSecond, outcomes);
  rules.Offer(Alarm(K::AlarmRaised, "D2"), kT0 + 20 * kSecond, outcomes);
  EXPECT_EQ(rules.NextDueMs(), kT0 + 30 * kSecond);
  rules.NewRun();
  EXPECT_EQ(rules.NextDueMs(), -1);
  rules.Offer(Alarm(K::AlarmRaised, "D1"), kT0 + 40 * kSecond, outcomes);
  rules.Tick(kT0 + 50 * kSecond, outcomes);
  EXPECT_EQ(Describe(outcomes), (std::vector<std::string>{"alarm-raised D1/0",
                                                          "held alarm-raised D1/0: 冷却时间内，不重复通知"}));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

bool HasChinese(const std::string& text) {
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
    if (e.kind == NotifyEventKind::Summary) {
      NotifySettings s;
      s.maxPerHour = 1;
      NotifyRules rules(s);
      std::vector<RuleOutcome> out;
      NotifyEvent stopped;
      stopped.kind = NotifyEventKind::StationStopped;
      rules.Offer(stopped, e.timeMs, out);
      rules.Offer(stopped, e.timeMs, out);
      ASSERT_EQ(out[1].event.kind, NotifyEventKind::Summary);
      e = out[1].event;
    }
    if (e.kind == NotifyEventKind::RecordingStopped)
      e.message = "磁盘已满：/var/lib/velmora/VelmoraHistory.db";
    const Notification chinese = ComposeNotification(e, "line3", nullptr);
    EXPECT_TRUE(HasChinese(chinese.text));
    EXPECT_EQ(chinese.subject.rfind("[line3] ", 0), 0u) << chinese.subject;
    const Notification translated = ComposeNotification(e, "line3", english);
    EXPECT_FALSE(HasChinese(translated.subject)) << translated.subject;
    EXPECT_FALSE(HasChinese(translated.text)) << translated.text;
    EXPECT_NE(translated.text.find("Station: line3"), std::string::npos) << translated.text;
  }
}

}  // namespace
}  // namespace velmora
