/*
 * On POSIX the call does nothing and always reports no window.
 */
#include "platform/process_window.h"

namespace velmora {

bool BringProcessWindowToFront(unsigned processId) {
  (void)processId;
  return false;
}

}  // namespace velmora
