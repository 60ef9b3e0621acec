/*
 * Generates a key on a card or token through the key generation dialog. It needs a reader
 * component and sets up the dialog from the page's options and key size. After OK it copies the
 * dialog's outputs to whichever pointers are non-null and returns the dialog's own result.
 */
#include "operations/keys_storage_comp.h"

#include "dialogs/gen_key_dlg.h"
#include "base/ui.h"
#include "base/encoding.h"
#include "base/result_codes.h"
#include "engine/toolbox_utils.h"

namespace quenta {

namespace {

// The dialog's location choice as the page's key kind.
int KindOfLocation(int location) {
  // Maps the dialog's location indexes 0 to 3; any other value gives kKindUnset.
  switch (location) {
    case 0: return kKindBankRepository;
    case 1: return kKindFile;
    case 2: return kKindSmartCard;
    case 3: return kKindUsbToken;
    default: return kKindUnset;
  }
}

}  // namespace

// Key generation on a card or token, through the key generation dialog.
ResultCode CKeysStorageComp::GenerateKey(int keySize, const char* options, int* kind,
                                  std::string* software, std::string* publicKey,
                                  std::string* keyId, std::string* name, std::string* report) {
  CToolboxUtils toolbox;
  if (!toolbox.UsbTokenSupport() && !toolbox.SmartCardSupport()) return kErrNoReaderComponent;

  CGenKeyDlg dialog;
  if (dialog.SetParameters(this, options) != 0) return kErrArgument;
  dialog.SetKeySize(keySize);
  // Any end but OK returns kErrCancelled before any output pointer is written.
  if (dialog.DoModal(Ui()) != kIdOk) return kErrCancelled;

  const std::string& entered = dialog.KeyName();
  const std::string iso =
      Win1250ToIso(reinterpret_cast<const unsigned char*>(entered.data()), entered.size());
  if (name) {
    name->clear();
    // The entered name is converted to ISO text, then hex-encoded; a failed encoding leaves name
    // empty rather than partly written.
    if (HexEncode(reinterpret_cast<const unsigned char*>(iso.data()), iso.size(), *name) != kOk)
      name->clear();
  }
  if (software) *software = dialog.KeyText();
  if (publicKey) *publicKey = dialog.PublicKeyText();
  if (keyId) *keyId = dialog.KeyIdText();
  if (kind) *kind = KindOfLocation(dialog.Location());

  const ResultCode rc = dialog.Result();
  if (rc == kErrBothPinsLocked && report) {
    *report = dialog.StatusText();
    NamesFromTokenReport(report);
  }
  return rc;
}

}  // namespace quenta
