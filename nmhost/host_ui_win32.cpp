#include "nmhost/host_ui.h"

#include <utility>

#include "platform/wx/module_ui.h"

namespace quenta {
namespace {

// The adapter linked in (or the console's answers where the build has no
// wxMSW). wx itself starts with the first window; this ends its
// application with the interface, as the toolkit library does on Linux.
class CLinkedToolkitUi : public IUserInterface {
 public:
  CLinkedToolkitUi() : ui_(MakeToolkitUi()) {}
  ~CLinkedToolkitUi() override {
    ui_.reset();
    ShutdownToolkit();
  }
  CLinkedToolkitUi(const CLinkedToolkitUi&) = delete;
  CLinkedToolkitUi& operator=(const CLinkedToolkitUi&) = delete;

  int ShowMessage(const MessageRequest& request) override { return ui_->ShowMessage(request); }
  bool ChooseFileToOpen(const OpenFileRequest& request, std::string& path) override {
    return ui_->ChooseFileToOpen(request, path);
  }
  int RunDialog(CDialogLogic& dialog) override { return ui_->RunDialog(dialog); }
  int PrintPage(const PrintRequest& request) override { return ui_->PrintPage(request); }
  void CancelWhenGone(std::function<bool()> gone) override { ui_->CancelWhenGone(std::move(gone)); }

 private:
  std::unique_ptr<IUserInterface> ui_;
};

}  // namespace

std::unique_ptr<IUserInterface> MakeHostUserInterface() {
  return std::make_unique<CLinkedToolkitUi>();
}

}  // namespace quenta
