// The user interface of the module on wxWidgets: message boxes, the
// file-open dialog, modal dialogs built from the dialog logic, printing.
// Without a display everything falls back to the console answers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/ui.h"

class wxTimer;

namespace quenta {

class WxUserInterface : public IUserInterface {
 public:
  WxUserInterface();
  ~WxUserInterface() override;

  int ShowMessage(const MessageRequest& request) override;
  bool ChooseFileToOpen(const OpenFileRequest& request, std::string& path) override;
  int RunDialog(CDialogLogic& dialog) override;
  int PrintPage(const PrintRequest& request) override;
  void CancelWhenGone(std::function<bool()> gone) override;

  // Test hook: PrintPage then offers the print dialog preset to write a PDF
  // to this file (empty: the user's own choice).
  void SetPrintToFile(const std::string& pdfPath) { printToFile_ = pdfPath; }

 private:
  friend class ModalScope;
  // Whether the windows' requester has gone; stays true once it has.
  bool Gone();
  // Ends the innermost modal window as cancelled.
  void EndInnermost();

  std::string printToFile_;
  std::function<bool()> gone_;
  bool hasGone_ = false;
  int openWindows_ = 0;           // modal windows of this interface now open
  std::unique_ptr<wxTimer> watch_;  // asks gone_ while any is open
};

}  // namespace quenta
