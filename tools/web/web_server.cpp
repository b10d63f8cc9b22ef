/*
 * Runs the web front end. RunServer loads the optional user list, builds a plain or TLS server
 * with body-size and timeout limits, installs WebService on it, then listens on a second thread
 * until a stop is requested. Every request first passes Gate, which adds security headers. Without
 * a user file, Gate serves only loopback clients unless anonymous access is allowed; with one, it
 * requires a session cookie for the data routes. The data routes pass query parameters and the
 * current time to PlantApi and send back its status and body. The session routes read and set the
 * cookie through AccessControl.
 */
#include "web_server.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "access.h"
#include "json_out.h"
#include "pg_pool.h"
#include "plant_api.h"
#include "platform/stop_request.h"

namespace velmora::web {

namespace {

constexpr const char* kCookieName = "velmora_session";
// Largest request body accepted, 16 KiB, applied to the server in RunServer before any route runs.
constexpr std::size_t kMaxBodyBytes = 16 * 1024;

// Wall-clock milliseconds since the Unix epoch, passed as "now" to PlantApi and AccessControl.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Every answer goes out as UTF-8 JSON marked no-store, so neither browser nor proxy keeps plant
// data or session state.
void Send(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body, "application/json; charset=utf-8");
}

// The session token of the request's cookie, or "".
std::string CookieToken(const httplib::Request& req) {
  // Walks the "name=value" pairs one at a time. For a header "a=1; X=abc", where X is kCookieName,
  // it skips "a=1", then the "; ", and returns "abc".
  const std::string cookies = req.get_header_value("Cookie");
  const std::string key = std::string(kCookieName) + "=";
  std::size_t at = 0;
  while (at < cookies.size()) {
    while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
    // find gives npos on the last pair, so min clamps the end to the header length.
    const std::size_t end = std::min(cookies.find(';', at), cookies.size());
    // The key includes "=", so a cookie whose name merely begins with kCookieName does not match.
    if (cookies.compare(at, key.size(), key) == 0) return cookies.substr(at + key.size(), end - at - key.size());
    at = end;
  }
  return {};
}

// Owns the Database, the PlantApi built on it and the optional AccessControl. A null access_ means
// the server runs without log-in.
class WebService {
 public:
  // Members are built in declaration order, so db_ exists before api_ receives it.
  WebService(const ServerOptions& options, std::unique_ptr<AccessControl> access,
             const std::function<void(const std::string&)>& log)
      : options_(options), log_(log), db_(options.conninfo, true, log), api_(db_), access_(std::move(access)) {}

