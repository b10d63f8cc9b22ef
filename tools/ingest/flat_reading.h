#pragma once

#include <string_view>

#include "ingest_rows.h"

namespace velmora::ingest {

// A quick reader for the form nearly every reading payload has: one flat JSON object with the
// members "t", "status", "model", "current" and optionally "voltage", each once, strings
// without escapes, every value valid as the full parser checks it. It fills the time, status,
// model and channel values of the row and returns true; anything else (another member, an
// escape, a value the full parser would refuse or read differently) returns false without a
// reason, and the payload then goes through the full parser, which decides and explains.
// What it accepts, it reads exactly as the full parser does.
bool ReadFlatReading(std::string_view payload, ReadingRow& row);

}  // namespace velmora::ingest
