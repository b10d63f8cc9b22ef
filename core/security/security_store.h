#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/station_settings.h"
#include "history/sqlite_statement.h"
#include "security/audit_trail.h"
#include "security/roles.h"

namespace velmora::security {

// VelmoraSecurity.db: the users and the audit trail of a station, in the folder of the history
// database by the same rules (beside the configuration in a portable copy, the data folder when
// installed), whatever [History] Path says.
std::string SecurityDatabasePath(const std::string& configPath);

struct UserRecord {
  std::string name;
  Role role = Role::Viewer;
  int failedAttempts = 0;        // failed log-ins in a row since the last success or lock-out
  std::int64_t lockedUntilMs = 0;  // locked out until then (UTC milliseconds); 0 when not
  std::int64_t createdMs = 0;
  std::int64_t changedMs = 0;
};

// Who does something: the name and role written into the audit rows.
struct Actor {
  std::string user;
  std::string role;
};

enum class LoginResult { Accepted, UnknownUser, WrongPassword, LockedOut };

struct LoginOutcome {
  LoginResult result = LoginResult::UnknownUser;
  UserRecord user;              // when the user exists
  bool lockedNow = false;       // this failure locked the user out
  std::string message;          // Chinese: why it was refused
};

// The station's security database. Every change of a user writes its audit row in the same
// transaction, so neither happens without the other. The window and velmora-cli may use the file
// at the same time: writes take SQLite's write lock first and wait for it up to a few seconds.
class SecurityStore {
 public:
  // Opens the file, creating it and its tables when missing.
  bool Open(const std::string& path, std::string& message);
  // Opens an existing file for reading only (audit listings and checks); never creates it.
  bool OpenReadOnly(const std::string& path, std::string& message);
  bool IsOpen() const { return db_ != nullptr; }
  const std::string& Path() const { return path_; }

  // Users, by name (names match ignoring ASCII case).
  std::vector<UserRecord> Users();
  std::optional<UserRecord> FindUser(std::string_view name);
  bool HasAdmin();

  // Changes of users, each audited under the actor; false with the Chinese reason. A user name is
  // 1 to 32 characters without control characters, blanks at either end or a leading "cli:".
  // The last admin can be neither removed nor given another role.
  bool AddUser(std::string_view name, Role role, std::string_view password, const Actor& actor, std::string& message);
  bool RemoveUser(std::string_view name, const Actor& actor, std::string& message);
  bool SetPassword(std::string_view name, std::string_view password, const Actor& actor, std::string& message);
  bool SetRole(std::string_view name, Role role, const Actor& actor, std::string& message);
  bool Unlock(std::string_view name, const Actor& actor, std::string& message);

  // A log-in attempt, audited (login, login-failed, lockout) with the source as the row's object
  // (empty for the window, "cli:<user>" for the command line). Failures in a row lock the user out
  // for settings.lockoutMin after settings.lockoutAttempts; a locked user is refused without a
  // look at the password, and the attempt is not counted.
  LoginOutcome LogIn(std::string_view name, std::string_view password, const SecuritySettings& settings,
                     std::string_view source);

  // Appends one audit row (its id, time when 0 and hash are filled in); false with the reason.
  bool Append(AuditRecord record, std::string& message);

  // Rows in time order (oldest first) matching the filter.
  std::vector<AuditRecord> Query(const AuditFilter& filter);

  // Checks the chain from the first row kept to the last.
  ChainCheck Verify();

  // Removes the rows older than keepDays (a row that records the removal is appended); the number
  // removed, or -1 on failure.
  int Prune(int keepDays, std::int64_t nowMs);

 private:
  bool OpenFile(const std::string& path, int flags, std::string& message);
  bool Begin();
  bool Commit();
  void Rollback();
  // Begin with the "database busy" message when the transaction cannot start.
  bool BeginChange(std::string& message);
  // A step of a change failed: message gets `what` and the database's error, the change is rolled
  // back. Always false, so the step can return it.
  bool Abandon(const char* what, std::string& message);
  bool AppendInTransaction(AuditRecord& record);
  bool Audit(const Actor& actor, const char* action, std::string_view object, std::string before,
             std::string after, std::string result);
  bool WriteUser(const UserRecord& user, const std::string* hash, bool create);
  std::optional<std::string> StoredHash(std::string_view name);
  int AdminCount();
  bool LogInAttempt(const UserRecord& user, bool matched, const SecuritySettings& settings, std::string_view source,
                    LoginOutcome& outcome);

  history::Database db_;
  std::string path_;
};

// Now in UTC milliseconds.
std::int64_t NowMs();

// The actor of velmora-cli: "cli:<operating-system user>", without a role.
Actor CliActor();

}  // namespace velmora::security

namespace velmora::security {

// Opens the station's security database for a configuration (creating it when missing) and
// removes the audit rows older than [Security] AuditKeepDays.
bool OpenStationSecurity(const std::string& configPath, const SecuritySettings& settings, SecurityStore& store,
                         std::string& message);

}  // namespace velmora::security
