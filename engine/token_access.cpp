#include "engine/token_access.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

#include "engine/base_rsa.h"
#include "engine/cfg_reg.h"
#include "base/encoding.h"
#include "base/result_codes.h"
#include "engine/toolbox_utils.h"
#include "platform/pcsc.h"
#include "platform/pkcs11_module.h"

namespace quenta {

namespace {

constexpr const char* kDefaultPcscLibrary = pcsc::kDefaultLibrary;

// The card models this plug-in was made for, as card databases name them.
const char* const kCardModelTable[] = {
    "GemSAFE Smart Card (16K)",
    "ProtectorCard",
    "ProtectorCard2",
    "GXPPro-R3.x STD PTS",
    "GXPPro-R3.x MPCOS PTS",
    "GXPPro-R3.x MPCOS",
    "GXPPro-R3.x MPCOS PTS T=1",
    "GXPPro-R3.x MPCOS T=1",
    "GXPPro-R3.x STD",
    "GXPPro-R3.x STD PTS T=1",
    "GXPPro-R3.x STD T=1",
};

// PKCS#1 v1.5 DigestInfo prefixes.
const unsigned char kSha1Prefix[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                       0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
const unsigned char kSha256Prefix[19] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60,
                                         0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                         0x01, 0x05, 0x00, 0x04, 0x20};

const unsigned char kPublicExponent[3] = {0x01, 0x00, 0x01};

constexpr std::size_t kMinPin = 4;
constexpr std::size_t kMaxPin = 16;

std::string ConfiguredFile(const char* name, const char* fallback) {
  std::string value;
  if (MachineComponents().GetText(name, value) == kOk && !value.empty()) return value;
  return fallback;
}

std::string ModuleFileFor(int family) {
  return ModuleFilePath(family == kFamilyGpk
                            ? ConfiguredFile("GPK PKCS11 Module", DefaultGpkModule())
                            : ConfiguredFile("PKCS11 Module", DefaultPkcs11Module()));
}

// 3B A7 00 40 xx 80 65 A2 09: the fifth byte is not compared.
bool IsGpkAtr(const std::vector<unsigned char>& atr) {
  static const unsigned char pattern[9] = {0x3B, 0xA7, 0x00, 0x40, 0x00, 0x80, 0x65, 0xA2, 0x09};
  if (atr.size() < sizeof pattern) return false;
  for (std::size_t i = 0; i < sizeof pattern; ++i)
    if (i != 4 && atr[i] != pattern[i]) return false;
  return true;
}

ResultCode NoReaderCode(int mode) {
  return mode == kDeviceSmartCard ? kErrNoSmartCard
         : mode == kDeviceUsbToken ? kErrNoUsbToken
                                   : kErrNoReader;
}

bool PinLengthOk(const char* pin) {
  if (!pin) return false;
  std::size_t n = std::strlen(pin);
  return n >= kMinPin && n <= kMaxPin;
}

CK_UTF8CHAR_PTR PinBytes(const char* pin) {
  return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin));
}

// The status text's first field: which module family serves the device.
const char* FamilyPrefix(int family) {
  return family == kFamilyPkcs11 ? "ProtectorCard|" : family == kFamilyGpk ? "GemplusCard|" : "UnknownCard|";
}

std::string RawValueText(CK_RV rv) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lu|", static_cast<unsigned long>(rv));
  return buf;
}

bool Digest(const EVP_MD* md, const unsigned char* data, std::size_t length, unsigned char* out,
            unsigned int* outLength) {
  static const unsigned char empty = 0;
  return EVP_Digest(data ? data : &empty, length, out, outLength, md, nullptr) == 1;
}

void AppendLe32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// ---------------------------------------------------------------- PKCS#11 answers

// What a PKCS#11 call was doing, where that changes the engine code of an
// answer.
enum class CkStep {
  kGeneral,          // every call not named below
  kInitToken,        // C_InitToken
  kGenerateKeyPair,  // C_GenerateKeyPair
  kSearchStart,      // C_FindObjectsInit of a search whose start failure is a search failure
  kSearchFetch,      // C_FindObjects of a search
  kDestroyObject,    // C_DestroyObject of a chosen key object
};

constexpr CK_RV kAnyOtherAnswer = ~static_cast<CK_RV>(0);

// The answers whose code does not depend on the step. The PIN answers
// depend on whose PIN it was.
struct CkrCodeRow {
  CK_RV rv;
  ResultCode user;
  ResultCode securityOfficer;
};
constexpr CkrCodeRow kCkrCodes[] = {
    {CKR_OK, kOk, kOk},
    {0x259, kErrPkcs11Passthrough, kErrPkcs11Passthrough},  // vendor-defined
    {CKR_SESSION_HANDLE_INVALID, kErrNoSession, kErrNoSession},
    {CKR_TOKEN_NOT_PRESENT, kErrTokenAbsent, kErrTokenAbsent},
    {CKR_DEVICE_REMOVED, kErrTokenAbsent, kErrTokenAbsent},
    {CKR_TOKEN_NOT_RECOGNIZED, kErrTokenAbsent, kErrTokenAbsent},
    {CKR_PIN_INCORRECT, kErrPinIncorrect, kErrSoPinIncorrect},
    {CKR_PIN_LOCKED, kErrPinLocked, kErrSoPinLocked},
    {CKR_SESSION_READ_ONLY, kErrNotLoggedIn, kErrNotLoggedIn},
    {CKR_USER_NOT_LOGGED_IN, kErrNotLoggedIn, kErrNotLoggedIn},
    {CKR_SLOT_ID_INVALID, kErrSlotInvalid, kErrSlotInvalid},
    {CKR_PIN_INVALID, kErrPinLength, kErrPinLength},
};

