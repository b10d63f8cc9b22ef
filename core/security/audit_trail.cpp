/*
 * Maps audit action codes to their Chinese display names and computes the hash chain that links
 * each audit row to the one before it. Each row's hash covers the previous row's hash and every
 * field of the row except the hash itself, each written with a length prefix. ChainStart supplies
 * the predecessor of the first row.
 */
#include "security/audit_trail.h"

#include "security/password_hash.h"

namespace velmora::security {

namespace {

constexpr struct {
  const char* action;
  const char* display;
} kActionNames[] = {
    {kActionLogin, "登录"},
    {kActionLoginFailed, "登录失败"},
    {kActionLockout, "锁定用户"},
    {kActionLogout, "注销"},
    {kActionAutoLogout, "自动注销"},
    {kActionStart, "启动采集"},
    {kActionStop, "停止采集"},
    {kActionDeviceAdd, "添加设备"},
    {kActionDeviceEdit, "编辑设备"},
    {kActionDeviceDelete, "删除设备"},
    {kActionSettings, "修改设置"},
    {kActionAlarmAck, "确认报警"},
    {kActionAlarmAckAll, "全部确认报警"},
    {kActionSilence, "报警静音"},
    {kActionUserAdd, "添加用户"},
    {kActionUserRemove, "删除用户"},
    {kActionUserRole, "修改角色"},
    {kActionUserPassword, "修改密码"},
    {kActionUserUnlock, "解锁用户"},
    {kActionConfigRepaired, "载入时修复配置"},
    {kActionReportWritten, "生成报表"},
    {kActionReportSchedule, "修改报表计划"},
    {kActionNotifyTest, "测试通知"},
    {kActionAuditPruned, "清理过期审计记录"},
};

// A field as its length, a colon and its bytes, so that no two different rows give the same text.
void AppendField(std::string& out, std::string_view field) {
  // The length prefixes keep field boundaries apart: ("ab","c") gives "2:ab1:c" while ("a","bc")
  // gives "1:a2:bc".
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

}  // namespace

const std::vector<std::string_view>& AuditActions() {
  // Built once on first use, in table order.
  static const std::vector<std::string_view> actions = [] {
    std::vector<std::string_view> list;
    for (const auto& a : kActionNames) list.emplace_back(a.action);
    return list;
  }();
  return actions;
}

std::string ActionDisplayName(std::string_view action) {
  for (const auto& a : kActionNames) {
    if (action == a.action) return a.display;
  }
  // An action not in the table is shown as its code.
  return std::string(action);
}

const std::string& ChainStart() {
  // Sixty-four zeros, the length of a SHA-256 hex digest.
  static const std::string zeros(64, '0');
  return zeros;
}

std::string ChainHash(const std::string& previousHash, const AuditRecord& row) {
  std::string content = previousHash;
  AppendField(content, std::to_string(row.id));
  AppendField(content, std::to_string(row.timeMs));
  for (const std::string* field : {&row.user, &row.role, &row.action, &row.object, &row.before, &row.after,
                                   &row.result}) {
    AppendField(content, *field);
  }
  return Sha256Hex(content);
}

}  // namespace velmora::security
