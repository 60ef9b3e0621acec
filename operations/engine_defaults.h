// The services an engine runs with in the module and the host: the user
// interface the binary made, the reader choice and key removal dialogs in
// it, the user's NSS database as the certificate store, unlocked through
// the password dialog.
#pragma once

#include "engine/engine_services.h"

namespace quenta {

// ui is not owned and must outlive every engine given these services.
EngineServices DefaultEngineServices(IUserInterface& ui);

}  // namespace quenta