// The answers a step gives a code of its own, looked at before the table
// above (kAnyOtherAnswer: every answer but CKR_OK not listed for the step).
struct CkrStepRow {
  CkStep step;
  CK_RV rv;
  ResultCode code;
};
constexpr CkrStepRow kCkrStepCodes[] = {
    {CkStep::kInitToken, CKR_FUNCTION_FAILED, kErrInitTokenRefused},
    {CkStep::kGenerateKeyPair, CKR_FUNCTION_FAILED, kErrKeyGenRefused},
    {CkStep::kSearchStart, CKR_SESSION_HANDLE_INVALID, kErrNoSession},
    {CkStep::kSearchStart, kAnyOtherAnswer, kErrObjectSearch},
    {CkStep::kSearchFetch, kAnyOtherAnswer, kErrObjectSearch},
    {CkStep::kDestroyObject, kAnyOtherAnswer, kErrTokenObjectDelete},
};

enum class PinOwner { kUser, kSecurityOfficer };

// Every PKCS#11 answer becomes an engine code here: the step's own codes,
// then the common table, else the answer offset by 32768.
ResultCode Pkcs11Code(CK_RV rv, CkStep step = CkStep::kGeneral, PinOwner pin = PinOwner::kUser) {
  if (rv == CKR_OK) return kOk;
  for (const CkrStepRow& row : kCkrStepCodes)
    if (row.step == step && row.rv == rv) return row.code;
  for (const CkrStepRow& row : kCkrStepCodes)
    if (row.step == step && row.rv == kAnyOtherAnswer) return row.code;
  for (const CkrCodeRow& row : kCkrCodes)
    if (row.rv == rv) return pin == PinOwner::kUser ? row.user : row.securityOfficer;
  return static_cast<ResultCode>(rv + kErrPkcs11Base);
}

// A running object search: C_FindObjectsFinal on every way out once
// C_FindObjectsInit has succeeded.
class ObjectSearch {
 public:
  ObjectSearch(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ,
               CK_ULONG count)
      : f_(f), session_(session), started_(f->C_FindObjectsInit(session, templ, count)) {}
  ~ObjectSearch() { (void)Finish(); }
  ObjectSearch(const ObjectSearch&) = delete;
  ObjectSearch& operator=(const ObjectSearch&) = delete;

  CK_RV Started() const { return started_; }
  CK_RV Next(CK_OBJECT_HANDLE* handles, CK_ULONG max, CK_ULONG* got) {
    return f_->C_FindObjects(session_, handles, max, got);
  }
  // C_FindObjectsFinal now (once); its answer, CKR_OK when not running.
  CK_RV Finish() {
    if (started_ != CKR_OK || finished_) return CKR_OK;
    finished_ = true;
    return f_->C_FindObjectsFinal(session_);
  }

 private:
  CK_FUNCTION_LIST_PTR f_;
  CK_SESSION_HANDLE session_;
  CK_RV started_;
  bool finished_ = false;
};

// A freshly generated key pair: destroyed when it goes unless kept, so that
// unnamed keys nobody could find again are not left behind.
class GeneratedPair {
 public:
  GeneratedPair(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session) : f_(f), session_(session) {}
  ~GeneratedPair() {
    if (!generated_ || kept_) return;
    (void)f_->C_DestroyObject(session_, publicKey);
    (void)f_->C_DestroyObject(session_, privateKey);
  }
  GeneratedPair(const GeneratedPair&) = delete;
  GeneratedPair& operator=(const GeneratedPair&) = delete;

  CK_RV Generate(CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR publicTemplate, CK_ULONG publicCount,
                 CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount) {
    CK_RV rv = f_->C_GenerateKeyPair(session_, mechanism, publicTemplate, publicCount,
                                     privateTemplate, privateCount, &publicKey, &privateKey);
    generated_ = rv == CKR_OK;
    return rv;
  }
  void Keep() { kept_ = true; }

  CK_OBJECT_HANDLE publicKey = 0;
  CK_OBJECT_HANDLE privateKey = 0;

 private:
  CK_FUNCTION_LIST_PTR f_;
  CK_SESSION_HANDLE session_;
  bool generated_ = false;
  bool kept_ = false;
};

}  // namespace

CTokenAccess::CTokenAccess(ITokenDialogs* dialogs) : dialogs_(dialogs) {
  for (const char* name : kCardModelTable) {
    if (cardModelCount_ >= kMaxCardModels) break;
    cardModels_.emplace_back(name);
    ++cardModelCount_;
  }
}

CTokenAccess::~CTokenAccess() {
  // The session, the initialisation and the module go with their owners.
  cardModels_.clear();
  cardModelCount_ = 0;
}

ResultCode CTokenAccess::MapTokenError(unsigned long rv, int userFlag) {
  return Pkcs11Code(rv, CkStep::kGeneral, userFlag ? PinOwner::kUser : PinOwner::kSecurityOfficer);
}

// ---------------------------------------------------------------- modules

ResultCode CTokenAccess::LoadModule(const char* file) {
  const std::string path = file ? file : "";
  int check = CheckModuleFile(path);
  if (check != 0) return static_cast<ResultCode>(check);
  ReleaseModule();
  return CPkcs11Module::Load(path, &module_) == kOk ? kOk : kErrModuleLoad;
}

