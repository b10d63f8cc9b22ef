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
    return "Sends a test message to each notification channel of CONFIG.ini's [Notify] (e-mail, webhook,\n"
           "WeCom and DingTalk robots), whatever its Enabled says, and prints each channel's result.\n"
           "Secrets are read from their files as the station reads them (owner-only).\n"
           "Exit status: 0 every channel took the message, 1 a channel failed or none can be used,\n"
           "2 bad arguments.\n";
  }

  void Define(CLI::App& app) override {
    app.add_option("CONFIG.ini", path_)->required();
    app.add_flag("--json", json_);
  }

  bool Check(std::string& reason) override {
    if (path_.empty()) {
      reason = "CONFIG.ini is empty";
      return false;
    }
    return true;
  }

  int Run() override {
    const StationSettings settings = ReadStationSettings(path_);
    Language language = MessageLanguage();
    ParseLanguageCode(settings.app.language, language);
    const NotifyTranslate translate = [language](const std::string& text) {
      return TranslateMessage(text, language);
    };
    std::vector<ChannelTestResult> results;
    std::string message;
    const bool built = SendTestNotifications(settings.notify, path_, "", translate, results, message);
    bool allSent = built;
    for (const ChannelTestResult& r : results) allSent = allSent && r.sent;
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
    return allSent ? kExitOk : kExitFailed;
  }

 private:
  std::string path_;
  bool json_ = false;
};

const CommandRegistration cmdNotifyTestRegistration(RegisterCommand<NotifyTestCommand>("notify-test"));

}  // namespace

}  // namespace velmora::cli
