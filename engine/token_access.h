// Access to processor cards and USB tokens through PC/SC and PKCS#11.
//
// CTokenAccess finds the readers with a usable card, decides whether each
// card is a smart card or a USB token, loads the PKCS#11 module serving it
// and opens a read-write session on its slot. On that session it logs in,
// changes and initialises PINs, finds keys by label (checked against the
// expected token digest), signs and decrypts, generates key pairs, lists
// and deletes keys, and reads the PIN status. Every PKCS#11 answer becomes
// an engine result code in one place (Pkcs11Code in token_access.cpp).
//
// The module, its initialisation and the session are owned objects
// (platform/pkcs11_module.h): whatever path an operation takes, what it
// opened is closed by its owner, and a session logs out before it closes.
//
// Platform files (machine settings, docs/configuration.md):
//   "PCSC Library"       PC/SC client library, default "libpcsclite.so.1"
//                        ("winscard.dll" on Windows)
//   "PKCS11 Module"      module of every card except GPK cards (family 1),
//                        default /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so
//   "GPK PKCS11 Module"  module of GPK cards (family 0), no default
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/key_types.h"
#include "base/result_codes.h"
#include "base/secure.h"
#include "platform/pkcs11_module.h"

namespace quenta {

// Device search modes.
enum DeviceMode { kDeviceSmartCard = 0, kDeviceUsbToken = 1, kDeviceAny = 2 };

// Module families: which module file serves a card.
enum ModuleFamily { kFamilyGpk = 0, kFamilyPkcs11 = 1 };

// TokenOperation takes the engine's KeyOperation values (base/key_types.h).

// One row of the reader list.
struct TokenDevice {
  std::string serial;              // token information's 16-character serial number
  std::string readerName;          // PC/SC reader name
  unsigned long slot = 0;          // PKCS#11 slot id
  int family = kFamilyPkcs11;      // kFamilyPkcs11 or kFamilyGpk
  std::vector<unsigned char> atr;  // answer-to-reset of the card in the reader
};

// One key object offered for removal.
struct KeyRemovalRow {
  std::string label;        // the object's label, at most kMaxRemovalLabel bytes
  std::string digest;       // token digest of the key's modulus (40 hex digits)
  bool isPrivate = false;   // private-key object (else public-key object)
  unsigned long handle = 0; // PKCS#11 object handle
  bool selected = false;    // set by the dialog: delete this object
};

class CTokenAccess;

// The dialogs the token layer asks the user through. The engine's owner
// supplies them (operations/dialog_hooks.h); without them nobody can
// choose, and a choice is a cancelled one.
class ITokenDialogs {
 public:
  virtual ~ITokenDialogs() = default;
  // The reader choice dialog: shows `devices` (it may refresh them through
  // token.ListDevices(mode, devices)), and on OK stores the chosen row of
  // the (possibly refreshed) list in *chosen. Returns the dialog's answer,
  // 1 for OK.
  virtual int ChooseReader(CTokenAccess& token, int mode, std::vector<TokenDevice>& devices,
                           int* chosen) = 0;
  // The key removal dialog: marks the rows to delete (selected) and
  // returns the dialog's answer, 1 for OK.
  virtual int ChooseKeysToRemove(std::vector<KeyRemovalRow>& rows) = 0;
};

class CTokenAccess {
 public:
  static constexpr int kMaxCardModels = 100;
  static constexpr int kMaxReaders = 10;
  static constexpr std::size_t kMaxSearchHandles = 1000;
  static constexpr std::size_t kMaxRemovalRows = 20;
  static constexpr std::size_t kMaxRemovalLabel = 127;
  static constexpr const char* kTokenReaderFragment = " Key ";

  // dialogs: where the user chooses a reader or the keys to remove (not
  // owned; null: no dialog, every choice is cancelled).
  explicit CTokenAccess(ITokenDialogs* dialogs = nullptr);
  virtual ~CTokenAccess();
  CTokenAccess(const CTokenAccess&) = delete;
  CTokenAccess& operator=(const CTokenAccess&) = delete;

  // ---- module life cycle ----
  // Checks and loads a module file (releasing a previous module first):
  // -1 no such file, 89 refused by CheckModuleFile, 51 not loadable.
  [[nodiscard]] ResultCode LoadModule(const char* file);
  // C_Initialize: 51 without a loaded module; 0 (also when initialised
  // already); else the user mapping of the module's answer.
  [[nodiscard]] ResultCode InitializeModule();
  // Lets go of the session, the initialisation and the module now (their
  // owners would at the latest when this object goes).
  void ReleaseModule();
  // Loads, initialises and opens a read-write session on the slot, or with
  // a reader name on the slot whose description names that reader. A
  // token that was never initialised is opened without a session
  // (BlankToken). On a failure nothing stays open or loaded.
  [[nodiscard]] ResultCode OpenModule(const char* file, unsigned long slot, const char* readerName);
  // Closes the open session (a blank token's device too), logging out
  // first when logged in: 55 without one, else C_CloseSession's raw value
  // (not a result code).
  int CloseSession();

  // ---- token information and PINs ----
  [[nodiscard]] ResultCode GetTokenSerial(std::string& serial);
  [[nodiscard]] ResultCode LoginUser(const char* pin);
  [[nodiscard]] ResultCode LoginSecurityOfficer(const char* puk);
  [[nodiscard]] ResultCode ChangePin(const char* oldPin, const char* newPin, int userFlag);
  [[nodiscard]] ResultCode InitUserPin(const char* newPin);
  [[nodiscard]] ResultCode InitToken(const char* soPin);
  [[nodiscard]] ResultCode ReadTokenFlags();

