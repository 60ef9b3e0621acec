/*
 * Gives the interface's optional methods their defaults (dialogs and printing cancelled) and a
 * console interface that writes messages and dialog notices to standard error and answers with the
 * default button.
 */
#include "base/ui.h"

#include <cstdio>

namespace quenta {

int IUserInterface::RunDialog(CDialogLogic&) { return kIdCancel; }

int IUserInterface::PrintPage(const PrintRequest&) { return kPrintCancelled; }

namespace {

class CConsoleUi : public IUserInterface {
 public:
  int ShowMessage(const MessageRequest& r) override {
    std::fprintf(stderr, "[message %d] %s\n", r.textId, r.text.c_str());
    // A Yes/No box answers No, an OK/Cancel box answers Cancel, and an OK box answers OK.
    return r.buttons == MsgButtons::kYesNo ? kIdNo
           : r.buttons == MsgButtons::kOkCancel ? kIdCancel
                                                : kIdOk;
  }
  bool ChooseFileToOpen(const OpenFileRequest&, std::string&) override { return false; }
  int RunDialog(CDialogLogic&) override {
    std::fprintf(stderr, "[dialog] no user interface; cancelled\n");
    return kIdCancel;
  }
};

}  // namespace

IUserInterface& ConsoleUi() {
  // Made on the first call and shared by every caller; it has no fields, so callers share no state
  // through it.
  static CConsoleUi console;
  return console;
}

std::unique_ptr<IUserInterface> MakeConsoleUi() { return std::make_unique<CConsoleUi>(); }

}  // namespace quenta
