#include "plugin/npapi/plugin_instance.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include "plugin/npapi/browser.h"
#include "plugin/npapi/scriptable_object.h"

namespace quenta {

#if defined(_WIN32)
namespace {

// The handler of a window the module has taken over. The module draws
// nothing and handles no input: every message goes to the system's default
// procedure, none to the handler the window had before.
LRESULT CALLBACK PluginWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace
#endif

CPluginInstance::CPluginInstance(NPP instance) : instance_(instance) {}

CPluginInstance::~CPluginInstance() {
  ReleaseWindow();
  if (scriptable_) {
    // The object may outlive this record while the page holds references;
    // it must not call back into a record that is gone.
    ScriptablePluginObject::FromNPObject(scriptable_)->SetOwner(nullptr);
    NPN_ReleaseObject(scriptable_);
    scriptable_ = nullptr;
  }
}

bool CPluginInstance::TakeOverWindow(NPWindow* window) {
  if (!window || !window->window) return false;
#if defined(_WIN32)
  HWND hwnd = static_cast<HWND>(window->window);
  // A handle that names no window (or one of another process) cannot be
  // subclassed; SetWindowLongPtr would fail half-way.
  DWORD owner = 0;
  if (!::IsWindow(hwnd) || !::GetWindowThreadProcessId(hwnd, &owner) ||
      owner != ::GetCurrentProcessId())
    return false;
  ::SetLastError(0);
  const LONG_PTR previous = ::SetWindowLongPtrA(
      hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PluginWindowProc));
  if (!previous && ::GetLastError() != 0) return false;
  previousHandler_ = previous;
  previousUserData_ = ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
#else
  // Nothing is drawn and no events are handled: on this platform taking the
  // window over means remembering it.
#endif
  window_ = window->window;
  windowRecord_ = window;
  initialised_ = true;
  return true;
}

void CPluginInstance::ReleaseWindow() {
  if (!initialised_) return;
#if defined(_WIN32)
  HWND hwnd = static_cast<HWND>(window_);
  // Put back only while the window is still ours: a window already gone
  // has nothing to restore, and a handler set over ours by someone else
  // must not be cut off.
  if (::IsWindow(hwnd) && ::GetWindowLongPtrA(hwnd, GWLP_WNDPROC) ==
                              reinterpret_cast<LONG_PTR>(&PluginWindowProc)) {
    ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, previousHandler_);
    if (::GetWindowLongPtrA(hwnd, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(this))
      ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, previousUserData_);
  }
  previousHandler_ = 0;
  previousUserData_ = 0;
#endif
  window_ = nullptr;
  windowRecord_ = nullptr;
  initialised_ = false;
}

NPObject* CPluginInstance::GetScriptableObject() {
  if (!scriptable_) scriptable_ = NPN_CreateObject(instance_, ScriptablePluginObject::Class());
  if (scriptable_) {
    NPN_RetainObject(scriptable_);
    ScriptablePluginObject::FromNPObject(scriptable_)->SetOwner(this);
  }
  return scriptable_;
}

void CPluginInstance::DeliverWKPEvent(const std::string& reserved, const std::string& keyName,
                                      const std::string& label, int count) {
  std::string url = CCallJS::BuildWKPEventAddress(reserved, keyName, label, count);
  NPN_GetURL(instance_, url.c_str(), nullptr);  // the browser's answer does not matter
}

}  // namespace quenta
