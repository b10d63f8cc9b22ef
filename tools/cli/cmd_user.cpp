// velmora-cli user: the station's users from the command line (add, remove, change the password
// or the role, unlock, list) and a log-in check. Every change, and every check, is audited with
// the actor "cli:<operating-system user>". Passwords come from standard input: one line from a
// pipe, typed twice (not shown) at a terminal; they are never taken as arguments.

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli_command.h"
#include "config/station_settings.h"
#include "json_text.h"
#include "l10n/message_patterns.h"
#include "platform/terminal_input.h"
#include "security/roles.h"
#include "security/security_store.h"
#include "time_text.h"

namespace velmora::cli {

namespace {

using security::Role;

// The new password must be non-empty. From a pipe the single line is accepted as read. Only at a
// terminal is it asked a second time, and the two entries must match, which catches a mistyped
// hidden entry.
bool ReadNewPassword(std::string& password, std::string& message) {
  if (!ReadSecretLine(TranslateMessage("新密码："), password) || password.empty()) {
    message = "没有从标准输入读到密码";
    return false;
  }
  if (!StandardInputIsTerminal()) return true;
  std::string again;
  if (!ReadSecretLine(TranslateMessage("再次输入新密码："), again) || again != password) {
    message = "两次输入的密码不一致";
    return false;
  }
  return true;
}

class UserCommand : public CliCommand {
 public:
  std::string Usage() const override {
    return "user add|remove|passwd|role|unlock|list|check CONFIG.ini [NAME] [--role ROLE] [--json]";
  }

  std::string Help() const override {
    return TranslateMessage(
        "管理站点的用户（VelmoraSecurity.db，与历史数据库同一文件夹）：add 添加（默认角色 viewer），\n"
        "remove 删除，passwd 修改密码，role 修改角色，unlock 解除锁定，list 列出用户，\n"
        "check 检查密码（算作一次登录尝试，写入审计记录并计入锁定次数）。\n"
        "密码从标准输入读取：管道给一行，终端上输入两次且不显示。角色：viewer、operator、engineer、admin。\n"
        "每项更改都以 cli:<操作系统用户> 的名义写入审计记录。\n");
  }

  std::vector<ExitStatus> ExitStatuses() const override {
    return {{kExitOk, TranslateMessage("完成；check：密码正确")},
            {kExitFailed, TranslateMessage("未能完成，或 check 拒绝（密码错误、用户被锁定或不存在），附原因")}};
  }

  void Define(CLI::App& app) override {
    app.add_option("ACTION", action_, TranslateMessage("add、remove、passwd、role、unlock、list 或 check"))
        ->required()
        ->check(CLI::IsMember({"add", "remove", "passwd", "role", "unlock", "list", "check"}));
    app.add_option("CONFIG.ini", path_, TranslateMessage("站点的配置文件"))->required();
    app.add_option("NAME", name_, TranslateMessage("用户名"));
    app.add_option("--role", role_, TranslateMessage("角色：viewer、operator、engineer 或 admin"))
        ->check(CLI::IsMember({"viewer", "operator", "engineer", "admin"}));
    app.add_flag("--json", json_, TranslateMessage("以 JSON 输出用户列表"));
  }

  // NAME is needed by every action except list. --role is required for role and refused for any
  // action but add and role, so "passwd --role viewer" fails here.
  bool Check(std::string& reason) override {
    if (path_.empty()) {
      reason = "CONFIG.ini is empty";
      return false;
    }
    if (action_ != "list" && name_.empty()) {
      reason = "NAME is required for " + action_;
      return false;
    }
    if (action_ == "role" && role_.empty()) {
      reason = "--role is required for role";
      return false;
    }
    if (!role_.empty() && action_ != "add" && action_ != "role") {
      reason = "--role belongs to add and role";
      return false;
    }
    return true;
  }

  int Run() override {
    // The settings come first because they locate the security database and hold the login rules
    // that CheckPassword hands to LogIn.
    const StationSettings settings = ReadStationSettings(path_);
    security::SecurityStore store;
    std::string message;
    if (!security::OpenStationSecurity(path_, settings.security, store, message)) return Fail(message);
    // list and check return before a CLI actor is made; check passes only the CLI user name to
    // LogIn.
    if (action_ == "list") return List(store);
    if (action_ == "check") return CheckPassword(store, settings.security);
    const security::Actor actor = security::CliActor();
    bool done = false;
    if (action_ == "add" || action_ == "passwd") {
      std::string password;
      if (!ReadNewPassword(password, message)) return Fail(message);
      // When add gets no role, or ParseRole yields nothing, the new user is a viewer.
      done = action_ == "add"
                 ? store.AddUser(name_, security::ParseRole(role_).value_or(Role::Viewer), password, actor, message)
                 : store.SetPassword(name_, password, actor, message);
    } else if (action_ == "remove") {
      done = store.RemoveUser(name_, actor, message);
    } else if (action_ == "role") {
      // The dereference relies on Check requiring --role for role, and on CLI11 limiting it to the
      // four role names.
      done = store.SetRole(name_, *security::ParseRole(role_), actor, message);
    } else if (action_ == "unlock") {
      done = store.Unlock(name_, actor, message);
    }
    // A change the store refuses is reported with the store's message and exits with kExitFailed.
    return done ? kExitOk : Fail(message);
  }

 private:
  static int Fail(const std::string& message) {
    std::cerr << "velmora-cli user: " << TranslateMessage(message) << "\n";
    return kExitFailed;
  }

  // The check goes through LogIn with the station's settings, so it counts as a login attempt. Any
  // result other than Accepted fails with the store's reason.
  int CheckPassword(security::SecurityStore& store, const SecuritySettings& settings) {
    std::string password;
    // Unlike ReadNewPassword, an empty line is passed on to LogIn rather than refused here.
    if (!ReadSecretLine(TranslateMessage("密码："), password)) return Fail("没有从标准输入读到密码");
    const security::LoginOutcome outcome = store.LogIn(name_, password, settings, security::CliActor().user);
    if (outcome.result != security::LoginResult::Accepted) return Fail(outcome.message);
    std::cout << TranslateMessage("密码正确，角色：" + std::string(security::RoleDisplayName(outcome.user.role)))
              << "\n";
    return kExitOk;
  }

  int List(security::SecurityStore& store) const {
    const std::int64_t now = security::NowMs();
    Json users = Json::array();
    for (const security::UserRecord& u : store.Users()) {
      // A user is locked only while lockedUntilMs lies after now. A time one second in the past
      // reads as unlocked.
      const bool locked = u.lockedUntilMs > now;
      // Text output prints one tab-separated line per user as it goes. JSON is gathered into one
      // array and printed after the loop.
      if (json_) {
        Json entry;
        entry["name"] = u.name;
        entry["role"] = security::RoleName(u.role);
        entry["locked"] = locked;
        entry["lockedUntil"] = locked ? Json(FormatIsoTime(u.lockedUntilMs)) : Json();
        entry["failedAttempts"] = u.failedAttempts;
        users.push_back(std::move(entry));
      } else {
        std::cout << u.name << "\t" << security::RoleName(u.role);
        if (locked) std::cout << "\t" << TranslateMessage("锁定至 " + FormatIsoTime(u.lockedUntilMs));
        std::cout << "\n";
      }
    }
    if (json_) std::cout << JsonText(users) << "\n";
    return kExitOk;
  }

  std::string action_;
  std::string path_;
  std::string name_;
  std::string role_;
  bool json_ = false;
};

const CommandRegistration cmdUserRegistration(RegisterCommand<UserCommand>("user"));

}  // namespace

}  // namespace velmora::cli
