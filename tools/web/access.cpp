/*
 * Keeps web log-in accounts and sessions. The users file holds one name:Argon2id-hash line per
 * user; LoadUsers reads and checks it, and AddUser rewrites it whole through a temporary file.
 * AccessControl checks passwords against those hashes and counts failed attempts separately per
 * user name and per client. It locks a key out after too many failures within a window and hands
 * out random session tokens that expire when idle. Its failure and session maps are guarded by one
 * mutex, which is released during the slow hash check.
 */
#include "access.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <system_error>

#include "json_out.h"
#include "platform/file_ops.h"

namespace velmora::web {

namespace {

// libsodium picks its implementations once; every later call is a no-op.
bool SodiumReady() { return sodium_init() >= 0; }

// Returns an empty string if libsodium cannot start or hashing fails, and callers treat that as an
// error. On success the string carries the algorithm, limits and salt along with the hash.
std::string HashPassword(const std::string& password) {
  if (!SodiumReady()) return {};
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return {};
  return hash;
}

// Gives 2 * bytes hex characters, so 8 bytes make 16. hex.size() + 1 counts the terminator that
// sodium_bin2hex writes into the slot std::string keeps past its end.
std::string RandomHex(std::size_t bytes) {
  SodiumReady();
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  std::string hex(bytes * 2, '\0');
  sodium_bin2hex(hex.data(), hex.size() + 1, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  return hex;
}

}  // namespace

bool IsValidUserName(const std::string& name) {
  // A colon would split the name from its hash in the users file, so it is refused.
  return !name.empty() && name.size() <= 64 && name.find(':') == std::string::npos && IsCleanText(name);
}

bool LoadUsers(const std::string& path, std::map<std::string, std::string>& users, std::string& message) {
  users.clear();
  std::string bytes;
  unsigned mode = 0;
  if (const int error = ReadWholeFile(path, bytes, mode); error != 0) {
    message = "无法读取用户文件 " + path + "：" + std::error_code(error, std::generic_category()).message();
    return false;
  }
  // Any group or other permission bit rejects the file: mode 0644 leaves 044 and fails, while 0600
  // passes.
  if ((mode & 077) != 0) {
    message = "用户文件 " + path + " 除所有者外其他用户也能访问，已拒绝使用；请执行 chmod 600 " + path + " 后再试";
    return false;
  }
  std::istringstream in(bytes);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // Empty lines are skipped but still counted, so error messages give the real line number.
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    const std::string name = line.substr(0, colon);
    const std::string hash = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    // A line without a colon yields an empty hash and fails the prefix test, and a hash too long
    // for libsodium's string buffer is refused too. A repeated name keeps its last line.
    if (!IsValidUserName(name) || hash.rfind("$argon2id$", 0) != 0 || hash.size() >= crypto_pwhash_STRBYTES) {
      message = "用户文件 " + path + " 第 " + std::to_string(number) + " 行格式不对（应为 用户名:Argon2id 散列）";
      return false;
    }
    users[name] = hash;
  }
  return true;
}

bool AddUser(const std::string& path, const std::string& name, const std::string& password, std::string& message) {
  if (!IsValidUserName(name)) {
    message = "用户名须为 1 到 64 字节、不含冒号和控制字符";
    return false;
  }
  if (password.size() < 8 || password.size() > 1024) {
    message = "密码须为 8 到 1024 个字节";
    return false;
  }
  std::map<std::string, std::string> users;
  PathInfo info;
  // When QueryPath fails, as it does for a missing file, the list starts empty. An existing file
  // must pass LoadUsers, permission check included, before it is rewritten.
  if (QueryPath(path, info) == 0 && !LoadUsers(path, users, message)) return false;
  const std::string hash = HashPassword(password);
  if (hash.empty()) {
    message = "无法计算密码散列（内存不足）";
    return false;
  }
  // An existing name has its hash replaced, so this also changes a password.
  users[name] = hash;
  std::string bytes;
  // std::map writes the users in name order.
  for (const auto& [user, userHash] : users) bytes += user + ":" + userHash + "\n";
  // The random suffix keeps concurrent writers apart. Renaming over the old path swaps in the
  // whole new file at once, and a failed rename removes the temporary copy.
  const std::string temporary = path + ".new-" + RandomHex(8);
  int error = WriteNewFile(temporary, bytes, 0600);
  if (error == 0) {
    error = RenamePath(temporary, path);
    if (error != 0) std::remove(temporary.c_str());
  }
  if (error != 0) {
    message = "无法写入用户文件 " + path + "：" + std::error_code(error, std::generic_category()).message();
    return false;
  }
  return true;
}

AccessControl::AccessControl(std::map<std::string, std::string> users)
    : users_(std::move(users)), dummyHash_(HashPassword(RandomHex(16))) {}

// Expects lock_ to be held. Returns the lock end while it still lies ahead. Once a lock has
// expired, or the counting window has passed, the entry is dropped so that counting starts over.
std::int64_t AccessControl::LockedUntil(const std::string& key, std::int64_t nowMs) {
  const auto found = failures_.find(key);
  if (found == failures_.end()) return 0;
  if (found->second.lockedUntilMs > nowMs) return found->second.lockedUntilMs;
  if (found->second.lockedUntilMs != 0 || nowMs - found->second.firstMs > kFailureWindowMs) failures_.erase(found);
  return 0;
}

void AccessControl::NoteFailure(const std::string& key, std::int64_t nowMs) {
  Failures& f = failures_[key];
  // A first failure, or one after the window has passed, starts a new window at nowMs. The failure
  // that brings the count to kMaxFailures sets the lockout.
  if (f.count == 0 || nowMs - f.firstMs > kFailureWindowMs) f = Failures{0, nowMs, 0};
  if (++f.count >= kMaxFailures) f.lockedUntilMs = nowMs + kLockoutMs;
}

AccessControl::Login AccessControl::LogIn(const std::string& name, const std::string& password,
                                          const std::string& client, std::int64_t nowMs, std::string& token,
                                          int& retryAfterS) {
  const std::string nameKey = "user:" + name;
  const std::string clientKey = "client:" + client;
  std::string hash;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A lock on either key refuses the attempt, whether it belongs to the name or to the client.
    const std::int64_t until = std::max(LockedUntil(nameKey, nowMs), LockedUntil(clientKey, nowMs));
    if (until > nowMs) {
      // Rounds up to whole seconds, so 1500 ms left gives 2.
      retryAfterS = static_cast<int>((until - nowMs + 999) / 1000);
      return Login::LockedOut;
    }
    const auto found = users_.find(name);
    hash = found != users_.end() ? found->second : dummyHash_;
  }
  // The slow check runs outside the lock, so one log-in does not hold up the others.
  const bool known = users_.count(name) > 0;
  // known is required as well, so the dummy hash can never log anyone in.
  const bool ok = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0 && known;
  std::lock_guard<std::mutex> guard(lock_);
  if (!ok) {
    NoteFailure(nameKey, nowMs);
    NoteFailure(clientKey, nowMs);
    return Login::Refused;
  }
  failures_.erase(nameKey);
  failures_.erase(clientKey);
  if (sessions_.size() >= kMaxSessions) {
    // The least recently used session makes room.
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (it->second.lastUseMs < oldest->second.lastUseMs) oldest = it;
    sessions_.erase(oldest);
  }
  // Tokens are 64 hex characters made from 32 random bytes.
  token = RandomHex(32);
  sessions_[token] = Session{name, nowMs};
  return Login::Ok;
}

std::optional<std::string> AccessControl::SessionUser(const std::string& token, std::int64_t nowMs) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = sessions_.find(token);
  if (found == sessions_.end()) return std::nullopt;
  // A session expires after kSessionIdleMs without use, and each successful lookup restarts that
  // clock.
  if (nowMs - found->second.lastUseMs > kSessionIdleMs) {
    sessions_.erase(found);
    return std::nullopt;
  }
  found->second.lastUseMs = nowMs;
  return found->second.user;
}

// An unknown token is simply ignored.
void AccessControl::LogOut(const std::string& token) {
  std::lock_guard<std::mutex> guard(lock_);
  sessions_.erase(token);
}

}  // namespace velmora::web
