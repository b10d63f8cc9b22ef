#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::security {

// The roles, each allowed everything the one before it is: a viewer sees everything and exports;
// an operator also starts and stops acquisition, acknowledges alarms and silences the alarm
// sound; an engineer also adds, edits and deletes devices, changes the settings and the reports'
// schedule and tests the notifications; an admin also manages the users.
enum class Role { Viewer = 0, Operator = 1, Engineer = 2, Admin = 3 };

inline bool RoleAllows(Role have, Role need) { return static_cast<int>(have) >= static_cast<int>(need); }

// The stored and command-line names: "viewer", "operator", "engineer", "admin".
const char* RoleName(Role role);
std::optional<Role> ParseRole(std::string_view name);

// The name shown to people, in Chinese (查看员, 操作员, 工程师, 管理员).
const char* RoleDisplayName(Role role);

// The display name of a stored role name; the name itself when it is none of the four.
std::string RoleDisplayText(std::string_view name);

}  // namespace velmora::security
