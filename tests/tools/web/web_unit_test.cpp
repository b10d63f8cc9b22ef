// The plant view's parts that need no database: JSON text, request checks, the loopback rule,
// the users file and the log-in sessions with their lock-out (time is passed in, so the
// lock-out's windows are checked without waiting).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "access.h"
#include "json_out.h"
#include "plant_api.h"
#include "support/temp_dir.h"
#include "web_server.h"

namespace velmora::web {
namespace {

// Each case must come back as valid JSON that decodes to the expected text. Invalid UTF-8 becomes
// one U+FFFD per bad byte: two for "\xff\xfe", two for the overlong C0 AF, and three for the
// encoded surrogate ED A0 80.
TEST(WebJson, StringsAlwaysParseBackToTheirText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"quote\" back\\slash", "quote\" back\\slash"},
      {"tab\tnew\nline\x01", "tab\tnew\nline\x01"},
      {"<script>&", "<script>&"},
      {"中文通道", "中文通道"},
      {std::string("bad\xff\xfe utf8"), "bad\uFFFD\uFFFD utf8"},
      {std::string("overlong \xc0\xaf"), "overlong \uFFFD\uFFFD"},
      {std::string("surrogate \xed\xa0\x80"), "surrogate \uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& [in, expected] : cases) {
    std::string out;
    AppendJsonString(out, in);
    const auto parsed = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << out;
    EXPECT_EQ(parsed.get<std::string>(), expected) << out;
    // No raw '<' may appear in the output, so JSON placed in a page cannot open a tag.
    EXPECT_EQ(out.find('<'), std::string::npos) << "markup characters must be escaped: " << out;
  }
}

// Valid numeric text is copied as written, "-0" and exponents included. NaN, Infinity, empty text
// and trailing junk all become JSON null.
TEST(WebJson, NumbersFromPostgresTextKeepTheirValue) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.25", "1.25"}, {"0.1", "0.1"},   {"-0", "-0"},      {"1e+10", "1e+10"},
      {"NaN", "null"},  {"", "null"},     {"12abc", "null"}, {"Infinity", "null"},
      {"3", "3"},       {"230.1", "230.1"},
  };
  for (const auto& [in, expected] : cases) {
    std::string out;
    AppendJsonNumberText(out, in);
    EXPECT_EQ(out, expected) << in;
  }
}

// Quotes and SQL-like text pass, because only control bytes (NUL, newline, DEL) and invalid or
// truncated UTF-8 are refused.
TEST(WebJson, CleanTextRefusesControlsAndBrokenUtf8) {
  EXPECT_TRUE(IsCleanText("line3"));
  EXPECT_TRUE(IsCleanText("三号线 'x'; --"));
  EXPECT_FALSE(IsCleanText(std::string("a\0b", 3)));
  EXPECT_FALSE(IsCleanText("a\nb"));
  EXPECT_FALSE(IsCleanText("\x7f"));
  EXPECT_FALSE(IsCleanText("\xff"));
  EXPECT_FALSE(IsCleanText("\xe4\xb8"));  // cut short
}

// Turns an initializer list into QueryParams, which can hold the same key more than once.
QueryParams Params(std::initializer_list<std::pair<const std::string, std::string>> list) { return QueryParams(list); }

