#include "platform/wx/wx_app.h"

#include "platform/wx/native_toolkit.h"

#include <cstdlib>

#include <wx/gdicmn.h>
#include <wx/init.h>
#include <wx/log.h>

namespace quenta {

namespace {

bool g_owned = false;

// At unload without a shutdown call, the application goes with the module.
struct AppGuard {
  ~AppGuard() { ShutdownWxApp(); }
} g_guard;

}  // namespace

bool CNPOrliskApp::OnInit() {
  // wx reports its own problems on standard error: a log window would be
  // a modal box of its own inside the browser.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  SetExitOnFrameDelete(false);
  return true;
}

int CNPOrliskApp::OnExit() { return 0; }

bool EnsureWxApp() {
  if (wxTheApp) return true;
  if (!CanShowWindows()) return false;
  PrepareToolkitStart();
  static int argc = 1;
  static wxChar name[] = wxT("nporlisktarn");
  static wxChar* argv[] = {name, nullptr};
  wxApp::SetInstance(new CNPOrliskApp);
  if (!wxEntryStart(argc, argv)) {
    // wxEntryStart has disposed of the instance.
    wxApp::SetInstance(nullptr);
    return false;
  }
  if (!wxTheApp || !wxTheApp->CallOnInit()) {
    wxEntryCleanup();
    return false;
  }
  g_owned = true;
  return true;
}

void ShutdownWxApp() {
  if (!g_owned) return;
  g_owned = false;
  if (wxTheApp) wxTheApp->OnExit();
  wxEntryCleanup();
}

bool OwnsWxApp() { return g_owned; }

}  // namespace quenta
