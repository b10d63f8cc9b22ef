#include "about/ui_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

#include "l10n/message_patterns.h"

namespace velmora {

namespace {

// The compiled translation is built into the program.
constexpr const char* kEnglishTranslation = ":/i18n/velmora_en.qm";

QPointer<QTranslator>& InstalledTranslator() {
  static QPointer<QTranslator> translator;
  return translator;
}

QPointer<QTranslator>& InstalledQtTranslator() {
  static QPointer<QTranslator> translator;
  return translator;
}

// Qt's own texts (standard dialogs, context menus, the buttons of its message boxes) in Chinese,
// from Qt's translations folder (qt6-translations-l10n on Linux; "translations" beside the
// program on Windows, through qt.conf). Without them those texts stay English.
void InstallQtTexts(Language language) {
  QPointer<QTranslator>& installed = InstalledQtTranslator();
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
  if (language != Language::Chinese) return;
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(translator)) {
    installed = translator;
  } else {
    delete translator;
  }
}

}  // namespace

bool InstallUiLanguage(Language language) {
  QPointer<QTranslator>& installed = InstalledTranslator();
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
  bool loaded = true;
  if (language == Language::English) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    loaded = translator->load(QString::fromLatin1(kEnglishTranslation)) &&
             QCoreApplication::installTranslator(translator);
    if (loaded) {
      installed = translator;
    } else {
      delete translator;
    }
  }
  SetMessageLanguage(loaded ? language : Language::Chinese);
  InstallQtTexts(loaded ? language : Language::Chinese);
  return loaded;
}

Language CurrentUiLanguage() { return MessageLanguage(); }

Language UiLanguageFor(std::string_view configured) {
  return ChooseLanguage(configured, SystemMessageLocale());
}

QString CoreText(const std::string& text) { return QString::fromStdString(TranslateMessage(text)); }

}  // namespace velmora
