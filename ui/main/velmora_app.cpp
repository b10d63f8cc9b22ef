#include "main/velmora_app.h"

#include "about/ui_language.h"
#include "config/config_store.h"
#include "config/station_settings.h"
#include "main/app_icon.h"
#include "main/close_on_signal.h"
#include "main/velmora_dlg.h"

namespace velmora {

CVelmoraApp::CVelmoraApp(int& argc, char** argv) : application(argc, argv) {
  QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
  // Ties the windows to the desktop entry (its name and icon in task bars).
  QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
  QApplication::setWindowIcon(MakeAppIcon());
}

int CVelmoraApp::InitInstance() {
  // The configuration decides the language ([App] Language) before any window exists.
  const std::string configPath = ConfigFilePath();
  InstallUiLanguage(UiLanguageFor(ReadStationSettings(configPath).app.language));
  CVelmoraDlg dlg(configPath);
  // A stop request from outside ends acquisition and the recorder as the window's Close does.
  CloseOnSignal closer([&dlg](int) { dlg.reject(); });
  dlg.exec();
  return 0;
}

}  // namespace velmora
