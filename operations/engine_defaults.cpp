#include "operations/engine_defaults.h"

#include <memory>

#include "dialogs/password_dlg.h"
#include "operations/dialog_hooks.h"
#include "platform/cert_store.h"

namespace quenta {

EngineServices DefaultEngineServices(IUserInterface& ui) {
  EngineServices services;
  services.ui = &ui;
  services.tokenDialogs = std::make_shared<CTokenDialogs>(ui);
  services.certStoreBackend = [] { return MakeSystemCertStore(); };
  // A password-protected certificate database is unlocked through the
  // password dialog, like every other secret.
  services.passwordPrompt = CPasswordDialog::CallbackFor(ui);
  return services;
}

}  // namespace quenta
