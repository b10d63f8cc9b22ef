// velmora: the monitoring window. --help and --version are answered before the application
// object exists, so that they work where there is no display (a terminal, ssh, a service): Qt
// ends a program that asks for a display it cannot have.
#include <cstdio>
#include <cstring>
#include <string>

#include "l10n/language.h"
#include "l10n/message_patterns.h"
#include "main/velmora_app.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "unknown"
#endif

namespace {

// True when the command line asks only for a text; exitCode is then the program's status.
bool AnswerWithoutWindow(int argc, char** argv, int& exitCode) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      // The language of the window: the locale (the configuration is not read for this).
      const velmora::Language language = velmora::LanguageOfLocale(velmora::SystemMessageLocale());
      const std::string text = velmora::TranslateMessage(
          "用法：velmora [Qt 选项，例如 -platform offscreen]\n"
          "       velmora --help | --version\n"
          "打开采集模块监测窗口：通过 Modbus RTU（RS485）和 Modbus TCP 轮询采集模块，实时显示每个通道的电流和电压，\n"
          "标出设备在线或离线，数值超限时报警，并记录历史数据。窗口的语言随区域设置（LANG），或由配置文件\n"
          "[App] Language 指定。没有图形显示时用 velmora-cli（见 velmora-cli --help）。\n"
          "退出状态：0 窗口正常关闭，1 无法启动。\n",
          language);
      std::fputs(text.c_str(), stdout);
      exitCode = 0;
      return true;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs("velmora " VELMORA_VERSION "\n", stdout);
      exitCode = 0;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (int exitCode = 0; AnswerWithoutWindow(argc, argv, exitCode)) return exitCode;
  velmora::CVelmoraApp app(argc, argv);
  return app.InitInstance();
}
