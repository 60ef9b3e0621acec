// The engine one page object owns: the key store plus the operations that
// involve the user (signing, the login challenge, key generation, token
// PIN and key management).
#pragma once

#include <string>
#include <utility>

#include "dialogs/gen_key_dlg.h"
#include "engine/engine_services.h"
#include "engine/keys_storage.h"

namespace quenta {

class CKeysStorageComp : public CKeysStorage, public ICardInitialiser {
 public:
  // An engine with these services (the token dialogs, the certificate
  // store's back end and password prompt).
  explicit CKeysStorageComp(EngineServices services);
  ~CKeysStorageComp() override;

  [[nodiscard]] ResultCode GenerateKey(int keySize, const char* options, int* kind, std::string* software,
                  std::string* publicKey, std::string* keyId, std::string* name,
                  std::string* report);
  [[nodiscard]] ResultCode Sign(const char* allowedKeys, const char* keyName, const char* orderHex, int mode,
           std::string* signature, std::string* usedKeyName, std::string* report);
  [[nodiscard]] ResultCode EncryptRand(const char* allowedKeys, const char* keyName, const char* challenge, int mode,
                  const char* extra, std::string* message, std::string* usedKeyName,
                  std::string* report);
  [[nodiscard]] ResultCode DecryptRand(const char* allowedKeys, const char* messageHex, int mode, std::string* digest,
                  bool* hasDigest, std::string* usedKeyName, std::string* report);

  // Token PIN and key management. `names` receives the key-name list where
  // the operation produces one (ChangePIN, ChangePUK and UnblockCard: with
  // 91 only; DeleteTokenKeys: only when it names a key); hasNames tells
  // whether InitializeCard produced one. InitializeCard opens and closes
  // the device itself with ownSession, else it works in the caller's
  // session. Names lists have no length limit.
  [[nodiscard]] ResultCode ChangePIN(std::string* names);
  [[nodiscard]] ResultCode ChangePUK(std::string* names);
  [[nodiscard]] ResultCode InitializeCard(bool ownSession, std::string* names, bool* hasNames) override;
  [[nodiscard]] ResultCode UnblockCard(std::string* names);
  [[nodiscard]] ResultCode DeleteTokenKeys(int deviceMode, std::string* names);
  // Replaces a token report (family prefix, "|", quoted token digests
  // joined by "-") by the names of the listed keys whose reference text is
  // one of the digests, joined by "|" (possibly empty).
  void NamesFromTokenReport(std::string* text) const;

  // The origin of the web page whose requests this engine serves, as the
  // browser reported it ("https://bank.example"); empty when not known. The
  // dialogs opened for a request name it.
  void SetRequester(std::string origin) { requester_ = std::move(origin); }
  const std::string& Requester() const { return requester_; }

  // Releases the current key if a dialog left one selected.
  void ReleaseUnfinishedKey();

  // The on-screen keyboard: text typed on OK, else the dialog's end value.
  [[nodiscard]] ResultCode ShowKeyboard(std::string* text, int* endValue);

 private:
  // ChangePIN (userCode) and ChangePUK.
  [[nodiscard]] ResultCode ChangeCode(bool userCode, std::string* names);

  std::string requester_;
};

}  // namespace quenta
