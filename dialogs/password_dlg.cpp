/*
 * Asks for one secret in a masked edit, with the prompt, caption and rules chosen by the mode.
 * OnOK refuses entries that are over the length limit, short PINs and empty passwords, and keeps
 * the dialog open when it does. The keyboard button opens CKeyboardDlg seeded with the edit's
 * text, and an OK there submits through OnOK. PasswordCallback wraps the dialog for the token
 * layer and copies the entry into the layer's buffer.
 */
#include "dialogs/password_dlg.h"

#include <cstring>

#include "dialogs/keyboard_dlg.h"
#include "base/key_types.h"
#include "base/texts.h"

namespace quenta {

CPasswordDialog::CPasswordDialog() : CDialogLogic(kResourceId) {}

CPasswordDialog::~CPasswordDialog() = default;

int CPasswordDialog::CaptionId() const {
  return PinMode() ? kTextPinCaption : kTextPasswordCaption;
}

DialogTemplate CPasswordDialog::CreateTemplate() {
  DialogTemplate t = MakeTemplate(
      kResourceId, 200, 63,
      {Control(kPromptId, ControlKind::kStatic, DluRect(7, 7, 186, 8)),
       Control(kEditId, ControlKind::kEdit, DluRect(7, 19, 164, 12), {}, kStylePassword),
       Control(kKeyboardButtonId, ControlKind::kIconButton, DluRect(175, 18, 18, 14), {},
               kStyleNone, kIconKeyboard, LoadText(kTextKeyboardButtonTip)),
       Control(kIdcOk, ControlKind::kPushButton, DluRect(45, 40, 50, 14), LoadText(kTextOk),
               kStyleDefault),
       Control(kIdcCancel, ControlKind::kPushButton, DluRect(105, 40, 50, 14),
               LoadText(kTextCancel))});
  t.closeBox = true;
  return t;
}

void CPasswordDialog::OnInitDialog() {
  IDialogView& v = View();
  if (PinMode()) prompt_ = LoadText(kTextPinPrompt);
  else if (mode_ == kPasswordModeLogon) prompt_ = LoadText(kTextLogonPrompt);
  else prompt_ = LoadText(kTextKeyPrompt) + " " + keyName_;
  v.SetText(kPromptId, prompt_);

  if (PinMode()) v.SetTypingLimit(kEditId, kPinLength);

  v.SetCaption(LoadText(CaptionId()));
  v.SetIcon(kKeyboardButtonId, kIconKeyboard);
  v.SetText(kIdcCancel, LoadText(kTextCancel));
  v.SetText(kIdcOk, LoadText(kTextOk));

  FitPrompt();
  v.SetMasked(kEditId, true);
  v.SetFocus(kEditId);
}

// The prompt gets one or two lines as its text needs; the edit, the keyboard
// button and the buttons follow below it, and the window ends below those.
void CPasswordDialog::FitPrompt() {
  IDialogView& v = View();
  const int line = v.LineHeight(kEditId);
  Rect prompt = v.ControlRect(kPromptId);
  // The prompt is measured in the edit's font. With a 13-pixel line, a prompt wider than its
  // control gets a height of 2 × 13 + 4 = 30 instead of 17, and every control below moves down to
  // match.
  const bool twoLines = v.MeasureText(kEditId, prompt_).width > prompt.width;
  prompt.height = (twoLines ? 2 * line : line) + 4;
  v.MoveControl(kPromptId, prompt);

  Rect edit = v.ControlRect(kEditId);
  edit.y = prompt.Bottom() + 5;
  v.MoveControl(kEditId, edit);

  Rect keyboard = v.ControlRect(kKeyboardButtonId);
  keyboard.y = edit.y;
  v.MoveControl(kKeyboardButtonId, keyboard);

  int bottom = 0;
  for (int id : {kIdcOk, kIdcCancel}) {
    Rect button = v.ControlRect(id);
    button.y = edit.Bottom() + 10;
    v.MoveControl(id, button);
    if (button.Bottom() > bottom) bottom = button.Bottom();
  }
  v.SetClientSize({v.ClientSize().width, bottom + 10});
}

void CPasswordDialog::OnOK() {
  View().ReadText(kEditId, entry_);
  // The length limit is checked before the mode rules; a refused entry is cleared from entry_ but
  // stays in the edit.
  if (entry_.size() > maxEntry_) {
    entry_.clear();
    MessageBox(kTextEntryTooLong, CaptionId());
    return;
  }
  if (PinMode()) {
    // The typing limit stops the PIN at 4 characters, so in practice only a PIN of exactly 4 gets
    // through.
    if (entry_.size() < static_cast<std::size_t>(kPinLength)) {
      MessageBox(kTextPinTooShort, kTextPinCaption);
      return;
    }
  } else if (entry_.empty()) {
    MessageBox(kTextPasswordTooShort, kTextPasswordCaption);
    return;
  }
  EndDialog(kIdOk);
}

void CPasswordDialog::OnCommand(int id, Notify code) {
  if (id == kKeyboardButtonId && code == Notify::kClicked) UseKeyboard();
}

void CPasswordDialog::UseKeyboard() {
  SecureText current;
  View().ReadText(kEditId, current);
  CKeyboardDlg keyboard;
  if (!current.empty()) keyboard.SetText(current.c_str());
  if (keyboard.DoModal(Ui()) != kIdOk) return;
  // The keyboard's text replaces the edit's text and is then checked by OnOK, which reads the edit
  // again, so both paths obey the same rules.
  entry_ = keyboard.Text();
  View().SetText(kEditId, std::string_view(entry_.c_str(), entry_.size()));
  OnOK();
}

int CPasswordDialog::PasswordCallback(IUserInterface& ui, int kind, const char* label,
                                      char* buffer, std::size_t size) {
  if (!buffer || size == 0) return kIdCancel;
  // The buffer is emptied first, so every answer other than kIdOk leaves an empty text.
  buffer[0] = '\0';
  CPasswordDialog dialog;
  dialog.SetMode(kind == kKindSmartCard || kind == kKindUsbToken ? kPasswordModePin
                                                                 : kPasswordModeKey);
  dialog.SetKeyName(label);
  // Reserves one byte for the terminating zero: a 33-byte buffer accepts up to 32 bytes.
  dialog.SetMaxEntryLength(size - 1);
  const int result = dialog.DoModal(ui);
  const SecureText& entry = dialog.Entry();
  if (result != kIdOk) return result;
  if (entry.size() >= size) return kIdCancel;  // refused by the dialog already
  // The size + 1 bytes copied include the zero that ends c_str.
  std::memcpy(buffer, entry.c_str(), entry.size() + 1);
  return result;
}

quenta::PasswordCallback CPasswordDialog::CallbackFor(IUserInterface& ui) {
  return [&ui](int kind, const char* label, char* buffer, std::size_t size) {
    return PasswordCallback(ui, kind, label, buffer, size);
  };
}

}  // namespace quenta
