#pragma once

#include <string>

namespace velmora::web {

// The indexes the view needs beyond the ingest's own, created when missing (nothing of the
// ingest's schema is changed or dropped). Needs a login that may create indexes on the velmora
// tables. False with the reason.
bool PrepareSchema(const std::string& conninfo, std::string& message);

// The statements PrepareSchema runs, in order.
extern const char* const kPrepareStatements[];
extern const std::size_t kPrepareStatementCount;

}  // namespace velmora::web
