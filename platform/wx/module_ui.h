// What a binary's composition root needs of the toolkit: its user
// interface and its shutdown. Free of wx types so the module's entry points
// and the host's main need no toolkit headers.
#pragma once

#include <memory>

#include "base/ui.h"

namespace quenta {

// The toolkit's user interface. The wx application itself starts with the
// first window it opens.
std::unique_ptr<IUserInterface> MakeToolkitUi();
// Ends the wx application, if a window started it. Safe to call again.
void ShutdownToolkit();

}  // namespace quenta
