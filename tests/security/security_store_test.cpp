// The security database on real files: password hashes, log-in and lock-out, the users' changes
// with their audit rows, and the hash chain against rows edited, removed or slipped in.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ios>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_ops.h"
#include "security/password_hash.h"
#include "security/security_store.h"
#include "support/temp_dir.h"

namespace velmora::security {
namespace {

using test::TempDir;

// Actor credited with most changes in these tests; its name "root-admin" is what the audit rows
// show as the user (see the expected table below).
const Actor kAdmin{"root-admin", "admin"};

// Opens its own SQLite connection, bypassing SecurityStore, so a test can reshape or damage the
// file behind the store's back. An ASSERT in this void helper ends only the helper, so the test
// goes on after a failed statement.
void RunSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The error text is copied before sqlite3_free releases it, so the assertion below can still
  // print it.
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
}

// An empty action applies no action filter: Rows(store) returns add, role, password and remove
// rows together.
std::vector<AuditRecord> Rows(SecurityStore& store, const std::string& action = "") {
  AuditFilter filter;
  filter.action = action;
  return store.Query(filter);
}

// Two hashes of one password must differ, which shows a per-hash salt. Neither the password nor a
// fragment of it may appear in either hash. Verification must reject a near-miss password, an
// empty password, an empty hash and a malformed hash.
TEST(PasswordHashTest, HashIsSaltedArgon2idAndNeverHoldsThePassword) {
  const std::string password = "Switch-room 42";
  std::string first;
  std::string second;
  ASSERT_TRUE(HashPassword(password, first));
  ASSERT_TRUE(HashPassword(password, second));
  // rfind with start position 0 tests only for the prefix, so the result is 0 exactly when the
  // hash starts with it.
  EXPECT_EQ(first.rfind("$argon2id$", 0), 0u) << first;
  EXPECT_NE(first, second) << "each hash has its own salt";
  for (const std::string& hash : {first, second}) {
    EXPECT_EQ(hash.find(password), std::string::npos);
    EXPECT_EQ(hash.find("Switch-room"), std::string::npos);
    EXPECT_TRUE(VerifyPassword(hash, password));
    EXPECT_FALSE(VerifyPassword(hash, "Switch-room 43"));
    EXPECT_FALSE(VerifyPassword(hash, ""));
  }
  EXPECT_FALSE(VerifyPassword("", password));
  EXPECT_FALSE(VerifyPassword("$argon2id$garbage", password));
}

// The length limit counts characters, not bytes: six CJK characters are 18 UTF-8 bytes yet are
// refused, while eight pass like eight ASCII digits. Seven is too short. 256 is the maximum
// allowed. A tab is refused.
TEST(PasswordHashTest, PasswordRules) {
  const struct {
    std::string password;
    bool usable;
  } cases[] = {{"1234567", false}, {"12345678", true}, {"密码密码密码密码", true}, {"密码密码密码", false},
               {"abc\tdefgh", false}, {std::string(257, 'x'), false}, {std::string(256, 'x'), true}};
  // An empty problem text means the password is usable.
  for (const auto& c : cases) EXPECT_EQ(PasswordProblem(c.password).empty(), c.usable) << c.password;
}

// The plaintexts reach the store in three ways: a new user, a changed password and a failed
// log-in. The raw bytes are then scanned for each of them once the store has closed at the end of
// the block.
TEST(SecurityStoreTest, DatabaseFileNeverHoldsAPasswordInTheClear) {
  TempDir dir;
  const std::string path = dir.File("VelmoraSecurity.db");
  {
    SecurityStore store;
    std::string message;
    ASSERT_TRUE(store.Open(path, message)) << message;
    ASSERT_TRUE(store.AddUser("alice", Role::Engineer, "first-Secret-1", kAdmin, message)) << message;
    ASSERT_TRUE(store.SetPassword("alice", "second-Secret-2", kAdmin, message)) << message;
    store.LogIn("alice", "wrong-Secret-3", SecuritySettings{}, "");
    EXPECT_EQ(store.LogIn("alice", "second-Secret-2", SecuritySettings{}, "").result, LoginResult::Accepted);
  }
  // The -wal file is read as well, because in WAL mode recent pages may live only there until a
  // checkpoint.
  const std::string bytes = test::ReadFileBytes(path) + test::ReadFileBytes(path + "-wal");
  ASSERT_FALSE(bytes.empty());
  // Nobody but the owner may read the hashes.
  PathInfo info;
  ASSERT_EQ(QueryPath(path, info), 0);
  // Masking with 077 keeps the group and other permission bits, and all of them must be clear.
  EXPECT_EQ(info.mode & 077u, 0u) << std::oct << info.mode;
  for (const char* secret : {"first-Secret-1", "second-Secret-2", "wrong-Secret-3"}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  }
}

TEST(SecurityStoreTest, LockOutAfterFailuresInARowAndUnlock) {
  TempDir dir;
  SecurityStore store;
  std::string message;
  ASSERT_TRUE(store.Open(dir.File("s.db"), message)) << message;
  ASSERT_TRUE(store.AddUser("op", Role::Operator, "right-password", kAdmin, message)) << message;
  // Three failures in a row lock the user for ten minutes.
  SecuritySettings settings;
  settings.lockoutAttempts = 3;
  settings.lockoutMin = 10;

  // A success in between starts the count again.
  EXPECT_EQ(store.LogIn("op", "wrong-1", settings, "").result, LoginResult::WrongPassword);
  EXPECT_EQ(store.LogIn("op", "wrong-2", settings, "").result, LoginResult::WrongPassword);
  // This success resets the count, so the later wrong-1 and wrong-2 leave the user unlocked until
  // wrong-3.
  EXPECT_EQ(store.LogIn("OP", "right-password", settings, "").result, LoginResult::Accepted) << "names ignore case";
  EXPECT_EQ(store.LogIn("op", "wrong-1", settings, "").result, LoginResult::WrongPassword);
  EXPECT_EQ(store.LogIn("op", "wrong-2", settings, "").result, LoginResult::WrongPassword);
  const LoginOutcome third = store.LogIn("op", "wrong-3", settings, "");
  EXPECT_EQ(third.result, LoginResult::LockedOut);
  EXPECT_TRUE(third.lockedNow);
  const std::int64_t until = store.FindUser("op")->lockedUntilMs;
  // Ten minutes is 600000 ms, with a 5 s tolerance for the time the calls take.
  EXPECT_NEAR(static_cast<double>(until - NowMs()), 600000.0, 5000.0);

  // Locked: even the right password is refused, and the refusal does not extend the lock.
  const LoginOutcome locked = store.LogIn("op", "right-password", settings, "");
  EXPECT_EQ(locked.result, LoginResult::LockedOut);
  EXPECT_FALSE(locked.lockedNow);
  EXPECT_EQ(store.FindUser("op")->lockedUntilMs, until);

  // Other users are not affected.
  ASSERT_TRUE(store.AddUser("eng", Role::Engineer, "other-password", kAdmin, message)) << message;
  EXPECT_EQ(store.LogIn("eng", "other-password", settings, "").result, LoginResult::Accepted);

  ASSERT_TRUE(store.Unlock("op", kAdmin, message)) << message;
  EXPECT_EQ(store.LogIn("op", "right-password", settings, "").result, LoginResult::Accepted);

  // A lock-out ends by itself once its time has passed.
  for (int i = 0; i < 3; ++i) store.LogIn("op", "wrong", settings, "");
  EXPECT_EQ(store.LogIn("op", "right-password", settings, "").result, LoginResult::LockedOut);
  // Moves the lock end one millisecond into the past directly in SQL instead of waiting ten
  // minutes.
  RunSql(store.Path(), "UPDATE users SET locked_until_ms = " + std::to_string(NowMs() - 1) + " WHERE name = 'op'");
  EXPECT_EQ(store.LogIn("op", "right-password", settings, "").result, LoginResult::Accepted);

  EXPECT_EQ(Rows(store, kActionLockout).size(), 2u);
  EXPECT_EQ(Rows(store, kActionUserUnlock).size(), 1u);
  const std::vector<AuditRecord> failed = Rows(store, kActionLoginFailed);
  ASSERT_EQ(failed.size(), 10u);
  EXPECT_EQ(failed[5].result, "locked");
  EXPECT_EQ(failed[5].user, "op");
  EXPECT_EQ(failed[5].role, "operator");
  // The last argument is recorded as the row's object, and an unknown name is still logged under
  // that name.
  EXPECT_EQ(store.LogIn("nobody", "whatever", settings, "cli:tester").result, LoginResult::UnknownUser);
  const std::vector<AuditRecord> unknown = Rows(store, kActionLoginFailed);
  EXPECT_EQ(unknown.back().user, "nobody");
  EXPECT_EQ(unknown.back().object, "cli:tester");
  EXPECT_TRUE(store.Verify().whole);
}

TEST(SecurityStoreTest, UserChangesAreAuditedWithBeforeAndAfter) {
  TempDir dir;
  SecurityStore store;
  std::string message;
  ASSERT_TRUE(store.Open(dir.File("s.db"), message)) << message;
  // A fresh store has no admin, since the kAdmin actor is not a stored user.
  EXPECT_FALSE(store.HasAdmin());
  ASSERT_TRUE(store.AddUser("boss", Role::Admin, "boss-password", kAdmin, message)) << message;
  EXPECT_TRUE(store.HasAdmin());
  ASSERT_TRUE(store.AddUser("op", Role::Viewer, "op-password", kAdmin, message)) << message;
  // Names ignore case, so "OP" collides with "op".
  EXPECT_FALSE(store.AddUser("OP", Role::Viewer, "op-password", kAdmin, message));
  EXPECT_EQ(message, "用户 OP 已存在");
  // An inline actor makes "boss" the user on these audit rows.
  ASSERT_TRUE(store.SetRole("op", Role::Operator, {"boss", "admin"}, message)) << message;
  ASSERT_TRUE(store.SetPassword("op", "new-op-password", {"boss", "admin"}, message)) << message;

  // The last admin stays.
  EXPECT_FALSE(store.SetRole("boss", Role::Engineer, kAdmin, message));
  EXPECT_EQ(message, "不能更改最后一个管理员的角色");
  EXPECT_FALSE(store.RemoveUser("boss", kAdmin, message));
  EXPECT_EQ(message, "不能删除最后一个管理员");
  ASSERT_TRUE(store.RemoveUser("op", kAdmin, message)) << message;
  // Removing a user that no longer exists fails.
  EXPECT_FALSE(store.RemoveUser("op", kAdmin, message));

  const std::vector<AuditRecord> rows = Rows(store);
  // Only five rows exist, so the refused calls (duplicate name, last-admin role change and
  // removal, second removal) write no audit row.
  ASSERT_EQ(rows.size(), 5u);
  const struct {
    const char* action;
    const char* user;
    const char* object;
    const char* before;
    const char* after;
  } expected[] = {
      {kActionUserAdd, "root-admin", "boss", "", "role=admin"},
      {kActionUserAdd, "root-admin", "op", "", "role=viewer"},
      {kActionUserRole, "boss", "op", "role=viewer", "role=operator"},
      {kActionUserPassword, "boss", "op", "", ""},
      {kActionUserRemove, "root-admin", "op", "role=operator", ""},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].id, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(rows[i].action, expected[i].action);
    EXPECT_EQ(rows[i].user, expected[i].user);
    EXPECT_EQ(rows[i].object, expected[i].object);
    EXPECT_EQ(rows[i].before, expected[i].before);
    EXPECT_EQ(rows[i].after, expected[i].after);
    EXPECT_EQ(rows[i].result, kResultOk);
    // The chain rule: each row's hash is ChainHash of the previous row's hash, or of ChainStart()
    // for the first row, together with the row itself.
    EXPECT_EQ(rows[i].hash, ChainHash(i == 0 ? ChainStart() : rows[i - 1].hash, rows[i]));
  }

