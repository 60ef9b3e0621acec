/*
 * Builds and runs the mouse-only keyboard. A table turns a mode and a key index into a character.
 * WalkLayout reads KeyboardLayoutString to place the character keys and the ten special slots and
 * to size the window, and it also draws them when given a surface. The first paint draws into the
 * back buffer and records the key rectangles. Press and Release, fed by OnMouse, edit the masked
 * text, toggle the modifiers, redraw the changed keys and end the dialog when Enter is released.
 */
#include "dialogs/keyboard_dlg.h"

#include <vector>

#include "base/result_codes.h"
#include "base/texts.h"

namespace quenta {

// Read as follows: 13 keys then Backspace; Tab then 13 keys; Lock, 11 keys, Enter; Shift, 10 keys,
// Shift; then the gap, Alt, the space bar and Alt. The slots thus come in SpecialSlot order, and
// the runs add up to the 47 character keys.
const char KeyboardLayoutString[] = "d@|@d|@b@|@a@| @@@";

const Rgb CKeyboardDlg::kBackground{160, 160, 160};
const Rgb CKeyboardDlg::kWhite{255, 255, 255};
const Rgb CKeyboardDlg::kBlack{0, 0, 0};

namespace {

// The four sets without Alt, row by row (13, 13, 11 and 10 keys).
const char kPlain[] = "`1234567890-=" "qwertyuiop[]\\" "asdfghjkl;'" "zxcvbnm,./";
const char kShifted[] = "~!@#$%^&*()_+" "QWERTYUIOP{}|" "ASDFGHJKL:\"" "ZXCVBNM<>?";
const char kCaps[] = "`1234567890-=" "QWERTYUIOP[]\\" "ASDFGHJKL;'" "ZXCVBNM,./";
const char kCapsShifted[] = "~!@#$%^&*()_+" "qwertyuiop{}|" "asdfghjkl:\"" "zxcvbnm<>?";

// Each set holds one byte per key, indexed by keyIndex in layout order, and these checks stop the
// build if a set gains or loses a key.
static_assert(sizeof kPlain - 1 == CKeyboardDlg::kCharacterKeys, "47 keys");
static_assert(sizeof kShifted - 1 == CKeyboardDlg::kCharacterKeys, "47 keys");
static_assert(sizeof kCaps - 1 == CKeyboardDlg::kCharacterKeys, "47 keys");
static_assert(sizeof kCapsShifted - 1 == CKeyboardDlg::kCharacterKeys, "47 keys");

// Alt puts the Polish letter on nine letter keys, in the case the key has
// in the set without Alt. Windows-1250 bytes.
struct PolishLetter {
  char latin;
  unsigned char lower;
  unsigned char upper;
};
const PolishLetter kPolish[] = {
    {'a', 0xB9, 0xA5},  // ą Ą
    {'c', 0xE6, 0xC6},  // ć Ć
    {'e', 0xEA, 0xCA},  // ę Ę
    {'l', 0xB3, 0xA3},  // ł Ł
    {'n', 0xF1, 0xD1},  // ń Ń
    {'o', 0xF3, 0xD3},  // ó Ó
    {'s', 0x9C, 0x8C},  // ś Ś
    {'x', 0x9F, 0x8F},  // ź Ź
    {'z', 0xBF, 0xAF},  // ż Ż
};

// Eight sets indexed by mode. Shift (1) and Caps Lock (4) choose the base set, and Alt (2) adds
// the Polish substitution on top, so mode 3 is kShifted with the Alt letters.
struct CharacterSets {
  char set[8][CKeyboardDlg::kCharacterKeys];
  CharacterSets() {
    const char* base[8] = {kPlain, kShifted, kPlain, kShifted,
                           kCaps,  kCapsShifted, kCaps, kCapsShifted};
    for (int mode = 0; mode < 8; ++mode) {
      for (int i = 0; i < CKeyboardDlg::kCharacterKeys; ++i) {
        char c = base[mode][i];
        // An upper-case Latin letter takes the upper Polish letter and a lower-case one the lower,
        // so the case still follows Shift and Caps Lock. Keys not in kPolish keep their base
        // character.
        if (mode & 2) {
          for (const PolishLetter& p : kPolish) {
            if (c == p.latin) c = static_cast<char>(p.lower);
            else if (c == p.latin - 'a' + 'A') c = static_cast<char>(p.upper);
          }
        }
        set[mode][i] = c;
      }
    }
  }
};

const CharacterSets& Sets() {
  static const CharacterSets sets;
  return sets;
}

const char* const kSpecialLabels[CKeyboardDlg::kSpecialSlots] = {
    "BSp", "Tab", "Lock", "Enter", "Shift", "Shift", "", "Alt", " ", "Alt"};
const double kSpecialFactors[CKeyboardDlg::kSpecialSlots] = {1.5, 1.5, 1.8, 1.7, 2.2,
                                                              2.2, 2.5, 1.5, 6.75, 1.5};

template <class R>
bool Inside(const R& r, int x, int y) {
  // The comparisons are strict, so a click exactly on a shared border hits neither key and two
  // adjoining keys never both match.
  return r.left < x && x < r.right && r.top < y && y < r.bottom;
}

void AppendSecret(SecureText& text, char c) {
  std::vector<char, WipingAllocator<char>> buf(text.c_str(), text.c_str() + text.size());
  buf.push_back(c);
  text.assign(buf.data(), buf.size());
}

}  // namespace

CKeyboardDlg::CKeyboardDlg() : CDialogLogic(kResourceId) {}

CKeyboardDlg::~CKeyboardDlg() = default;

void CKeyboardDlg::SetText(const char* text) { text_.assign(text); }

char CKeyboardDlg::CharacterFor(int mode, int keyIndex) {
  if (mode < 0 || mode > 7 || keyIndex < 0 || keyIndex >= kCharacterKeys) return '\0';
  return Sets().set[mode][keyIndex];
}

const char* CKeyboardDlg::SpecialLabel(int slot) {
  return slot >= 0 && slot < kSpecialSlots ? kSpecialLabels[slot] : "";
}

double CKeyboardDlg::SpecialWidthFactor(int slot) {
  return slot >= 0 && slot < kSpecialSlots ? kSpecialFactors[slot] : 0.0;
}

DialogTemplate CKeyboardDlg::CreateTemplate() {
  WalkLayout(nullptr, false);
  DialogTemplate t;
  t.resourceId = kResourceId;
  t.caption = LoadText(kTextKeyboardCaption);
  t.clientSize = {windowWidth_, windowHeight_};
  t.closeBox = true;
  t.ownerDrawn = true;
  // The edit has no label beside it: the window's name is its name.
  t.controls.push_back(Control(kEditId, ControlKind::kEdit,
                               {leftMargin_, topMargin_, windowWidth_ - 2 * leftMargin_, keyHeight_},
                               {}, kStylePassword | kStyleReadOnly, 0, t.caption));
  return t;
}

void CKeyboardDlg::OnInitDialog() {
  // The layout once without drawing: the special keys and the window size.
  WalkLayout(nullptr, false);
  View().SetWindowSize({windowWidth_, windowHeight_});
  View().SetCaption(LoadText(kTextKeyboardCaption));
  View().SetMasked(kEditId, true);
  View().MoveControl(kEditId, {leftMargin_, topMargin_, windowWidth_ - 2 * leftMargin_, keyHeight_});
  ShowText();
}

void CKeyboardDlg::OnPaint() {
  if (drawn_) return;  // the view copies the back buffer
  View().SetWindowSize({windowWidth_, windowHeight_});
  View().MoveControl(kEditId, {leftMargin_, topMargin_, windowWidth_ - 2 * leftMargin_, keyHeight_});
  // Without a back buffer nothing is drawn and drawn_ stays false, so the next paint tries again.
  if (!Surface()) return;
  DrawKeyboard();
  drawn_ = true;
}

void CKeyboardDlg::OnMouse(const MouseEvent& e) {
  switch (e.kind) {
    case MouseEvent::kDown:
    // A double click counts as another press, so two quick clicks type two characters. Leaving the
    // window releases the key so it is not left drawn pressed.
    case MouseEvent::kDoubleClick:
      Press(e.x, e.y);
      break;
    case MouseEvent::kUp:
    case MouseEvent::kLeave:
      Release();
      break;
    case MouseEvent::kMove:
      break;
  }
}

void CKeyboardDlg::OnDestroy() {
  pressedKey_ = nullptr;
  pendingKey_ = pendingEnter_ = pendingSpace_ = pendingBackspace_ = false;
}

IDrawSurface* CKeyboardDlg::Surface() { return View().BackBuffer(View().ClientSize()); }

void CKeyboardDlg::WalkLayout(IDrawSurface* surface, bool recordKeys) {
  int x = leftMargin_;
  int y = keyHeight_ + 2 * topMargin_;
  int keyIndex = 0;
  int slot = 0;
  int maxRight = 0;
  int maxBottom = 0;
  for (const char* p = KeyboardLayoutString; *p; ++p) {
    const char c = *p;
    if (c == '|') {
      y += keyHeight_;
      x = leftMargin_;
    } else if (c == '@' || c == ' ') {
      // Slot characters past the tenth are skipped, which keeps special_ within bounds.
      if (slot >= kSpecialSlots) continue;
      const int width = static_cast<int>(keyWidth_ * kSpecialFactors[slot]);
      SpecialKey& k = special_[slot];
      k.left = x;
      k.right = x + width;
      k.top = y;
      k.bottom = y + keyHeight_;
      // The gap slot moves x on but does not count toward the window size and is never drawn.
      if (c == '@') {
        if (k.right > maxRight) maxRight = k.right;
        if (k.bottom > maxBottom) maxBottom = k.bottom;
        if (surface) DrawSpecial(slot);
      }
      x += width;
      ++slot;
    } else {
      int run = 0;
      if (c >= '0' && c <= '9') run = c - '0';
      else if (c >= 'a' && c <= 'f') run = c - 'a' + 10;
      // A run stops at kCharacterKeys. Any character that is not a hex digit adds no key.
      for (int i = 0; i < run && keyIndex < kCharacterKeys; ++i, ++keyIndex) {
        if (surface) {
          DrawFrame(x, y, x + keyWidth_, y + keyHeight_, false);
          const char ch = CharacterFor(mode_, keyIndex);
          surface->Text(x + 3, y + 2, std::string_view(&ch, 1), kBlack);
        }
        if (recordKeys) {
          auto key = std::make_unique<sKeyDesc>();
          key->left = x;
          key->right = x + keyWidth_;
          key->top = y;
          key->bottom = y + keyHeight_;
          key->keyIndex = keyIndex;
          keys_.push_back(std::move(key));
        }
        x += keyWidth_;
      }
    }
  }
  // With 25-pixel keys and 10-pixel margins, the widest row ends at 10 + 325 + 37 = 372, where the
  // 37 is Backspace's 25 × 1.5 truncated. The window is therefore 382 wide, and with the last
  // row's bottom at 170 it is 170 + 25 + 10 = 205 high.
  windowWidth_ = maxRight + leftMargin_;
  windowHeight_ = maxBottom + keyHeight_ + topMargin_;
}

void CKeyboardDlg::DrawKeyboard() {
  IDrawSurface* s = Surface();
  if (!s) return;
  const Size client = View().ClientSize();
  s->Fill({0, 0, client.width, client.height}, kBackground);
  s->SetFont(FontDef{"Arial CE", 12, false});
  // Keys are recorded only while keys_ is empty, so the redraws after each mode change add no
  // duplicate rectangles.
  WalkLayout(s, keys_.empty());
}

void CKeyboardDlg::DrawFrame(int left, int top, int right, int bottom, bool pressed) {
  IDrawSurface* s = Surface();
  if (!s) return;
  // A raised key has a white top-left edge and a black bottom-right edge; pressing swaps the two
  // colours so the key looks sunken.
  const Rgb first = pressed ? kBlack : kWhite;
  const Rgb second = pressed ? kWhite : kBlack;
  const Point light[] = {{left + 1, bottom - 4}, {left + 1, top + 3}, {left + 2, top + 1},
                         {right - 4, top + 1}};
  const Point dark[] = {{right - 4, top + 1},    {right - 2, top + 3}, {right - 2, bottom - 5},
                        {right - 5, bottom - 2}, {left + 4, bottom - 2}, {left + 1, bottom - 4}};
  s->Polyline(light, sizeof light / sizeof light[0], first, 2);
  s->Polyline(dark, sizeof dark / sizeof dark[0], second, 2);
}

void CKeyboardDlg::DrawSpecial(int slot) {
  if (slot == kSlotGap) return;
  IDrawSurface* s = Surface();
  if (!s) return;
  const SpecialKey& k = special_[slot];
  DrawFrame(k.left, k.top, k.right, k.bottom, k.pressed);
  s->Text(k.left + 3, k.top, kSpecialLabels[slot], kBlack);
}

void CKeyboardDlg::ShowText() {
  View().SetText(kEditId, std::string_view(text_.c_str(), text_.size()));
  View().SetCaretToEnd(kEditId);
}

void CKeyboardDlg::UpdateMode() {
  // For example, Shift with Caps Lock gives 1 + 4 = 5, the set whose letters are lower case.
  mode_ = (shift_ ? 1 : 0) + (alt_ ? 2 : 0) + (caps_ ? 4 : 0);
}

void CKeyboardDlg::ToggleShift() {
  shift_ = !shift_;
  special_[kSlotShiftLeft].pressed = special_[kSlotShiftRight].pressed = shift_;
  UpdateMode();
  DrawKeyboard();
  View().Repaint();
}

void CKeyboardDlg::ToggleAlt() {
  alt_ = !alt_;
  special_[kSlotAltLeft].pressed = special_[kSlotAltRight].pressed = alt_;
  UpdateMode();
  DrawKeyboard();
  View().Repaint();
}

void CKeyboardDlg::ToggleCaps() {
  caps_ = !caps_;
  special_[kSlotLock].pressed = caps_;
  UpdateMode();
  DrawKeyboard();
  View().Repaint();
}

// Checks the character keys first, then the special ones; since the rectangles do not overlap, at
// most one acts. Shift, Alt and Caps Lock toggle on the press itself, while Enter, space and
// Backspace are drawn pressed here and raised again in Release.
void CKeyboardDlg::Press(int x, int y) {
  for (const auto& key : keys_) {
    if (!Inside(*key, x, y)) continue;
    pressedKey_ = key.get();
    DrawFrame(key->left, key->top, key->right, key->bottom, true);
    pendingKey_ = true;
    AppendSecret(text_, CharacterFor(mode_, key->keyIndex));
    ShowText();
    View().Repaint();
    break;
  }

  auto hit = [&](int slot) { return Inside(special_[slot], x, y); };
  if (hit(kSlotShiftLeft) || hit(kSlotShiftRight)) {
    ToggleShift();
  } else if (hit(kSlotAltLeft) || hit(kSlotAltRight)) {
    ToggleAlt();
  } else if (hit(kSlotLock)) {
    ToggleCaps();
  } else if (hit(kSlotEnter)) {
    special_[kSlotEnter].pressed = true;
    DrawSpecial(kSlotEnter);
    pendingEnter_ = true;
    View().Repaint();
  } else if (hit(kSlotSpace)) {
    special_[kSlotSpace].pressed = true;
    DrawSpecial(kSlotSpace);
    AppendSecret(text_, ' ');
    ShowText();
    pendingSpace_ = true;
    View().Repaint();
  } else if (hit(kSlotBackspace)) {
    special_[kSlotBackspace].pressed = true;
    DrawSpecial(kSlotBackspace);
    pendingBackspace_ = true;
    // Removes one byte, which is one character in single-byte Windows-1250 text; on an empty text
    // only the redraw happens.
    if (!text_.empty()) text_.assign(text_.c_str(), text_.size() - 1);
    ShowText();
    View().Repaint();
  }
  // Tab and the gap do nothing.
}

void CKeyboardDlg::Release() {
  // After a character key, the key is drawn raised and Shift and Alt switch off, so they apply to
  // one character only; Caps Lock stays as it is.
  if (pendingKey_) {
    if (pressedKey_)
      DrawFrame(pressedKey_->left, pressedKey_->top, pressedKey_->right, pressedKey_->bottom, false);
    // Shift and Alt act on one character.
    if (shift_) ToggleShift();
    if (alt_) ToggleAlt();
    pendingKey_ = false;
    pressedKey_ = nullptr;
    View().Repaint();
  }
  if (pendingEnter_) {
    pendingEnter_ = false;
    special_[kSlotEnter].pressed = false;
    // Enter ends the dialog with kIdOk on its release, and the return skips the space and
    // Backspace redraws.
    EndDialog(kIdOk);
    return;
  }
  for (bool* pending : {&pendingSpace_, &pendingBackspace_}) {
    if (!*pending) continue;
    const int slot = pending == &pendingSpace_ ? kSlotSpace : kSlotBackspace;
    special_[slot].pressed = false;
    DrawSpecial(slot);
    *pending = false;
    View().Repaint();
  }
}

// On kIdOk the secret is copied into the caller's plain string and kOk is returned; otherwise only
// the end value goes back, with kErrCancelled. Either out pointer may be null.
ResultCode RunKeyboard(IUserInterface& ui, std::string* text, int* endValue) {
  CKeyboardDlg dialog;
  const int result = dialog.DoModal(ui);
  if (result == kIdOk) {
    if (text) text->assign(dialog.Text().c_str(), dialog.Text().size());
    return kOk;
  }
  if (endValue) *endValue = result;
  return kErrCancelled;
}

}  // namespace quenta
