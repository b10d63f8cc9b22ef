#pragma once

#include <string>

#include "ingest_rows.h"
#include "pg_store.h"

namespace velmora::ingest {

enum class WriteOutcome {
  Written,         // every message is stored, as rows or in velmora.rejected
  ConnectionLost,  // nothing is known to be stored; write it all again later
  RefusedAll,      // the database refuses writes as such (a full disk, a permission, a
                   // constraint refusing every device): nothing is stored; write it all again later
};

// Whether a SQLSTATE speaks of the values of a row (data exceptions, limits of a row), so that
// the row alone is at fault, not the database.
bool IsValueRefusal(const std::string& sqlState);
// Whether a SQLSTATE is a refusal of rows by the plant's rules: a constraint (class 23) or an
// exception raised by a trigger (P0001).
bool IsRowRefusal(const std::string& sqlState);

// Writes the batch. When the database refuses it for a value (a data exception, a value too
// large), the batch is halved to find the messages it refuses: those go into velmora.rejected
// with the server's reason and the rest is written. When it refuses it by a constraint or a
// trigger, each device's messages are written on their own and the refused devices' messages
// halved the same way; but when every device is refused, nothing is stored and the batch is
// written again later, as for any other refusal (a permission, a full disk, a read-only server,
// a deadlock, a time-out). counts covers everything stored; message is the database's reason
// for a batch not written (or of the last refused message).
WriteOutcome WriteSplitting(PgStore& store, const IngestBatch& batch, WriteCounts& counts,
                            std::string& message);

}  // namespace velmora::ingest
