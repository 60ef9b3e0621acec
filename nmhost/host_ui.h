// The host's user interface: the wx adapter, started with the first window
// it opens (most requests need none). How the adapter comes into the
// process is the platform's: on Linux a library of its own loaded then
// (host_ui_posix.cpp), so that a host answering without windows never
// loads GTK; on Windows linked into the program (host_ui_win32.cpp).
#pragma once

#include <memory>

#include "base/ui.h"

namespace quenta {

// Destroying it ends the toolkit's application, if a window started one.
std::unique_ptr<IUserInterface> MakeHostUserInterface();

}  // namespace quenta