  // Must run before the server listens. It registers the gate, the routes, the error and exception
  // handlers and the page folder.
  void Install(httplib::Server& server) {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // Unhandled lets the request go on to its route; Handled ends it with the refusal Gate
      // already put in res.
      return Gate(req, res) ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
    });
    server.Get("/api/stations", [this](const httplib::Request&, httplib::Response& res) {
      const ApiAnswer answer = api_.Stations();
      Send(res, answer.status, answer.body);
    });
    // The station is the single path segment between "/api/stations/" and "/devices"; a slash
    // cannot appear in it.
    server.Get(R"(/api/stations/([^/]+)/devices)", [this](const httplib::Request& req, httplib::Response& res) {
      const ApiAnswer answer = api_.Devices(req.matches[1].str());
      Send(res, answer.status, answer.body);
    });
    server.Get("/api/series", [this](const httplib::Request& req, httplib::Response& res) {
      const ApiAnswer answer = api_.Series(QueryParams(req.params.begin(), req.params.end()), NowMs());
      Send(res, answer.status, answer.body);
    });
    server.Get("/api/alarms", [this](const httplib::Request& req, httplib::Response& res) {
      const ApiAnswer answer = api_.Alarms(QueryParams(req.params.begin(), req.params.end()), NowMs());
      Send(res, answer.status, answer.body);
    });
    server.Get("/api/session", [this](const httplib::Request& req, httplib::Response& res) { Session(req, res); });
    server.Post("/api/login", [this](const httplib::Request& req, httplib::Response& res) { LogIn(req, res); });
    server.Post("/api/logout", [this](const httplib::Request& req, httplib::Response& res) { LogOut(req, res); });
    // Only API paths whose body is still empty get a JSON error: "not found" for 404 and "refused"
    // for any other status. Page errors keep the library's default.
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
      if (res.body.empty() && req.path.rfind("/api/", 0) == 0)
        Send(res, res.status, JsonError(res.status == 404 ? "not found" : "refused"));
    });
    // The exception itself is dropped; only a fixed line is logged and the client gets 500.
    server.set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      log_("处理请求时出错");
      Send(res, 500, JsonError("internal error"));
    });
    // A missing page folder is only logged; the API routes still work.
    if (!server.set_mount_point("/", options_.pageDir)) log_("页面文件夹不存在：" + options_.pageDir);
  }

 private:
  // Whether the request may go on to its handler; otherwise the refusal is already in res.
  bool Gate(const httplib::Request& req, httplib::Response& res) {
    // Set before any decision, so refusals carry these headers too.
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                   "frame-ancestors 'none'; form-action 'self'");
    if (!access_) {
      // In this mode the 403 covers every path, pages included.
      if (options_.allowAnonymous || IsLoopbackClient(req.remote_addr)) return true;
      Send(res, 403, JsonError("only clients on this machine are served without log-in"));
      return false;
    }
    const bool api = req.path.rfind("/api/", 0) == 0;
    // With log-in, pages and the three session routes stay open, so a browser can load the page
    // and sign in. Every other API path needs a live session.
    if (!api || req.path == "/api/login" || req.path == "/api/session" || req.path == "/api/logout") return true;
    if (access_->SessionUser(CookieToken(req), NowMs())) return true;
    Send(res, 401, JsonError("log-in required"));
    return false;
  }

  // HttpOnly keeps scripts from reading the token, and SameSite=Strict keeps it off cross-site
  // requests. Secure is added only when a certificate is configured. With expire, the empty value
  // and Max-Age=0 make the browser drop the cookie.
  std::string Cookie(const std::string& value, bool expire) const {
    std::string cookie = std::string(kCookieName) + "=" + value + "; Path=/; HttpOnly; SameSite=Strict";
    if (!options_.certFile.empty()) cookie += "; Secure";
    if (expire) cookie += "; Max-Age=0";
    return cookie;
  }

  // Always 200, for example {"login":true,"user":"ann"} or {"login":false,"user":null}. The user
  // is null whenever the cookie maps to no live session.
  void Session(const httplib::Request& req, httplib::Response& res) {
    std::string body = "{\"login\":";
    body += access_ ? "true" : "false";
    body += ",\"user\":";
    const std::optional<std::string> user = access_ ? access_->SessionUser(CookieToken(req), NowMs()) : std::nullopt;
    if (user) {
      AppendJsonString(body, *user);
    } else {
      body += "null";
    }
    body += '}';
    Send(res, 200, body);
  }

  void LogIn(const httplib::Request& req, httplib::Response& res) {
    if (!access_) return Send(res, 404, JsonError("log-in is not used on this server"));
    // A JSON body only: a form of another site cannot post one without the browser asking first.
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
      return Send(res, 415, JsonError("the body must be JSON"));
    // Parsing without exceptions yields a discarded value on bad JSON. That value is not an
    // object, so the request gets the 400 below.
    const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("user") || !body["user"].is_string() || !body.contains("password") ||
        !body["password"].is_string())
      return Send(res, 400, JsonError("user and password are required"));
    const std::string name = body["user"].get<std::string>();
    std::string token;
    int retryAfterS = 0;
    // The token and the retry delay are filled in by AccessControl according to the outcome.
    switch (access_->LogIn(name, body["password"].get<std::string>(), req.remote_addr, NowMs(), token, retryAfterS)) {
      case AccessControl::Login::Ok: {
        res.set_header("Set-Cookie", Cookie(token, false));
        std::string out = "{\"user\":";
        AppendJsonString(out, name);
        out += '}';
        return Send(res, 200, out);
      }
      case AccessControl::Login::LockedOut:
        // A name that IsCleanText rejects is logged as "?".
        log_("登录尝试过多，暂时拒绝：用户 " + (IsCleanText(name) ? name : "?") + "，来自 " + req.remote_addr);
        res.set_header("Retry-After", std::to_string(retryAfterS));
        return Send(res, 429, JsonError("too many failed log-ins; try again later"));
      case AccessControl::Login::Refused:
        log_("登录失败：用户 " + (IsCleanText(name) ? name : "?") + "，来自 " + req.remote_addr);
        return Send(res, 401, JsonError("wrong user name or password"));
    }
  }

  // Always answers 200 {}, even without log-in or without a session. With log-in it forgets the
  // token and expires the cookie.
  void LogOut(const httplib::Request& req, httplib::Response& res) {
    if (access_) {
      access_->LogOut(CookieToken(req));
      res.set_header("Set-Cookie", Cookie("", true));
    }
    Send(res, 200, "{}");
  }

  const ServerOptions& options_;
  std::function<void(const std::string&)> log_;
  Database db_;
  PlantApi api_;
  std::unique_ptr<AccessControl> access_;  // null: no log-in
};

}  // namespace

