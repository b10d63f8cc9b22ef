// The users of the security database: adding, removing and changing them, and log-in attempts
// with their lock-out. Every change writes its audit row in the same transaction.
#include <sqlite3.h>

#include "security/password_hash.h"
#include "security/security_store.h"

namespace velmora::security {

namespace {

constexpr std::size_t kMaxUserNameCharacters = 32;
constexpr std::int64_t kMinuteMs = 60000;

// The 32-character limit on names is counted in characters, by skipping UTF-8 continuation bytes.
std::size_t Utf8Characters(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The first problem found is returned; empty means the name can be used. Only the ASCII space
// counts as a blank at the ends, while a tab is refused as a control character. The "cli:" prefix
// is kept for CliActor, so command-line rows stay apart from stored users.
std::string UserNameProblem(std::string_view name) {
  if (name.empty() || Utf8Characters(name) > kMaxUserNameCharacters) return "用户名须为 1 到 32 个字符";
  if (name.front() == ' ' || name.back() == ' ') return "用户名不能以空格开头或结尾";
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "用户名不能包含控制字符";
  }
  if (name.rfind("cli:", 0) == 0) return "用户名不能以 cli: 开头";
  return {};
}

// The before and after text of role rows, for example "role=engineer".
std::string RoleLine(Role role) { return std::string("role=") + RoleName(role); }

}  // namespace

// Checks and the Argon2id hash, which takes time, come before the transaction, so the write lock
// is not held while hashing; the duplicate check then runs under the lock and ignores case, so
// "Alice" is refused when "alice" exists.
bool SecurityStore::AddUser(std::string_view name, Role role, std::string_view password, const Actor& actor,
                            std::string& message) {
  message = UserNameProblem(name);
  if (message.empty()) message = PasswordProblem(password);
  if (!message.empty()) return false;
  std::string hash;
  if (!HashPassword(password, hash)) {
    message = "无法计算密码散列（内存不足）";
    return false;
  }
  if (!BeginChange(message)) return false;
  if (FindUser(name)) {
    Rollback();
    message = "用户 " + std::string(name) + " 已存在";
    return false;
  }
  UserRecord u;
  u.name = std::string(name);
  u.role = role;
  u.createdMs = u.changedMs = NowMs();
  // Short-circuit order: a failed insert skips the audit row, and any failure reaches Abandon,
  // which rolls both back.
  if (!WriteUser(u, &hash, true) || !Audit(actor, kActionUserAdd, name, "", RoleLine(role), kResultOk) || !Commit()) {
    return Abandon("保存用户失败：", message);
  }
  return true;
}

// The admin count is read in the same write transaction as the delete, so two concurrent removals
// cannot both see two admins and leave none.
bool SecurityStore::RemoveUser(std::string_view name, const Actor& actor, std::string& message) {
  if (!BeginChange(message)) return false;
  const std::optional<UserRecord> user = FindUser(name);
  if (!user) {
    Rollback();
    message = "没有用户 " + std::string(name);
    return false;
  }
  if (user->role == Role::Admin && AdminCount() <= 1) {
    Rollback();
    message = "不能删除最后一个管理员";
    return false;
  }
  history::Statement remove(db_.get(), "DELETE FROM users WHERE name = ?");
  // The stored spelling of the name is used, so the audit row records it rather than the caller's
  // letter case.
  remove.BindText(1, user->name);
  if (remove.Run() != SQLITE_DONE || !Audit(actor, kActionUserRemove, user->name, RoleLine(user->role), "", kResultOk) ||
      !Commit()) {
    return Abandon("删除用户失败：", message);
  }
  return true;
}

bool SecurityStore::SetPassword(std::string_view name, std::string_view password, const Actor& actor,
                                std::string& message) {
  message = PasswordProblem(password);
  if (!message.empty()) return false;
  std::string hash;
  if (!HashPassword(password, hash)) {
    message = "无法计算密码散列（内存不足）";
    return false;
  }
  if (!BeginChange(message)) return false;
  std::optional<UserRecord> user = FindUser(name);
  if (!user) {
    Rollback();
    message = "没有用户 " + std::string(name);
    return false;
  }
  // The failure count and lock time are written back unchanged, so a new password does not unlock
  // the user.
  user->changedMs = NowMs();
  // The password is never written into the trail, only that it changed.
  if (!WriteUser(*user, &hash, false) || !Audit(actor, kActionUserPassword, user->name, "", "", kResultOk) ||
      !Commit()) {
    return Abandon("保存用户失败：", message);
  }
  return true;
}

bool SecurityStore::SetRole(std::string_view name, Role role, const Actor& actor, std::string& message) {
  if (!BeginChange(message)) return false;
  std::optional<UserRecord> user = FindUser(name);
  if (!user) {
    Rollback();
    message = "没有用户 " + std::string(name);
    return false;
  }
  // Setting the role a user already has returns true with no write and no audit row.
  if (user->role == role) {
    Rollback();
    return true;
  }
  // Checked after the same-role case, so setting the last admin to Admin still succeeds.
  if (user->role == Role::Admin && AdminCount() <= 1) {
    Rollback();
    message = "不能更改最后一个管理员的角色";
    return false;
  }
  const Role before = user->role;
  user->role = role;
  user->changedMs = NowMs();
  if (!WriteUser(*user, nullptr, false) ||
      !Audit(actor, kActionUserRole, user->name, RoleLine(before), RoleLine(role), kResultOk) || !Commit()) {
    return Abandon("保存用户失败：", message);
  }
  return true;
}

bool SecurityStore::Unlock(std::string_view name, const Actor& actor, std::string& message) {
  if (!BeginChange(message)) return false;
  std::optional<UserRecord> user = FindUser(name);
  if (!user) {
    Rollback();
    message = "没有用户 " + std::string(name);
    return false;
  }
  // Records whether the lock was still in force, for example "failed=3\nlocked=1"; a lock whose
  // time has passed reads as 0.
  const std::string before = "failed=" + std::to_string(user->failedAttempts) +
                             "\nlocked=" + (user->lockedUntilMs > NowMs() ? "1" : "0");
  user->failedAttempts = 0;
  user->lockedUntilMs = 0;
  if (!WriteUser(*user, nullptr, false) ||
      !Audit(actor, kActionUserUnlock, user->name, before, "failed=0\nlocked=0", kResultOk) || !Commit()) {
    return Abandon("保存用户失败：", message);
  }
  return true;
}

// Verifies the password from rows read outside the transaction, then reads the user again under
// the write lock so counts written meanwhile by another process are used. A locked user is never
// verified, so matched stays false.
LoginOutcome SecurityStore::LogIn(std::string_view name, std::string_view password, const SecuritySettings& settings,
                                  std::string_view source) {
  LoginOutcome outcome;
  const std::optional<std::string> hash = StoredHash(name);
  std::optional<UserRecord> user = FindUser(name);
  // The password is checked before the write lock is taken: hashing takes a moment.
  const bool matched = hash && user && user->lockedUntilMs <= NowMs() && VerifyPassword(*hash, password);
  if (!Begin()) {
    outcome.message = std::string("安全数据库忙：") + sqlite3_errmsg(db_.get());
    return outcome;
  }
  user = FindUser(name);
  if (!user) {
    outcome.result = LoginResult::UnknownUser;
    outcome.message = "用户名或密码错误";
    // The name as typed is audited with no role; the transaction holds only this row.
    Audit({std::string(name), ""}, kActionLoginFailed, source, "", "", "unknown user");
    Commit();
    return outcome;
  }
  // On a failed write the result is set to WrongPassword, so Accepted is never returned without
  // its audit row.
  if (!LogInAttempt(*user, matched, settings, source, outcome) || !Commit()) {
    Rollback();
    outcome.result = LoginResult::WrongPassword;
    outcome.message = std::string("写入审计记录失败：") + sqlite3_errmsg(db_.get());
  }
  return outcome;
}

bool SecurityStore::LogInAttempt(const UserRecord& found, bool matched, const SecuritySettings& settings,
                                 std::string_view source, LoginOutcome& outcome) {
  UserRecord user = found;
  const Actor actor{user.name, RoleName(user.role)};
  const std::int64_t now = NowMs();
  if (user.lockedUntilMs > now) {
    outcome.result = LoginResult::LockedOut;
    outcome.user = user;
    outcome.message = "用户已被锁定，请稍后再试或请管理员解锁";
    return Audit(actor, kActionLoginFailed, source, "", "", "locked");
  }
  if (matched) {
    outcome.result = LoginResult::Accepted;
    user.failedAttempts = 0;
    user.lockedUntilMs = 0;
    outcome.user = user;
    return WriteUser(user, nullptr, false) && Audit(actor, kActionLogin, source, "", "", kResultOk);
  }
  ++user.failedAttempts;
  outcome.result = LoginResult::WrongPassword;
  outcome.message = "用户名或密码错误";
  // Example: with lockoutAttempts 5, the fifth failure in a row locks the user for lockoutMin
  // minutes and resets the count to 0. With lockoutAttempts 0 or less, every failure locks.
  const bool lock = user.failedAttempts >= settings.lockoutAttempts;
  // Kept before the reset so the lockout row reports the count that caused it.
  const int failures = user.failedAttempts;
  if (lock) {
    user.failedAttempts = 0;
    user.lockedUntilMs = now + settings.lockoutMin * kMinuteMs;
    outcome.lockedNow = true;
    outcome.result = LoginResult::LockedOut;
    outcome.message = "密码错误次数过多，用户已被锁定 " + std::to_string(settings.lockoutMin) + " 分钟";
  }
  outcome.user = user;
  if (!WriteUser(user, nullptr, false) || !Audit(actor, kActionLoginFailed, source, "", "", "wrong password")) {
    return false;
  }
  // A locking attempt leaves two rows in the same transaction, login-failed then lockout; the
  // lockout row's object is the user name, not the source.
  return !lock || Audit(actor, kActionLockout, user.name, "", "failed=" + std::to_string(failures) + "\nminutes=" +
                                                                   std::to_string(settings.lockoutMin),
                        kResultOk);
}

bool SecurityStore::BeginChange(std::string& message) {
  if (Begin()) return true;
  message = std::string("安全数据库忙：") + sqlite3_errmsg(db_.get());
  return false;
}

bool SecurityStore::Abandon(const char* what, std::string& message) {
  message = std::string(what) + sqlite3_errmsg(db_.get());  // before the rollback replaces the error
  Rollback();
  return false;
}

}  // namespace velmora::security
