// velmora-web: the plant view. Serves one page and a read-only JSON API over the PostgreSQL
// database that `velmora-cli ingest` fills, so a browser shows every station of a plant live
// and the history of its channels. See docs/WEB.md.

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "access.h"
#include "prepare.h"
#include "web_server.h"

namespace {

constexpr const char* kInstalledPage = "/usr/share/velmora/web";

void Log(const std::string& line) { std::cerr << line << std::endl; }

// Splits at the last colon, so an IPv6 address keeps its own colons: "[::1]:8080" gives host "::1"
// and port 8080. The port must be 1 to 5 digits within 1..65535, so "0" and "99999" are refused;
// options is already changed when false comes back for a port out of range.
bool ParseListen(const std::string& text, velmora::web::ServerOptions& options) {
  const std::size_t colon = text.rfind(':');
  // No colon at all, or nothing before it as in ":8080", is refused.
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  options.host = host;
  options.port = std::stoi(port);
  return options.port > 0 && options.port < 65536;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("velmora-web：工厂网页视图，在浏览器中显示 PostgreSQL 中所有工作站的实时值、历史曲线和报警");
  velmora::web::ServerOptions options;
  std::string listen = "127.0.0.1:8080";
  std::vector<std::string> addUser;
  bool prepare = false;
  bool version = false;
  app.add_option("--db", options.conninfo, "PostgreSQL 连接字符串（libpq 格式，如 \"host=/run/postgresql dbname=plant\"）");
  app.add_option("--listen", listen, "监听地址和端口（默认 127.0.0.1:8080）");
  app.add_option("--cert", options.certFile, "TLS 证书（PEM）；与 --key 一起给出时使用 HTTPS");
  app.add_option("--key", options.keyFile, "TLS 证书的私钥（PEM，不加密）");
  app.add_option("--users", options.usersFile, "用户文件：给出时页面和接口要求登录");
  app.add_flag("--allow-anonymous", options.allowAnonymous, "没有 --users 时也为其他计算机的客户端提供服务");
  app.add_option("--page", options.pageDir, std::string("页面文件夹（默认 ") + kInstalledPage + "）");
  // The option takes two values: the users file first and the user name second, read below as
  // addUser[0] and addUser[1].
  app.add_option("--add-user", addUser, "在用户文件中添加用户或更改其密码（从标准输入读取密码）")
      ->expected(2)
      ->type_name("FILE NAME");
  app.add_flag("--prepare", prepare, "在数据库中建立页面需要的索引后退出");
  app.add_flag("--version", version, "显示版本");
  CLI11_PARSE(app, argc, argv);

  // The order of the checks matters: --version and --add-user work without --db, and --prepare
  // needs only --db, so the listen, TLS and page settings are checked only when serving.
  if (version) {
    std::cout << "velmora-web " << VELMORA_VERSION << "\n";
    return 0;
  }
  if (!addUser.empty()) {
    std::cerr << "用户 " << addUser[1] << " 的新密码（一行）：" << std::flush;
    std::string password;
    std::getline(std::cin, password);
    // Without this, a line ended by CR LF would keep the CR as part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    std::string message;
    if (!velmora::web::AddUser(addUser[0], addUser[1], password, message)) {
      Log(message);
      return 1;
    }
    Log("已保存用户 " + addUser[1] + "（" + addUser[0] + "）");
    return 0;
  }
  // Mistakes in the arguments exit with 2; failures of the work itself exit with 1.
  if (options.conninfo.empty()) {
    Log("缺少 --db：请给出 PostgreSQL 连接字符串");
    return 2;
  }
  if (prepare) {
    std::string message;
    if (!velmora::web::PrepareSchema(options.conninfo, message)) {
      Log(message);
      return 1;
    }
    Log("索引已就绪");
    return 0;
  }
  if (!ParseListen(listen, options)) {
    Log("--listen 须为 地址:端口，如 127.0.0.1:8080");
    return 2;
  }
  // Giving only one of the two is refused; leaving both empty means plain HTTP.
  if (options.certFile.empty() != options.keyFile.empty()) {
    Log("--cert 和 --key 须一起给出");
    return 2;
  }
  if (options.pageDir.empty()) {
    options.pageDir = kInstalledPage;
#ifdef VELMORA_WEB_BUILD_PAGE
    // Run from a build folder: the page built beside it.
    if (!std::filesystem::exists(options.pageDir)) options.pageDir = VELMORA_WEB_BUILD_PAGE;
#endif
  }
  // The server's exit status becomes the program's, and Log writes each line to standard error.
  return velmora::web::RunServer(options, Log);
}
