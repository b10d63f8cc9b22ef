/*
 * Maps the four roles to stored names and Chinese display names through one table, and turns
 * stored names back into roles by exact, case-sensitive comparison.
 */
#include "security/roles.h"

namespace velmora::security {

namespace {

constexpr struct {
  Role role;
  const char* name;
  const char* display;
} kRoles[] = {
    {Role::Viewer, "viewer", "查看员"},
    {Role::Operator, "operator", "操作员"},
    {Role::Engineer, "engineer", "工程师"},
    {Role::Admin, "admin", "管理员"},
};

}  // namespace

// Indexing by the enum value relies on the table rows staying in enum order, Viewer = 0 through
// Admin = 3.
const char* RoleName(Role role) { return kRoles[static_cast<int>(role)].name; }

const char* RoleDisplayName(Role role) { return kRoles[static_cast<int>(role)].display; }

std::optional<Role> ParseRole(std::string_view name) {
  for (const auto& r : kRoles) {
    if (name == r.name) return r.role;
  }
  return std::nullopt;
}

std::string RoleDisplayText(std::string_view name) {
  const std::optional<Role> role = ParseRole(name);
  return role ? RoleDisplayName(*role) : std::string(name);
}

}  // namespace velmora::security
