// Log-in over real HTTP and HTTPS: without a session the API answers 401 (the page itself is
// served, it shows the log-in form), the session cookie is HttpOnly and SameSite=Strict (and
// Secure under TLS), logging out ends it, repeated failures lock the name out. A users file
// others can read is refused at start-up.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/mosquitto_broker.h"
#include "web_plant.h"

namespace velmora::test {
namespace {

constexpr const char* kPassword = "correct horse battery";

// Returns the first Set-Cookie header of an answer, or an empty string when none was sent; the
// refusal checks below treat that empty result as "no session was issued".
std::string SetCookie(const Answer& a) {
  for (const auto& [name, value] : a.headers)
    if (name == "Set-Cookie") return value;
  return {};
}

// "velmora_session=TOKEN" from a Set-Cookie value.
std::string CookiePair(const std::string& setCookie) { return setCookie.substr(0, setCookie.find(';')); }

// Each test starts its own server on the shared plant's database, so failed log-ins counted in one
// test cannot lock the name out in another; the temporary directory holds that test's users file
// and certificates.
class WebAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string skip;
    plant_ = Plant::Get(skip);
    // A null plant comes with its reason in skip; skipping here keeps every test body from
    // touching plant_.
    if (plant_ == nullptr) GTEST_SKIP() << skip;
    std::string output;
    // The users file must exist before any server starts, because each server is given it with
    // --users; it holds one user with kPassword.
    ASSERT_TRUE(MakeUsersFile(dir_.File("users"), "zhang", kPassword, output)) << output;
  }

  Plant* plant_ = nullptr;
  TempDir dir_;
};

TEST_F(WebAccessTest, LogInLogOutAndCookie) {
  // A plain HTTP server, so the cookie checks below expect no Secure attribute.
  WebServer server(plant_->ConnInfo(), {"--users", dir_.File("users")});
  std::string error;
  ASSERT_TRUE(server.Ready(error)) << error;
  httplib::Client client = server.Client();

  // Without a session the data endpoints answer 401, while the page and /api/session still answer,
  // so the browser can load the page and learn from "user":null that it must show the log-in form.
  EXPECT_EQ(Get(client, "/api/stations").status, 401);
  EXPECT_EQ(Get(client, "/api/series?station=line1&device=DEV001&quantity=current&channel=0").status, 401);
  const Answer page = Get(client, "/");
  EXPECT_EQ(page.status, 200);
  const Answer session = Get(client, "/api/session");
  EXPECT_EQ(session.json, nlohmann::json::parse(R"({"login":true,"user":null})"));

  // A wrong password and an unknown name give the same 401, so the status does not tell which
  // names exist; malformed bodies (missing field, not JSON, numbers for strings) give 400. None of
  // them may set a cookie.
  const std::vector<std::pair<std::string, int>> refused = {
      {R"({"user":"zhang","password":"wrong"})", 401},
      {R"({"user":"nobody","password":"correct horse battery"})", 401},
      {R"({"user":"zhang"})", 400},
      {R"(not json)", 400},
      {R"({"user":1,"password":2})", 400},
  };
  for (const auto& [body, status] : refused) {
    const Answer a = PostJson(client, "/api/login", body);
    EXPECT_EQ(a.status, status) << body;
    EXPECT_TRUE(SetCookie(a).empty()) << body;
  }
  // A form post (what another site could make a browser send) is not taken.
  const auto form = client.Post("/api/login", "user=zhang&password=x", "application/x-www-form-urlencoded");
  // Asserted because form is dereferenced next; 415 rather than 401 shows the body is refused for
  // its content type before the credentials are looked at.
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 415);

  const Answer login = PostJson(client, "/api/login", R"({"user":"zhang","password":"correct horse battery"})");
  ASSERT_EQ(login.status, 200) << login.body;
  // The attribute checks are plain substring searches on the raw header value.
  const std::string cookie = SetCookie(login);
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("Path=/"), std::string::npos) << cookie;
  EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "plain HTTP: a Secure cookie would never come back";
  // Only name=value is sent back, as a browser would; the attributes after the first ';' are
  // dropped by CookiePair.
  const httplib::Headers withCookie = {{"Cookie", CookiePair(cookie)}};

  const Answer stations = Get(client, "/api/stations", withCookie);
  EXPECT_EQ(stations.status, 200);
  EXPECT_EQ(stations.json.size(), 2u);
  // The session names the logged-in user; an extra character on the token must not match any
  // session.
  EXPECT_EQ(Get(client, "/api/session", withCookie).json["user"], "zhang");
  // Another token is not a session.
  EXPECT_EQ(Get(client, "/api/stations", {{"Cookie", CookiePair(cookie) + "0"}}).status, 401);

  const Answer logout = PostJson(client, "/api/logout", "{}", withCookie);
  EXPECT_EQ(logout.status, 200);
  // Max-Age=0 tells the browser to drop the cookie; the next request reuses the old token to prove
  // the server forgot it too, not just the client.
  EXPECT_NE(SetCookie(logout).find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(Get(client, "/api/stations", withCookie).status, 401) << "the session ended on the server";
  // The log never holds a password.
  EXPECT_EQ(server.Log().find("correct horse"), std::string::npos);
  // "wrong" is the refused password sent above; the search also fails if any log line merely
  // contains that word.
  EXPECT_EQ(server.Log().find("wrong"), std::string::npos);
}

