// velmora-cli audit: lists the station's audit trail (who did what, with the keys before and
// after) and checks its hash chain. The security database is opened read-only and never created.

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "cli_command.h"
#include "json_text.h"
#include "l10n/message_patterns.h"
#include "security/roles.h"
#include "security/security_store.h"
#include "time_text.h"

namespace velmora::cli {

namespace {

// "Key=value" lines as a JSON object in their order.
Json KeyObject(const std::string& lines) {
  // Splits on newlines; each key runs up to the first '=' and its value is the rest, so
  // "Name=A\nPort=3" gives {"Name":"A","Port":"3"}. Lines without '=' are skipped, and a repeated
  // key keeps its last value.
  Json object = Json::object();
  std::size_t at = 0;
  while (at < lines.size()) {
    std::size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    const std::string line = lines.substr(at, end - at);
    at = end + 1;
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) object[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return object;
}

std::string OneLine(std::string lines) {
  // Each newline becomes "; ", so "A=1\nB=2" prints as "A=1; B=2" and stays within one
  // tab-separated column.
  for (std::size_t at = lines.find('\n'); at != std::string::npos; at = lines.find('\n', at)) lines.replace(at, 1, "; ");
  return lines;
}

class AuditCommand : public CliCommand {
 public:
  // The second line begins with spaces, so UsageText aligns it as a continuation of the first.
  std::string Usage() const override {
    return "audit CONFIG.ini [--from T] [--to T] [--user NAME] [--action A] [--device ID] [--json]\n"
           "  audit verify CONFIG.ini";
  }

  std::string Help() const override {
    return TranslateMessage(
        "列出站点的审计记录（时间、用户、角色、操作、对象、更改前后的键值、结果），按时间先后；\n"
        "verify 检查审计记录的散列链是否完整，并指出第一条不符的记录。\n");
  }

  std::vector<ExitStatus> ExitStatuses() const override {
    return {{kExitOk, TranslateMessage("完成；verify：散列链完整")},
            {kExitFailed, TranslateMessage("无法读取安全数据库；verify：散列链不完整（指出第一条不符的记录）")}};
  }

  void Define(CLI::App& app) override {
    // There is no CLI11 sub-command for verify: the first positional holds either the
    // configuration or the word verify, and Check decides which.
    app.add_option("CONFIG.ini", first_, TranslateMessage("站点的配置文件，或 verify"))->required();
    app.add_option("VERIFY-CONFIG", second_, TranslateMessage("verify 之后：站点的配置文件"));
    app.add_option("--from", from_, TranslateMessage("起始时间 T"))->type_name("T");
    app.add_option("--to", to_, TranslateMessage("结束时间 T（不含）"))->type_name("T");
    app.add_option("--user", user_, TranslateMessage("只列出这个用户的记录"))->type_name("NAME");
    app.add_option("--action", action_, TranslateMessage("只列出这种操作，例如 login、device-edit"))->type_name("A");
    app.add_option("--device", device_, TranslateMessage("只列出这个对象（设备编号、用户名）的记录"))->type_name("ID");
    app.add_flag("--json", json_, TranslateMessage("以 JSON 输出"));
  }

  bool Check(std::string& reason) override {
    // verify_ is set only here; Run relies on Check having run first, which RunCommand ensures.
    verify_ = first_ == "verify";
    if (verify_ && second_.empty()) {
      reason = "verify needs CONFIG.ini";
      return false;
    }
    if (!verify_ && !second_.empty()) {
      reason = "unexpected argument " + second_;
      return false;
    }
    if (!action_.empty()) {
      bool known = false;
      // The action must exactly match one of security::AuditActions().
      for (std::string_view a : security::AuditActions()) known = known || a == action_;
      if (!known) {
        reason = "unknown action " + action_;
        return false;
      }
    }
    // Now is read once, so relative times given to --from and --to share one reference point; an
    // option left out keeps its millisecond field at 0.
    const std::int64_t now = security::NowMs();
    // Each tuple pairs an option's text, its millisecond target and its name for the error
    // message, so both options go through one parse.
    for (const auto& [text, target, name] : {std::tuple{&from_, &fromMs_, "--from"}, {&to_, &toMs_, "--to"}}) {
      if (text->empty()) continue;
      const auto parsed = ParseTimeArgument(*text, now);
      if (!parsed) {
        reason = std::string(name) + ": not a time: " + *text;
        return false;
      }
      *target = *parsed;
    }
    return true;
  }

  int Run() override {
    // In verify mode the configuration comes from the second positional.
    const std::string config = verify_ ? second_ : first_;
    security::SecurityStore store;
    std::string message;
    // Failure to open the store prints the translated message and gives exit status 1.
    if (!store.OpenReadOnly(security::SecurityDatabasePath(config), message)) {
      std::cerr << "velmora-cli audit: " << TranslateMessage(message) << "\n";
      return kExitFailed;
    }
    return verify_ ? Verify(store) : List(store);
  }

 private:
  // Exit 0 only when the chain is whole. JSON output always goes to stdout, with firstBadId null
  // for a whole chain; in text mode success goes to stdout and the failure message to stderr.
  int Verify(security::SecurityStore& store) const {
    const security::ChainCheck check = store.Verify();
    if (json_) {
      Json out;
      out["whole"] = check.whole;
      out["rows"] = check.rows;
      out["firstBadId"] = check.whole ? Json() : Json(check.firstBadId);
      out["message"] = TranslateMessage(check.message);
      std::cout << JsonText(out) << "\n";
    } else if (check.whole) {
      std::cout << TranslateMessage("审计记录完整，共 " + std::to_string(check.rows) + " 行") << "\n";
    } else {
      std::cerr << TranslateMessage(check.message) << "\n";
    }
    return check.whole ? kExitOk : kExitFailed;
  }

  // device_ filters by object, which may be a device id or a user name.
  int List(security::SecurityStore& store) const {
    security::AuditFilter filter;
    filter.fromMs = fromMs_;
    filter.toMs = toMs_;
    filter.user = user_;
    filter.action = action_;
    filter.object = device_;
    Json rows = Json::array();
    for (const security::AuditRecord& r : store.Query(filter)) {
      if (json_) {
        Json row;
        row["id"] = r.id;
        row["time"] = FormatIsoTime(r.timeMs);
        row["user"] = r.user;
        row["role"] = r.role;
        row["action"] = r.action;
        row["object"] = r.object;
        row["before"] = KeyObject(r.before);
        row["after"] = KeyObject(r.after);
        row["result"] = r.result;
        rows.push_back(std::move(row));
        continue;
      }
      // Text mode shows translated role and action display names; JSON keeps the raw values.
      std::cout << FormatIsoTime(r.timeMs) << "\t" << r.user << "\t" << TranslateMessage(security::RoleDisplayText(r.role))
                << "\t" << TranslateMessage(security::ActionDisplayName(r.action)) << "\t" << r.object << "\t"
                << OneLine(r.before) << "\t" << OneLine(r.after) << "\t" << r.result << "\n";
    }
    // JSON output is one array printed after the loop, so no matches prints "[]", while text mode
    // prints nothing.
    if (json_) std::cout << JsonText(rows) << "\n";
    return kExitOk;
  }

  std::string first_;
  std::string second_;
  std::string from_;
  std::string to_;
  std::string user_;
  std::string action_;
  std::string device_;
  bool json_ = false;
  bool verify_ = false;
  std::int64_t fromMs_ = 0;
  std::int64_t toMs_ = 0;
};

// Constructed at static initialization, which adds "audit" to Commands() before main runs.
const CommandRegistration cmdAuditRegistration(RegisterCommand<AuditCommand>("audit"));

}  // namespace

}  // namespace velmora::cli
