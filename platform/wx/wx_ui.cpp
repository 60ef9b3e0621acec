#include "platform/wx/wx_ui.h"

#include <cstdio>
#include <memory>
#include <utility>

#include <wx/filedlg.h>
#include <wx/timer.h>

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

// How often an open window asks whether its requester has gone.
constexpr int kWatchMilliseconds = 100;

}  // namespace

// Counts a modal window of the interface while it is open; the first one
// starts the watch, the last one to close stops it.
class ModalScope {
 public:
  explicit ModalScope(WxUserInterface& ui) : ui_(ui) {
    if (ui_.openWindows_++ == 0 && ui_.gone_) {
      ui_.watch_ = std::make_unique<wxTimer>();
      ui_.watch_->Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (ui_.Gone()) ui_.EndInnermost();
      });
      ui_.watch_->Start(kWatchMilliseconds);
    }
  }
  ~ModalScope() {
    if (--ui_.openWindows_ == 0) ui_.watch_.reset();
  }
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;

 private:
  WxUserInterface& ui_;
};

WxUserInterface::WxUserInterface() = default;

WxUserInterface::~WxUserInterface() = default;

void WxUserInterface::CancelWhenGone(std::function<bool()> gone) { gone_ = std::move(gone); }

bool WxUserInterface::Gone() {
  if (!hasGone_ && gone_ && gone_()) hasGone_ = true;
  return hasGone_;
}

void WxUserInterface::EndInnermost() {
  // Top-level windows are listed in the order they were made: the last
  // modal one is the innermost. One a tick: an outer window's modal loop
  // ends only after the inner one's has.
  for (auto it = wxTopLevelWindows.rbegin(); it != wxTopLevelWindows.rend(); ++it) {
    auto* dialog = dynamic_cast<wxDialog*>(*it);
    if (!dialog || !dialog->IsModal()) continue;
    if (auto* view = dynamic_cast<WxDialogView*>(dialog)) view->EndDialog(kIdCancel);
    else dialog->EndModal(wxID_CANCEL);
    return;
  }
}

int WxUserInterface::ShowMessage(const MessageRequest& r) {
  if (Gone() || !EnsureWxApp()) return ConsoleAnswer(r);
  ModalScope open(*this);
  // A box of our own: GTK's no longer shows the error and warning icons, and
  // wx's generic one neither wraps long texts nor speaks the page's language.
  WxMessageBox box(WxDialogView::Innermost(), r);
  return box.Ask();
}

bool WxUserInterface::ChooseFileToOpen(const OpenFileRequest& r, std::string& path) {
  if (Gone() || !EnsureWxApp()) return false;
  ModalScope open(*this);
  wxFileDialog dialog(WxDialogView::Innermost(), wxFileSelectorPromptStr, wxEmptyString,
                      ToWx(r.initialName), Wildcard(r.filter), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return false;
  // The path as the file system spells it (the locale's or the ANSI code
  // page's bytes, what the narrow file calls take).
  path = std::string(dialog.GetPath().mb_str(wxConvFile));
  return !path.empty();
}

int WxUserInterface::RunDialog(CDialogLogic& logic) {
  if (Gone()) {
    std::fprintf(stderr, "[dialog %d] its page has gone; cancelled\n", logic.ResourceId());
    return kIdCancel;
  }
  if (!EnsureWxApp()) {
    std::fprintf(stderr, "[dialog %d] no display; cancelled\n", logic.ResourceId());
    return kIdCancel;
  }
  ModalScope open(*this);
  const DialogTemplate& t = logic.PrepareTemplate();
  WxDialogView view(WxDialogView::Innermost(), logic, t);
  return view.Run();
}

std::unique_ptr<IUserInterface> MakeToolkitUi() { return std::make_unique<WxUserInterface>(); }

void ShutdownToolkit() { ShutdownWxApp(); }

}  // namespace quenta