TEST_F(WebAccessTest, RepeatedFailuresLockTheNameOut) {
  WebServer server(plant_->ConnInfo(), {"--users", dir_.File("users")});
  std::string error;
  ASSERT_TRUE(server.Ready(error)) << error;
  httplib::Client client = server.Client();
  // Five wrong guesses each get 401; the sixth attempt carries the right password yet gets 429, so
  // the lock is on the name and ignores whether the password is correct.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(PostJson(client, "/api/login", R"({"user":"zhang","password":"guess"})").status, 401) << i;
  const Answer locked = PostJson(client, "/api/login", R"({"user":"zhang","password":"correct horse battery"})");
  EXPECT_EQ(locked.status, 429);
  EXPECT_TRUE(SetCookie(locked).empty());
  bool retryAfter = false;
  // The header must be present with a positive number of seconds; std::stoi throws on a
  // non-numeric value, which fails the test.
  for (const auto& [name, value] : locked.headers) retryAfter = retryAfter || (name == "Retry-After" && std::stoi(value) > 0);
  EXPECT_TRUE(retryAfter);
  // The lockout must also leave its line in the server's log.
  EXPECT_NE(server.Log().find("登录尝试过多"), std::string::npos) << server.Log();
}

TEST_F(WebAccessTest, TlsCookieIsSecure) {
  std::string made;
  // Writes ca.pem, server.pem and server.key into the temporary directory; the server takes the
  // last two, the client trusts the first.
  ASSERT_TRUE(MakeTestCertificates(dir_.path(), made)) << made;
  WebServer server(plant_->ConnInfo(), {"--users", dir_.File("users"), "--cert", dir_.File("server.pem"), "--key",
                                        dir_.File("server.key")});
  std::string error;
  ASSERT_TRUE(server.Ready(error)) << error;
  // Certificate verification is on, so the log-in fails unless the server presents a certificate
  // signed by the test CA.
  httplib::SSLClient client("127.0.0.1", server.port());
  client.set_ca_cert_path(dir_.File("ca.pem").c_str());
  client.enable_server_certificate_verification(true);
  const auto login = client.Post("/api/login", R"({"user":"zhang","password":"correct horse battery"})",
                                 "application/json");
  ASSERT_TRUE(login) << httplib::to_string(login.error());
  EXPECT_EQ(login->status, 200);
  const std::string cookie = login->get_header_value("Set-Cookie");
  // Searched with its separator so "Secure" inside another attribute or value would not count.
  EXPECT_NE(cookie.find("; Secure"), std::string::npos) << cookie;
  const auto stations = client.Get("/api/stations", {{"Cookie", CookiePair(cookie)}});
  ASSERT_TRUE(stations);
  EXPECT_EQ(stations->status, 200);
  // Plain HTTP on the TLS port gets no answer.
  httplib::Client plain("127.0.0.1", server.port());
  // The timeout keeps a TLS server that waits for a handshake from hanging the test; either no
  // answer or any non-200 status passes.
  plain.set_read_timeout(5, 0);
  const auto refused = plain.Get("/api/session");
  EXPECT_TRUE(!refused || refused->status != 200);
}

TEST_F(WebAccessTest, RefusesUsersFileOthersCanRead) {
  // 0644 lets group and others read the file; the server must then exit with code 1 and name chmod
  // 600 as the remedy.
  ASSERT_EQ(chmod(dir_.File("users").c_str(), 0644), 0);
  std::string output;
  EXPECT_EQ(RunWeb({"--db", plant_->ConnInfo(), "--users", dir_.File("users"), "--listen",
                    "127.0.0.1:" + std::to_string(FreeLoopbackPort())},
                   &output),
            1);
  EXPECT_NE(output.find("chmod 600"), std::string::npos) << output;
  // Hostile command lines end with a message, never a crash.
  const std::vector<std::vector<std::string>> bad = {
      {"--db", "x", "--listen", "127.0.0.1"},
      {"--db", "x", "--listen", "127.0.0.1:99999"},
      {"--db", "x", "--listen", "127.0.0.1:-1"},
      {"--db", "x", "--cert", dir_.File("users")},
      {"--listen", "127.0.0.1:8080"},
      {"--add-user", dir_.File("users")},
  };
  // Each bad command line must end with a code from 1 to 127: zero would mean it was accepted, and
  // codes of 128 and above are excluded too.
  for (const auto& args : bad) {
    const int code = RunWeb(args, &output);
    EXPECT_TRUE(code > 0 && code < 128) << code << " " << output;
  }
}

}  // namespace
}  // namespace velmora::test
