#include "plugin/npapi/page_window.h"

namespace quenta {

// Nothing is drawn and no events are handled: taking the window over means
// remembering it, which the instance record does.
bool TakeOverPageWindow(void* window, const void*, PageWindowSaved*) { return window != nullptr; }

void GiveBackPageWindow(void*, const void*, const PageWindowSaved&) {}

}  // namespace quenta
