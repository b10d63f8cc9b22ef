#pragma once

namespace velmora {

// Brings the main window of another process of the same user to the front (restored when it was
// minimised). True when there was such a window. Windows lets the process the user just started
// hand the foreground on; where the system has no such call (POSIX window systems differ), false.
bool BringProcessWindowToFront(unsigned processId);

}  // namespace velmora