  const struct {
    const char* name;
    bool usable;
  } names[] = {{"", false}, {" lead", false}, {"tail ", false}, {"cli:root", false}, {"a\x01b", false},
               {"张工", true}, {"abcdefghijklmnopqrstuvwxyz012345", true}, {"abcdefghijklmnopqrstuvwxyz0123456", false}};
  for (const auto& n : names) {
    EXPECT_EQ(store.AddUser(n.name, Role::Viewer, "some-password", kAdmin, message), n.usable) << n.name;
  }
}

// Each way of tampering, and the first row that verify must name.
TEST(SecurityStoreTest, ChainDetectsEditedDeletedAndInsertedRows) {
  // Shared column list for the cases that slip in rows with their own ids and hashes.
  const std::string insertRow =
      "INSERT INTO audit_log(id, time_ms, user, role, action, object, before, after, result, hash) ";
  // Trace of each case: an edited row breaks its own hash. Deleting row 4 makes row 5 chain from
  // row 3. Deleting row 1 makes row 2 chain from ChainStart(). Deleting row 6 leaves intact rows 1
  // to 5, so Verify must check beyond the remaining rows. The middle insert shifts ids 4 to 6 up
  // by one, then copies row 3 into id 4, whose hash is not chained from row 3. The appended row
  // carries a made-up hash. The trigger is dropped only before UPDATE statements, which it
  // otherwise refuses.
  const struct {
    const char* what;
    std::string sql;
    std::int64_t firstBad;
  } cases[] = {
      {"edited", "DROP TRIGGER audit_log_append_only; UPDATE audit_log SET after = 'IMax1=99' WHERE id = 3", 3},
      {"edited user", "DROP TRIGGER audit_log_append_only; UPDATE audit_log SET user = 'someone' WHERE id = 5", 5},
      {"deleted", "DELETE FROM audit_log WHERE id = 4", 5},
      {"deleted first", "DELETE FROM audit_log WHERE id = 1", 2},
      {"deleted last", "DELETE FROM audit_log WHERE id = 6", 6},
      {"inserted in the middle",
       "DROP TRIGGER audit_log_append_only; UPDATE audit_log SET id = id + 100 WHERE id > 3; "
       "UPDATE audit_log SET id = id - 99 WHERE id > 100; " +
           insertRow + "SELECT 4, time_ms, user, role, action, object, before, after, result, hash FROM audit_log "
                       "WHERE id = 3",
       4},
      {"appended", insertRow + "VALUES(7, 0, 'x', 'admin', 'start', '', '', '', 'ok', '00')", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("s.db");
    {
      SecurityStore store;
      std::string message;
      ASSERT_TRUE(store.Open(path, message)) << message;
      for (int i = 1; i <= 6; ++i) {
        AuditRecord r;
        r.user = "u" + std::to_string(i);
        r.action = kActionDeviceEdit;
        r.object = "1";
        r.before = "IMax1=" + std::to_string(i);
        r.after = "IMax1=" + std::to_string(i + 1);
        r.result = kResultOk;
        ASSERT_TRUE(store.Append(r, message)) << message;
      }
      const ChainCheck whole = store.Verify();
      ASSERT_TRUE(whole.whole) << whole.message;
      EXPECT_EQ(whole.rows, 6);
    }
    // Tampering happens after the writing store has closed. The read-only open then examines the
    // file exactly as it was left.
    RunSql(path, c.sql);
    SecurityStore store;
    std::string message;
    ASSERT_TRUE(store.OpenReadOnly(path, message)) << message;
    const ChainCheck check = store.Verify();
    EXPECT_FALSE(check.whole);
    EXPECT_EQ(check.firstBadId, c.firstBad) << check.message;
    // The message must name the first bad id, not just report failure.
    EXPECT_NE(check.message.find(std::to_string(c.firstBad)), std::string::npos) << check.message;
  }
}

TEST(SecurityStoreTest, RowsCannotBeUpdatedInPlace) {
  TempDir dir;
  SecurityStore store;
  std::string message;
  ASSERT_TRUE(store.Open(dir.File("s.db"), message)) << message;
  AuditRecord r;
  r.action = kActionStart;
  ASSERT_TRUE(store.Append(r, message));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.Path().c_str(), &db), SQLITE_OK);
  // The append-only trigger refuses UPDATE even from a separate raw connection.
  EXPECT_NE(sqlite3_exec(db, "UPDATE audit_log SET user = 'x'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST(SecurityStoreTest, PruningOldRowsKeepsTheChainWhole) {
  TempDir dir;
  SecurityStore store;
  std::string message;
  ASSERT_TRUE(store.Open(dir.File("s.db"), message)) << message;
  const std::int64_t now = NowMs();
  // Rows 40, 35 and 31 days old fall outside a 30-day window, while 5 and 1 days old stay. The
  // rows are appended in time order, so ids 1 to 3 are the old ones.
  for (int daysAgo : {40, 35, 31, 5, 1}) {
    AuditRecord r;
    // 86400000 ms is one day.
    r.timeMs = now - static_cast<std::int64_t>(daysAgo) * 86400000;
    r.action = kActionStart;
    ASSERT_TRUE(store.Append(r, message));
  }
  EXPECT_EQ(store.Prune(30, now), 3);
  // A second prune finds nothing to remove. Since only three rows remain, it also appends no
  // pruned row.
  EXPECT_EQ(store.Prune(30, now), 0);
  const std::vector<AuditRecord> rows = Rows(store);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.front().id, 4);
  EXPECT_EQ(rows.back().action, kActionAuditPruned);
  // The pruned row records the count removed and the window, and it becomes id 6 after the kept
  // ids 4 and 5.
  EXPECT_EQ(rows.back().after, "removed=3\nkeepDays=30");
  const ChainCheck check = store.Verify();
  EXPECT_TRUE(check.whole) << check.message;
  // Removing the rows after the anchor is still seen.
  RunSql(store.Path(), "DELETE FROM audit_log WHERE id = 4");
  // With id 4 gone, id 5 no longer chains from the remaining rows, so Verify names 5.
  EXPECT_EQ(store.Verify().firstBadId, 5);
}

