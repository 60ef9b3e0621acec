// The services every page object of the module runs its engine with. The
// module's entry points make them when the browser initialises the module
// (its user interface, the token dialogs and certificate store in it) and
// drop them at its shutdown.
#pragma once

#include "engine/engine_services.h"

namespace quenta {

EngineServices ModuleEngineServices();

}  // namespace quenta
