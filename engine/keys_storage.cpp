#include "engine/keys_storage.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "base/ui.h"
#include "base/encoding.h"
#include "base/result_codes.h"
#include "base/texts.h"
#include "platform/file_read.h"
#include "text_ids.h"

namespace quenta {

const char kUserKeysSubkey[] = "Software\\Norvale\\Quenta\\Keys";

namespace {

constexpr std::size_t kLocationBufferSize = 260;

int ShowMessage(IUserInterface& ui, int textId, const std::string& text, const std::string& caption, MsgIcon icon,
                MsgButtons buttons) {
  MessageRequest r;
  r.textId = textId;
  r.text = text;
  r.caption = caption;
  r.icon = icon;
  r.buttons = buttons;
  return ui.ShowMessage(r);
}

int ShowError(IUserInterface& ui, int textId) {
  return ShowMessage(ui, textId, LoadText(textId), LoadText(kTextMessageTitle), MsgIcon::kError,
                     MsgButtons::kOk);
}

bool Empty(const char* s) { return !s || !*s; }

}  // namespace

CKeysStorage::CKeysStorage(EngineServices services)
    : services_(std::move(services)),
      certStore_(services_.certStoreBackend ? services_.certStoreBackend() : nullptr,
                 services_.passwordPrompt),
      token_(services_.tokenDialogs.get()),
      settings_(kHkeyCurrentUser, kUserKeysSubkey) {}

CKeysStorage::~CKeysStorage() {
  current_ = nullptr;
  WipeKeyMaterial();
  ForgetPassword();
}

// ---------------------------------------------------------------- key list

CKeyStorage* CKeysStorage::FindKey(const char* name) {
  if (!name) return nullptr;
  const auto it = keyIndex_.find(name);
  return it == keyIndex_.end() ? nullptr : it->second;
}

ResultCode CKeysStorage::SetKey(const char* name, const char* labelHex, const char* data, uint8_t kind) {
  if (!name || !labelHex || !data) return kErrArgument;
  SecureBytes labelBytes;
  ResultCode rc = HexDecode(labelHex, labelBytes);
  if (rc != kOk) return rc;
  std::string label = IsoToWin1250(labelBytes.data(), labelBytes.size());
  // A label is a text: it ends at its first zero byte, as it would in C.
  label.resize(std::strlen(label.c_str()));
  // Filling an entry needs all three texts; check before touching anything.
  if (!*name || label.empty() || !*data) return kErrArgument;

  if (CKeyStorage* existing = FindKey(name)) {
    existing->label = label;
    existing->reference.assign(data);
    existing->kind = kind;
    return kOk;
  }
  auto entry = std::make_unique<CKeyStorage>();
  entry->name = name;
  entry->label = label;
  entry->reference.assign(data);
  entry->kind = kind;
  // Room first, so that the list entry cannot fail once the index holds it.
  if (keys_.size() == keys_.capacity()) keys_.reserve(keys_.empty() ? 8 : keys_.size() * 2);
  keyIndex_.emplace(entry->name, entry.get());
  keys_.push_back(std::move(entry));
  return kOk;
}

ResultCode CKeysStorage::RemoveKey(const char* name) {
  if (!name) return kErrArgument;
  const auto found = keyIndex_.find(name);
  if (found == keyIndex_.end()) return kErrArgument;
  for (auto it = keys_.begin(); it != keys_.end(); ++it) {
    if (it->get() == found->second) {
      // Never leave the current key pointing at a freed entry.
      if (current_ == it->get()) current_ = nullptr;
      keyIndex_.erase(found);
      keys_.erase(it);
      return kOk;
    }
  }
  return kErrArgument;
}

ResultCode CKeysStorage::AddCardModel(const char* model) { return model ? kOk : kErrArgument; }

std::string CKeysStorage::DescribeKey(const CKeyStorage& entry) const {
  int textId = 0;
  switch (entry.kind) {
    case 0: textId = 324; break;
    case 1: case 8: textId = 699; break;
    case 2: textId = 674; break;
    case 11: textId = 676; break;
    default: break;
  }
  std::string kindText = textId ? LoadText(textId) : std::to_string(entry.kind);
  return entry.label + " (" + kindText + ")";
}

// ---------------------------------------------------------------- key material

void CKeysStorage::WipeKeyMaterial() {
  keyMaterial_.clear();
  hasKeyMaterial_ = false;
  materialOwner_.clear();
}

bool CKeysStorage::KeepsMaterialFor(const CKeyStorage& key) const {
  // A kept password keeps the material it unlocked, but only for the key it
  // came from: another key must never be used with this key's material.
  return hasKeyMaterial_ && keep_ == 1 && materialOwner_ == key.name;
}

void CKeysStorage::TakeReferenceText(const CKeyStorage& key) {
  if (KeepsMaterialFor(key)) return;
  WipeKeyMaterial();
  keyMaterial_.assign(key.reference.c_str(), key.reference.size());
  hasKeyMaterial_ = true;
  materialOwner_ = key.name;
}

ResultCode CKeysStorage::ReadKeyFile(const char* path, SecureText& hex) {
  if (Empty(path)) return kErrArgument;
  // Only a regular file: a FIFO or a device named by a page cannot stop
  // the read; a symbolic link to a key file is followed. A file larger
  // than any key file is refused before anything is allocated for it.
  SecureBytes content;
  switch (ReadRegularFile(path, kMaxKeyFileSize, content)) {
    case FileRead::kOk: break;
    case FileRead::kCannotOpen: return kErrKeyFileOpen;
    case FileRead::kTooLarge:
    case FileRead::kShort: return kErrKeyFileRead;
  }
  return HexEncode(content.data(), content.size(), hex);
}

namespace {

// A path (as the file system spells it, UTF-8) for a message text in
// Windows-1250; characters the code page lacks become '?'. A message box
// breaks lines only at spaces, so a long path is broken after a '/' where
// a line would grow past kPathLine characters.
std::string PathForMessage(const std::string& path) {
  constexpr std::size_t kPathLine = 60;
  std::string text;
  std::size_t lineStart = 0, lastSlash = std::string::npos;
  const auto* p = reinterpret_cast<const unsigned char*>(path.data());
  std::size_t pos = 0;
  while (pos < path.size()) {
    char32_t cp = 0;
    const std::size_t length = Utf8SequenceLength(p + pos, path.size() - pos, &cp);
    const int byte = length ? UnicodeToWin1250(cp) : -1;
    if (text.size() - lineStart >= kPathLine && lastSlash != std::string::npos) {
      text.insert(lastSlash + 1, 1, '\n');
      lineStart = lastSlash + 2;
      lastSlash = std::string::npos;
    }
    text.push_back(byte > 0 ? static_cast<char>(byte) : '?');
    if (byte == '/') lastSlash = text.size() - 1;
    pos += length ? length : 1;
  }
  return text;
}

}  // namespace

bool CKeysStorage::HoldsUsableKey(const CKeyStorage& key, const SecureText& hex) const {
  // A PKCS#8 file can be judged without its password; the other kinds are
  // judged when the key is used.
  return key.kind != kKindPkcs8File || CBaseRSA::HoldsEncryptedPkcs8(hex.c_str());
}

void CKeysStorage::ShowKeyFileUnreadable(const std::string& path) {
  std::string text = LoadText(kTextKeyFileUnreadable) + "\n\n" + PathForMessage(path);
  ShowMessage(Ui(), kTextKeyFileUnreadable, text, LoadText(kTextMessageTitle), MsgIcon::kWarning,
              MsgButtons::kOk);
}

ResultCode CKeysStorage::LoadKeyFile(CKeyStorage& key, const char* extension) {
  // A file that is there but holds no key the kind can read is named as
  // such, and its remembered place is kept: the file may be put right
  // where it is, and a file the user chooses instead replaces the place
  // only once it has been read (at ReleaseKey).
  bool unreadable = false;
  std::string path;
  if (settings_.GetText(key.name.c_str(), path) == kOk) {
    SecureText hex;
    if (ReadKeyFile(path.c_str(), hex) == kOk) {
      if (HoldsUsableKey(key, hex)) {
        WipeKeyMaterial();
        keyMaterial_ = std::move(hex);
        hasKeyMaterial_ = true;
        materialOwner_ = key.name;
        return kOk;
      }
      unreadable = true;
    }
  }

  if (unreadable) {
    ShowKeyFileUnreadable(path);
  } else {
    std::string text = LoadText(kTextKeyFileNotFound);
    if (key.kind == kKindFile) text += "\n(plik " + key.label + ".prv)";
    else if (key.kind == kKindPkcs8File) text += "\n(plik private_key.der lub priv.der)";
    ShowMessage(Ui(), kTextKeyFileNotFound, text, "", MsgIcon::kWarning, MsgButtons::kOk);
  }

  OpenFileRequest request;
  request.defaultExtension = extension ? extension : "";
  request.initialName = key.label;
  std::string keys = LoadText(kTextKeys), all = LoadText(kTextAll);
  request.filter = keys + " (*." + request.defaultExtension + ")|*." + request.defaultExtension +
                   "|" + all + " (*.*)|*.*||";
  // The file dialog comes back after an unreadable choice, a few times at
  // most (an interface that answers every dialog alike must not loop).
  constexpr int kMaxChoices = 3;
  for (int choice = 1;; ++choice) {
    std::string chosen;
    // Cancelled after an unreadable file: that is what the caller learns.
    if (!Ui().ChooseFileToOpen(request, chosen))
      return unreadable ? kErrPkcs8Parse : kErrCancelled;

    SecureText hex;
    ResultCode rc = ReadKeyFile(chosen.c_str(), hex);
    if (rc == kOk && !HoldsUsableKey(key, hex)) {
      unreadable = true;
      ShowKeyFileUnreadable(chosen);
      if (choice == kMaxChoices) return kErrPkcs8Parse;
      continue;
    }
    WipeKeyMaterial();
    if (rc == kOk) {
      keyMaterial_ = std::move(hex);
      hasKeyMaterial_ = true;
      materialOwner_ = key.name;
    }
    pathChanged_ = 1;
    pendingPath_ = chosen;
    return rc;
  }
}

ResultCode CKeysStorage::ChangeKeyLocation(const char* name, std::string& pathHex) {
  if (!name) return kErrArgument;
  std::string path;
  if (!Ui().ChooseFileToOpen(OpenFileRequest(), path)) return kErrCancelled;
  if (!settings_.SetParam(name, path.c_str())) return kErrArgument;
  return HexEncode(reinterpret_cast<const unsigned char*>(path.data()), path.size(), pathHex);
}

ResultCode CKeysStorage::GetKeyLocation(const char* name, std::string& locationHex) {
  if (!name) return kErrRegistryRead;
  unsigned char buffer[kLocationBufferSize];
  unsigned long size = sizeof buffer;
  if (!settings_.GetParam(name, buffer, &size)) return kErrRegistryRead;
  return HexEncode(buffer, size, locationHex) == kOk ? kOk : kErrRegistryRead;
}

ResultCode CKeysStorage::SetKeyLocation(const char* name, const char* path) {
  if (!name || !path) return kErrArgument;
  return settings_.SetParam(name, path) ? kOk : kErrArgument;
}

// ---------------------------------------------------------------- select / use / release

ResultCode CKeysStorage::SelectKey(const char* name, int mayUnblock, int* outCode,
                            std::string* outText, PinPukCallback pinPuk) {
  CKeyStorage* key = keys_.empty() ? nullptr : FindKey(name);
  if (!key) return kErrNoKey;
  current_ = key;

  ResultCode rc = kOk;
  switch (key->kind) {
    case 0: case 4: case 6: case 7:
      TakeReferenceText(*key);
      break;
    case 1: case 5: case 8:
      if (!KeepsMaterialFor(*key)) {
        WipeKeyMaterial();
        rc = LoadKeyFile(*key, key->kind == 1 ? "prv" : key->kind == 5 ? "pgp" : "der");
      }
      break;
    case 2: case 10: case 11: case 13: {
      TakeReferenceText(*key);
      int mode = key->kind == 2 ? kDeviceSmartCard : key->kind == 11 ? kDeviceUsbToken : kDeviceAny;
      unsigned long slot = 0;
      rc = token_.OpenDevice(mode, &slot);
      if (rc != kOk) {
        if (key->kind == 2 || key->kind == 11) {
          token_.ReleaseModule();
        }
      } else {
        rc = TokenStateCheck(mayUnblock, outCode, outText, pinPuk, nullptr);
      }
      break;
    }
    case 3:
      break;
    default:
      rc = kErrKeyKindUnusable;
      break;
  }
  ReportError(rc, 0);
  return rc;
}

ResultCode CKeysStorage::UseKey(int operation, int ask, const char* password, const unsigned char* data,
                         std::size_t length, SecureBytes& result, int mayUnblock, int* outCode,
                         std::string* outText, PasswordCallback passwordCb,
                         PinPukCallback pinPuk, int* deviceOpen) {
  result.clear();
  if (!current_) return kErrNoKey;  // nothing selected: refuse rather than guess
  if (operation != kOpRawPrivate && operation != kOpDecrypt && operation != kOpSignSha1 &&
      operation != kOpSignSha256)
    return kErrArgument;
  CKeyStorage& key = *current_;

  if (key.Blocked()) {
    ShowError(Ui(), kTextKeyBlocked);
    return kErrKeyBlocked;
  }

  if (key.kind == kKindSmartCard || key.kind == kKindUsbToken) {
    ResultCode rc = TokenStateCheck(mayUnblock, outCode, outText, pinPuk, deviceOpen);
    if (rc != kOk) {
      ReportError(rc, 0);
      return rc;
    }
  }

  // The password: the kept one, else ask, else the one given.
  SecureText asked;
  const char* secret = password ? password : "";
  if (keep_ == 1) {
    secret = keptPassword_.c_str();
  } else if (ask == 1 && key.kind != kKindCertStore) {
    char buffer[kPasswordBufferSize] = {0};
    int answer = passwordCb ? passwordCb(key.kind, key.label.c_str(), buffer, sizeof buffer) : 0;
    buffer[sizeof buffer - 1] = '\0';
    asked.assign(buffer);
    SecureWipe(buffer, sizeof buffer);
    if (answer != 1) return kErrCancelled;
    secret = asked.c_str();
  }

  if (key.kind > kKindAnyDeviceNoUse) return kErrArgument;

  ResultCode rc;
  switch (key.kind) {
    case kKindBankRepository:
    case kKindRepositoryLike:
      rc = rsa_.SoftwareOperation(keyMaterial_.c_str(), CBaseRSA::kFormatOwn, nullptr, secret,
                                  data, length, operation, result);
      break;
    case kKindFile:
      rc = rsa_.SoftwareOperation(keyMaterial_.c_str(), CBaseRSA::kFormatOwn,
                                  key.reference.c_str(), secret, data, length, operation, result);
      break;
    case kKindPkcs8File:
      rc = rsa_.SoftwareOperation(keyMaterial_.c_str(), CBaseRSA::kFormatPkcs8,
                                  key.reference.c_str(), secret, data, length, operation, result);
      break;
    case kKindSmartCard:
    case kKindAnyDevice:
    case kKindUsbToken:
      rc = token_.TokenOperation(key.label.c_str(), key.reference.c_str(), secret, data, length,
                                 operation, result);
      break;
    case kKindCertStore:
      // Every signature with a store key, SHA-1 or SHA-256, is made only
      // after the user has accepted its legal effect.
      if (operation == kOpSignSha1 || operation == kOpSignSha256) {
        int answer = ShowMessage(Ui(), kTextLegalConsent, LoadText(kTextLegalConsent),
                                 LoadText(kTextMessageTitle), MsgIcon::kQuestion,
                                 MsgButtons::kOkCancel);
        if (answer != kIdOk) return kErrCancelled;
      }
      rc = certStore_.CertStoreOperation(operation, key.reference.c_str(), data, length, result);
      break;
    default:  // kKindAnyDeviceNoUse and the numbers no kind has
      rc = kErrArgument;
      break;
  }

  if (rc == kErrNoKeyOnCard && key.kind == kKindUsbToken) rc = kErrNoKeyOnUsbToken;
  if (rc == kErrPinLocked) {
    ResultCode check = TokenStateCheck(mayUnblock, outCode, outText, pinPuk, deviceOpen);
    return check == kErrBothPinsLocked ? kErrBothPinsLocked : kErrPinLocked;
  }
  if (rc != kOk) result.clear();
  ReportError(rc, 1);
  if (rc == kOk && remember_ == 1) {
    SecureText used(secret);
    RememberPassword(used.c_str());
  }
  return rc;
}

ResultCode CKeysStorage::ReleaseKey() {
  // The decoded software key goes now, not at the next load or the engine's
  // end: a kept password keeps the encrypted material, never the plain key.
  rsa_.ForgetKey();
  if (!current_) return kErrNoKey;
  ResultCode rc = kOk;
  if (pathChanged_ == 1) {
    settings_.SetParam(current_->name.c_str(), pendingPath_.c_str());
    pathChanged_ = 0;
    pendingPath_.clear();
  }
  switch (current_->kind) {
    case 0: case 1: case 4: case 5: case 6: case 7: case 8:
      if (remember_ != 1) WipeKeyMaterial();
      break;
    case 2: case 10: case 11: case 13:
      // An any-device key (13) opens a device at selection too; close it
      // here like the others, so the next open never reuses a stale session.
      if (remember_ != 1) WipeKeyMaterial();
      token_.ReleaseModule();
      break;
    case 3:
      break;
    default:
      rc = kErrKeyKindUnusable;
      break;
  }
  current_ = nullptr;
  return rc;
}

// ---------------------------------------------------------------- kept password

ResultCode CKeysStorage::RememberPassword(const char* password) {
  if (password) keptPassword_.assign(password);
  else keptPassword_.clear();
  keep_ = 1;
  return kOk;
}

ResultCode CKeysStorage::ForgetPassword() {
  keptPassword_.clear();
  keep_ = 0;
  return kOk;
}

// ---------------------------------------------------------------- errors

void CKeysStorage::ReportError(int code, int successResets) {
  switch (code) {
    case kOk:
      if (successResets == 1 && current_) current_->failures = 0;
      break;
    case kErrBadPassword:
      if (current_) {
        ++current_->failures;
        callJs_.FireWKPEvent("", current_->name.c_str(), current_->label.c_str(),
                             current_->failures);
      }
      ShowError(Ui(), kTextBadPassword);
      break;
    case kErrPkcs8Parse:
      // The file is there (LoadKeyFile has told the user what is wrong
      // with it): its place stays remembered, a chosen file is not.
      pathChanged_ = 0;
      pendingPath_.clear();
      break;
    case kErrKeyDigestMismatch:
    case kErrHexData:
      if (current_) settings_.SetParam(current_->name.c_str(), "");
      // A file the user has just chosen that turned out wrong is not
      // remembered at release either.
      pathChanged_ = 0;
      pendingPath_.clear();
      break;
    case kErrNoSmartCard: case kErrNoReader: case kErrPcscLocate: case kErrNoCard:
      ShowError(Ui(), kTextConnectReader);
      break;
    case kErrNoKeyOnCard: ShowError(Ui(), kTextKeyNotOnCard); break;
    case kErrPinLength: ShowError(Ui(), 258); break;
    case kErrPinIncorrect: ShowError(Ui(), 249); break;
    case kErrTokenAbsent: ShowError(Ui(), 255); break;
    case kErrNoUsbToken: ShowError(Ui(), kTextConnectUsbDevice); break;
    case kErrNoKeyOnUsbToken: ShowError(Ui(), kTextKeyNotOnUsbDevice); break;
    default: break;
  }
}

}  // namespace quenta
