/*
 * CsvField quotes single fields; WriteCsvFile writes a whole text at once, and CsvFileWriter
 * streams one line at a time. Both go through QSaveFile with a UTF-8 byte order mark first, and
 * turn each failure into a translated message with the file's error. AskSavePath picks the target.
 */
#include "common/csv_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QSaveFile>
#include <QStandardPaths>

// The texts of the CSV files and their messages, in the window's language.
class CsvTexts {
  // Gives CsvTexts a tr() in the "CsvTexts" context, the context the QT_TRANSLATE_NOOP texts below
  // are marked in.
  Q_DECLARE_TR_FUNCTIONS(CsvTexts)
};

namespace velmora {

namespace {

std::string FileError(const char* text, const QFileDevice& file) {
  // The marked text is translated here at run time, and %1 becomes the file's own error string.
  return CsvTexts::tr(text).arg(file.errorString()).toStdString();
}

}  // namespace

QString CsvFilter() { return CsvTexts::tr("CSV 文件 (*.csv)"); }

std::string CsvField(const std::string& text) {
  // E.g. abc comes back unchanged, while a"b,c becomes "a""b,c" with the quote doubled.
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
  // The three-byte UTF-8 byte order mark, written before the text.
  static const char kBom[] = "\xEF\xBB\xBF";
  const auto size = static_cast<qint64>(text.size());
  if (file.write(kBom, 3) != 3 || file.write(text.data(), size) != size) {
    error = FileError(QT_TRANSLATE_NOOP("CsvTexts", "写入文件失败: %1"), file);
    // Discards the temporary file, so the target is left as it was.
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) {
    error = FileError(QT_TRANSLATE_NOOP("CsvTexts", "保存文件失败: %1"), file);
    return false;
  }
  return true;
}

CsvFileWriter::CsvFileWriter(const std::string& path)
    : file_(std::make_unique<QSaveFile>(QString::fromStdString(path))) {}

CsvFileWriter::~CsvFileWriter() = default;  // an uncommitted file is discarded

bool CsvFileWriter::Open(std::string& error) {
  if (!file_->open(QIODevice::WriteOnly)) {
    error = FileError(QT_TRANSLATE_NOOP("CsvTexts", "无法写入文件: %1"), *file_);
    return false;
  }
  if (file_->write("\xEF\xBB\xBF", 3) != 3) {
    error = FileError(QT_TRANSLATE_NOOP("CsvTexts", "写入文件失败: %1"), *file_);
    file_->cancelWriting();
    return false;
  }
  return true;
}

bool CsvFileWriter::WriteLine(const std::vector<std::string>& cells, std::string& error) {
  std::string line;
  // Cells are joined by commas with none trailing; an empty list gives a bare CR LF line.
  for (std::size_t i = 0; i < cells.size(); ++i) line += (i > 0 ? "," : "") + CsvField(cells[i]);
  line += "\r\n";
  const auto size = static_cast<qint64>(line.size());
  if (file_->write(line.data(), size) != size) {
    error = FileError(QT_TRANSLATE_NOOP("CsvTexts", "写入文件失败: %1"), *file_);
    // After a cancelled write a following Commit fails too, and the target stays untouched.
    file_->cancelWriting();
    return false;
  }
  return true;
}

bool CsvFileWriter::Commit(std::string& error) {
  if (!file_->commit()) {
    error = FileError(QT_TRANSLATE_NOOP("CsvTexts", "保存文件失败: %1"), *file_);
    return false;
  }
  return true;
}

QString AskSavePath(QWidget* parent, const QString& caption, const QString& suggestedName, const QString& filter) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Falls back to the home folder when the documents folder is unknown or missing.
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  return QFileDialog::getSaveFileName(parent, caption, QDir(folder).filePath(suggestedName), filter);
}

}  // namespace velmora
