#include "operations/engine_defaults.h"

#include <memory>

#include "dialogs/password_dlg.h"
#include "operations/dialog_hooks.h"
#include "platform/nss_store.h"

namespace quenta {

EngineServices DefaultEngineServices() {
  EngineServices services;
  services.tokenDialogs = std::make_shared<CTokenDialogs>();
  services.certStoreBackend = [] { return MakeNssCertStore(); };
  // A password-protected certificate database is unlocked through the
  // password dialog, like every other secret.
  services.passwordPrompt = &CPasswordDialog::PasswordCallback;
  return services;
}

}  // namespace quenta
