#include "common/csv_file.h"

#include <QDir>
#include <QFileDialog>
#include <QSaveFile>
#include <QStandardPaths>

namespace velmora {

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
    error = "无法写入文件: " + file.errorString().toStdString();
    return false;
  }
  static const char kBom[] = "\xEF\xBB\xBF";
  const auto size = static_cast<qint64>(text.size());
  if (file.write(kBom, 3) != 3 || file.write(text.data(), size) != size) {
    error = "写入文件失败: " + file.errorString().toStdString();
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) {
    error = "保存文件失败: " + file.errorString().toStdString();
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
