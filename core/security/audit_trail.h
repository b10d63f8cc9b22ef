#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::security {

// One row of the audit trail. Rows are only ever appended; each holds the SHA-256 of the previous
// row's hash and its own content, so a row edited, removed or slipped in afterwards breaks the
// chain from that row on.
struct AuditRecord {
  std::int64_t id = 0;      // 1, 2, 3, ... without gaps
  std::int64_t timeMs = 0;  // UTC milliseconds
  std::string user;         // the user name, the operating-system user, or "cli:<operating-system user>"
  std::string role;         // the role's stored name ("viewer" ... "admin"); empty when not known
  std::string action;       // one of the kAction* names below
  std::string object;       // a device Id, a setting section, an alarm, a user name, a file
  std::string before;       // "Key=value" lines of the keys that changed, before
  std::string after;        // the same keys after
  std::string result;       // "ok", or why the action was refused or failed
  std::string hash;         // hex SHA-256 of the previous hash and this row's content
};

// The action names stored in the trail (stable; the windows and velmora-cli translate them).
inline constexpr const char* kActionLogin = "login";
inline constexpr const char* kActionLoginFailed = "login-failed";
inline constexpr const char* kActionLockout = "lockout";
inline constexpr const char* kActionLogout = "logout";
inline constexpr const char* kActionAutoLogout = "auto-logout";
inline constexpr const char* kActionStart = "start";
inline constexpr const char* kActionStop = "stop";
inline constexpr const char* kActionDeviceAdd = "device-add";
inline constexpr const char* kActionDeviceEdit = "device-edit";
inline constexpr const char* kActionDeviceDelete = "device-delete";
inline constexpr const char* kActionSettings = "settings-change";
inline constexpr const char* kActionAlarmAck = "alarm-ack";
inline constexpr const char* kActionAlarmAckAll = "alarm-ack-all";
inline constexpr const char* kActionSilence = "silence";
inline constexpr const char* kActionUserAdd = "user-add";
inline constexpr const char* kActionUserRemove = "user-remove";
inline constexpr const char* kActionUserRole = "user-role";
inline constexpr const char* kActionUserPassword = "user-password";
inline constexpr const char* kActionUserUnlock = "user-unlock";
inline constexpr const char* kActionConfigRepaired = "config-repaired";
inline constexpr const char* kActionReportWritten = "report-written";
inline constexpr const char* kActionReportSchedule = "report-schedule";
inline constexpr const char* kActionNotifyTest = "notify-test";
inline constexpr const char* kActionAuditPruned = "audit-pruned";

inline constexpr const char* kResultOk = "ok";

// Every action name, in the order above.
const std::vector<std::string_view>& AuditActions();

// The Chinese name of an action for people (登录, 启动采集, ...); the name itself when unknown.
std::string ActionDisplayName(std::string_view action);

// The 64 zeros that stand for "no previous row" at the start of the chain.
const std::string& ChainStart();

// The hash a row must hold after the previous row's hash (its own hash field not used).
std::string ChainHash(const std::string& previousHash, const AuditRecord& row);

// Which rows to read: times in UTC milliseconds (inclusive from, exclusive to; 0 for open), and
// the user, the action and the object (device Id) exactly when not empty.
struct AuditFilter {
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;
  std::string user;
  std::string action;
  std::string object;
  int limit = 0;  // the newest this many; 0 for all
};

// What a check of the whole chain found.
struct ChainCheck {
  bool whole = false;
  std::int64_t rows = 0;
  std::int64_t firstBadId = 0;  // the first row that does not fit; 0 when whole or none
  std::string message;          // Chinese, naming the row and what is wrong
};

}  // namespace velmora::security
