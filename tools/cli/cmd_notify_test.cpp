// velmora-cli notify-test: sends the test message to every notification channel of a
// configuration's [Notify] section and reports each one's result, like the settings dialog's
// 测试通知 button. The channels are tried whatever [Notify] Enabled says.

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "cli_command.h"
#include "config/station_settings.h"
#include "json_text.h"
#include "l10n/language.h"
#include "l10n/message_patterns.h"
#include "notify/notifier.h"
#include "notify/notify_channel.h"

namespace velmora::cli {

namespace {

class NotifyTestCommand : public CliCommand {
 public:
  std::string Usage() const override { return "notify-test CONFIG.ini [--json]"; }

  std::string Help() const override {
    return TranslateMessage(
        "向 CONFIG.ini 的 [Notify] "
        "中每个通知渠道（电子邮件、Webhook、企业微信和钉钉机器人）发送一条测试通知，\n"
        "不论其 Enabled "
        "如何，并列出每个渠道的结果。密钥从各自的文件读取，与站点相同（只能由所有者读取）。\n");
  }

  std::vector<ExitStatus> ExitStatuses() const override {
    return {{kExitOk, TranslateMessage("每个渠道都已收下测试通知")},
            {kExitFailed, TranslateMessage("有渠道发送失败，或没有可用的渠道")}};
  }

  void Define(CLI::App& app) override {
    app.add_option("CONFIG.ini", path_, TranslateMessage("站点的配置文件"))->required();
    app.add_flag("--json", json_, TranslateMessage("以 JSON 输出结果"));
  }

  bool Check(std::string& reason) override {
    if (path_.empty()) {
      reason = "CONFIG.ini is empty";
      return false;
    }
    return true;
  }

  // Run sends with whatever [Notify] holds; the settings' Enabled flag is never consulted here, so
  // every configured channel is tried.
  int Run() override {
    const StationSettings settings = ReadStationSettings(path_);
    // Notifications go out in the station's language: it starts as MessageLanguage() and
    // ParseLanguageCode may replace it with the configuration's app.language code.
    Language language = MessageLanguage();
    ParseLanguageCode(settings.app.language, language);
    // The lambda captures the language by value, so the channels' texts follow the station's
    // language, while console output below keeps the default TranslateMessage language.
    const NotifyTranslate translate = [language](const std::string& text) {
      return TranslateMessage(text, language);
    };
    std::vector<ChannelTestResult> results;
    std::string message;
    const bool built = SendTestNotifications(settings.notify, path_, "", translate, results, message);
    // Starting from built means that if no channel could be set up the run fails even with an
    // empty results list; otherwise any one unsent channel turns allSent false.
    bool allSent = built;
    for (const ChannelTestResult& r : results) allSent = allSent && r.sent;
    // With --json the object is printed even when nothing was built (channels then holds whatever
    // results came back), so a script always gets one line on stdout.
    if (json_) {
      Json out;
      out["ok"] = allSent;
      out["message"] = TranslateMessage(message);
      out["channels"] = Json::array();
      for (const ChannelTestResult& r : results) {
        Json entry;
        entry["channel"] = r.channel;
        entry["sent"] = r.sent;
        entry["detail"] = TranslateMessage(r.detail);
        out["channels"].push_back(std::move(entry));
      }
      std::cout << JsonText(out) << "\n";
    } else if (!built) {
      std::cerr << TranslateMessage(message) << "\n";
    } else {
      for (const ChannelTestResult& r : results) {
        const std::string name = ChannelDisplayName(r.channel);
        std::cout << TranslateMessage(r.sent ? name + "：已发送" : name + "：发送失败：" + r.detail) << "\n";
      }
    }
    // Exit status is kExitOk only when every channel reported sent.
    return allSent ? kExitOk : kExitFailed;
  }

 private:
  std::string path_;
  bool json_ = false;
};

const CommandRegistration cmdNotifyTestRegistration(RegisterCommand<NotifyTestCommand>("notify-test"));

}  // namespace

}  // namespace velmora::cli
