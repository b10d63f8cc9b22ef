/*
 * Maps event kinds, their categories, alarm quantities and alarm sides to and from the text stored
 * in the history database. One table of kinds drives kind names, the category of each kind and the
 * kind list of a category, so a kind listed there gains all three. Every lookup is a linear scan
 * of these small tables.
 */
#include "history/history_records.h"

#include <iterator>

namespace velmora::history {

namespace {

// One row per kind: the text stored for it and the category the event filters use.
struct KindInfo {
  EventKind kind;
  const char* name;
  EventCategory category;
};

// The order matters to KindsOf, which returns kinds in this order. Names must be distinct for
// EventKindFromName to give one answer.
constexpr KindInfo kKinds[] = {
    {EventKind::Online, "online", EventCategory::Online},
    {EventKind::Offline, "offline", EventCategory::Online},
    {EventKind::AlarmRaised, "alarm-raised", EventCategory::Alarm},
    {EventKind::AlarmCleared, "alarm-cleared", EventCategory::Alarm},
    {EventKind::Link, "link", EventCategory::Link},
    {EventKind::AcquisitionStarted, "acquisition-start", EventCategory::Acquisition},
    {EventKind::AcquisitionStopped, "acquisition-stop", EventCategory::Acquisition},
    {EventKind::RecordingGap, "gap", EventCategory::Gap},
    {EventKind::DeviceAdded, "device-added", EventCategory::Config},
    {EventKind::DeviceEdited, "device-edited", EventCategory::Config},
    {EventKind::DeviceDeleted, "device-deleted", EventCategory::Config},
};

struct CategoryInfo {
  EventCategory category;
  const char* name;
};

constexpr CategoryInfo kCategories[] = {
    {EventCategory::Online, "online"}, {EventCategory::Alarm, "alarm"},
    {EventCategory::Link, "link"},     {EventCategory::Config, "config"},
    {EventCategory::Acquisition, "acquisition"}, {EventCategory::Gap, "gap"},
};

}  // namespace

const char* EventKindName(EventKind kind) {
  for (const KindInfo& info : kKinds) {
    if (info.kind == kind) return info.name;
  }
  // A kind absent from the table reads as "link".
  return "link";
}

// Exact, case-sensitive match, so text such as "Online" gives nullopt.
std::optional<EventKind> EventKindFromName(const std::string& name) {
  for (const KindInfo& info : kKinds) {
    if (name == info.name) return info.kind;
  }
  return std::nullopt;
}

EventCategory CategoryOf(EventKind kind) {
  for (const KindInfo& info : kKinds) {
    if (info.kind == kind) return info.category;
  }
  // An unlisted kind falls into Link, matching the fallback of EventKindName.
  return EventCategory::Link;
}

const char* EventCategoryName(EventCategory category) {
  for (const CategoryInfo& info : kCategories) {
    if (info.category == category) return info.name;
  }
  return "link";
}

std::optional<EventCategory> EventCategoryFromName(const std::string& name) {
  for (const CategoryInfo& info : kCategories) {
    if (name == info.name) return info.category;
  }
  return std::nullopt;
}

// Example: Alarm gives {AlarmRaised, AlarmCleared}; Config gives the three device kinds.
std::vector<EventKind> KindsOf(EventCategory category) {
  std::vector<EventKind> kinds;
  for (const KindInfo& info : kKinds) {
    if (info.category == category) kinds.push_back(info.kind);
  }
  return kinds;
}

// Any value other than Voltage reads as "current".
const char* QuantityName(AlarmQuantity quantity) { return quantity == AlarmQuantity::Voltage ? "voltage" : "current"; }

// Any side other than Low reads as "high".
const char* SideName(AlarmSide side) { return side == AlarmSide::Low ? "low" : "high"; }

// The inverse of QuantityName; any other text, in any other case, gives nullopt.
std::optional<AlarmQuantity> QuantityFromName(const std::string& name) {
  if (name == "current") return AlarmQuantity::Current;
  if (name == "voltage") return AlarmQuantity::Voltage;
  return std::nullopt;
}

std::optional<AlarmSide> SideFromName(const std::string& name) {
  if (name == "low") return AlarmSide::Low;
  if (name == "high") return AlarmSide::High;
  return std::nullopt;
}

}  // namespace velmora::history
