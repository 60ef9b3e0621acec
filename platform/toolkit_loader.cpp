#include "platform/toolkit_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace quenta {
namespace {

class CLoadedToolkitUi : public IUserInterface {
 public:
  explicit CLoadedToolkitUi(std::string path) : path_(std::move(path)) {}
  ~CLoadedToolkitUi() override {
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
    if (!tried_) Load();
    return ui_ ? *ui_ : ConsoleUi();
  }

  void Load() {
    tried_ = true;
    // RTLD_GLOBAL is not wanted: the library takes the dialogs' code from
    // this program, and nothing else needs its symbols.
    void* handle = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      std::fprintf(stderr, "[toolkit] cannot load %s: %s\n", path_.c_str(), ::dlerror());
      return;
    }
    auto ui = reinterpret_cast<UiFn>(::dlsym(handle, kToolkitUiEntry));
    auto shutdown = reinterpret_cast<ShutdownFn>(::dlsym(handle, kToolkitShutdownEntry));
    if (!ui || !shutdown || !ui()) {
      std::fprintf(stderr, "[toolkit] %s is not the toolkit library\n", path_.c_str());
      return;
    }
    ui_ = ui();
    shutdown_ = shutdown;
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
  std::string program(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", &program[0], program.size() - 1);
  if (n <= 0) return kToolkitLibraryName;
  program.resize(static_cast<std::size_t>(n));
  const std::size_t slash = program.rfind('/');
  return program.substr(0, slash + 1) + kToolkitLibraryName;
}

}  // namespace quenta
