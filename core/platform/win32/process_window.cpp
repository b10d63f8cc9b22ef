/*
 * Finds a process's main window by walking the top-level windows with a shared Search record, then
 * brings that window to the front and restores it first if it is minimized.
 */
#include "platform/process_window.h"

#include <windows.h>

namespace velmora {

namespace {

struct Search {
  DWORD processId;
  HWND window;
};

// The first visible top-level window of the process without an owner: its main window.
BOOL CALLBACK FindMainWindow(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->processId || !IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) {
    return TRUE;
  }
  search->window = window;
  // Returning FALSE stops EnumWindows at the first match.
  return FALSE;
}

}  // namespace

bool BringProcessWindowToFront(unsigned processId) {
  Search search{processId, nullptr};
  EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&search));
  if (search.window == nullptr) return false;
  // Lets that process take the foreground as well, before the window is restored and activated.
  AllowSetForegroundWindow(processId);
  if (IsIconic(search.window)) ShowWindow(search.window, SW_RESTORE);
  SetForegroundWindow(search.window);
  return true;
}

}  // namespace velmora
