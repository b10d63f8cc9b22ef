// velmora-cli user and audit against real files: passwords on standard input, the changes and the
// checks in the audit trail under cli:<operating-system user>, lock-out through check, and audit
// verify on a whole and on a tampered chain.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os_user.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using nlohmann::json;

// exitCode stays -1 when the pipe cannot be made or the child does not exit normally, for example
// when a signal kills it.
struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs velmora-cli with the input on its standard input (a pipe, so not a terminal).
Result RunCli(const test::TempDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
  // Output goes to files that are read after the child ends, so the parent never has to drain a
  // pipe while it waits; the files are reused and truncated on each call.
  const std::string outFile = dir.File("cli.out");
  const std::string errFile = dir.File("cli.err");
  int pipeFds[2];
  // When the pipe fails, a default Result with exit code -1 is returned and the binary never runs.
  if (pipe(pipeFds) != 0) return {};
  std::vector<std::string> argv = {VELMORA_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = fork();
  // In the child, the read end becomes standard input and both original descriptors are closed, so
  // the parent's write end is the only writer left and closing it gives the child end of input.
  if (pid == 0) {
    dup2(pipeFds[0], 0);
    close(pipeFds[0]);
    close(pipeFds[1]);
    // Exit code 127 marks a failed redirection or exec, so it can be told apart from the CLI's own
    // codes 0, 1 and 2.
    if (!freopen(outFile.c_str(), "w", stdout) || !freopen(errFile.c_str(), "w", stderr)) _exit(127);
    std::vector<char*> raw;
    // execv needs a null-terminated array of mutable char pointers; the strings live in argv,
    // which the child keeps until exec.
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  close(pipeFds[0]);
  if (!input.empty() && write(pipeFds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    close(pipeFds[1]);
  }
  // Closing the write end is what lets the child see end of input; with empty input it sees end of
  // input at once, which the refusal cases rely on.
  close(pipeFds[1]);
  int status = 0;
  // Waiting before the files are read ensures they hold everything the child wrote.
  waitpid(pid, &status, 0);
  Result r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = test::ReadFileBytes(outFile);
  r.err = test::ReadFileBytes(errFile);
  return r;
}

// Parsing with exceptions off turns output that is not JSON into a discarded value instead of
// throwing, so the exit-code check above still reports stderr.
json AuditRows(const test::TempDir& dir, const std::string& config, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"audit", config, "--json"};
  args.insert(args.end(), extra.begin(), extra.end());
  const Result r = RunCli(dir, args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return json::parse(r.out, nullptr, false);
}

class SecurityCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // LockoutAttempts=2 and LockoutMin=5 mean two wrong passwords lock a user for 5 minutes, which
    // is the message the lock-out test expects.
    config_ = dir_.WriteFile("Velmora.ini", "[App]\nFormat=2\n[Security]\nLockoutAttempts=2\nLockoutMin=5\n");
  }
  test::TempDir dir_;
  std::string config_;
  // Every change made through the CLI is logged under this actor name, built from the
  // operating-system user.
  const std::string actor_ = "cli:" + CurrentUserName();
};

TEST_F(SecurityCliTest, UserChangesAreAuditedAsTheCliActor) {
  Result r = RunCli(dir_, {"user", "add", config_, "alice", "--role", "engineer"}, "alice-Secret-1\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = RunCli(dir_, {"user", "role", config_, "alice", "--role", "operator"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = RunCli(dir_, {"user", "passwd", config_, "alice"}, "alice-Secret-2\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // bob is added without --role; the audit row below shows that he gets viewer.
  r = RunCli(dir_, {"user", "add", config_, "bob"}, "bob-Secret-1\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = RunCli(dir_, {"user", "remove", config_, "bob"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // The database lies beside the configuration and never holds a password.
  const std::string bytes = test::ReadFileBytes(dir_.File("VelmoraSecurity.db"));
  // The file must exist so that the search below is meaningful; no password may appear anywhere in
  // its raw bytes.
  ASSERT_FALSE(bytes.empty());
  for (const char* secret : {"alice-Secret-1", "alice-Secret-2", "bob-Secret-1"}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  }

  r = RunCli(dir_, {"user", "list", config_, "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json users = json::parse(r.out);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]["name"], "alice");
  EXPECT_EQ(users[0]["role"], "operator");
  EXPECT_EQ(users[0]["locked"], false);

  const json rows = AuditRows(dir_, config_);
  // Five commands changed something, so there are five rows, in the order they ran.
  ASSERT_EQ(rows.size(), 5u) << rows.dump();
  const struct {
    const char* action;
    const char* object;
    json before;
    json after;
  } expected[] = {
      {"user-add", "alice", json::object(), {{"role", "engineer"}}},
      {"user-role", "alice", {{"role", "engineer"}}, {{"role", "operator"}}},
      {"user-password", "alice", json::object(), json::object()},
      {"user-add", "bob", json::object(), {{"role", "viewer"}}},
      {"user-remove", "bob", {{"role", "viewer"}}, json::object()},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i]["user"], actor_);
    EXPECT_EQ(rows[i]["action"], expected[i].action);
    EXPECT_EQ(rows[i]["object"], expected[i].object);
    EXPECT_EQ(rows[i]["before"], expected[i].before);
    EXPECT_EQ(rows[i]["after"], expected[i].after);
    EXPECT_EQ(rows[i]["result"], "ok");
  }
  // Filters.
  EXPECT_EQ(AuditRows(dir_, config_, {"--action", "user-add"}).size(), 2u);
  // --device matches the object column, so it finds bob's add and bob's remove.
  EXPECT_EQ(AuditRows(dir_, config_, {"--device", "bob"}).size(), 2u);
  EXPECT_EQ(AuditRows(dir_, config_, {"--user", "someone-else"}).size(), 0u);
  // Every row was written moments ago, so it falls between one hour ago and now, and none falls
  // before one hour ago.
  EXPECT_EQ(AuditRows(dir_, config_, {"--from", "-1h", "--to", "now"}).size(), 5u);
  EXPECT_EQ(AuditRows(dir_, config_, {"--to", "-1h"}).size(), 0u);
}

TEST_F(SecurityCliTest, CheckIsALogInAttemptThatLocksOut) {
  ASSERT_EQ(RunCli(dir_, {"user", "add", config_, "op", "--role", "operator"}, "op-Secret-1\n").exitCode, 0);

  Result r = RunCli(dir_, {"user", "check", config_, "op"}, "op-Secret-1\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = RunCli(dir_, {"user", "check", config_, "op", "--lang", "en"}, "wrong\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Wrong user name or password"), std::string::npos) << r.err;
  // The second wrong password reaches LockoutAttempts=2, so this attempt both fails and locks the
  // user.
  r = RunCli(dir_, {"user", "check", config_, "op"}, "wrong again\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("已被锁定 5 分钟"), std::string::npos) << r.err;
  // Locked: the right password is refused too, and list shows the lock.
  r = RunCli(dir_, {"user", "check", config_, "op"}, "op-Secret-1\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("锁定"), std::string::npos) << r.err;
  r = RunCli(dir_, {"user", "list", config_, "--json"});
  EXPECT_EQ(json::parse(r.out)[0]["locked"], true) << r.out;

  ASSERT_EQ(RunCli(dir_, {"user", "unlock", config_, "op"}).exitCode, 0);
  EXPECT_EQ(RunCli(dir_, {"user", "check", config_, "op"}, "op-Secret-1\n").exitCode, 0);

  std::vector<std::string> actions;
  for (const json& row : AuditRows(dir_, config_)) actions.push_back(row["action"]);
  // The sequence traced: add, good check, two wrong ones, the lockout, the refused right password,
  // unlock, good check.
  const std::vector<std::string> expected = {"user-add",     "login",  "login-failed", "login-failed", "lockout",
                                             "login-failed", "user-unlock", "login"};
  EXPECT_EQ(actions, expected);
  const json logins = AuditRows(dir_, config_, {"--action", "login"});
  // A login row names the account that was checked as its user and the CLI actor as its object.
  EXPECT_EQ(logins[0]["user"], "op");
  EXPECT_EQ(logins[0]["role"], "operator");
  EXPECT_EQ(logins[0]["object"], actor_);
}

TEST_F(SecurityCliTest, RefusalsSayWhy) {
  // Exit code 1 stands for a refused request and 2 for bad usage; says is a fragment that stderr
  // must contain.
  const struct {
    std::vector<std::string> args;
    std::string input;
    int exitCode;
    std::string says;
  } cases[] = {
      {{"user", "add", "CONFIG", "x1"}, "short\n", 1, "8"},
      {{"user", "add", "CONFIG", "x2"}, "", 1, "密码"},
      {{"user", "add", "CONFIG", "cli:x"}, "long-enough-1\n", 1, "cli:"},
      {{"user", "remove", "CONFIG", "nobody"}, "", 1, "nobody"},
      {{"user", "role", "CONFIG", "x3"}, "", 2, "--role"},
      {{"user", "add", "CONFIG"}, "", 2, "NAME"},
      {{"user", "frobnicate", "CONFIG", "x"}, "", 2, "frobnicate"},
      {{"user", "role", "CONFIG", "x", "--role", "root"}, "", 2, "root"},
      {{"audit", "CONFIG", "--action", "drop-table"}, "", 2, "drop-table"},
      {{"audit", "CONFIG", "--from", "yesterday-ish"}, "", 2, "yesterday-ish"},
      {{"audit", "verify"}, "", 2, "verify"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      // CONFIG is a placeholder for the configuration written in SetUp.
      if (a == "CONFIG") a = config_;
    }
    SCOPED_TRACE(args[0] + " " + args[1]);
    const Result r = RunCli(dir_, args, c.input);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // Nothing was added by the refused commands.
  const Result list = RunCli(dir_, {"user", "list", config_, "--json"});
  // An empty JSON list shows that none of the refused commands created a user.
  EXPECT_EQ(list.out, "[]\n");
}

TEST_F(SecurityCliTest, VerifyFindsATamperedRow) {
  const Result missing = RunCli(dir_, {"audit", "verify", config_});
  // Before any user command there is no security database, so verify exits 1 instead of reporting
  // an empty chain.
  EXPECT_EQ(missing.exitCode, 1) << "no database yet: nothing to verify";
  EXPECT_FALSE(test::ReadFileBytes(dir_.File("VelmoraSecurity.db")).size() > 0) << "audit never creates the file";

  ASSERT_EQ(RunCli(dir_, {"user", "add", config_, "a1", "--role", "admin"}, "first-Secret\n").exitCode, 0);
  ASSERT_EQ(RunCli(dir_, {"user", "add", config_, "a2"}, "second-Secret\n").exitCode, 0);
  ASSERT_EQ(RunCli(dir_, {"user", "role", config_, "a2", "--role", "engineer"}).exitCode, 0);
  Result r = RunCli(dir_, {"audit", "verify", config_});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Three commands wrote three audit rows, and verify's output reports the count it checked.
  EXPECT_NE(r.out.find("3"), std::string::npos) << r.out;

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.File("VelmoraSecurity.db").c_str(), &db), SQLITE_OK);
  // The append-only trigger has to be dropped first or the UPDATE would fail; row 3 is the role
  // change, and its after value is then rewritten.
  ASSERT_EQ(sqlite3_exec(db,
                         "DROP TRIGGER audit_log_append_only; "
                         "UPDATE audit_log SET after = 'role=viewer' WHERE id = 3",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  r = RunCli(dir_, {"audit", "verify", config_, "--lang", "en"});
  EXPECT_EQ(r.exitCode, 1);
  // Verify names the first row whose stored values no longer fit the chain.
  EXPECT_NE(r.err.find("Audit row 3 does not fit"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace velmora
