/*
 * Turns a device's settings into "Key=value" text and compares two such texts, so a change of
 * settings can be described key by key.
 */
#include "history/device_changes.h"

#include <map>
#include <sstream>

#include "config/device_section.h"
#include "config/ini_file.h"

namespace velmora::history {

namespace {

std::vector<std::pair<std::string, std::string>> KeyValues(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto equals = line.find('=');
    // Section headers, blank lines and lines without "=" are dropped; splitting at the first "="
    // keeps any "=" inside a value.
    if (line.empty() || line.front() == '[' || equals == std::string::npos) continue;
    pairs.emplace_back(line.substr(0, equals), line.substr(equals + 1));
  }
  return pairs;
}

}  // namespace

std::string DeviceSettingsText(const DeviceConfig& device) {
  IniWriter writer;
  WriteDeviceSection(writer, "Device", device);
  std::string text;
  for (const auto& [key, value] : KeyValues(writer.text())) {
    text += key + "=" + value + "\n";
  }
  return text;
}

std::string DescribeSettingsChange(const std::string& before, const std::string& after) {
  const auto old = KeyValues(before);
  // For a repeated key the map keeps its first value; keys still in the map after the next loop
  // are those the new text lacks.
  std::map<std::string, std::string> oldValues(old.begin(), old.end());
  std::string description;
  const auto add = [&description](const std::string& part) {
    if (!description.empty()) description += "；";
    description += part;
  };
  // Example: before "A=1", "B=2" and after "A=3", "C=4" give "A: 1 → 3；C: → 4；B: 2 →": new and
  // changed keys in the new text's order, removed keys last.
  for (const auto& [key, value] : KeyValues(after)) {
    const auto it = oldValues.find(key);
    if (it == oldValues.end()) {
      add(key + ": → " + value);
      continue;
    }
    if (it->second != value) add(key + ": " + it->second + " → " + value);
    oldValues.erase(it);
  }
  for (const auto& [key, value] : old) {
    if (oldValues.count(key) != 0) add(key + ": " + value + " →");
  }
  return description;
}

}  // namespace velmora::history
