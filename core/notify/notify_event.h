#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/device_events.h"
#include "model/device_config.h"

namespace velmora {

// What a notification tells. The first six are the station's events that rules may pass; Test
// is the message of the test button and notify-test, Summary the one message sent when the flood
// ceiling is reached.
enum class NotifyEventKind : int {
  AlarmRaised = 0,
  AlarmCleared = 1,
  Offline = 2,
  Online = 3,
  StationStopped = 4,
  RecordingStopped = 5,
  Test = 6,
  Summary = 7,
};

// "alarm-raised", "alarm-cleared", "offline", "online", "station-stopped", "recording-stopped",
// "test", "summary": the names of the Events key and of the webhook JSON's "event".
const char* NotifyEventKindName(NotifyEventKind kind);

// The NotifyEventBits bit of a kind; 0 for Test and Summary, which no setting switches off.
int NotifyEventBit(NotifyEventKind kind);

struct NotifyEvent {
  NotifyEventKind kind = NotifyEventKind::Test;
  std::int64_t timeMs = 0;  // when it happened, milliseconds since 1970-01-01 UTC
  std::string deviceId;     // empty for station-wide events
  std::string deviceName;
  int channel = -1;  // channel alarms: the channel index
  std::string channelName;
  std::string alarm;  // "电流超上限" ... or "通讯中断" for the device-offline alarm
  bool hasValue = false;
  double value = 0.0;  // the value that crossed the limit (raise) or came back (clear)
  double limit = 0.0;
  std::int64_t raisedMs = 0;  // a clear or back online: when its alarm was raised
  std::int64_t sinceMs = 0;   // a device offline: its first failed read, when its silence began
  std::string message;        // why: the failure of an offline device, a stop's reason, a summary's count

  friend bool operator==(const NotifyEvent&, const NotifyEvent&) = default;
};

// The event of a device event, with the names of the configured device (null: the Id only).
NotifyEvent MakeNotifyEvent(const DeviceEvent& event, const DeviceConfig* device);

// A key naming one alarm (device, channel, quantity, side; or the device's offline alarm), for
// cool-downs and for pairing a clear with its raise.
std::string NotifyAlarmKey(const NotifyEvent& event);

// Turns a Chinese core message into the language of the people notified (identity for Chinese).
using NotifyTranslate = std::function<std::string(const std::string&)>;

// A composed message, as every channel sends it.
struct Notification {
  NotifyEvent event;
  std::string station;  // the station's name
  std::string subject;  // one line: the mail's subject, the robots' first line
  std::string text;     // the body: lines joined by '\n'

  friend bool operator==(const Notification&, const Notification&) = default;
};

// The subject and text of an event, each line translated. Times are local.
Notification ComposeNotification(const NotifyEvent& event, const std::string& station,
                                 const NotifyTranslate& translate);

// The station's name in messages: the host name, "station" when it has none.
std::string NotifyStationName();

// Local time "YYYY-MM-DD HH:MM:SS" of milliseconds since 1970-01-01 UTC.
std::string LocalTimeText(std::int64_t ms);

}  // namespace velmora
