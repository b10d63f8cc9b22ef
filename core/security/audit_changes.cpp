/*
 * Builds the before and after texts of an audit row. Both versions of a device or of the station
 * settings are written through the configuration file's own section writers, and the resulting key
 * lists are compared. KeysOf parses that INI text back into ordered key/value pairs. Compare keeps
 * only the keys whose values differ or that exist on one side only. SectionChanges narrows the
 * settings keys to one section's prefix before comparing.
 */
#include "security/audit_changes.h"

#include <string_view>
#include <utility>
#include <vector>

#include "config/device_section.h"
#include "config/ini_file.h"

namespace velmora::security {

namespace {

using KeyList = std::vector<std::pair<std::string, std::string>>;

// The keys of an INI text written by IniWriter ('[name]' and 'key=value' lines), each named
// "Section.Key" when withSection is set.
KeyList KeysOf(const std::string& text, bool withSection) {
  KeyList keys;
  std::string section;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    // A bracketed line starts a section; with withSection set, keys before the first section are
    // named ".Key".
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = std::string(line.substr(1, line.size() - 2));
      continue;
    }
    // Lines without '=' are skipped. The key ends at the first '=', so a value may itself contain
    // '='.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key(line.substr(0, equals));
    if (withSection) key = section + "." + key;
    keys.emplace_back(std::move(key), std::string(line.substr(equals + 1)));
  }
  return keys;
}

const std::string* FindKey(const KeyList& keys, const std::string& key) {
  for (const auto& [k, v] : keys) {
    if (k == key) return &v;
  }
  return nullptr;
}

void AppendLine(std::string& out, const std::string& key, const std::string& value) {
  if (!out.empty()) out += '\n';
  out += key;
  out += '=';
  out += value;
}

// A changed key gets a line on both sides, a dropped key only in before, and a new key only in
// after, following the changed ones. For example, A=1,B=2 against A=1,B=3,C=4 gives before "B=2"
// and after "B=3\nC=4".
KeyChanges Compare(const KeyList& before, const KeyList& after) {
  KeyChanges changes;
  for (const auto& [key, value] : before) {
    const std::string* now = FindKey(after, key);
    if (now != nullptr && *now == value) continue;
    AppendLine(changes.before, key, value);
    if (now != nullptr) AppendLine(changes.after, key, *now);
  }
  for (const auto& [key, value] : after) {
    if (FindKey(before, key) == nullptr) AppendLine(changes.after, key, value);
  }
  return changes;
}

KeyList DeviceKeys(const DeviceConfig* device) {
  if (device == nullptr) return {};
  IniWriter writer;
  WriteDeviceSection(writer, "Device", *device);
  return KeysOf(writer.text(), false);
}

KeyList SettingsKeys(const StationSettings& s) {
  IniWriter writer;
  writer.Section("App");
  WriteAppSettingKeys(writer, s.app);
  WriteHistorySection(writer, s.history);
  WriteMqttSection(writer, s.mqtt);
  WriteReportSection(writer, s.report);
  WriteNotifySection(writer, s.notify);
  WriteSecuritySection(writer, s.security);
  return KeysOf(writer.text(), true);
}

}  // namespace

KeyChanges DeviceChanges(const DeviceConfig* before, const DeviceConfig* after) {
  return Compare(DeviceKeys(before), DeviceKeys(after));
}

KeyChanges SettingsChanges(const StationSettings& before, const StationSettings& after) {
  return Compare(SettingsKeys(before), SettingsKeys(after));
}

KeyChanges SectionChanges(const StationSettings& before, const StationSettings& after, const std::string& section) {
  KeyList b;
  KeyList a;
  const std::string prefix = section + ".";
  for (auto& kv : SettingsKeys(before)) {
    // This is a starts-with test, so only keys beginning with the section name and a dot are kept.
    if (kv.first.rfind(prefix, 0) == 0) b.push_back(std::move(kv));
  }
  for (auto& kv : SettingsKeys(after)) {
    if (kv.first.rfind(prefix, 0) == 0) a.push_back(std::move(kv));
  }
  return Compare(b, a);
}

}  // namespace velmora::security