ResultCode CTokenAccess::InitializeModule() {
  if (!module_) return kErrModuleLoad;
  session_ = CPkcs11Session();
  blankToken_ = false;
  if (initialisation_) return kOk;
  CK_RV rv = module_->Initialize(&initialisation_);
  if (rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) return kOk;
  return Pkcs11Code(rv);
}

void CTokenAccess::ReleaseModule() {
  blankToken_ = false;
  // The session first (a module we share with someone else is not
  // finalised, so ours must close by itself), then our share of the
  // initialisation, then the file.
  session_ = CPkcs11Session();
  initialisation_.Reset();
  module_.reset();
}

// A device opened by OpenOn: whatever of it was reached is let go when it
// goes, unless handed on.
struct CTokenAccess::OpenedDevice {
  std::shared_ptr<CPkcs11Module> module;
  CPkcs11Initialisation initialisation;
  CPkcs11Session session;
  unsigned long slot = 0;
  bool blank = false;
};

ResultCode CTokenAccess::OpenModule(const char* file, unsigned long slot, const char* readerName) {
  ReleaseModule();
  OpenedDevice device;
  ResultCode rc = OpenOn(file, slot, readerName, &device);
  if (rc != kOk) return rc;
  slot_ = device.slot;
  blankToken_ = device.blank;
  module_ = std::move(device.module);
  initialisation_ = std::move(device.initialisation);
  session_ = std::move(device.session);
  return kOk;
}

