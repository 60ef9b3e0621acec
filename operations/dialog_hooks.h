// Connects the token layer to its dialogs: the reader choice dialog when
// several devices are connected, and the key removal dialog. An engine is
// given them with its services (operations/engine_defaults.h).
#pragma once

#include <vector>

#include "base/ui.h"
#include "engine/token_access.h"

namespace quenta {

// The token layer's dialogs as the engine is given them.
class CTokenDialogs : public ITokenDialogs {
 public:
  // The dialogs open in ui (not owned; it outlives this object).
  explicit CTokenDialogs(IUserInterface& ui) : ui_(ui) {}
  int ChooseReader(CTokenAccess& token, int mode, std::vector<TokenDevice>& devices,
                   int* chosen) override;
  int ChooseKeysToRemove(std::vector<KeyRemovalRow>& rows) override;

 private:
  IUserInterface& ui_;
};

// The dialogs themselves.
int RunReaderChoiceDialog(IUserInterface& ui, CTokenAccess& token, int mode,
                          std::vector<TokenDevice>& devices, int* chosen);
int RunKeyRemovalDialog(IUserInterface& ui, std::vector<KeyRemovalRow>& rows);

}  // namespace quenta
