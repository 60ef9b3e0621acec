/*
 * Wraps a toolkit library, loaded the first time it is needed, behind the user interface. Every
 * request goes through Ui(), which makes a single load attempt. If that attempt fails, this
 * request and every later one are answered by the console interface. A cancel check given before
 * loading is kept and passed to the library's interface once it exists. Destruction calls the
 * library's shutdown only if loading succeeded.
 */
#include "platform/toolkit_loader.h"

#include "platform/dynlib.h"

#include <cstdio>
#include <utility>

namespace quenta {
namespace {

class CLoadedToolkitUi : public IUserInterface {
 public:
  explicit CLoadedToolkitUi(std::string path) : path_(std::move(path)) {}
  ~CLoadedToolkitUi() override {
    // shutdown_ is set only after a successful load, so a loader that was never used or failed to
    // load calls nothing.
    if (shutdown_) shutdown_();
  }
  CLoadedToolkitUi(const CLoadedToolkitUi&) = delete;
  CLoadedToolkitUi& operator=(const CLoadedToolkitUi&) = delete;

  int ShowMessage(const MessageRequest& request) override { return Ui().ShowMessage(request); }
  bool ChooseFileToOpen(const OpenFileRequest& request, std::string& path) override {
    return Ui().ChooseFileToOpen(request, path);
  }
  int RunDialog(CDialogLogic& dialog) override { return Ui().RunDialog(dialog); }
  int PrintPage(const PrintRequest& request) override { return Ui().PrintPage(request); }
  // Kept for the library until it is loaded.
  void CancelWhenGone(std::function<bool()> gone) override {
    gone_ = std::move(gone);
    if (ui_) ui_->CancelWhenGone(gone_);
  }

 private:
  using UiFn = IUserInterface* (*)();
  using ShutdownFn = void (*)();

  IUserInterface& Ui() {
    // tried_ is set before any failure return, so a failed load is not retried and its message is
    // printed once.
    if (!tried_) Load();
    return ui_ ? *ui_ : ConsoleUi();
  }

  void Load() {
    tried_ = true;
    // RTLD_GLOBAL is not wanted: the library takes the dialogs' code from
    // this program, and nothing else needs its symbols.
    void* handle = OpenLibrary(path_);
    if (!handle) {
      std::fprintf(stderr, "[toolkit] cannot load %s: %s\n", path_.c_str(), LibraryError().c_str());
      return;
    }
    auto ui = LibraryFunction<UiFn>(handle, kToolkitUiEntry);
    auto shutdown = LibraryFunction<ShutdownFn>(handle, kToolkitShutdownEntry);
    // A missing entry point or a null interface leaves ui_ null, which sends every request to
    // ConsoleUi().
    if (!ui || !shutdown || !ui()) {
      std::fprintf(stderr, "[toolkit] %s is not the toolkit library\n", path_.c_str());
      return;
    }
    ui_ = ui();
    shutdown_ = shutdown;
    // Passes on a cancel check that was given before the library was loaded.
    if (gone_) ui_->CancelWhenGone(gone_);
  }

  std::string path_;
  bool tried_ = false;
  IUserInterface* ui_ = nullptr;  // the library's
  ShutdownFn shutdown_ = nullptr;
  std::function<bool()> gone_;
};

}  // namespace

std::unique_ptr<IUserInterface> MakeLoadedToolkitUi(std::string path) {
  return std::make_unique<CLoadedToolkitUi>(std::move(path));
}

std::string ToolkitLibraryBesideProgram() {
  const std::string program = ProgramPath();
  if (program.empty()) return kToolkitLibraryName;
  // "/opt/q/bin/host" gives "/opt/q/bin/libquenta-toolkit.so". With no separator, find_last_of
  // returns npos, npos+1 wraps to 0, and the bare library name is returned.
  return program.substr(0, program.find_last_of(kPathSeparators) + 1) + kToolkitLibraryName;
}

}  // namespace quenta
