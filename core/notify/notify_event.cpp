/*
 * Turns events into notifications: MakeNotifyEvent maps a tracker DeviceEvent, with its device's
 * configuration, onto a NotifyEvent, and ComposeNotification renders any NotifyEvent into the
 * subject and multi-line text that every channel sends. Helpers give each kind its stable name and
 * settings bit, the key that identifies one alarm, the station name from the host, and local-time
 * text. Texts are built in Chinese and passed through the optional translate function.
 */
#include "notify/notify_event.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "config/station_settings.h"
#include "model/channel_rules.h"
#include "model/number_text.h"

namespace velmora {

namespace {

// Offline and online events share this alarm text, so NotifyAlarmKey gives both the same key for
// one device.
constexpr const char* kOfflineAlarm = "通讯中断";

// Puts the values in place of the "%s" marks in order; a value holding "%s" stays as it is.
std::string Fill(const std::string& pattern, const std::vector<std::string>& values) {
  // Scanning resumes in the pattern after each replaced mark, never inside an inserted value.
  // Marks beyond the values stay and extra values are ignored: Fill("%s-%s", {"a"}) gives "a-%s".
  std::string out;
  std::size_t next = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = pattern.find("%s", start);
    if (at == std::string::npos || next >= values.size()) break;
    out += pattern.substr(start, at - start) + values[next++];
    start = at + 2;
  }
  return out + pattern.substr(start);
}

// Falls back to the device id when no name is configured.
std::string ShownName(const NotifyEvent& e) { return e.deviceName.empty() ? e.deviceId : e.deviceName; }

}  // namespace

const char* NotifyEventKindName(NotifyEventKind kind) {
  switch (kind) {
    case NotifyEventKind::AlarmRaised:
      return "alarm-raised";
    case NotifyEventKind::AlarmCleared:
      return "alarm-cleared";
    case NotifyEventKind::Offline:
      return "offline";
    case NotifyEventKind::Online:
      return "online";
    case NotifyEventKind::StationStopped:
      return "station-stopped";
    case NotifyEventKind::RecordingStopped:
      return "recording-stopped";
    case NotifyEventKind::Test:
      return "test";
    case NotifyEventKind::Summary:
      return "summary";
  }
  // A value outside the listed kinds is named "test".
  return "test";
}

int NotifyEventBit(NotifyEventKind kind) {
  switch (kind) {
    case NotifyEventKind::AlarmRaised:
      return kNotifyAlarmRaised;
    case NotifyEventKind::AlarmCleared:
      return kNotifyAlarmCleared;
    case NotifyEventKind::Offline:
      return kNotifyOffline;
    case NotifyEventKind::Online:
      return kNotifyOnline;
    case NotifyEventKind::StationStopped:
      return kNotifyStationStopped;
    case NotifyEventKind::RecordingStopped:
      return kNotifyRecordingStopped;
    case NotifyEventKind::Test:
    case NotifyEventKind::Summary:
      break;
  }
  // Test and Summary have no settings bit and give 0.
  return 0;
}

// Without a device configuration the name stays empty and the channel name is
// DefaultChannelName's. Alarm events carry value and limit, offline ones the time failing began,
// and online ones neither, nor a channel.
NotifyEvent MakeNotifyEvent(const DeviceEvent& event, const DeviceConfig* device) {
  NotifyEvent e;
  e.timeMs = event.timeMs;
  e.deviceId = event.deviceId;
  e.deviceName = device != nullptr ? device->Name : std::string();
  e.message = event.message;
  switch (event.kind) {
    case DeviceEventKind::AlarmRaised:
    case DeviceEventKind::AlarmCleared:
      e.kind = event.kind == DeviceEventKind::AlarmRaised ? NotifyEventKind::AlarmRaised
                                                          : NotifyEventKind::AlarmCleared;
      e.channel = event.channel;
      e.channelName = device != nullptr ? ChannelDisplayName(*device, event.channel)
                                        : DefaultChannelName(event.channel, 0);
      e.alarm = AlarmText(AlarmBit(event.quantity, event.side));
      e.hasValue = true;
      e.value = event.value;
      e.limit = event.limit;
      break;
    case DeviceEventKind::Offline:
      e.kind = NotifyEventKind::Offline;
      e.alarm = kOfflineAlarm;
      e.sinceMs = event.failingSinceMs;
      break;
    case DeviceEventKind::Online:
      e.kind = NotifyEventKind::Online;
      e.alarm = kOfflineAlarm;
      break;
  }
  return e;
}