bool IsLoopbackClient(const std::string& address) {
  if (address == "::1") return true;
  std::string_view v4(address);
  if (v4.rfind("::ffff:", 0) == 0) v4.remove_prefix(7);
  return v4.rfind("127.", 0) == 0 && v4.find_first_not_of("0123456789.") == std::string_view::npos;
}

int RunServer(const ServerOptions& options, const std::function<void(const std::string&)>& log) {
  StopRequest stop;
  std::unique_ptr<AccessControl> access;
  // An unreadable user file stops the start with code 1. An empty one still starts, but nobody can
  // log in.
  if (!options.usersFile.empty()) {
    std::map<std::string, std::string> users;
    std::string message;
    if (!LoadUsers(options.usersFile, users, message)) {
      log(message);
      return 1;
    }
    if (users.empty()) log("用户文件 " + options.usersFile + " 中没有用户，任何人都无法登录");
    access = std::make_unique<AccessControl>(std::move(users));
  }
  const bool tls = !options.certFile.empty();
  std::unique_ptr<httplib::Server> server;
  if (tls) {
    auto secure = std::make_unique<httplib::SSLServer>(options.certFile.c_str(), options.keyFile.c_str());
    // A certificate or key that fails to load ends the start with code 1, before any port is
    // bound.
    if (!secure->is_valid()) {
      log("无法加载 TLS 证书 " + options.certFile + " 或私钥 " + options.keyFile);
      return 1;
    }
    server = std::move(secure);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  server->set_payload_max_length(kMaxBodyBytes);
  // Read and write timeouts of 10 seconds each.
  server->set_read_timeout(10, 0);
  server->set_write_timeout(10, 0);
  WebService service(options, std::move(access), log);
  service.Install(*server);

  std::string message;
  // The probe is silent and only warns when it fails; the server still starts.
  Database probe(options.conninfo, true, [](const std::string&) {});
  if (!probe.Check(message)) log("暂时无法连接到 PostgreSQL（请求将得到 503，之后自动重连）：" + message);
  // Binding here, before the listener thread, lets a bad host or busy port end the start with code
  // 1.
  if (!server->bind_to_port(options.host, options.port)) {
    log("无法在 " + options.host + ":" + std::to_string(options.port) + " 上监听（地址不对或端口已被占用）");
    return 1;
  }
  if (options.usersFile.empty() && !options.allowAnonymous && !IsLoopbackClient(options.host))
    log("未指定 --users：只为本机的客户端提供服务，其他地址的请求得到 403");
  log(std::string("velmora-web 在 ") + (tls ? "https://" : "http://") + options.host + ":" +
      std::to_string(options.port) + "/ 提供页面");
  // listen_after_bind blocks, so it runs on its own thread while this one checks for a stop every
  // second. stop() makes it return, and join waits for that.
  std::thread listener([&server] { server->listen_after_bind(); });
  while (!stop.WaitFor(1000)) {
  }
  server->stop();
  listener.join();
  log("velmora-web 已停止");
  return 0;
}

}  // namespace velmora::web