// Three threads each open their own connection and append 40 rows at once. A single unbroken chain
// of 120 rows shows that reading the last hash and inserting the new row never interleave between
// connections.
TEST(SecurityStoreTest, ConnectionsAppendingAtOnceKeepOneChain) {
  TempDir dir;
  const std::string path = dir.File("s.db");
  {
    SecurityStore create;
    std::string message;
    ASSERT_TRUE(create.Open(path, message)) << message;
  }
  constexpr int kPerThread = 40;
  std::vector<std::thread> threads;
  // One slot per thread, so threads write disjoint elements without a shared counter.
  std::vector<int> failures(3, 0);
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      SecurityStore store;
      std::string message;
      if (!store.Open(path, message)) {
        // A failed open counts every planned append as failed.
        failures[static_cast<std::size_t>(t)] = kPerThread;
        return;
      }
      for (int i = 0; i < kPerThread; ++i) {
        AuditRecord r;
        r.user = "t" + std::to_string(t);
        r.action = kActionSilence;
        if (!store.Append(r, message)) ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(3, 0));
  SecurityStore store;
  std::string message;
  ASSERT_TRUE(store.OpenReadOnly(path, message)) << message;
  const ChainCheck check = store.Verify();
  EXPECT_TRUE(check.whole) << check.message;
  EXPECT_EQ(check.rows, 3 * kPerThread);
}

}  // namespace
}  // namespace velmora::security
