#include "plugin/npapi/page_window.h"

#include <windows.h>

namespace quenta {

namespace {

// The handler of a window the module has taken over. The module draws
// nothing and handles no input: every message goes to the system's default
// procedure, none to the handler the window had before.
LRESULT CALLBACK PluginWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcA(window, message, wParam, lParam);
}

LONG_PTR OwnHandler() { return reinterpret_cast<LONG_PTR>(&PluginWindowProc); }

}  // namespace

bool TakeOverPageWindow(void* window, const void* record, PageWindowSaved* saved) {
  HWND hwnd = static_cast<HWND>(window);
  // A handle that names no window, or one of another process, cannot be
  // subclassed; SetWindowLongPtr would fail half-way.
  DWORD owner = 0;
  if (!hwnd || !::IsWindow(hwnd) || !::GetWindowThreadProcessId(hwnd, &owner) ||
      owner != ::GetCurrentProcessId())
    return false;
  ::SetLastError(0);
  const LONG_PTR previous = ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, OwnHandler());
  if (!previous && ::GetLastError() != 0) return false;
  saved->handler = previous;
  saved->userData = ::SetWindowLongPtrA(hwnd, GWLP_USERDATA,
                                        reinterpret_cast<LONG_PTR>(const_cast<void*>(record)));
  return true;
}

void GiveBackPageWindow(void* window, const void* record, const PageWindowSaved& saved) {
  HWND hwnd = static_cast<HWND>(window);
  if (!hwnd || !::IsWindow(hwnd) || ::GetWindowLongPtrA(hwnd, GWLP_WNDPROC) != OwnHandler())
    return;
  ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, saved.handler);
  if (::GetWindowLongPtrA(hwnd, GWLP_USERDATA) ==
      reinterpret_cast<LONG_PTR>(const_cast<void*>(record)))
    ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, saved.userData);
}

}  // namespace quenta
