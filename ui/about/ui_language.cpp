#include "about/ui_language.h"

#include <QCoreApplication>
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
  return loaded;
}

Language CurrentUiLanguage() { return MessageLanguage(); }

Language UiLanguageFor(std::string_view configured) {
  return ChooseLanguage(configured, SystemMessageLocale());
}

QString CoreText(const std::string& text) { return QString::fromStdString(TranslateMessage(text)); }

}  // namespace velmora
