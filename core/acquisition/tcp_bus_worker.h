#pragma once

#include "acquisition/bus_group.h"
#include "acquisition/session_state.h"

namespace velmora {

// The thread body of one TCP endpoint: connects, reads the endpoint's devices one after another
// through the one connection with each device's pause, reconnects when the connection fails
// (single device: also on any missing or malformed answer; shared endpoint: after two passes in
// which no device answered), and ends when the session stops.
void TcpBusWorkerLoop(SessionState& state, BusGroup& group);

}  // namespace velmora
