#pragma once

#include <string>

struct sqlite3;

namespace velmora::history {

// The layout of the history database. PRAGMA user_version holds its version and PRAGMA
// application_id marks the file as a Velmora history database. A new file is brought to the
// current version by running every upgrade step in turn, each in its own transaction; a file of an
// older version runs the steps it lacks. The layout and the steps are described in docs/HISTORY.md.
inline constexpr int kSchemaVersion = 4;
inline constexpr int kApplicationId = 0x564C4D48;  // "VLMH"

enum class SchemaState {
  Current,  // a history database of this version
  Older,    // a history database that needs upgrade steps
  Empty,    // a database without any table (new file): the steps create everything
  Foreign,  // another program's database: never touched
  Newer,    // written by a newer program: never touched
  Failed,   // the file could not be read (the SQLite result code is returned too)
};

// Looks at an open database. version receives its user_version; sqliteCode the result code when
// reading failed (for example SQLITE_NOTADB for a damaged file, SQLITE_BUSY when locked).
SchemaState InspectSchema(sqlite3* db, int& version, int& sqliteCode);

// Runs the upgrade steps from version (0 for an empty file) to kSchemaVersion. Returns the SQLite
// result code: SQLITE_OK on success.
int UpgradeSchema(sqlite3* db, int version);

// The message for a database in a state that cannot be used.
std::string SchemaRefusalMessage(SchemaState state, int version, const std::string& path);

}  // namespace velmora::history
