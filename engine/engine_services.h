// What an engine is given by whoever builds it: the user interface, the
// dialogs the token layer asks through, and the certificate store's back
// end and password prompt.
// The engine makes none of them itself; its owner chooses (the module and
// the host the real ones, operations/engine_defaults.h; a test its doubles),
// so that two engines in one process each use their own.
#pragma once

#include <functional>
#include <memory>

#include "base/cert_store_port.h"
#include "base/ui.h"
#include "engine/token_access.h"

namespace quenta {

// Makes the back end of one engine's certificate store.
using CertStoreBackendFactory = std::function<std::unique_ptr<ICertStoreBackend>()>;

struct EngineServices {
  // Message boxes, file choices, dialogs and printing (not owned; it
  // outlives the engine). Null: the console's, which answers every
  // question with its default and opens no dialog.
  IUserInterface* ui = nullptr;
  // Reader choice and key removal (null: no dialog, every choice is
  // cancelled).
  std::shared_ptr<ITokenDialogs> tokenDialogs;
  // The certificate store's back end (null, or a factory that gives null:
  // the store cannot be opened, 21).
  CertStoreBackendFactory certStoreBackend;
  // Unlocks a locked certificate store (null: a locked store cannot be
  // used, 31).
  CertStorePasswordPrompt passwordPrompt = nullptr;
};

}  // namespace quenta
