// Taking over the window a page gives the plug-in, the system's way: on
// Windows the window's message handler becomes the module's own (every
// message to the default window procedure) and the instance record becomes
// its user data (page_window_win32.cpp); elsewhere the handle is only
// recorded (page_window_posix.cpp).
#pragma once

#include <cstdint>

namespace quenta {

// What a window had before the take-over, to give it back.
struct PageWindowSaved {
  intptr_t handler = 0;
  intptr_t userData = 0;
};

// False when the handle names no window the module can take over.
bool TakeOverPageWindow(void* window, const void* record, PageWindowSaved* saved);
// Puts back what the window had, while the module's handler is still its
// own: a window already gone has nothing to restore, and a handler someone
// set over the module's must not be cut off.
void GiveBackPageWindow(void* window, const void* record, const PageWindowSaved& saved);

}  // namespace quenta
