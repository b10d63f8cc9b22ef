#pragma once

#include <string>

#include <QString>

class QWidget;

namespace velmora {

// A CSV field: quoted (quotes doubled) when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

// Writes CSV text (UTF-8 with a byte order mark, so that spreadsheet programs read the Chinese
// headers) to path through a temporary file, so a failed write leaves no half file behind. False
// with the reason in error, as the operator reads it.
bool WriteCsvFile(const std::string& path, const std::string& text, std::string& error);

// The file dialog's filter for CSV files, in the window's language.
QString CsvFilter();

// Asks for a file to save to, starting in the user's documents folder with the suggested name;
// an empty string when the operator cancels.
QString AskSavePath(QWidget* parent, const QString& caption, const QString& suggestedName, const QString& filter);

}  // namespace velmora
