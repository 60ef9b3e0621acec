// The key store: the page's list of keys, the current key, its material,
// failed-attempt counting and blocking, remembered key file locations, and
// the dispatch of a private-key operation to where the key lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/key_types.h"
#include "engine/base_rsa.h"
#include "engine/cfg_reg.h"
#include "engine/engine_services.h"
#include "base/result_codes.h"
#include "base/secure.h"
#include "engine/system_cert_store.h"
#include "engine/token_access.h"
#include "base/call_js.h"

namespace quenta {


// One entry of the page's key list.
struct CKeyStorage {
  std::string name;       // the list key, compared exactly
  std::string label;      // Windows-1250: token key label or key file base name
  SecureText reference;   // key material, expected key digest or certificate
  uint8_t kind = kKindUnset;
  int32_t listPosition = -1;  // the sign dialog's row for this entry
  int32_t failures = 0;       // failed password attempts since the last success

  bool Blocked() const { return kind != kKindSmartCard && failures >= 3; }
};

class CKeysStorage {
 public:
  // services: the token dialogs, the certificate store's back end and its
  // password prompt, this engine's own for its lifetime.
  explicit CKeysStorage(EngineServices services);
  virtual ~CKeysStorage();
  CKeysStorage(const CKeysStorage&) = delete;
  CKeysStorage& operator=(const CKeysStorage&) = delete;

  // ---- the key list ----
  [[nodiscard]] ResultCode SetKey(const char* name, const char* labelHex, const char* data, uint8_t kind);
  [[nodiscard]] ResultCode RemoveKey(const char* name);
  [[nodiscard]] ResultCode AddCardModel(const char* model);
  CKeyStorage* FindKey(const char* name);
  const std::vector<std::unique_ptr<CKeyStorage>>& Keys() const { return keys_; }
  std::string DescribeKey(const CKeyStorage& entry) const;

  // ---- using a key ----
  [[nodiscard]] ResultCode SelectKey(const char* name, int mayUnblock, int* outCode, std::string* outText,
                PinPukCallback pinPuk);
  [[nodiscard]] ResultCode UseKey(int operation, int ask, const char* password, const unsigned char* data,
             std::size_t length, SecureBytes& result, int mayUnblock, int* outCode,
             std::string* outText, PasswordCallback passwordCb,
             PinPukCallback pinPuk, int* deviceOpen);
  [[nodiscard]] ResultCode ReleaseKey();
  CKeyStorage* CurrentKey() const { return current_; }

  // ---- key file locations ----
  [[nodiscard]] ResultCode ChangeKeyLocation(const char* name, std::string& pathHex);
  [[nodiscard]] ResultCode GetKeyLocation(const char* name, std::string& locationHex);
  [[nodiscard]] ResultCode SetKeyLocation(const char* name, const char* path);
  [[nodiscard]] ResultCode LoadKeyFile(CKeyStorage& key, const char* extension);
  // The whole file as hex. 1 no path; 18 it cannot be opened or is not a
  // regular file (a FIFO, a device or a directory is refused without
  // waiting on it); 19 larger than kMaxKeyFileSize, or fewer bytes read
  // than its size.
  [[nodiscard]] ResultCode ReadKeyFile(const char* path, SecureText& hex);
  // Real key files are a few KB; anything above this is refused unread.
  static constexpr unsigned long long kMaxKeyFileSize = 1024 * 1024;

  // ---- kept password ----
  ResultCode RememberPassword(const char* password);
  ResultCode ForgetPassword();
  bool HasKeptPassword() const { return keep_ != 0; }
  void SetRememberFlag(int flag) { remember_ = flag; }

  // ---- errors ----
  void ReportError(int code, int successResets);

  // ---- token flows (card and token support) ----
  [[nodiscard]] virtual ResultCode TokenStateCheck(int mayUnblock, int* outCode, std::string* outText,
                              PinPukCallback pinPuk, int* deviceOpen);
  [[nodiscard]] ResultCode UnblockWithPuk(int openFirst, int* outCode, std::string* outText, PinPukCallback pinPuk);
  CTokenAccess& Token() { return token_; }
  const EngineServices& Services() const { return services_; }
  // The user interface the engine's messages, file choices and dialogs go
  // through: the one it was given, else the console's.
  IUserInterface& Ui() const { return services_.ui ? *services_.ui : ConsoleUi(); }

  // ---- state shared with the engine operations ----
  CCallJS& PageCallback() { return callJs_; }
  int SignDialogType() const { return signDialogType_; }
  void SetSignDialogType(int type) { signDialogType_ = type; }
  const SecureText& KeyMaterial() const { return keyMaterial_; }
  bool HasKeyMaterial() const { return hasKeyMaterial_; }

 protected:
  void TakeReferenceText(const CKeyStorage& key);
  void WipeKeyMaterial();
  bool KeepsMaterialFor(const CKeyStorage& key) const;
  // Whether a key file's content is of the form the key's kind reads.
  bool HoldsUsableKey(const CKeyStorage& key, const SecureText& hex) const;
  void ShowKeyFileUnreadable(const std::string& path);

  // Before the store and the token access, which use what it holds.
  EngineServices services_;
  std::vector<std::unique_ptr<CKeyStorage>> keys_;
  // keys_ by name: the list holds each name at most once (SetKey replaces
  // the entry of a name it already holds), so the index finds the same
  // entry as a walk of the list in order would. The names it is keyed by
  // are the entries' own (an entry never moves: the list holds pointers).
  std::unordered_map<std::string_view, CKeyStorage*> keyIndex_;
  CSystemCertStore certStore_;
  CBaseRSA rsa_;
  CTokenAccess token_;
  int32_t reserved_ = 0;
  int32_t signDialogType_ = 0;
  CCallJS callJs_;
  CKeyStorage* current_ = nullptr;
  SecureText keyMaterial_;
  bool hasKeyMaterial_ = false;
  std::string materialOwner_;  // name of the key the material belongs to

  // Login challenge state.
  std::string challenge_;
  bool hasChallenge_ = false;
  int32_t signingAllowed_ = 1;
  int32_t challengeMode_ = 0;
  std::string passwordDigest_;
  bool hasPasswordDigest_ = false;

  SecureText keptPassword_;
  int32_t remember_ = 0;
  uint32_t keep_ = 0;
  int32_t pathChanged_ = 0;
  std::string pendingPath_;
  CCfgReg settings_;
};

// The subkey of the per-user key file locations.
extern const char kUserKeysSubkey[];

}  // namespace quenta
