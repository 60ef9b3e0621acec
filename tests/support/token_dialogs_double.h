// Token dialogs a test answers with functions of its own. A function not
// set falls back to the dialogs given (the real ones, shown through the
// test's user interface), or without them answers Cancel, as if there
// were no dialog.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/engine_services.h"
#include "engine/token_access.h"

namespace quenta_test {

class TokenDialogsDouble : public quenta::ITokenDialogs {
 public:
  using ReaderChoice = std::function<int(quenta::CTokenAccess& token, int mode,
                                         std::vector<quenta::TokenDevice>& devices, int* chosen)>;
  using KeyRemoval = std::function<int(std::vector<quenta::KeyRemovalRow>& rows)>;

  TokenDialogsDouble() = default;
  explicit TokenDialogsDouble(std::shared_ptr<quenta::ITokenDialogs> fallback)
      : fallback_(std::move(fallback)) {}

  // Each returns the function it replaces.
  ReaderChoice SetReaderChoice(ReaderChoice f) { return std::exchange(readerChoice_, std::move(f)); }
  KeyRemoval SetKeyRemoval(KeyRemoval f) { return std::exchange(keyRemoval_, std::move(f)); }

  int ChooseReader(quenta::CTokenAccess& token, int mode, std::vector<quenta::TokenDevice>& devices,
                   int* chosen) override {
    if (readerChoice_) return readerChoice_(token, mode, devices, chosen);
    return fallback_ ? fallback_->ChooseReader(token, mode, devices, chosen) : kCancel;
  }
  int ChooseKeysToRemove(std::vector<quenta::KeyRemovalRow>& rows) override {
    if (keyRemoval_) return keyRemoval_(rows);
    return fallback_ ? fallback_->ChooseKeysToRemove(rows) : kCancel;
  }

 private:
  static constexpr int kCancel = 2;
  ReaderChoice readerChoice_;
  KeyRemoval keyRemoval_;
  std::shared_ptr<quenta::ITokenDialogs> fallback_;
};

// services with other token dialogs.
inline quenta::EngineServices WithTokenDialogs(quenta::EngineServices services,
                                               std::shared_ptr<quenta::ITokenDialogs> dialogs) {
  services.tokenDialogs = std::move(dialogs);
  return services;
}

}  // namespace quenta_test
