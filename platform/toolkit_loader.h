// The toolkit as a library of its own, loaded when it is first needed.
// A process that may never open a window (the native messaging host answers
// most requests without one) need not load GTK and wx at start: this user
// interface loads the toolkit library the first time it is asked to show
// something, and hands every request to the interface the library makes.
#pragma once

#include <memory>
#include <string>

#include "base/ui.h"

namespace quenta {

// The toolkit library's two entry points (extern "C"):
//   IUserInterface* quenta_toolkit_ui(void)   its user interface, owned by
//                                             the library
//   void quenta_toolkit_shutdown(void)        ends the toolkit's application
inline constexpr const char* kToolkitUiEntry = "quenta_toolkit_ui";
inline constexpr const char* kToolkitShutdownEntry = "quenta_toolkit_shutdown";

// The file name the toolkit library is built and installed under, beside
// the program that loads it.
#ifdef _WIN32
inline constexpr const char* kToolkitLibraryName = "quenta-toolkit.dll";
#else
inline constexpr const char* kToolkitLibraryName = "libquenta-toolkit.so";
#endif

// An interface that loads the library at `path` on first use. When the
// library cannot be loaded, it says so once on standard error and answers
// as the console does (no window opens; every question gets its default).
// Destroying it ends the toolkit's application if one was started; the
// library itself stays loaded, as toolkits cannot be unloaded safely.
std::unique_ptr<IUserInterface> MakeLoadedToolkitUi(std::string path);

// The toolkit library beside the running program.
std::string ToolkitLibraryBesideProgram();

}  // namespace quenta
