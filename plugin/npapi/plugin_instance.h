// The record the module keeps for each embedded object.
#pragma once

#include <string>

#include "platform/npapi/npapi_types.h"
#include "base/call_js.h"
#include "plugin/npapi/page_window.h"

namespace quenta {

class ScriptablePluginObject;

class CPluginInstance : public IPageTarget {
 public:
  explicit CPluginInstance(NPP instance);
  ~CPluginInstance() override;
  CPluginInstance(const CPluginInstance&) = delete;
  CPluginInstance& operator=(const CPluginInstance&) = delete;

  // Takes the window over at the first call that carries a native handle.
  // On Windows the window's message handler becomes the module's own (every
  // message to the default window procedure), the one it had is kept here,
  // and this record becomes the window's user data. Returns false when the
  // take-over failed (no handle, or on Windows a handle that is no window).
  bool TakeOverWindow(NPWindow* window);
  // Gives the window back: on Windows its own message handler and user data
  // return. Called at destroy.
  void ReleaseWindow();
  bool Initialised() const { return initialised_; }
  void* Window() const { return window_; }

  // The scriptable object, created on first request; one reference is the
  // record's, and every request adds one for the caller.
  NPObject* GetScriptableObject();

  NPP Instance() const { return instance_; }

  // Page callbacks go out as "javascript:" addresses opened in the page.
  void DeliverWKPEvent(const std::string& reserved, const std::string& keyName,
                       const std::string& label, int count) override;

 private:
  NPP instance_;
  void* window_ = nullptr;
  NPWindow* windowRecord_ = nullptr;
  bool initialised_ = false;
  NPObject* scriptable_ = nullptr;
  // What the window had before the take-over (Windows: its message
  // handler and user data).
  PageWindowSaved previous_;
};

}  // namespace quenta
