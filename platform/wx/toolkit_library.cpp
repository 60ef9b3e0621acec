// The entry points of the toolkit library (platform/toolkit_loader.h): the
// wx user interface, made once, and the end of the wx application.
#include "platform/toolkit_loader.h"
#include "platform/wx/wx_app.h"
#include "platform/wx/wx_ui.h"

extern "C" {

__attribute__((visibility("default"))) quenta::IUserInterface* quenta_toolkit_ui() {
  static quenta::WxUserInterface ui;
  return &ui;
}

__attribute__((visibility("default"))) void quenta_toolkit_shutdown() { quenta::ShutdownWxApp(); }

}  // extern "C"
