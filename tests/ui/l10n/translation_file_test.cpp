// The English translation file is complete: lupdate, run over every source of ui/ into a copy of
// l10n/velmora_en.ts, finds no text without a finished English translation, and every
// translation keeps the values of its source (Qt's "%1" and printf conversions alike).

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// One <message> of a .ts file, tagged with the <name> of the context it appeared under. type holds
// the translation's "type" attribute and is empty when the attribute is absent.
struct Message {
  QString context;
  QString source;
  QString translation;
  QString type;
};

// Streams the XML and returns the messages in file order, or an empty list when the file cannot be
// opened. Each <message> start resets current to carry the latest context name. The message is
// appended at its end element, so the source and translation read in between belong to it.
// readElementText consumes each child up to its own end tag, so the only end element that is acted
// on is </message>. If the XML has an error, atEnd becomes true and the messages read so far are
// returned.
QList<Message> ReadMessages(const QString& path) {
  QList<Message> messages;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return messages;
  QXmlStreamReader xml(&file);
  QString context;
  Message current;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) {
      if (xml.isEndElement() && xml.name() == QLatin1String("message")) messages << current;
      continue;
    }
    if (xml.name() == QLatin1String("name")) {
      context = xml.readElementText();
    } else if (xml.name() == QLatin1String("message")) {
      current = Message{context, {}, {}, {}};
    } else if (xml.name() == QLatin1String("source")) {
      current.source = xml.readElementText();
    } else if (xml.name() == QLatin1String("translation")) {
      // The attribute has to be read before readElementText, which moves the reader off the start
      // element.
      current.type = xml.attributes().value(QLatin1String("type")).toString();
      current.translation = xml.readElementText();
    }
  }
  return messages;
}

// True when any UTF-16 unit falls in the Unicode blocks from CJK symbols and punctuation through
// the CJK ideographs (0x3000–0x9FFF) or in the half-width and full-width forms (0xFF00–0xFFEF). A
// character outside the Basic Multilingual Plane arrives as two surrogate units and is never
// matched.
bool HasChinese(const QString& text) {
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 0x3000 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF)) return true;
  }
  return false;
}

// The values a text takes, in order: "%1".."%99" sorted (their order may change in a translation)
// followed by the printf conversions in order (which must not).
QStringList Values(const QString& text) {
  QStringList numbered;
  QStringList conversions;
  // Static, so it is compiled once. The first alternative is a printf conversion (flags, width,
  // precision, length, then the conversion letter); the second is a Qt "%" followed by digits. A
  // "%" that ends the text, as in "100%", matches neither and gives no value.
  static const QRegularExpression pattern(
      QStringLiteral("%([-+ #0]*\\d*(?:\\.\\d+)?[hlLzjt]*[diouxXeEfFgGcsp]|\\d+)"));
  for (const QRegularExpressionMatch& match : pattern.globalMatch(text)) {
    const QString value = match.captured(1);
    (value.front().isDigit() && value.back().isDigit() ? numbered : conversions) << value;
  }
  // This is a string sort, so "10" comes before "2". Both source and translation go through the
  // same sort, so equal sets still compare equal.
  numbered.sort();
  return numbered + conversions;
}

}  // namespace

class TranslationFileTest : public QObject {
  Q_OBJECT

 private slots:
  void valuesOfTextsAreFound() {
    // Width and precision stay in the value: "%02d" gives "02d" and "%06.2f" gives "06.2f". A
    // translation that changes "%06.2f" to "%.2f" therefore counts as different.
    QCOMPARE(Values(QStringLiteral("通道%02d  电流=%06.2fA")), (QStringList{"02d", "06.2f"}));
    // "%2" comes before "%1" in the text, but sorting gives {"1","2"}, so a translation may
    // reorder them.
    QCOMPARE(Values(QStringLiteral("COM%2 of %1, 100%")), (QStringList{"1", "2"}));
  }

  void everyWindowTextHasAnEnglishTranslation() {
    // VELMORA_SOURCE_DIR is supplied by the build as the source root. lupdate writes into a copy
    // in a temporary directory, so the checked-in file is never touched.
    const QString root = QStringLiteral(VELMORA_SOURCE_DIR);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ts = dir.filePath(QStringLiteral("velmora_en.ts"));
    QVERIFY(QFile::copy(root + QStringLiteral("/l10n/velmora_en.ts"), ts));
    // Gives the owner write permission on the copy whatever permissions it came with, because
    // lupdate rewrites this file.
    QFile::setPermissions(ts, QFile::ReadOwner | QFile::WriteOwner);

    // The options of the update_translations target.
    QProcess lupdate;
    // With merged channels, readAll returns both stdout and stderr for the failure message below.
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    lupdate.start(
        QStringLiteral(VELMORA_LUPDATE),
        {"-silent", "-locations", "none", "-no-obsolete", "-source-language", "zh_CN", "-target-language",
         "en", "-I", root + "/ui", "-I", root + "/core", "-I", root, root + "/ui", "-ts", ts});
    // Fails if lupdate cannot be started or takes more than 120 seconds; waitForFinished returns
    // false in both cases.
    QVERIFY(lupdate.waitForFinished(120000));
    QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0,
             lupdate.readAll().constData());

    const QList<Message> messages = ReadMessages(ts);
    // Without this check, a wrong path or an empty result would pass, since an empty problem list
    // means success.
    QVERIFY2(messages.size() > 0, "lupdate found no texts in ui/");
    QStringList problems;
    for (const Message& m : messages) {
      // Each problem line starts with the context and the quoted source, as in: Dialog "text": no
      // English translation.
      const QString where = m.context + QStringLiteral(" \"") + m.source + QStringLiteral("\": ");
      // A message still marked unfinished, or one with an empty translation, counts as
      // untranslated. Any other non-empty type is reported by its name.
      if (m.type == QLatin1String("unfinished") || m.translation.isEmpty()) {
        problems << where + QStringLiteral("no English translation");
      } else if (!m.type.isEmpty()) {
        problems << where + QStringLiteral("translation marked ") + m.type;
      }
      if (HasChinese(m.translation)) problems << where + QStringLiteral("Chinese in the translation");
      // Skipped when the translation is empty, since the branch above has already reported that
      // message.
      if (!m.translation.isEmpty() && Values(m.source) != Values(m.translation)) {
        problems << where + QStringLiteral("values differ: ") + m.translation;
      }
    }
    // Every message is checked before the test fails, so a single run lists all problems, one per
    // line.
    QVERIFY2(problems.isEmpty(),
             qPrintable(problems.join('\n') + QStringLiteral("\n(see docs/TRANSLATION.md)")));
  }
};

QTEST_MAIN(TranslationFileTest)
#include "translation_file_test.moc"
