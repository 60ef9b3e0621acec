#include "nmhost/host_ui.h"

#include "platform/toolkit_loader.h"

namespace quenta {

// libquenta-toolkit.so beside the host, loaded when the first window opens.
std::unique_ptr<IUserInterface> MakeHostUserInterface() {
  return MakeLoadedToolkitUi(ToolkitLibraryBesideProgram());
}

}  // namespace quenta
