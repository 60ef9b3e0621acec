/*
 * Holds two modal code dialogs. CPinDlg takes three codes (first, new, repeated) to change the PIN
 * or PUK or to unblock a card or token. Its mode picks the labels and typing limits at
 * initialisation and the length rules in OnOK, which also requires the new and repeated codes to
 * match. PinPukCallback runs it for the token layer and copies two of the codes out. CPinPukDlg
 * gathers a new PIN and a new PUK, each typed twice, for initialising a device and offers to print
 * the PUK. Both keep their codes only after an OK ending.
 */
#include "dialogs/pin_dlg.h"

#include <cstring>

#include "dialogs/puk_print.h"
#include "base/key_types.h"
#include "base/texts.h"
#include "text_ids.h"

namespace quenta {

// ---------------------------------------------------------------- CPinDlg

CPinDlg::CPinDlg() : CDialogLogic(kResourceId) {}

CPinDlg::~CPinDlg() = default;

void CPinDlg::Wipe() {
  first_.clear();
  new_.clear();
  repeated_.clear();
}

DialogTemplate CPinDlg::CreateTemplate() {
  // Three rows of a label above its edit, then OK and Cancel side by side.
  std::vector<ControlDef> controls;
  const int rows[3][2] = {{kFirstLabelId, kFirstEditId},
                          {kNewLabelId, kNewEditId},
                          {kRepeatLabelId, kRepeatEditId}};
  for (int i = 0; i < 3; ++i) {
    const int y = 7 + i * 32;
    controls.push_back(Control(rows[i][0], ControlKind::kStatic, DluRect(7, y, 104, 8)));
    controls.push_back(
        Control(rows[i][1], ControlKind::kEdit, DluRect(7, y + 11, 104, 12), {}, kStylePassword));
  }
  controls.push_back(Control(kIdcOk, ControlKind::kPushButton, DluRect(7, 114, 50, 14),
                             LoadTextOrEnglish(kTextOk), kStyleDefault));
  controls.push_back(
      Control(kIdcCancel, ControlKind::kPushButton, DluRect(61, 114, 50, 14), LoadTextOrEnglish(kTextCancel)));
  return MakeTemplate(kResourceId, 118, 135, std::move(controls));
}

void CPinDlg::OnInitDialog() {
  IDialogView& v = View();
  for (int id : {kFirstEditId, kNewEditId, kRepeatEditId}) v.SetMasked(id, true);

  int first = 0, second = 0, third = 0, caption = 0;
  int limits[3] = {0, 0, 0};
  switch (mode_) {
    case kPinModeChangePin:
      // A wording_ of 1 picks other texts for the first label, and for the third when changing the
      // PUK.
      first = wording_ == 1 ? kTextCurrentPin : kTextCardPin;
      second = kTextNewPin;
      third = kTextRepeatPin;
      caption = kTextChangePinCaption;
      limits[0] = limits[1] = limits[2] = kPinLength;
      break;
    case kPinModeChangePuk:
      first = wording_ == 1 ? kTextTokenPuk : kTextCardPuk;
      second = kTextNewPuk;
      third = wording_ == 1 ? kTextRepeatPuk : kTextRetryPuk;
      caption = kTextChangePukCaption;
      limits[0] = limits[1] = limits[2] = kPukLength;
      break;
    case kPinModeUnblockCard:
    case kPinModeUnblockToken:
      first = mode_ == kPinModeUnblockCard ? kTextCardPuk : kTextTokenPuk;
      second = kTextNewPin;
      third = kTextRepeatPin;
      caption = mode_ == kPinModeUnblockCard ? kTextUnblockCardCaption : kTextUnblockTokenCaption;
      limits[0] = kPukLength;
      limits[1] = limits[2] = kPinLength;
      break;
    // An unknown mode sets no labels, caption or typing limits, and OnOK then checks only that the
    // codes match and the length limit.
    default:
      break;
  }
  firstLabel_ = first ? LoadTextOrEnglish(first) : std::string();
  newLabel_ = second ? LoadTextOrEnglish(second) : std::string();
  repeatLabel_ = third ? LoadTextOrEnglish(third) : std::string();
  if (first) {
    v.SetText(kFirstLabelId, firstLabel_);
    v.SetText(kNewLabelId, newLabel_);
    v.SetText(kRepeatLabelId, repeatLabel_);
  }
  const int edits[3] = {kFirstEditId, kNewEditId, kRepeatEditId};
  for (int i = 0; i < 3; ++i)
    if (limits[i] > 0) v.SetTypingLimit(edits[i], limits[i]);
  if (caption) v.SetCaption(LoadTextOrEnglish(caption));
  v.SetText(kIdcCancel, LoadTextOrEnglish(kTextCancel));
  v.SetFocus(kFirstEditId);
}

int CPinDlg::Message(int textId) { return MessageBox(textId, kTextMessageTitle); }

void CPinDlg::OnOK() {
  IDialogView& v = View();
  v.ReadText(kFirstEditId, first_);
  v.ReadText(kNewEditId, new_);
  v.ReadText(kRepeatEditId, repeated_);

  auto shorter = [](const SecureText& s, int n) { return s.size() < static_cast<std::size_t>(n); };
  int refusal = 0;
  // The first code is the current PIN or PUK, or the PUK when unblocking. Lengths are checked
  // first, then the match, then the length limit, and the first failure decides the message.
  switch (mode_) {
    case kPinModeChangePin:
      if (shorter(first_, kPinLength) || shorter(new_, kPinLength) || shorter(repeated_, kPinLength))
        refusal = kTextPinCodeTooShort;
      break;
    case kPinModeChangePuk:
      if (shorter(first_, kPukLength) || shorter(new_, kPukLength) || shorter(repeated_, kPukLength))
        refusal = kTextPukTooShort;
      break;
    case kPinModeUnblockCard:
      if (shorter(first_, kPukLength)) refusal = kTextPukTooShort;
      else if (shorter(new_, kPinLength) || shorter(repeated_, kPinLength))
        refusal = kTextPinCodeTooShort;
      break;
    default:  // the USB token's unblocking leaves the lengths to the token
      break;
  }
  // For example, new "1234" with repeat "1235" passes the length checks and is refused with
  // kTextPinsDiffer.
  if (!refusal && std::strcmp(new_.c_str(), repeated_.c_str()) != 0)
    refusal = mode_ == kPinModeChangePuk ? kTextPuksDiffer : kTextPinsDiffer;
  // Codes go to fixed buffers of the token layer; the typing limits keep
  // them far shorter, text that reached the edits otherwise is refused.
  if (!refusal && (first_.size() > maxCode_ || new_.size() > maxCode_))
    refusal = kTextEntryTooLong;
  if (refusal) {
    Wipe();  // the entries stay in the edits
    Message(refusal);
    return;
  }
  EndDialog(kIdOk);
}

void CPinDlg::OnDestroy() {
  // After OK the caller still reads FirstCode and NewCode, so only the other endings clear the
  // codes here.
  if (EndValue() != kIdOk) Wipe();
}

// The first field goes to puk whatever the mode, so when changing the PIN, puk receives the
// current PIN. Both buffers must hold kPinBufferSize bytes and are emptied before the dialog runs.
int CPinDlg::PinPukCallback(IUserInterface& ui, int mode, char* puk, char* newPin) {
  if (!puk || !newPin) return kIdCancel;
  puk[0] = '\0';
  newPin[0] = '\0';
  CPinDlg dialog;
  dialog.SetMode(mode);
  // Leaves room for the terminating zero in the token layer's kPinBufferSize buffers.
  dialog.SetMaxCodeLength(kPinBufferSize - 1);
  const int result = dialog.DoModal(ui);
  if (result != kIdOk) return result;
  const SecureText& first = dialog.FirstCode();
  const SecureText& second = dialog.NewCode();
  if (first.size() >= kPinBufferSize || second.size() >= kPinBufferSize) {
    dialog.Wipe();
    return kIdCancel;  // refused by the dialog already
  }
  std::memcpy(puk, first.c_str(), first.size() + 1);
  std::memcpy(newPin, second.c_str(), second.size() + 1);
  // The codes are cleared from the dialog once they have been copied, because the dialog object
  // outlives the copy until the return.
  dialog.Wipe();
  return result;
}

quenta::PinPukCallback CPinDlg::CallbackFor(IUserInterface& ui) {
  return [&ui](int mode, char* puk, char* newPin) { return PinPukCallback(ui, mode, puk, newPin); };
}

// ---------------------------------------------------------------- CPinPukDlg

CPinPukDlg::CPinPukDlg() : CDialogLogic(kResourceId) {}

CPinPukDlg::~CPinPukDlg() = default;

void CPinPukDlg::Wipe() {
  puk_.clear();
  pukRepeated_.clear();
  pin_.clear();
  pinRepeated_.clear();
}

DialogTemplate CPinPukDlg::CreateTemplate() {
  std::vector<ControlDef> controls;
  controls.push_back(Control(kInfoId, ControlKind::kStatic, DluRect(7, 7, 244, 120)));
  // PIN on the left, PUK on the right; in each a label above its edit, twice.
  struct Group {
    int groupId;
    const char* caption;
    int x;
    int rows[2][2];
  } groups[2] = {
      {kPinGroupId, "PIN", 7, {{kPinLabelId, kPinEditId}, {kPinRepeatLabelId, kPinRepeatEditId}}},
      {kPukGroupId, "PUK", 133, {{kPukLabelId, kPukEditId}, {kPukRepeatLabelId, kPukRepeatEditId}}},
  };
  for (const Group& g : groups) {
    controls.push_back(
        Control(g.groupId, ControlKind::kGroupBox, DluRect(g.x, 134, 118, 88), g.caption));
    for (int i = 0; i < 2; ++i) {
      const int y = 148 + i * 32;
      controls.push_back(Control(g.rows[i][0], ControlKind::kStatic, DluRect(g.x + 7, y, 104, 8)));
      controls.push_back(Control(g.rows[i][1], ControlKind::kEdit,
                                 DluRect(g.x + 7, y + 11, 104, 12), {}, kStylePassword));
    }
  }
  controls.push_back(Control(kIdcOk, ControlKind::kPushButton, DluRect(74, 240, 50, 14),
                             LoadTextOrEnglish(kTextOk), kStyleDefault));
  controls.push_back(Control(kIdcCancel, ControlKind::kPushButton, DluRect(134, 240, 50, 14),
                             LoadTextOrEnglish(kTextCancel)));
  return MakeTemplate(kResourceId, 258, 277, std::move(controls));
}

void CPinPukDlg::OnInitDialog() {
  IDialogView& v = View();
  v.SetText(kInfoId, LoadTextOrEnglish(kTextInitInfo));
  v.SetText(kPinLabelId, LoadTextOrEnglish(kTextNewPin));
  v.SetText(kPinRepeatLabelId, LoadTextOrEnglish(kTextRepeatPin));
  v.SetText(kPukLabelId, LoadTextOrEnglish(kTextNewPuk));
  v.SetText(kPukRepeatLabelId, LoadTextOrEnglish(kTextRepeatPuk));
  for (int id : {kPinEditId, kPinRepeatEditId}) {
    v.SetMasked(id, true);
    v.SetTypingLimit(id, kPinLength);
  }
  for (int id : {kPukEditId, kPukRepeatEditId}) {
    v.SetMasked(id, true);
    v.SetTypingLimit(id, kPukLength);
  }
  v.SetCaption(LoadTextOrEnglish(kTextInitCaption));
  v.SetText(kIdcCancel, LoadTextOrEnglish(kTextCancel));
  v.SetFocus(kPinEditId);
}

int CPinPukDlg::Message(int textId, int captionId, MsgIcon icon, MsgButtons buttons) {
  return MessageBox(textId, captionId, icon, buttons);
}

void CPinPukDlg::OnOK() {
  IDialogView& v = View();
  v.ReadText(kPukEditId, puk_);
  v.ReadText(kPukRepeatEditId, pukRepeated_);
  v.ReadText(kPinEditId, pin_);
  v.ReadText(kPinRepeatEditId, pinRepeated_);

  const std::size_t pukLength = kPukLength, pinLength = kPinLength;
  int refusal = 0;
  // The sizes must equal the lengths exactly, so codes that are too short or too long are both
  // refused, and the PUK is checked before the PIN.
  if (puk_.size() != pukLength || pukRepeated_.size() != pukLength) refusal = kTextPukLength;
  else if (std::strcmp(puk_.c_str(), pukRepeated_.c_str()) != 0) refusal = kTextPuksDiffer;
  else if (pin_.size() != pinLength || pinRepeated_.size() != pinLength) refusal = kTextPinLength;
  else if (std::strcmp(pin_.c_str(), pinRepeated_.c_str()) != 0) refusal = kTextPinsDiffer;
  if (refusal) {
    Wipe();  // the entries stay in the edits
    Message(refusal, kTextMessageTitle, MsgIcon::kError, MsgButtons::kOk);
    return;
  }
  // Only the repeats are cleared here; puk_ and pin_ stay for the caller after OK, and puk_ is
  // also needed for printing.
  pukRepeated_.clear();
  pinRepeated_.clear();
  // The same text id serves as both the question and its caption, and only Yes prints.
  if (Message(kTextPrintQuestion, kTextPrintQuestion, MsgIcon::kQuestion, MsgButtons::kYesNo) ==
      kIdYes)
    PrintPuk();
  // A printer that failed does not stop the initialisation.
  EndDialog(kIdOk);
}

int CPinPukDlg::PrintPuk() {
  // The outcome is kept in printOutcome_ for the caller, but it never stops the dialog from ending
  // with OK.
  printOutcome_ = PrintPukSheet(Ui(), puk_.c_str());
  return printOutcome_;
}

void CPinPukDlg::OnDestroy() {
  // On every ending other than OK all four codes are cleared, the PIN and PUK included.
  if (EndValue() != kIdOk) Wipe();
}

}  // namespace quenta
