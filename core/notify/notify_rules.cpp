/*
 * Applies the [Notify] rules to station events and appends one RuleOutcome per decision. Offer
 * keeps raises in active_ until they pass the minimum duration, pairs clears with their raise, and
 * sends other events straight to the hourly ceiling. Tick releases raises that have waited long
 * enough. Release applies the cool-down kept in lastSentMs_, and Admit counts messages in sentMs_.
 * Every public call takes lock_, and the private helpers expect it to be held.
 */
#include "notify/notify_rules.h"

#include <algorithm>

namespace velmora {

namespace {

constexpr std::int64_t kHourMs = 3600000;

bool IsRaise(NotifyEventKind kind) {
  return kind == NotifyEventKind::AlarmRaised || kind == NotifyEventKind::Offline;
}
bool IsClear(NotifyEventKind kind) {
  return kind == NotifyEventKind::AlarmCleared || kind == NotifyEventKind::Online;
}

// Splits the Devices text at commas, trims spaces and tabs, and drops empty pieces: " A, ,B,A"
// gives {A, B}. An empty text gives an empty set, which Wanted reads as every device.
std::set<std::string> DeviceList(const std::string& text) {
  std::set<std::string> ids;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string id = text.substr(start, comma - start);
    id.erase(0, id.find_first_not_of(" \t"));
    id.erase(id.find_last_not_of(" \t") + 1);
    if (!id.empty()) ids.insert(id);
    start = comma + 1;
  }
  return ids;
}

}  // namespace

NotifyRules::NotifyRules(const NotifySettings& settings) { Configure(settings); }

void NotifyRules::Configure(const NotifySettings& settings) {
  std::lock_guard<std::mutex> lock(lock_);
  events_ = settings.events;
  devices_ = DeviceList(settings.devices);
  minDurationMs_ = std::int64_t{settings.minDurationS} * 1000;
  cooldownMs_ = std::int64_t{settings.cooldownS} * 1000;
  // Allows at least one message an hour, even when the setting is zero or negative.
  maxPerHour_ = std::max(settings.maxPerHour, 1);
}

bool NotifyRules::Wanted(const NotifyEvent& event) const {
  return event.deviceId.empty() || devices_.empty() || devices_.count(event.deviceId) > 0;
}

void NotifyRules::Offer(const NotifyEvent& event, std::int64_t nowMs, std::vector<RuleOutcome>& out) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!Wanted(event)) return;
  const std::string key = NotifyAlarmKey(event);
  if (IsRaise(event.kind)) {
    // A repeated raise of the same alarm replaces the earlier entry and starts its minimum
    // duration again.
    Active& active = active_[key];
    active = Active{};
    active.raise = event;
    if (minDurationMs_ > 0) {
      active.waiting = true;
      active.dueMs = nowMs + minDurationMs_;
      return;
    }
    Release(active, nowMs, out);
    return;
  }
  if (IsClear(event.kind)) {
    const auto found = active_.find(key);
    // An end without a known beginning (a device answering for the first time) tells nothing.
    if (found == active_.end()) return;
    // Copied because erase would leave a reference dangling.
    const Active active = found->second;
    active_.erase(found);
    // The alarm ended before its minimum duration, so only its raise is logged as held; the clear
    // adds nothing.
    if (active.waiting) {
      if (KindOn(active.raise.kind)) out.push_back({active.raise, false, kHeldShort});
      return;
    }
    if (!KindOn(event.kind)) return;
    NotifyEvent clear = event;
    // A device's silence began with its first failed read, before it was declared offline.
    clear.raisedMs = active.raise.sinceMs > 0 ? active.raise.sinceMs : active.raise.timeMs;
    // When the raise was held by the cool-down or the ceiling, its clear is held too.
    if (!active.released || !active.sent) {
      out.push_back({clear, false, kHeldUnsent});
      return;
    }
    if (Admit(clear, nowMs, out)) out.push_back({clear, true, {}});
    return;
  }
  if (!KindOn(event.kind)) return;
  // The stops are what people most need to hear of: outside the ceiling.
  const bool stop = event.kind == NotifyEventKind::StationStopped || event.kind == NotifyEventKind::RecordingStopped;
  // Stops skip Admit, so they are never counted in sentMs_ and never held.
  if (stop || Admit(event, nowMs, out)) out.push_back({event, true, {}});
}

void NotifyRules::Release(Active& active, std::int64_t nowMs, std::vector<RuleOutcome>& out) {
  active.waiting = false;
  const std::string key = NotifyAlarmKey(active.raise);
  const auto last = lastSentMs_.find(key);
  // With a 600 s cool-down, a raise released at 0 and again at 300000 ms is held; one at 600000 ms
  // passes.
  if (last != lastSentMs_.end() && nowMs - last->second < cooldownMs_) {
    if (KindOn(active.raise.kind)) out.push_back({active.raise, false, kHeldCooldown});
    return;
  }
  active.released = true;
  // Recorded even when the kind is switched off, so later raises still meet the cool-down.
  lastSentMs_[key] = nowMs;
  if (!KindOn(active.raise.kind)) {
    // Its end may still be wanted.
    active.sent = true;
    return;
  }
  active.sent = Admit(active.raise, nowMs, out);
  if (active.sent) out.push_back({active.raise, true, {}});
}

bool NotifyRules::Admit(const NotifyEvent& event, std::int64_t nowMs, std::vector<RuleOutcome>& out) {
  while (!sentMs_.empty() && sentMs_.front() <= nowMs - kHourMs) sentMs_.pop_front();
  if (static_cast<int>(sentMs_.size()) < maxPerHour_) {
    sentMs_.push_back(nowMs);
    summarySent_ = false;
    return true;
  }
  // With MaxPerHour 2, messages at 0 and 10 min pass. One at 20 min is held and brings a summary
  // that counts 2 and names 60 min. Later held events add no further summary until a message
  // passes again. The summary itself is not counted.
  if (!summarySent_) {
    summarySent_ = true;
    NotifyEvent summary;
    summary.kind = NotifyEventKind::Summary;
    summary.timeMs = nowMs;
    summary.message = "一小时内已发送 " + std::to_string(sentMs_.size()) + " 条通知，达到上限；" +
                      LocalTimeText(sentMs_.front() + kHourMs) + " 之前的其余事件不再通知，只记入通知日志";
    out.push_back({summary, true, {}});
  }
  out.push_back({event, false, kHeldCeiling});
  return false;
}

void NotifyRules::Tick(std::int64_t nowMs, std::vector<RuleOutcome>& out) {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<Active*> due;
  for (auto& [key, active] : active_) {
    // Due alarms are collected first, so they can be released in dueMs order rather than the map's
    // order.
    if (active.waiting && active.dueMs <= nowMs) due.push_back(&active);
  }
  // In the order the alarms began.
  std::sort(due.begin(), due.end(), [](const Active* a, const Active* b) { return a->dueMs < b->dueMs; });
  for (Active* active : due) Release(*active, nowMs, out);
}

std::int64_t NotifyRules::NextDueMs() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::int64_t next = -1;
  for (const auto& [key, active] : active_) {
    if (active.waiting && (next < 0 || active.dueMs < next)) next = active.dueMs;
  }
  return next;
}

void NotifyRules::NewRun() {
  std::lock_guard<std::mutex> lock(lock_);
  active_.clear();
}

}  // namespace velmora