ResultCode CTokenAccess::OpenOn(const char* file, unsigned long slot, const char* readerName,
                                OpenedDevice* device) {
  const std::string path = file ? file : "";
  if (CheckModuleFile(path) != 0 || CPkcs11Module::Load(path, &device->module) != kOk)
    return kErrModuleLoad;
  CK_RV initRv = device->module->Initialize(&device->initialisation);
  if (initRv != CKR_OK && initRv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return kErrModuleLoad;
  CK_FUNCTION_LIST_PTR f = device->module->Functions();

  if (readerName) {
    // The slot whose description names the reader. The description is a
    // 64-byte blank-padded field, never read beyond: longer reader names
    // are compared over their first 64 bytes. A description equal to the
    // name wins over one that merely starts with it ("Reader 1" must not
    // open "Reader 10"). A reader no slot describes has no device: its
    // slot is reported invalid rather than guessed.
    const std::size_t nameLength = std::strlen(readerName);
    const std::size_t n = nameLength < 64 ? nameLength : 64;
    CK_ULONG count = 0;
    std::vector<CK_SLOT_ID> slots;
    CK_RV rv = f->C_GetSlotList(CK_FALSE, nullptr, &count);
    if (rv == CKR_OK && count > 0) {
      slots.resize(count);
      rv = f->C_GetSlotList(CK_FALSE, slots.data(), &count);
      slots.resize(rv == CKR_OK ? count : 0);
    }
    bool found = false;
    bool exact = false;
    CK_SLOT_ID chosen = 0;
    for (CK_SLOT_ID id : slots) {
      CK_SLOT_INFO info;
      std::memset(&info, 0, sizeof info);
      if (f->C_GetSlotInfo(id, &info) != CKR_OK) continue;
      const char* desc = reinterpret_cast<const char*>(info.slotDescription);
      if (n == 0 || std::memcmp(desc, readerName, n) != 0) continue;
      bool rest_blank = true;
      for (std::size_t i = n; i < sizeof info.slotDescription; ++i)
        if (desc[i] != ' ' && desc[i] != '\0') { rest_blank = false; break; }
      if (!found || (rest_blank && !exact)) {
        chosen = id;
        found = true;
        exact = rest_blank;
      }
      if (exact) break;
    }
    if (!found) return kErrSlotInvalid;
    slot = chosen;
  }

  // A token that has never been initialised holds nothing a session could
  // reach, and modules may refuse a session on it (SoftHSM answers
  // CKR_TOKEN_NOT_RECOGNIZED). Such a device is open without a session:
  // its flags and serial come from the token information, and C_InitToken
  // needs no session. InitToken opens one once the token is initialised.
  CK_TOKEN_INFO info;
  std::memset(&info, 0, sizeof info);
  if (f->C_GetTokenInfo(slot, &info) == CKR_OK && !(info.flags & CKF_TOKEN_INITIALIZED)) {
    device->blank = true;
  } else {
    CK_RV rv = CPkcs11Session::Open(f, slot, &device->session);
    if (rv != CKR_OK) return Pkcs11Code(rv);
  }
  device->slot = slot;
  return kOk;
}

int CTokenAccess::CloseSession() {
  blankToken_ = false;
  if (!session_) return kErrNoSession;
  return static_cast<int>(session_.Close());
}

ResultCode CTokenAccess::ReopenSession() {
  CK_FUNCTION_LIST_PTR f = Functions();
  if (!f) return kErrModuleLoad;
  CK_RV rv = CPkcs11Session::Open(f, slot_, &session_);
  if (rv != CKR_OK) return Pkcs11Code(rv);
  blankToken_ = false;
  return kOk;
}

// ---------------------------------------------------------------- PINs

ResultCode CTokenAccess::GetTokenSerial(std::string& serial) {
  return ReadSerial(Functions(), slot_, serial);
}

ResultCode CTokenAccess::ReadSerial(CK_FUNCTION_LIST_PTR f, unsigned long slot, std::string& serial) {
  serial.clear();
  if (!f) return kErrModuleLoad;
  CK_TOKEN_INFO info;
  std::memset(&info, 0, sizeof info);
  CK_RV rv = f->C_GetTokenInfo(slot, &info);
  if (rv != CKR_OK) return Pkcs11Code(rv);
  serial.assign(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
  return kOk;
}

ResultCode CTokenAccess::Login(unsigned long userType, const char* pin, int userFlag) {
  CK_RV rv = session_.Login(userType, pin);
  if (rv == CKR_USER_ALREADY_LOGGED_IN || rv == CKR_USER_ANOTHER_ALREADY_LOGGED_IN) {
    // Every login checks its PIN: end the earlier login and log in again.
    (void)session_.Logout();
    rv = session_.Login(userType, pin);
  }
  return MapTokenError(rv, userFlag);
}

ResultCode CTokenAccess::LoginUser(const char* pin) {
  if (!session_ || !Functions()) return kErrNoSession;
  if (!pin || std::strlen(pin) < kMinPin) return kErrPinLength;
  if (std::strlen(pin) > kMaxPin) return kErrPinIncorrect;
  return Login(CKU_USER, pin, 1);
}

ResultCode CTokenAccess::LoginSecurityOfficer(const char* puk) {
  if (!session_ || !Functions()) return kErrNoSession;
  return Login(CKU_SO, puk, 0);
}

ResultCode CTokenAccess::ChangePin(const char* oldPin, const char* newPin, int userFlag) {
  if (!session_ || !Functions()) return kErrNoSession;
  if (!PinLengthOk(oldPin) || !PinLengthOk(newPin)) return kErrPinLength;
  CK_RV rv = Functions()->C_SetPIN(SessionHandle(), PinBytes(oldPin), std::strlen(oldPin),
                                  PinBytes(newPin), std::strlen(newPin));
  return MapTokenError(rv, userFlag);
}

ResultCode CTokenAccess::InitUserPin(const char* newPin) {
  if (!session_ || !Functions()) return kErrNoSession;
  if (!PinLengthOk(newPin)) return kErrPinLength;
  CK_RV rv = Functions()->C_InitPIN(SessionHandle(), PinBytes(newPin), std::strlen(newPin));
  return Pkcs11Code(rv);
}

ResultCode CTokenAccess::InitToken(const char* soPin) {
  if (!PinLengthOk(soPin)) return kErrPinLength;
  if (!Functions()) return kErrModuleLoad;
  // C_InitToken refuses a token with open sessions (CKR_SESSION_EXISTS):
  // close ours for the call and open a fresh one on the same slot, so the
  // security officer can log in and set the user PIN afterwards.
  // A blank device was open without a session; once initialised it gets
  // one like any other device. One that stays blank stays without.
  const bool hadSession = static_cast<bool>(session_);
  const bool blank = blankToken_;
  if (hadSession) (void)session_.Close();
  CK_UTF8CHAR label[32];
  std::memset(label, ' ', sizeof label);
  CK_RV rv = Functions()->C_InitToken(slot_, PinBytes(soPin), std::strlen(soPin), label);
  ResultCode rc = Pkcs11Code(rv, CkStep::kInitToken);
  if (hadSession || (blank && rc == kOk)) {
    ResultCode reopened = ReopenSession();
    if (rc == kOk) rc = reopened;
  }
  return rc;
}

ResultCode CTokenAccess::ReadTokenFlags() {
  if (moduleFamily_ == kFamilyPkcs11) {
    if (!Functions()) return kErrModuleLoad;
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof info);
    CK_RV rv = Functions()->C_GetTokenInfo(slot_, &info);
    if (rv != CKR_OK) return Pkcs11Code(rv);
    const bool userInit = (info.flags & CKF_USER_PIN_INITIALIZED) != 0;
    tokenInitialised_ = (info.flags & CKF_TOKEN_INITIALIZED) && userInit ? 1 : 0;
    userPinInitialised_ = userInit ? 1 : 0;
    userPinLocked_ = (info.flags & CKF_USER_PIN_LOCKED) ? 1 : 0;
    soPinLocked_ = (info.flags & CKF_SO_PIN_LOCKED) ? 1 : 0;
    return kOk;
  }
  if (moduleFamily_ == kFamilyGpk) {
    if (blankToken_) {
      // No session to ask for the tries: a blank device has no PINs yet.
      tokenInitialised_ = 0;
      userPinInitialised_ = 0;
      userPinLocked_ = 0;
      soPinLocked_ = 0;
      return kOk;
    }
    if (!session_ || !Functions()) return kErrNoSession;
    CK_SESSION_INFO info;
    std::memset(&info, 0, sizeof info);
    CK_RV rv = Functions()->C_GetSessionInfo(SessionHandle(), &info);
    if (rv != CKR_OK) return Pkcs11Code(rv);
    // The module reports the remaining tries in the device error field:
    // bits 16-23 for the user PIN, bits 24-31 for the security officer's.
    const unsigned long error = info.ulDeviceError;
    tokenInitialised_ = 1;
    userPinInitialised_ = 1;
    userPinLocked_ = ((error >> 16) & 0xFF) == 0 ? 1 : 0;
    soPinLocked_ = ((error >> 24) & 0xFF) == 0 ? 1 : 0;
    return kOk;
  }
  return kErrArgument;
}

// ---------------------------------------------------------------- objects

ResultCode CTokenAccess::ReadAttribute(unsigned long object, unsigned long type,
                                std::vector<unsigned char>& value, unsigned long* rawRv) {
  value.clear();
  CK_ATTRIBUTE attr = {type, nullptr, 0};
  CK_RV rv = Functions()->C_GetAttributeValue(SessionHandle(), object, &attr, 1);
  if (rv == CKR_OK && attr.ulValueLen == CK_UNAVAILABLE_INFORMATION) rv = CKR_ATTRIBUTE_TYPE_INVALID;
  if (rv == CKR_OK && attr.ulValueLen > 0) {
    value.resize(attr.ulValueLen);
    attr.pValue = value.data();
    rv = Functions()->C_GetAttributeValue(SessionHandle(), object, &attr, 1);
    if (rv == CKR_OK) value.resize(attr.ulValueLen <= value.size() ? attr.ulValueLen : 0);
  }
  if (rawRv) *rawRv = rv;
  if (rv != CKR_OK) {
    value.clear();
    return Pkcs11Code(rv);
  }
  return kOk;
}

// initFailure: 0 maps a failing C_FindObjectsInit, 1 reports it as 67. A
// stale session (CKR_SESSION_HANDLE_INVALID) gives 55 either way; a fetch
// failure gives 67.
ResultCode CTokenAccess::SearchObjects(const void* templ, unsigned long count,
                                std::vector<unsigned long>& found, int initFailure) {
  found.clear();
  CK_ATTRIBUTE_PTR attrs = static_cast<CK_ATTRIBUTE_PTR>(const_cast<void*>(templ));
  ObjectSearch search(Functions(), SessionHandle(), attrs, count);
  if (search.Started() != CKR_OK)
    return Pkcs11Code(search.Started(), initFailure ? CkStep::kSearchStart : CkStep::kGeneral);
  std::vector<CK_OBJECT_HANDLE> handles(kMaxSearchHandles);
  CK_ULONG got = 0;
  CK_RV rv = search.Next(handles.data(), kMaxSearchHandles, &got);
  (void)search.Finish();
  if (rv != CKR_OK) return Pkcs11Code(rv, CkStep::kSearchFetch);
  if (got > kMaxSearchHandles) got = kMaxSearchHandles;
  found.assign(handles.begin(), handles.begin() + got);
  return kOk;
}

ResultCode CTokenAccess::FindTokenKey(const char* label, const char* expectedDigest, int checkFlag,
                               unsigned long* privateKey, std::size_t* modulusLength) {
  if (privateKey) *privateKey = 0;
  if (modulusLength) *modulusLength = 0;
  if (!label) return kErrArgument;
  if (!session_ || !Functions()) return kErrNoSession;

  const CK_ULONG labelLength = std::strlen(label);
  CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_ATTRIBUTE templ[3] = {
      {CKA_CLASS, &publicClass, sizeof publicClass},
      {CKA_KEY_TYPE, &rsa, sizeof rsa},
      {CKA_LABEL, const_cast<char*>(label), labelLength},
  };

  // Keeps the handles whose label is exactly the requested one.
  auto matching = [&](const std::vector<unsigned long>& handles, std::vector<unsigned long>& out) {
    out.clear();
    std::vector<unsigned char> value;
    for (unsigned long h : handles) {
      ResultCode rc = ReadAttribute(h, CKA_LABEL, value, nullptr);
      if (rc != kOk) return rc;
      if (value.size() == labelLength && std::memcmp(value.data(), label, labelLength) == 0)
        out.push_back(h);
    }
    return kOk;
  };

  std::vector<unsigned long> handles, matches;
  ResultCode rc = SearchObjects(templ, 3, handles, 0);
  if (rc != kOk) return rc;
  if (handles.empty()) return kErrNoKeyOnCard;
  rc = matching(handles, matches);
  if (rc != kOk) return rc;
  if (matches.size() > 1) return kErrKeyNameInUse;
  if (matches.empty()) return kErrNoKeyOnCard;

  std::vector<unsigned char> modulus;
  rc = ReadAttribute(matches[0], CKA_MODULUS, modulus, nullptr);
  if (rc != kOk) return rc;
  if (checkFlag) {
    const std::string digest = CBaseRSA::TokenDigest(modulus.data(), modulus.size());
    if (!expectedDigest || digest.empty() || digest != expectedDigest)
      return kErrTokenDigestMismatch;
  }

  templ[0].pValue = &privateClass;
  rc = SearchObjects(templ, 3, handles, 1);
  if (rc != kOk) return rc;
  rc = matching(handles, matches);
  if (rc != kOk) return rc;
  if (matches.size() > 1) return kErrKeyNameInUse;
  // A public key without its private key cannot sign: no key to use.
  if (matches.empty()) return kErrNoKeyOnCard;

  if (privateKey) *privateKey = matches.back();
  if (modulusLength) *modulusLength = modulus.size();
  return kOk;
}

ResultCode CTokenAccess::TokenOperation(const char* label, const char* expectedDigest, const char* pin,
                                 const unsigned char* data, std::size_t length, int operation,
                                 SecureBytes& result) {
  result.clear();
  if (!session_ || !Functions()) return kErrNoSession;
  ResultCode rc = LoginUser(pin);
  if (rc != kOk) return rc;
  unsigned long key = 0;
  std::size_t modulusLength = 0;
  rc = FindTokenKey(label, expectedDigest, 1, &key, &modulusLength);
  if (rc != kOk) return rc;
  if (!data && length) return kErrArgument;

  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  unsigned char input[64];
  const unsigned char* in = data;
  std::size_t inLength = length;
  unsigned int digestLength = 0;
  switch (operation) {
    case kOpRawPrivate:
    case kOpDecrypt:
      break;
    case kOpSignSha1:
      std::memcpy(input, kSha1Prefix, sizeof kSha1Prefix);
      if (!Digest(EVP_sha1(), data, length, input + sizeof kSha1Prefix, &digestLength))
        return kErrArgument;
      in = input;
      inLength = sizeof kSha1Prefix + digestLength;
      break;
    case kOpSignSha256:
      std::memcpy(input, kSha256Prefix, sizeof kSha256Prefix);
      if (!Digest(EVP_sha256(), data, length, input + sizeof kSha256Prefix, &digestLength))
        return kErrArgument;
      in = input;
      inLength = sizeof kSha256Prefix + digestLength;
      break;
    default:
      return kErrArgument;
  }

  result.assign(modulusLength, 0);
  CK_ULONG outLength = result.size();
  CK_BYTE_PTR inBytes = const_cast<CK_BYTE_PTR>(in);
  static unsigned char none = 0;
  if (!inBytes) inBytes = &none;
  CK_RV rv;
  if (operation == kOpDecrypt) {
    rv = Functions()->C_DecryptInit(SessionHandle(), &mechanism, key);
    if (rv == CKR_OK) rv = Functions()->C_Decrypt(SessionHandle(), inBytes, inLength, result.data(), &outLength);
  } else {
    rv = Functions()->C_SignInit(SessionHandle(), &mechanism, key);
    if (rv == CKR_OK) rv = Functions()->C_Sign(SessionHandle(), inBytes, inLength, result.data(), &outLength);
  }
  if (rv != CKR_OK) {
    result.clear();
    return Pkcs11Code(rv);
  }
  result.resize(outLength <= result.size() ? outLength : result.size());
  return kOk;
}

ResultCode CTokenAccess::GenerateTokenKeyPair(const char* label, int bits, std::string& publicKeyHex,
                                       std::string& digestHex) {
  publicKeyHex.clear();
  digestHex.clear();
  (void)bits;  // the key pairs are always of 1024 bits; the only caller asks for that size
  if (!session_ || !Functions()) return kErrNoSession;
  if (!label) return kErrArgument;

  // A key of this label on the token already (a public or a private key
  // object) keeps the label from being used twice.
  {
    const CK_ULONG labelLength = std::strlen(label);
    CK_OBJECT_CLASS classes[2] = {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY};
    CK_KEY_TYPE rsa = CKK_RSA;
    for (CK_OBJECT_CLASS& cls : classes) {
      CK_ATTRIBUTE templ[3] = {
          {CKA_CLASS, &cls, sizeof cls},
          {CKA_KEY_TYPE, &rsa, sizeof rsa},
          {CKA_LABEL, const_cast<char*>(label), labelLength},
      };
      std::vector<unsigned long> found;
      ResultCode rc = SearchObjects(templ, 3, found, 0);
      if (rc != kOk) return rc;
      if (!found.empty()) return kErrKeyNameInUse;
    }
  }

  CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_ULONG modulusBits = 1024;
  CK_BYTE exponent[3] = {0x01, 0x00, 0x01};
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE publicTemplate[3] = {
      {CKA_MODULUS_BITS, &modulusBits, sizeof modulusBits},
      {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
      {CKA_TOKEN, &yes, sizeof yes},
  };
  CK_ATTRIBUTE privateTemplate[3] = {
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_PRIVATE, &yes, sizeof yes},
      {CKA_SENSITIVE, &yes, sizeof yes},
  };
  GeneratedPair pair(Functions(), SessionHandle());
  CK_RV rv = pair.Generate(&mechanism, publicTemplate, 3, privateTemplate, 3);
  if (rv != CKR_OK) return Pkcs11Code(rv, CkStep::kGenerateKeyPair);

  std::vector<unsigned char> modulus;
  ResultCode rc = ReadAttribute(pair.publicKey, CKA_MODULUS, modulus, nullptr);
  if (rc != kOk) return rc;
  if (modulus.empty()) return Pkcs11Code(CKR_ATTRIBUTE_VALUE_INVALID);

  std::vector<unsigned char> record;
  AppendLe32(record, static_cast<uint32_t>(modulus.size()));
  record.insert(record.end(), modulus.begin(), modulus.end());
  AppendLe32(record, sizeof kPublicExponent);
  record.insert(record.end(), kPublicExponent, kPublicExponent + sizeof kPublicExponent);
  std::string recordHex;
  const std::string digest = CBaseRSA::TokenDigest(modulus.data(), modulus.size());
  SecureBytes id;
  if (HexEncode(record.data(), record.size(), recordHex) != 0 || HexDecode(digest.c_str(), id) != 0)
    return kErrNoMemory;

  CK_ATTRIBUTE naming[2] = {
      {CKA_ID, id.data(), id.size()},
      {CKA_LABEL, const_cast<char*>(label), std::strlen(label)},
  };
  rv = Functions()->C_SetAttributeValue(SessionHandle(), pair.publicKey, naming, 2);
  if (rv == CKR_OK) rv = Functions()->C_SetAttributeValue(SessionHandle(), pair.privateKey, naming, 2);
  if (rv != CKR_OK) return Pkcs11Code(rv);
  pair.Keep();
  publicKeyHex = recordHex;
  digestHex = digest;
  return kOk;
}

ResultCode CTokenAccess::ListKeyDigests(std::string& text) {
  text.clear();
  if (blankToken_ && Functions()) {
    // A token never initialised holds no keys.
    text = FamilyPrefix(moduleFamily_);
    return kOk;
  }
  if (!session_ || !Functions()) {
    text = RawValueText(CKR_SESSION_HANDLE_INVALID);
    return kErrObjectSearch;
  }
  CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_ATTRIBUTE templ[2] = {
      {CKA_CLASS, &publicClass, sizeof publicClass},
      {CKA_KEY_TYPE, &rsa, sizeof rsa},
  };
  std::vector<CK_OBJECT_HANDLE> handles(kMaxSearchHandles);
  CK_ULONG got = 0;
  CK_RV rv = CKR_OK;
  {
    ObjectSearch search(Functions(), SessionHandle(), templ, 2);
    rv = search.Started();
    if (rv == CKR_OK) {
      rv = search.Next(handles.data(), kMaxSearchHandles, &got);
      CK_RV finalRv = search.Finish();
      if (rv == CKR_OK) rv = finalRv;
    }
  }
  if (rv != CKR_OK) {
    // The raw answer goes into the text; the code is the search failure's.
    text = RawValueText(rv);
    return Pkcs11Code(rv, CkStep::kSearchFetch);
  }
  if (got > kMaxSearchHandles) got = kMaxSearchHandles;

  // Any number of keys: the text grows as needed.
  std::string out = FamilyPrefix(moduleFamily_);
  std::vector<unsigned char> modulus;
  for (CK_ULONG i = 0; i < got; ++i) {
    unsigned long raw = CKR_OK;
    ResultCode rc = ReadAttribute(handles[i], CKA_MODULUS, modulus, &raw);
    if (rc != kOk) {
      text = RawValueText(raw);
      return rc;
    }
    if (i > 0) out += '-';
    out += '"';
    out += CBaseRSA::TokenDigest(modulus.data(), modulus.size());
    out += '"';
  }
  text = out;
  return kOk;
}

ResultCode CTokenAccess::RemoveTokenKeys(std::string& text) {
  text.clear();
  if (!session_ || !Functions()) return kErrNoSession;
  ObjectSearch search(Functions(), SessionHandle(), nullptr, 0);
  if (search.Started() != CKR_OK) return Pkcs11Code(search.Started());

  std::vector<KeyRemovalRow> rows;
  ResultCode rc = kOk;
  for (;;) {
    CK_OBJECT_HANDLE object = 0;
    CK_ULONG got = 0;
    CK_RV rv = search.Next(&object, 1, &got);
    if (rv != CKR_OK) {
      rc = Pkcs11Code(rv);
      break;
    }
    if (got == 0) break;

    CK_OBJECT_CLASS cls = 0;
    CK_ATTRIBUTE attr = {CKA_CLASS, nullptr, 0};
    if (Functions()->C_GetAttributeValue(SessionHandle(), object, &attr, 1) != CKR_OK ||
        attr.ulValueLen != sizeof cls)
      continue;
    attr.pValue = &cls;
    if (Functions()->C_GetAttributeValue(SessionHandle(), object, &attr, 1) != CKR_OK) continue;
    if (cls != CKO_PUBLIC_KEY && cls != CKO_PRIVATE_KEY) continue;

    std::vector<unsigned char> label, modulus;
    rc = ReadAttribute(object, CKA_LABEL, label, nullptr);
    if (rc == kOk) rc = ReadAttribute(object, CKA_MODULUS, modulus, nullptr);
    if (rc != kOk) break;
    // The dialog holds a fixed number of rows; further keys are not offered.
    if (rows.size() >= kMaxRemovalRows) continue;
    KeyRemovalRow row;
    std::size_t n = label.size() < kMaxRemovalLabel ? label.size() : kMaxRemovalLabel;
    row.label.assign(reinterpret_cast<const char*>(label.data()), n);
    row.label = row.label.c_str();  // a label with a zero byte ends there
    row.digest = CBaseRSA::TokenDigest(modulus.data(), modulus.size());
    row.isPrivate = cls == CKO_PRIVATE_KEY;
    row.handle = object;
    rows.push_back(std::move(row));
  }
  (void)search.Finish();
  if (rc != kOk) return rc;
  if (rows.empty()) return kErrNoTokenObjects;

  if (!dialogs_) return kErrCancelled;  // no dialog to choose with: nothing chosen
  if (dialogs_->ChooseKeysToRemove(rows) != 1) return kErrCancelled;

  std::string out;
  std::vector<std::string> seen;
  for (const KeyRemovalRow& row : rows) {
    if (!row.selected) continue;
    CK_RV rv = Functions()->C_DestroyObject(SessionHandle(), row.handle);
    if (rv != CKR_OK) return Pkcs11Code(rv, CkStep::kDestroyObject);
    bool known = false;
    for (const std::string& d : seen) known = known || d == row.digest;
    if (known) continue;
    seen.push_back(row.digest);
    out += '|';
    out += row.digest;
  }
  text = out;
  return kOk;
}

// ---------------------------------------------------------------- devices

namespace {

// PC/SC part of the device search: the located readers (at most the first
// kMaxReaders), or a result code. The library, its context and its buffers
// are released by pcsc's owner on every path.
ResultCode LocateReaders(CPcscLibrary& pcsc, const std::vector<std::string>& models, int mode,
                  std::vector<PcscReaderState>& states) {
  states.clear();
  // The library a setting names is checked like a PKCS#11 module before it
  // is loaded: a file others can replace never runs in the browser.
  const std::string library = ConfiguredFile("PCSC Library", kDefaultPcscLibrary);
  if (CheckPcscLibraryFile(library) != 0 || !pcsc.Load(library)) return kErrPcscLibrary;
  if (pcsc.EstablishContext(pcsc::kScopeUser) != pcsc::kSuccess) return kErrPcscContext;
  std::vector<std::string> known;
  if (pcsc.ListCards(models, known) != pcsc::kSuccess) return kErrPcscContext;
  std::vector<std::string> readers;
  if (pcsc.ListReaders(readers) != pcsc::kSuccess) return NoReaderCode(mode);
  for (const std::string& name : readers) {
    if (states.size() >= static_cast<std::size_t>(CTokenAccess::kMaxReaders)) break;
    PcscReaderState st;
    st.reader = name;
    st.currentState = pcsc::kStateUnaware;
    states.push_back(std::move(st));
  }
  if (pcsc.LocateCards(known, states) != pcsc::kSuccess) return kErrPcscLocate;
  return kOk;
}

}  // namespace

// The search shared by OpenDevice and ListDevices: locate the cards, keep
// the readers of the mode (the candidates), open each one to read its
// token's serial. With specialIsSmartCard the special card counts as a
// smart card in mode 0 and as a token in mode 1. Leaves no session open
// and no module loaded.
ResultCode CTokenAccess::Enumerate(int mode, bool specialIsSmartCard, std::vector<TokenDevice>& devices,
                            int* candidates) {
  devices.clear();
  *candidates = 0;
  std::vector<PcscReaderState> states;
  {
    CPcscLibrary pcsc;
    ResultCode rc = LocateReaders(pcsc, cardModels_, mode, states);
    if (rc != kOk) return rc;
  }
  // The search replaces whatever device this object had open; each device
  // it tries is held by `probe` and let go before the next one.
  ReleaseModule();

  CToolboxUtils toolbox;
  const std::string gpkModule = ModuleFileFor(kFamilyGpk);
  const std::string pkcs11Module = ModuleFileFor(kFamilyPkcs11);
  for (std::size_t index = 0; index < states.size(); ++index) {
    PcscReaderState& st = states[index];
    bool tokenCard = toolbox.IsTokenAtr(st.atr.data(), st.atr.size());
    if (specialIsSmartCard && toolbox.IsSpecialCardAtr(st.atr.data(), st.atr.size())) {
      if (mode == kDeviceSmartCard) tokenCard = false;
      if (mode == kDeviceUsbToken) tokenCard = true;
    }
    const bool tokenReader = st.reader.find(tokenReaderFragment_) != std::string::npos;
    if (mode == kDeviceSmartCard && (tokenReader || tokenCard)) continue;
    if (mode == kDeviceUsbToken && !tokenReader && !tokenCard) continue;
    ++*candidates;

    TokenDevice device;
    device.readerName = st.reader;
    device.atr = st.atr;
    OpenedDevice probe;
    if (IsGpkAtr(st.atr)) {
      // GPK modules number their slots by reader.
      if (OpenOn(gpkModule.c_str(), index, nullptr, &probe) == kOk) {
        slot_ = index;
        if (ReadSerial(probe.module->Functions(), index, device.serial) == kOk) {
          device.slot = index;
          device.family = kFamilyGpk;
          devices.push_back(device);
        }
      }
    } else if (OpenOn(pkcs11Module.c_str(), index + 1, st.reader.c_str(), &probe) == kOk) {
      slot_ = probe.slot;
      if (ReadSerial(probe.module->Functions(), probe.slot, device.serial) == kOk) {
        device.slot = probe.slot;
        device.family = kFamilyPkcs11;
        devices.push_back(device);
      }
    }
    st.currentState = st.eventState;
  }
  return kOk;
}

ResultCode CTokenAccess::ListDevices(int mode, std::vector<TokenDevice>& devices) {
  int candidates = 0;
  ResultCode rc = Enumerate(mode, false, devices, &candidates);
  if (rc != kOk) return rc;
  if (candidates == 0 && mode != kDeviceAny) return NoReaderCode(mode);
  return kOk;
}

ResultCode CTokenAccess::OpenDevice(int mode, unsigned long* slot) {
  if (session_ || blankToken_) {
    if (slot) *slot = slot_;
    return kOk;
  }
  std::vector<TokenDevice> devices;
  int candidates = 0;
  ResultCode rc = Enumerate(mode, true, devices, &candidates);
  if (rc != kOk) return rc;

  if (candidates == 0)
    return mode == kDeviceSmartCard ? kErrNoSmartCard
           : mode == kDeviceUsbToken ? kErrNoUsbToken
                                     : kErrNoCard;
  if (devices.empty()) return mode == kDeviceUsbToken ? kErrNoUsbToken : kErrTokenAbsent;

  std::size_t chosen = 0;
  if (devices.size() >= 2) {
    // Without a dialog nobody can choose, and a device picked at random
    // could be someone else's: that is a cancelled choice.
    if (!dialogs_) return kErrCancelled;
    int row = -1;
    if (dialogs_->ChooseReader(*this, mode, devices, &row) != 1) return kErrCancelled;
    if (row < 0 || static_cast<std::size_t>(row) >= devices.size()) return kErrCancelled;
    chosen = static_cast<std::size_t>(row);
  }

  const TokenDevice device = devices[chosen];
  slot_ = device.slot;
  if (slot) *slot = device.slot;
  moduleFamily_ = device.family;
  CToolboxUtils toolbox;
  deviceKind_ = device.readerName.find(tokenReaderFragment_) != std::string::npos ||
                        toolbox.IsTokenAtr(device.atr.data(), device.atr.size())
                    ? 1
                    : 0;
  return OpenModule(ModuleFileFor(device.family).c_str(), device.slot, nullptr);
}

}  // namespace quenta