TEST(WebSeriesRequest, ChecksEveryParameter) {
  // Epoch milliseconds; the defaults checked below are measured back from it.
  const std::int64_t now = 1'700'000'000'000;
  const QueryParams good = Params({{"station", "line3"}, {"device", "DEV001"}, {"quantity", "current"},
                                   {"channel", "2"}, {"from", "2025-03-14T00:00:00Z"}, {"to", "2025-03-14T01:00:00Z"},
                                   {"points", "1000"}});
  SeriesRequest request;
  std::string reason;
  ASSERT_TRUE(ParseSeriesRequest(good, now, request, reason)) << reason;
  EXPECT_EQ(request.channel, 2);
  // 3,600,000 ms divided into 1,000 points gives a step of 3,600 ms.
  EXPECT_EQ(request.stepMs, 3600);  // an hour in 1,000 buckets
  EXPECT_EQ(request.toMs - request.fromMs, 3600000);

  // One changed parameter each, and the parameter the refusal must name.
  const std::vector<std::tuple<std::string, std::string, std::string>> bad = {
      {"station", "", "station"},
      {"station", std::string(300, 'x'), "station"},
      {"device", "a\nb", "device"},
      {"quantity", "power", "quantity"},
      {"channel", "-1", "channel"},
      {"channel", "16", "channel"},
      {"channel", "1.5", "channel"},
      {"channel", "0x1", "channel"},
      {"points", "0", "points"},
      {"points", "10001", "points"},
      {"points", "99999999999999999999", "points"},
      {"from", "yesterday", "from"},
      {"from", "2025-03-14T02:00:00Z", "to"},  // after to
      {"from", "2024-01-01T00:00:00Z", "range"},  // more than 400 days
      {"to", "2025-03-14T00:00:00+08:00", "to"},
  };
  for (const auto& [name, value, named] : bad) {
    QueryParams params = good;
    // erase then emplace replaces the parameter; emplace alone would add a second value, which is
    // refused on its own, as the "twice" case shows.
    params.erase(name);
    params.emplace(name, value);
    EXPECT_FALSE(ParseSeriesRequest(params, now, request, reason)) << name << "=" << value;
    // Each refusal must name the changed parameter, except the range case, which must mention the
    // 400-day limit.
    EXPECT_NE(reason.find(named == "range" ? "400 days" : named), std::string::npos) << reason;
  }
  QueryParams twice = good;
  // A repeated station is refused even though the first value is good.
  twice.emplace("station", "other");
  EXPECT_FALSE(ParseSeriesRequest(twice, now, request, reason));
  EXPECT_NE(reason.find("more than once"), std::string::npos);

  // Defaults: the last 24 hours before now, 1,000 points.
  QueryParams defaults = good;
  defaults.erase("from");
  defaults.erase("to");
  defaults.erase("points");
  ASSERT_TRUE(ParseSeriesRequest(defaults, now, request, reason)) << reason;
  EXPECT_EQ(request.toMs, now);
  EXPECT_EQ(request.fromMs, now - 86400000);
  EXPECT_EQ(request.points, 1000);
  // Never more buckets than points, however the range divides.
  defaults.emplace("points", "7");
  ASSERT_TRUE(ParseSeriesRequest(defaults, now, request, reason));
  // Ceiling division counts buckets. With 86,400,000 ms and 7 points, this holds only if stepMs is
  // at least 12,342,858, since a step of 12,342,857 would give 8 buckets.
  EXPECT_LE((request.toMs - request.fromMs + request.stepMs - 1) / request.stepMs, 7);
}

TEST(WebAccess, OnlyLoopbackAddressesAreLocal) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true},     {"127.1.2.3", true},  {"::1", true},          {"::ffff:127.0.0.1", true},
      {"192.168.1.98", false}, {"10.0.0.5", false},  {"::ffff:10.0.0.1", false}, {"128.0.0.1", false},
      {"127.0.0.1x", false},   {"", false},          {"fe80::1", false},
  };
  // The whole 127/8 range, ::1 and IPv4-mapped loopback count as local. Trailing characters, the
  // empty string and link-local addresses do not.
  for (const auto& [address, local] : cases) EXPECT_EQ(IsLoopbackClient(address), local) << address;
}

