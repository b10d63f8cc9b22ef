// Demonstration driver: opens the main window on the configuration beside this executable,
// presses Start once the window is up, lets acquisition run, saves a picture of the window and
// closes it. Used by scripts/demo.sh when there is no display to show the window on.
//
//   velmora-demo-shot OUTPUT.png [SECONDS]

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include "about/ui_language.h"
#include "config/config_store.h"
#include "config/station_settings.h"
#include "main/app_icon.h"
#include "main/velmora_dlg.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
  QApplication::setWindowIcon(velmora::MakeAppIcon());
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: velmora-demo-shot OUTPUT.png [SECONDS]\n");
    return 2;
  }
  const QString output = args.at(1);
  const int seconds = args.size() > 2 ? std::max(1, args.at(2).toInt()) : 8;

  // The language as the program chooses it: [App] Language, else the locale.
  const std::string configPath = velmora::ConfigFilePath();
  velmora::InstallUiLanguage(velmora::UiLanguageFor(velmora::ReadStationSettings(configPath).app.language));
  velmora::CVelmoraDlg window(configPath);
  int exitCode = 0;
  QTimer::singleShot(1000, &window, [&window] {
    if (auto* start = window.findChild<QPushButton*>(QStringLiteral("startButton")); start != nullptr) start->click();
  });
  QTimer::singleShot(1000 + seconds * 1000, &window, [&window, &output, &exitCode] {
    if (!window.grab().save(output, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
      exitCode = 1;
    }
    window.reject();
  });
  window.exec();
  return exitCode;
}
