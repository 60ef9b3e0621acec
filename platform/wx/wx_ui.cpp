#include "platform/wx/wx_ui.h"

#include <cstdio>

#include <wx/filedlg.h>

#include "dialogs/dialog_logic.h"
#include "platform/wx/module_ui.h"
#include "platform/wx/wx_app.h"
#include "platform/wx/wx_dialog_view.h"
#include "platform/wx/wx_message_box.h"
#include "platform/wx/wx_text.h"

namespace quenta {

namespace {

int ConsoleAnswer(const MessageRequest& r) {
  std::fprintf(stderr, "[message %d] %s\n", r.textId, r.text.c_str());
  return r.buttons == MsgButtons::kYesNo ? kIdNo
         : r.buttons == MsgButtons::kOkCancel ? kIdCancel
                                              : kIdOk;
}

// "Desc (*.ext)|*.ext|All (*.*)|*.*||" as wx wants it: no trailing bars.
wxString Wildcard(const std::string& filter) {
  std::string f = filter;
  while (!f.empty() && f.back() == '|') f.pop_back();
  return f.empty() ? wxString(wxFileSelectorDefaultWildcardStr) : ToWx(f);
}

}  // namespace

int WxUserInterface::ShowMessage(const MessageRequest& r) {
  if (!EnsureWxApp()) return ConsoleAnswer(r);
  // A box of our own: GTK's no longer shows the error and warning icons, and
  // wx's generic one neither wraps long texts nor speaks the page's language.
  WxMessageBox box(WxDialogView::Innermost(), r);
  return box.Ask();
}

bool WxUserInterface::ChooseFileToOpen(const OpenFileRequest& r, std::string& path) {
  if (!EnsureWxApp()) return false;
  wxFileDialog dialog(WxDialogView::Innermost(), wxFileSelectorPromptStr, wxEmptyString,
                      ToWx(r.initialName), Wildcard(r.filter), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return false;
  // The path as the file system spells it.
  path = std::string(dialog.GetPath().fn_str());
  return !path.empty();
}

int WxUserInterface::RunDialog(CDialogLogic& logic) {
  if (!EnsureWxApp()) {
    std::fprintf(stderr, "[dialog %d] no display; cancelled\n", logic.ResourceId());
    return kIdCancel;
  }
  const DialogTemplate& t = logic.PrepareTemplate();
  WxDialogView view(WxDialogView::Innermost(), logic, t);
  return view.Run();
}

std::unique_ptr<IUserInterface> MakeToolkitUi() { return std::make_unique<WxUserInterface>(); }

void ShutdownToolkit() { ShutdownWxApp(); }

}  // namespace quenta