TEST(WebAccess, UsersFileHoldsArgon2idHashesOwnerOnly) {
  test::TempDir dir;
  const std::string path = dir.File("users");
  std::string message;
  ASSERT_TRUE(AddUser(path, "zhang", "correct horse", message)) << message;
  ASSERT_TRUE(AddUser(path, "li", "battery staple", message)) << message;
  // Adding an existing name replaces its entry, so the file keeps two users, and the old password
  // is refused further down.
  ASSERT_TRUE(AddUser(path, "zhang", "a new password", message)) << message;  // replaces
  const std::string bytes = test::ReadFileBytes(path);
  EXPECT_EQ(bytes.find("correct horse"), std::string::npos);
  EXPECT_EQ(bytes.find("a new password"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // Only the permission bits are compared; the file must be readable and writable by its owner
  // alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::map<std::string, std::string> users;
  ASSERT_TRUE(LoadUsers(path, users, message)) << message;
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users["zhang"].rfind("$argon2id$", 0), 0u);

  AccessControl access(users);
  std::string token;
  int retry = 0;
  EXPECT_EQ(access.LogIn("zhang", "correct horse", "127.0.0.1", 0, token, retry), AccessControl::Login::Refused);
  EXPECT_EQ(access.LogIn("zhang", "a new password", "127.0.0.1", 0, token, retry), AccessControl::Login::Ok);

  // Refused: bad names and short passwords, readable files, malformed lines.
  EXPECT_FALSE(AddUser(path, "a:b", "long enough", message));
  EXPECT_FALSE(AddUser(path, "", "long enough", message));
  EXPECT_FALSE(AddUser(path, "wang", "short", message));
  // Once group and others can read it, LoadUsers refuses the file, and the message has to tell the
  // operator to chmod 600.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  EXPECT_FALSE(LoadUsers(path, users, message));
  EXPECT_NE(message.find("chmod 600"), std::string::npos) << message;
  // A line whose stored value is not a hash is refused, and the message points to the first line.
  const std::string broken = dir.WriteFile("broken", "zhang:plaintext\n");
  ASSERT_EQ(chmod(broken.c_str(), 0600), 0);
  EXPECT_FALSE(LoadUsers(broken, users, message));
  EXPECT_NE(message.find("第 1 行"), std::string::npos) << message;
}

TEST(WebAccess, SessionsAndLockOut) {
  test::TempDir dir;
  std::string message;
  ASSERT_TRUE(AddUser(dir.File("users"), "zhang", "correct horse", message));
  std::map<std::string, std::string> users;
  ASSERT_TRUE(LoadUsers(dir.File("users"), users, message));
  AccessControl access(users);
  std::string token;
  int retry = 0;
  const std::int64_t t0 = 1'000'000'000;

  ASSERT_EQ(access.LogIn("zhang", "correct horse", "127.0.0.1", t0, token, retry), AccessControl::Login::Ok);
  // 64 characters are expected. A token with a character appended, or an empty token, must match
  // no session.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(access.SessionUser(token, t0 + 1000), "zhang");
  EXPECT_FALSE(access.SessionUser(token + "0", t0 + 1000));
  EXPECT_FALSE(access.SessionUser("", t0 + 1000));
  // Kept alive by use; ended after the idle time and by logging out.
  EXPECT_EQ(access.SessionUser(token, t0 + kSessionIdleMs), "zhang");
  EXPECT_FALSE(access.SessionUser(token, t0 + 2 * kSessionIdleMs + 1));
  ASSERT_EQ(access.LogIn("zhang", "correct horse", "127.0.0.1", t0, token, retry), AccessControl::Login::Ok);
  access.LogOut(token);
  EXPECT_FALSE(access.SessionUser(token, t0));

  // Failures spread over more than the window never lock.
  for (int i = 0; i < kMaxFailures + 1; ++i)
    EXPECT_EQ(access.LogIn("zhang", "wrong", "127.0.0.2", t0 + i * (kFailureWindowMs / 3), token, retry),
              AccessControl::Login::Refused);
  const std::int64_t t1 = t0 + 100 * kFailureWindowMs;
  ASSERT_EQ(access.LogIn("zhang", "correct horse", "127.0.0.2", t1, token, retry), AccessControl::Login::Ok);

  // kMaxFailures in a row lock the name, even for the right password, from any address.
  for (int i = 0; i < kMaxFailures; ++i)
    EXPECT_EQ(access.LogIn("zhang", "wrong", "127.0.0.3", t1 + i, token, retry), AccessControl::Login::Refused);
  EXPECT_EQ(access.LogIn("zhang", "correct horse", "127.0.0.4", t1 + 10, token, retry),
            AccessControl::Login::LockedOut);
  EXPECT_GT(retry, 0);
  EXPECT_LE(retry, kLockoutMs / 1000);
  // ...and the address, for any name (an unknown name too).
  EXPECT_EQ(access.LogIn("nobody", "x", "127.0.0.3", t1 + 10, token, retry), AccessControl::Login::LockedOut);
  // The lock ends.
  EXPECT_EQ(access.LogIn("zhang", "correct horse", "127.0.0.4", t1 + kLockoutMs + 10, token, retry),
            AccessControl::Login::Ok);
}

}  // namespace
}  // namespace velmora::web
