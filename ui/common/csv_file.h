#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QString>

class QSaveFile;
class QWidget;

namespace velmora {

// A CSV field: quoted (quotes doubled) when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

// Writes CSV text (UTF-8 with a byte order mark, so that spreadsheet programs read the Chinese
// headers) to path through a temporary file, so a failed write leaves no half file behind. False
// with the reason in error, as the operator reads it.
bool WriteCsvFile(const std::string& path, const std::string& text, std::string& error);

// Writes a CSV file line by line (for files too large to hold in memory), with the byte order
// mark and the temporary file of WriteCsvFile: the file appears whole on Commit or not at all.
// Usable from any one thread at a time.
class CsvFileWriter {
 public:
  explicit CsvFileWriter(const std::string& path);
  ~CsvFileWriter();
  CsvFileWriter(const CsvFileWriter&) = delete;
  CsvFileWriter& operator=(const CsvFileWriter&) = delete;

  bool Open(std::string& error);
  // One line of fields (each quoted as CsvField does), ended by CR LF.
  bool WriteLine(const std::vector<std::string>& cells, std::string& error);
  bool Commit(std::string& error);

 private:
  std::unique_ptr<QSaveFile> file_;
};

// The file dialog's filter for CSV files, in the window's language.
QString CsvFilter();

// Asks for a file to save to, starting in the user's documents folder with the suggested name;
// an empty string when the operator cancels.
QString AskSavePath(QWidget* parent, const QString& caption, const QString& suggestedName, const QString& filter);

}  // namespace velmora