  // ---- keys ----
  // Status text: "ProtectorCard|" / "GemplusCard|" / "UnknownCard|" and the
  // quoted token digests of all RSA public keys joined by "-". On a failure
  // the text is "%d|" with the raw PKCS#11 value. (Callers that only want
  // the text may drop the code.)
  ResultCode ListKeyDigests(std::string& text);
  [[nodiscard]] ResultCode FindTokenKey(const char* label, const char* expectedDigest, int checkFlag,
                                        unsigned long* privateKey, std::size_t* modulusLength);
  [[nodiscard]] ResultCode TokenOperation(const char* label, const char* expectedDigest,
                                          const char* pin, const unsigned char* data,
                                          std::size_t length, int operation, SecureBytes& result);
  [[nodiscard]] ResultCode GenerateTokenKeyPair(const char* label, int bits,
                                                std::string& publicKeyHex, std::string& digestHex);
  [[nodiscard]] ResultCode RemoveTokenKeys(std::string& text);

  // ---- devices ----
  [[nodiscard]] ResultCode OpenDevice(int mode, unsigned long* slot);
  [[nodiscard]] ResultCode ListDevices(int mode, std::vector<TokenDevice>& devices);

  // PKCS#11 value to engine code; userFlag 1 for the user PIN, 0 for the
  // security officer's.
  [[nodiscard]] static ResultCode MapTokenError(unsigned long rv, int userFlag);

  // The dialogs this object asks through (its owner's; not owned).
  void SetDialogs(ITokenDialogs* dialogs) { dialogs_ = dialogs; }
  ITokenDialogs* Dialogs() const { return dialogs_; }

  // ---- state ----
  bool HasSession() const { return static_cast<bool>(session_); }
  // The open device's token was never initialised: it is open without a
  // session until InitToken initialises it.
  bool BlankToken() const { return blankToken_; }
  int DeviceKind() const { return deviceKind_; }
  unsigned long Slot() const { return slot_; }
  unsigned long Session() const { return session_.Handle(); }
  int ModuleFamily() const { return moduleFamily_; }
  bool ModuleLoaded() const { return module_ != nullptr; }
  bool ModuleInitialised() const { return static_cast<bool>(initialisation_); }
  bool TokenInitialised() const { return tokenInitialised_ != 0; }
  bool UserPinInitialised() const { return userPinInitialised_ != 0; }
  bool UserPinLocked() const { return userPinLocked_ != 0; }
  bool SoPinLocked() const { return soPinLocked_ != 0; }
  const std::vector<std::string>& CardModels() const { return cardModels_; }

 private:
  struct OpenedDevice;
  // Loads, initialises and opens the device into *device (see OpenModule).
  [[nodiscard]] static ResultCode OpenOn(const char* file, unsigned long slot,
                                         const char* readerName, OpenedDevice* device);
  [[nodiscard]] static ResultCode ReadSerial(CK_FUNCTION_LIST_PTR f, unsigned long slot,
                                             std::string& serial);
  ResultCode Enumerate(int mode, bool specialIsSmartCard, std::vector<TokenDevice>& devices,
                       int* candidates);
  ResultCode SearchObjects(const void* templ, unsigned long count,
                           std::vector<unsigned long>& found, int initFailure);
  ResultCode ReadAttribute(unsigned long object, unsigned long type,
                           std::vector<unsigned char>& value, unsigned long* rawRv);
  ResultCode Login(unsigned long userType, const char* pin, int userFlag);
  ResultCode ReopenSession();
  // This object's copy of its module's table (the process-wide one belongs
  // to the module loaded last); null without a module.
  CK_FUNCTION_LIST_PTR Functions() const { return module_ ? module_->Functions() : nullptr; }
  CK_SESSION_HANDLE SessionHandle() const { return session_.Handle(); }

  int32_t deviceKind_ = 0;
  unsigned long slot_ = 0;
  bool blankToken_ = false;
  int32_t cardModelCount_ = 0;
  std::vector<std::string> cardModels_;
  std::string tokenReaderFragment_ = kTokenReaderFragment;
  ITokenDialogs* dialogs_ = nullptr;
  int32_t moduleFamily_ = kFamilyPkcs11;
  uint8_t tokenInitialised_ = 1;
  uint8_t userPinInitialised_ = 1;
  uint8_t userPinLocked_ = 0;
  uint8_t soPinLocked_ = 0;

  // In this order, so that they go in the reverse one: the session closes
  // before the initialisation is let go, and that before the file unloads.
  std::shared_ptr<CPkcs11Module> module_;
  CPkcs11Initialisation initialisation_;
  CPkcs11Session session_;
};

// The device an operation opened: let go (session, initialisation,
// module) when the operation ends, on every path, unless handed on.
class CTokenDeviceScope {
 public:
  // open: the device is open already and this scope ends it.
  explicit CTokenDeviceScope(CTokenAccess& token, bool open = false) : token_(token), open_(open) {}
  ~CTokenDeviceScope() {
    if (open_) token_.ReleaseModule();
  }
  CTokenDeviceScope(const CTokenDeviceScope&) = delete;
  CTokenDeviceScope& operator=(const CTokenDeviceScope&) = delete;

  // OpenDevice; the scope ends the device when it opened.
  [[nodiscard]] ResultCode Open(int mode) {
    unsigned long slot = 0;
    const ResultCode rc = token_.OpenDevice(mode, &slot);
    open_ = rc == kOk;
    return rc;
  }
  // The device is open (by someone else) and ends with this scope.
  void Adopt() { open_ = true; }
  // The device stays open after the scope.
  void HandOn() { open_ = false; }

 private:
  CTokenAccess& token_;
  bool open_;
};

}  // namespace quenta
