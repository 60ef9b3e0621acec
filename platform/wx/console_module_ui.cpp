// The module's user interface where the wx adapter is not built: it
// answers as the console does (messages to standard error, every question
// its default, every dialog cancelled unopened), so an operation that needs
// the user ends as cancelled and never as a success.
#include "base/ui.h"
#include "platform/wx/module_ui.h"

namespace quenta {

std::unique_ptr<IUserInterface> MakeToolkitUi() { return MakeConsoleUi(); }

void ShutdownToolkit() {}

}  // namespace quenta
