#include "main/velmora_app.h"

#include <QDir>

#include "about/ui_fonts.h"
#include "about/ui_language.h"
#include "config/config_store.h"
#include "config/station_instance.h"
#include "config/station_settings.h"
#include "main/app_icon.h"
#include "main/close_on_signal.h"
#include "main/message_box.h"
#include "main/velmora_dlg.h"
#include "platform/process_window.h"

namespace velmora {

namespace {

// The size of the dialogs' text.
constexpr double kApplicationFontPoints = 9.0;

}  // namespace

CVelmoraApp::CVelmoraApp(int& argc, char** argv) : application(argc, argv) {
  QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
  // Ties the windows to the desktop entry (its name and icon in task bars).
  QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
  QApplication::setWindowIcon(MakeAppIcon());
  // One face in every window, also in those that set no font of their own (without it they draw
  // in the platform's default, a small serif under Wine).
  QApplication::setFont(VelmoraFont(kApplicationFontPoints));
}

int CVelmoraApp::InitInstance() {
  // The configuration decides the language ([App] Language) before any window exists.
  const std::string configPath = ConfigFilePath();
  InstallUiLanguage(UiLanguageFor(ReadStationSettings(configPath).app.language));
  // One station per configuration: a second one would fight the first over its COM ports.
  StationInstance instance;
  unsigned owner = 0;
  if (instance.Acquire(configPath, owner) == StationInstance::Result::HeldByOther) {
    ShowMessageBox(nullptr, QMessageBox::Information, QCoreApplication::translate("CVelmoraApp", "澜衡采集模块监测系统"),
                   QCoreApplication::translate("CVelmoraApp", "此文件夹的监测系统已在运行（进程 %1），将切换到它的窗口。\n\n配置文件：%2")
                       .arg(owner)
                       .arg(QDir::toNativeSeparators(QString::fromStdString(configPath))));
    BringProcessWindowToFront(owner);
    return 0;
  }
  CVelmoraDlg dlg(configPath);
  // A stop request from outside ends acquisition and the recorder as the window's Close does.
  CloseOnSignal closer([&dlg](int) { dlg.reject(); });
  dlg.exec();
  return 0;
}

}  // namespace velmora
