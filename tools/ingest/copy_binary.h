#pragma once

#include <string>
#include <vector>

#include "ingest_rows.h"

namespace velmora::ingest {

// Rows of velmora.readings in the binary format of COPY (header, one tuple per row, trailer):
// the server takes the numbers and times as they are instead of parsing their text. The types
// are those of the ingest's schema: text, text, timestamptz, text, text, real[], real[] (NULL
// for a reading without voltage). Texts go as they are; the parser made sure they are UTF-8
// without NUL.
std::string ReadingsCopyBinary(const std::vector<ReadingRow>& rows);

}  // namespace velmora::ingest
