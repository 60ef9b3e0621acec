// The services an engine runs with in the module and the host: the reader
// choice and key removal dialogs, the user's NSS database as the
// certificate store, unlocked through the password dialog.
#pragma once

#include "engine/engine_services.h"

namespace quenta {

EngineServices DefaultEngineServices();

}  // namespace quenta
