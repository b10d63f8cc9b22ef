#include "common/csv_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QSaveFile>
#include <QStandardPaths>

// The texts of the CSV files and their messages, in the window's language.
class CsvTexts {
  Q_DECLARE_TR_FUNCTIONS(CsvTexts)
};

namespace velmora {

namespace {

std::string FileError(const char* text, const QFileDevice& file) {
  return CsvTexts::tr(text).arg(file.errorString()).toStdString();
}

}  // namespace

QString CsvFilter() { return CsvTexts::tr("CSV 文件 (*.csv)"); }

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

bool WriteCsvFile(const std::string& path, const std::string& text, std::string& error) {
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) {
    error = FileError(QT_TRANSLATE_NOOP("CsvTexts", "无法写入文件: %1"), file);
    return false;
  }
  static const char kBom[] = "\xEF\xBB\xBF";
  const auto size = static_cast<qint64>(text.size());
  if (file.write(kBom, 3) != 3 || file.write(text.data(), size) != size) {
    error = FileError(QT_TRANSLATE_NOOP("CsvTexts", "写入文件失败: %1"), file);
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) {
    error = FileError(QT_TRANSLATE_NOOP("CsvTexts", "保存文件失败: %1"), file);
    return false;
  }
  return true;
}

QString AskSavePath(QWidget* parent, const QString& caption, const QString& suggestedName, const QString& filter) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  return QFileDialog::getSaveFileName(parent, caption, QDir(folder).filePath(suggestedName), filter);
}

}  // namespace velmora
