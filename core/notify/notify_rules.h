#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/station_settings.h"
#include "notify/notify_event.h"

namespace velmora {

// What the rules decided about an event: send it, or hold it back with the reason (for the
// delivery log).
struct RuleOutcome {
  NotifyEvent event;
  bool send = true;
  std::string reason;  // a held event: why

  friend bool operator==(const RuleOutcome&, const RuleOutcome&) = default;
};

// The rules of [Notify] over the station's events, with the time given by the caller (so tests
// drive it with their own clock). One object lives across the runs of acquisition, so that the
// cool-downs and the hourly count outlast a Stop and Start; its calls are serialised by a lock
// (the last run's notifier may still hand out its stop while the next run begins).
// - the Events key chooses the kinds, the Devices key the devices (station-wide events always
//   pass the device filter);
// - an alarm (a channel alarm or a device going offline) notifies only once it has lasted
//   MinDurationS; one that ends sooner notifies neither its raise nor its end;
// - the same alarm notifies its raise again only CooldownS after it last did; an end notifies
//   only when its raise did;
// - at most MaxPerHour messages go out in any hour; the message that would exceed it is replaced
//   by one summary, and everything else is held until the hour allows more. The stop of the
//   station and of the recording are outside the ceiling: never held, never counted.
class NotifyRules {
 public:
  explicit NotifyRules(const NotifySettings& settings);

  // Takes changed settings for the next run, keeping what the rules remember.
  void Configure(const NotifySettings& settings);

  // Takes an event at nowMs (milliseconds since 1970) and appends what it leads to.
  void Offer(const NotifyEvent& event, std::int64_t nowMs, std::vector<RuleOutcome>& out);

  // Releases the alarms that have lasted the minimum duration by nowMs.
  void Tick(std::int64_t nowMs, std::vector<RuleOutcome>& out);

  // When Tick next has something to do; -1 when nothing waits.
  std::int64_t NextDueMs() const;

  // A new run of acquisition: alarms waiting or active belong to the last run and are forgotten;
  // the cool-downs and the hourly count stay.
  void NewRun();

 private:
  struct Active {
    NotifyEvent raise;
    std::int64_t dueMs = 0;  // while waiting for the minimum duration
    bool waiting = false;
    bool released = false;  // lasted the minimum duration and was not in its cool-down
    bool sent = false;      // its raise went out (or its kind is switched off but it was released)
  };

  bool Wanted(const NotifyEvent& event) const;
  bool KindOn(NotifyEventKind kind) const { return (events_ & NotifyEventBit(kind)) != 0; }
  void Release(Active& active, std::int64_t nowMs, std::vector<RuleOutcome>& out);
  // Counts one message against the hourly ceiling: true to send; false held (with the summary
  // appended the first time the ceiling is met).
  bool Admit(const NotifyEvent& event, std::int64_t nowMs, std::vector<RuleOutcome>& out);

  mutable std::mutex lock_;
  int events_ = 0;
  std::set<std::string> devices_;  // empty: every device
  std::int64_t minDurationMs_ = 0;
  std::int64_t cooldownMs_ = 0;
  int maxPerHour_ = 1;
  std::unordered_map<std::string, Active> active_;
  std::unordered_map<std::string, std::int64_t> lastSentMs_;  // per alarm: its last notified raise
  std::deque<std::int64_t> sentMs_;                           // messages of the last hour
  bool summarySent_ = false;
};

// Why an event was held, for the delivery log and the tests.
inline constexpr const char* kHeldCooldown = "冷却时间内，不重复通知";
inline constexpr const char* kHeldCeiling = "已达到每小时通知上限";
inline constexpr const char* kHeldShort = "报警持续时间不足，未通知";
inline constexpr const char* kHeldUnsent = "对应的报警未通知";

}  // namespace velmora
