// Picture driver for the documentation: opens the settings dialog on sample settings, optionally
// presses 测试连接, and saves a picture of the dialog, in the language the locale chooses.
//
//   velmora-settings-shot OUTPUT.png [CONFIG.ini [test]]

#include <cstdio>

#include <QApplication>
#include <QTimer>

#include "about/ui_language.h"
#include "config/station_settings.h"
#include "settings/settings_dlg.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  velmora::InstallUiLanguage(velmora::UiLanguageFor(""));
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: velmora-settings-shot OUTPUT.png [CONFIG.ini [test]]\n");
    return 2;
  }
  const QString output = args.at(1);
  const std::string config = args.size() > 2 ? args.at(2).toStdString() : std::string("Velmora.ini");
  velmora::StationSettings settings = velmora::ReadStationSettings(config);
  velmora::SettingsDialog dialog(settings, config);
  dialog.show();
  const bool test = args.size() > 3 && args.at(3) == QStringLiteral("test");
  if (test) QTimer::singleShot(300, &dialog, [&dialog] { dialog.TestConnection(); });
  int exitCode = 0;
  QTimer::singleShot(test ? 3000 : 500, &dialog, [&dialog, &output, &exitCode] {
    if (!dialog.grab().save(output, "PNG")) exitCode = 1;
    dialog.reject();
  });
  dialog.exec();
  return exitCode;
}
