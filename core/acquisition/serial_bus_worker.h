#pragma once

#include "acquisition/bus_group.h"
#include "acquisition/session_state.h"

namespace velmora {

// The thread body of one RS485 bus: opens the group's COM port, reads its devices one after
// another with each device's pause, reopens the port after a link error or three garbled
// responses in a row, and ends when the session stops.
void SerialBusWorkerLoop(SessionState& state, BusGroup& group);

}  // namespace velmora
