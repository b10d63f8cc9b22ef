#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::web {

// Failed log-ins allowed per user name and per client address within kFailureWindowMs before
// further attempts are refused for kLockoutMs (the right password included).
inline constexpr int kMaxFailures = 5;
inline constexpr std::int64_t kFailureWindowMs = 15LL * 60 * 1000;
inline constexpr std::int64_t kLockoutMs = 15LL * 60 * 1000;
// A session ends after this long without a request.
inline constexpr std::int64_t kSessionIdleMs = 12LL * 3600 * 1000;
inline constexpr std::size_t kMaxSessions = 10000;

// Whether the text may be a user name: 1 to 64 bytes of UTF-8 without control characters or ':'.
bool IsValidUserName(const std::string& name);

// The users file: one "name:hash" line per user, the hash an Argon2id string of libsodium
// (crypto_pwhash_str with Argon2id, the interactive limits). The file must be readable by its
// owner only. Load refuses a file with other permissions or malformed lines.
bool LoadUsers(const std::string& path, std::map<std::string, std::string>& users, std::string& message);
// Adds the user or replaces its password; the file is written anew (owner-only) and renamed over
// the old one.
bool AddUser(const std::string& path, const std::string& name, const std::string& password, std::string& message);

// Log-in sessions of the page: random 256-bit tokens kept in memory only (a restart logs
// everybody out), each naming its user.
class AccessControl {
 public:
  enum class Login { Ok, Refused, LockedOut };

  explicit AccessControl(std::map<std::string, std::string> users);

  // Checks the password; on success a new session token. LockedOut tells the caller to answer
  // "too many attempts" with retryAfterS.
  Login LogIn(const std::string& name, const std::string& password, const std::string& client, std::int64_t nowMs,
              std::string& token, int& retryAfterS);
  // The user of a live session (and the session is kept alive), or nothing.
  std::optional<std::string> SessionUser(const std::string& token, std::int64_t nowMs);
  void LogOut(const std::string& token);

 private:
  struct Failures {
    int count = 0;
    std::int64_t firstMs = 0;
    std::int64_t lockedUntilMs = 0;
  };
  struct Session {
    std::string user;
    std::int64_t lastUseMs = 0;
  };
  std::int64_t LockedUntil(const std::string& key, std::int64_t nowMs);
  void NoteFailure(const std::string& key, std::int64_t nowMs);

  std::map<std::string, std::string> users_;
  std::string dummyHash_;  // verified for unknown names, so they take as long as known ones
  std::mutex lock_;
  std::map<std::string, Failures> failures_;
  std::map<std::string, Session> sessions_;
};

}  // namespace velmora::web
