#pragma once

#include <Qt>

namespace velmora {

// Item roles of the two list models besides the display text.
enum ListRole : int {
  RowDataRole = Qt::UserRole,  // the row's row data (device index, or index × 256 + channel)
  RawValueRole,                // the cell's value as a number or plain text, for sorting and colouring
  RowStateRole,                // the row's state, which chooses its colours
  GroupRole,                   // realtime list: 1 when the row's device index is odd
};

}  // namespace velmora