std::string NotifyAlarmKey(const NotifyEvent& event) {
  // The 0x1f unit separator between id, channel and alarm text keeps distinct triples from running
  // together into the same key.
  return event.deviceId + "\x1f" + std::to_string(event.channel) + "\x1f" + event.alarm;
}

std::string NotifyStationName() {
  char name[256] = {};
  // The last byte is kept out of gethostname's reach so the name stays terminated even if
  // truncated; a failure or empty name gives "station".
  if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "station";
  return name;
}

std::string LocalTimeText(std::int64_t ms) {
  // Milliseconds are truncated, and localtime_r uses the process's time zone.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[32];
  std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

Notification ComposeNotification(const NotifyEvent& event, const std::string& station,
                                 const NotifyTranslate& translate) {
  const auto tr = [&translate](const std::string& text) { return translate ? translate(text) : text; };
  const auto device = ShownName(event);
  std::string headline;
  std::vector<std::string> lines;
  // Added only when raisedMs is set and not after timeMs; seconds round to nearest, so 2499 ms
  // gives 2 and 2500 ms gives 3.
  const auto durationLine = [&](const char* pattern) {
    if (event.raisedMs > 0 && event.timeMs >= event.raisedMs) {
      lines.push_back(tr(Fill(pattern, {std::to_string((event.timeMs - event.raisedMs + 500) / 1000)})));
    }
  };
  switch (event.kind) {
    case NotifyEventKind::AlarmRaised:
    case NotifyEventKind::AlarmCleared:
      // The headline is translated once after the switch, while each detail line is translated as
      // it is added.
      headline =
          Fill(event.kind == NotifyEventKind::AlarmRaised ? "报警：%s，%s，%s" : "报警解除：%s，%s，%s",
               {device, event.channelName, event.alarm});
      if (event.hasValue)
        lines.push_back(tr(Fill("数值 %s，限值 %s", {FixedText(event.value, 2), FixedText(event.limit, 2)})));
      if (event.kind == NotifyEventKind::AlarmCleared) durationLine("报警持续 %s 秒");
      if (!event.message.empty()) lines.push_back(tr(Fill("原因：%s", {event.message})));
      break;
    case NotifyEventKind::Offline:
      headline = Fill("通讯中断：%s", {device});
      if (!event.message.empty()) lines.push_back(tr(Fill("原因：%s", {event.message})));
      break;
    case NotifyEventKind::Online:
      headline = Fill("通讯恢复：%s", {device});
      durationLine("中断 %s 秒");
      break;
    case NotifyEventKind::StationStopped:
      headline = "采集已停止";
      if (!event.message.empty()) lines.push_back(tr(Fill("原因：%s", {event.message})));
      break;
    case NotifyEventKind::RecordingStopped:
      headline = "历史记录已停止";
      if (!event.message.empty()) lines.push_back(tr(Fill("原因：%s", {event.message})));
      break;
    case NotifyEventKind::Test:
      headline = "测试通知";
      lines.push_back(tr("这是一条测试通知，收到即说明通知渠道可用。"));
      break;
    case NotifyEventKind::Summary:
      headline = "通知过多，暂停发送";
      lines.push_back(tr(event.message));
      break;
  }
  // Every kind ends with the device id when there is one, then the local time and the station.
  if (!event.deviceId.empty()) lines.push_back(tr(Fill("设备编号：%s", {event.deviceId})));
  lines.push_back(tr(Fill("时间：%s", {LocalTimeText(event.timeMs)})));
  lines.push_back(tr(Fill("站点：%s", {station})));

  Notification n;
  n.event = event;
  n.station = station;
  headline = tr(headline);
  // The station in brackets leads the subject, so mails from several stations can be told apart.
  n.subject = "[" + station + "] " + headline;
  n.text = headline;
  for (const std::string& line : lines) n.text += "\n" + line;
  return n;
}

}  // namespace velmora
