/*
 * Keeps the state of one embedded object: the page window it took over through TakeOverPageWindow
 * and gives back through GiveBackPageWindow, and the single scriptable object it hands to the
 * browser. The destructor gives the window back before it drops the record's reference to the
 * scriptable object.
 */
#include "plugin/npapi/plugin_instance.h"

#include "plugin/npapi/browser.h"
#include "plugin/npapi/page_window.h"
#include "plugin/npapi/scriptable_object.h"

namespace quenta {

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
  // previous_ is written only when the take-over succeeds; on failure window_ and initialised_
  // stay unset, so a later ReleaseWindow does nothing.
  if (!TakeOverPageWindow(window->window, this, &previous_)) return false;
  window_ = window->window;
  windowRecord_ = window;
  initialised_ = true;
  return true;
}

void CPluginInstance::ReleaseWindow() {
  // Returns at once without a successful take-over, and also on a second call after a release.
  if (!initialised_) return;
  GiveBackPageWindow(window_, this, previous_);
  previous_ = PageWindowSaved{};
  window_ = nullptr;
  windowRecord_ = nullptr;
  initialised_ = false;
}

NPObject* CPluginInstance::GetScriptableObject() {
  if (!scriptable_) scriptable_ = NPN_CreateObject(instance_, ScriptablePluginObject::Class());
  if (scriptable_) {
    // Retains on every call, including the one that created the object, so the creation reference
    // stays the record's; the destructor's single release drops only that one. The owner is set
    // again on each call.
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
