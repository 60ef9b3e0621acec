/*
 * Tests CPasswordDialog by running it against ScriptedUi, a scripted UI that records the dialogs
 * and message boxes it shows. Each test queues a lambda in ui_.scripts, and that lambda runs while
 * the dialog is open, so its checks and clicks act on the live controls. When a script returns
 * without closing the dialog, the tests expect DoModal to return kIdCancel. The on-screen keyboard
 * is a nested dialog, so its script is pushed to the front of the queue from inside the password
 * dialog's script. The static PasswordCallback is tested for the mode it picks from a key kind and
 * for which bytes it writes into the caller's buffer.
 */
#include "dialogs/password_dlg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dialogs/keyboard_dlg.h"
#include "base/encoding.h"
#include "engine/keys_storage.h"
#include "base/texts.h"
#include "tests/support/scripted_ui.h"

namespace {

using namespace quenta;
using quenta_test::ScriptedDialog;
using quenta_test::ScriptedUi;

// Short aliases for the dialog's control ids, shared by every test below.
constexpr int kEdit = CPasswordDialog::kEditId;
constexpr int kPrompt = CPasswordDialog::kPromptId;
constexpr int kKeyboard = CPasswordDialog::kKeyboardButtonId;

// Clicks keys of the on-screen keyboard by their plain character.
void TypeOnKeyboard(ScriptedDialog& d, const char* plain) {
  // For each plain character, scans every character key and taps each key whose CharacterFor(0, i)
  // equals it; the search does not stop at the first match.
  for (const char* p = plain; *p; ++p) {
    for (int i = 0; i < CKeyboardDlg::kCharacterKeys; ++i) {
      if (CKeyboardDlg::CharacterFor(0, i) != *p) continue;
      // Rows of 13, 13, 11 and 10 keys, 25 pixels, starting at these points.
      const int rowFirst[] = {0, 13, 26, 37, 47};
      const int rowLeft[] = {10, 47, 55, 65};
      int row = 0;
      while (i >= rowFirst[row + 1]) ++row;
      // The +12 aims at the middle of a 25-pixel key. For example, key 15 falls in row 1, because
      // 13 <= 15 < 26, so x = 47 + 25 * 2 + 12 = 109 and y = 45 + 25 + 12 = 82.
      const int x = rowLeft[row] + 25 * (i - rowFirst[row]) + 12;
      const int y = 45 + 25 * row + 12;
      d.Tap(x, y);
    }
  }
}
// By the 45 + 25 * row + 12 rule above, y = 107 is the middle of row 2.
void ClickKeyboardEnter(ScriptedDialog& d) { d.Tap(350, 107); }

class PasswordDialog : public ::testing::Test {
 protected:
  // SelectLanguage changes a global setting and several cases switch it, so it is reset here to
  // keep later tests on language 0.
  ~PasswordDialog() override { SelectLanguage(0); }
  ScriptedUi ui_;
};

TEST_F(PasswordDialog, ModeSetsPromptCaptionAndTypingLimit) {
  struct Case {
    int mode;
    int language;
    const char* keyName;
    std::string prompt;
    std::string caption;
    int limit;
  };
  // PIN mode ignores the key name. A null key name leaves the key-mode prompt ending right after
  // "key ". The limit is 4 for PIN mode and 0 for the other modes, and a limit of 0 does not cut
  // typed text short.
  const Case cases[] = {
      {kPasswordModePin, 0, "ignored", "Podaj kod PIN.", "Podaj PIN", 4},
      {kPasswordModePin, 1, nullptr, "Please type the PIN code.", "Enter PIN", 4},
      {kPasswordModeLogon, 0, nullptr, "Proszę podać hasło logowania do systemu Ventro", "Hasło", 0},
      {kPasswordModeLogon, 2, nullptr, "Passwort", "Passwort", 0},
      {kPasswordModeKey, 0, "Klucz \xB3\xF3" "d\xBF", "Proszę podać hasło do klucza Klucz łódż", "Hasło", 0},
      {kPasswordModeKey, 1, "main", "Enter password for the key main", "Password", 0},
      {kPasswordModeKey, 1, nullptr, "Enter password for the key ", "Password", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    SelectLanguage(c.language);
    CPasswordDialog dialog;
    dialog.SetMode(c.mode);
    // Passes the case's key name unchanged, including nullptr, to show that a missing name is
    // accepted.
    dialog.SetKeyName(c.keyName);
    std::string prompt, caption;
    std::string expectedPrompt, expectedCaption;
    // The dialog's texts are single-byte encoded, so the UTF-8 expectations are converted before
    // comparing. ASSERT stops the case if a conversion fails.
    ASSERT_TRUE(Utf8ToWin1250(c.prompt, expectedPrompt));
    ASSERT_TRUE(Utf8ToWin1250(c.caption, expectedCaption));
    // Capturing the loop's locals by reference is fine here because DoModal runs the script before
    // the iteration ends.
    ui_.scripts.push_back([&](ScriptedDialog& d) {
      EXPECT_EQ(d.Text(kPrompt), expectedPrompt);
      EXPECT_EQ(d.Caption(), expectedCaption);
      EXPECT_EQ(d.Limit(kEdit), c.limit);
      EXPECT_TRUE(d.Masked(kEdit));
      EXPECT_EQ(d.Icon(kKeyboard), kIconKeyboard);
      EXPECT_EQ(d.Text(kIdcOk), "OK");
      EXPECT_EQ(d.Text(kIdcCancel), LoadText(294));
      EXPECT_EQ(d.FocusedControl(), kEdit);
    });
    // The script never closes the dialog, so it ends with kIdCancel. Prompt() must still return
    // the text that was shown.
    EXPECT_EQ(dialog.DoModal(ui_), kIdCancel);
    EXPECT_EQ(dialog.Prompt(), expectedPrompt);
  }
}

TEST_F(PasswordDialog, OkAppliesTheLengthRule) {
  struct Case {
    const char* what;
    int mode;
    const char* typed;
    int message;  // 0: the dialog closes with IDOK
    int caption;
    const char* entry;
  };
  // PIN mode needs 4 characters, and the typing limit keeps a fifth digit out. An empty PIN gets
  // the same message as a short one. The other two modes refuse only an empty entry, with their
  // own message and caption. Entry() holds the typed text even in refused cases.
  const Case cases[] = {
      {"PIN of 3", kPasswordModePin, "123", 258, 252, "123"},
      {"PIN of 4", kPasswordModePin, "1234", 0, 0, "1234"},
      {"fifth PIN digit cannot be typed", kPasswordModePin, "12345", 0, 0, "1234"},
      {"empty PIN", kPasswordModePin, "", 258, 252, ""},
      {"empty logon password", kPasswordModeLogon, "", 246, 312, ""},
      {"logon password of 1", kPasswordModeLogon, "x", 0, 0, "x"},
      {"empty key password", kPasswordModeKey, "", 246, 312, ""},
      {"key password with Polish letters", kPasswordModeKey, "\xB9\x9C", 0, 0, "\xB9\x9C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // ui_ keeps its messages across iterations, so they are cleared here to let each case see only
    // its own.
    ui_.messages.clear();
    CPasswordDialog dialog;
    dialog.SetMode(c.mode);
    bool stayedOpen = false;
    ui_.scripts.push_back([&](ScriptedDialog& d) {
      d.Type(kEdit, c.typed);
      d.Click(kIdcOk);
      // The state must be read here: once the script returns, the dialog ends anyway.
      stayedOpen = !d.Ended();
    });
    const int end = dialog.DoModal(ui_);
    EXPECT_STREQ(dialog.Entry().c_str(), c.entry);
    if (c.message == 0) {
      EXPECT_EQ(end, kIdOk);
      EXPECT_TRUE(ui_.messages.empty());
    } else {
      EXPECT_TRUE(stayedOpen);
      EXPECT_EQ(end, kIdCancel);
      ASSERT_EQ(ui_.MessageIds(), std::vector<int>{c.message});
      EXPECT_EQ(ui_.messages[0].caption, LoadText(c.caption));
      EXPECT_EQ(ui_.messages[0].icon, MsgIcon::kError);
      EXPECT_EQ(ui_.messages[0].buttons, MsgButtons::kOk);
    }
  }
}

TEST_F(PasswordDialog, EnterPressesOkAndEscapeCancels) {
  CPasswordDialog dialog;
  dialog.SetMode(kPasswordModeLogon);
  ui_.scripts.push_back([](ScriptedDialog& d) {
    // Enter behaves like OK, so an empty logon password brings up message 246 and the dialog stays
    // open.
    d.PressEnter();  // empty: message, stays
    EXPECT_FALSE(d.Ended());
    d.Type(kEdit, "pw");
    d.PressEnter();
  });
  // The same dialog object is shown a second time below, and Escape must end it with kIdCancel.
  EXPECT_EQ(dialog.DoModal(ui_), kIdOk);
  EXPECT_EQ(ui_.MessageIds(), std::vector<int>{246});
  EXPECT_STREQ(dialog.Entry().c_str(), "pw");

  ui_.scripts.push_back([](ScriptedDialog& d) {
    d.Type(kEdit, "pw2");
    d.PressEscape();
  });
  EXPECT_EQ(dialog.DoModal(ui_), kIdCancel);
  EXPECT_FALSE(ui_.dialogs.back().forced);
}

// Checks the layout rules. The prompt is lineHeight * lines + 4 high, so with a line height of 16
// a two-line prompt is 36 high. The edit sits 5 below the prompt, with the keyboard button on its
// row to the right. OK and Cancel sit 10 below the edit, and the client area ends 10 below OK.
TEST_F(PasswordDialog, PromptTakesOneOrTwoLinesAndTheRestFollows) {
  struct Case { const char* what; std::string keyName; int lines; };
  const Case cases[] = {
      {"short", "k", 1},
      {"long key name", std::string(60, 'n'), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPasswordDialog dialog;
    dialog.SetKeyName(c.keyName.c_str());
    ui_.scripts.push_back([&](ScriptedDialog& d) {
      const Rect prompt = d.RectOf(kPrompt);
      EXPECT_EQ(prompt.height, c.lines * d.lineHeight + 4);
      const Rect edit = d.RectOf(kEdit);
      EXPECT_EQ(edit.y, prompt.Bottom() + 5);
      EXPECT_EQ(d.RectOf(kKeyboard).y, edit.y);
      EXPECT_GT(d.RectOf(kKeyboard).x, edit.Right());
      for (int id : {kIdcOk, kIdcCancel}) EXPECT_EQ(d.RectOf(id).y, edit.Bottom() + 10);
      EXPECT_EQ(d.ClientSize().height, d.RectOf(kIdcOk).Bottom() + 10);
      EXPECT_LT(d.RectOf(kIdcOk).Right(), d.RectOf(kIdcCancel).x);
    });
    dialog.DoModal(ui_);
  }
}

// The keyboard opens with the edit's text and returns it with the clicked keys appended. Its Enter
// also runs OK at once: a 5-digit PIN entered this way is accepted, because the limit of 4
// restricts typing only. Cancelling the keyboard leaves the edit unchanged.
TEST_F(PasswordDialog, KeyboardTextIsTakenAndOkRunsAtOnce) {
  struct Case {
    const char* what;
    int mode;
    const char* typedFirst;    // in the edit, before the keyboard
    const char* onKeyboard;    // clicked on the keyboard, then its Enter
    bool keyboardOk;
    std::string presetSeen;    // what the keyboard started with
    int end;                   // of the password dialog
    std::vector<int> messages;
    const char* entry;
  };
  const Case cases[] = {
      {"PIN longer than 4 from the keyboard", kPasswordModePin, "12", "345", true, "12", kIdOk, {}, "12345"},
      {"too short PIN from the keyboard", kPasswordModePin, "", "1", true, "", kIdCancel, {258}, "1"},
      {"key password from the keyboard", kPasswordModeKey, "", "abc", true, "", kIdOk, {}, "abc"},
      {"keyboard cancelled", kPasswordModeKey, "pw", "x", false, "pw", kIdCancel, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui_.messages.clear();
    CPasswordDialog dialog;
    dialog.SetMode(c.mode);
    std::string presetSeen;
    std::string shownAfter;
    ui_.scripts.push_back([&](ScriptedDialog& d) {
      d.Type(kEdit, c.typedFirst);
      // push_front makes this script the next one to run, so it serves the keyboard dialog that
      // the click below opens.
      ui_.scripts.push_front([&](ScriptedDialog& kb) {
        presetSeen = kb.Text(CKeyboardDlg::kEditId);
        TypeOnKeyboard(kb, c.onKeyboard);
        if (c.keyboardOk) ClickKeyboardEnter(kb);
        else kb.CloseBox();
      });
      d.Click(kKeyboard);
      // Read after the keyboard has returned, when its text has already been copied into the edit.
      shownAfter = d.Text(kEdit);
    });
    EXPECT_EQ(dialog.DoModal(ui_), c.end);
    EXPECT_EQ(presetSeen, c.presetSeen);
    EXPECT_EQ(ui_.MessageIds(), c.messages);
    EXPECT_STREQ(dialog.Entry().c_str(), c.entry);
    if (c.keyboardOk) EXPECT_EQ(shownAfter, std::string(c.typedFirst) + c.onKeyboard);
    else EXPECT_EQ(shownAfter, c.typedFirst);
    // Dialogs are recorded as they open and ui_.dialogs is never cleared, so the check only needs
    // the newest entry to be the nested keyboard.
    ASSERT_GE(ui_.dialogs.size(), 2u);
    EXPECT_EQ(ui_.dialogs[ui_.dialogs.size() - 1].resourceId, CKeyboardDlg::kResourceId);
  }
}

TEST_F(PasswordDialog, CallbackChoosesTheModeByKeyKind) {
  struct Case { int kind; int mode; const char* captionText; bool keyNameShown; };
  // Smart cards and USB tokens get PIN mode, with a limit of 4 and no key name in the prompt. The
  // three file and repository kinds get key mode, which shows the label.
  const Case cases[] = {
      {kKindSmartCard, kPasswordModePin, "Podaj PIN", false},
      {kKindUsbToken, kPasswordModePin, "Podaj PIN", false},
      {kKindFile, kPasswordModeKey, "Has\xB3o", true},
      {kKindBankRepository, kPasswordModeKey, "Has\xB3o", true},
      {kKindPkcs8File, kPasswordModeKey, "Has\xB3o", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string prompt;
    int limit = -1;
    ui_.scripts.push_back([&](ScriptedDialog& d) {
      prompt = d.Text(kPrompt);
      limit = d.Limit(kEdit);
      EXPECT_EQ(d.Caption(), c.captionText);
      d.Type(kEdit, "4321");
      d.Click(kIdcOk);
    });
    char buffer[kPasswordBufferSize];
    // Filling with 'z' makes EXPECT_STREQ prove that a terminator was written right after the
    // entry.
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(CPasswordDialog::PasswordCallback(ui_, c.kind, "Label", buffer, sizeof buffer), kIdOk);
    EXPECT_STREQ(buffer, "4321");
    EXPECT_EQ(prompt.find("Label") != std::string::npos, c.keyNameShown);
    EXPECT_EQ(limit, c.mode == kPasswordModePin ? 4 : 0);
  }
}

TEST_F(PasswordDialog, CallbackNeverWritesPastTheBuffer) {
  // A buffer of 8 takes entries of up to 7 bytes.
  char buffer[16];
  // Only 8 of the 16 bytes are passed. "1234567" plus its terminator is exactly 8, and bytes 8 to
  // 15 act as a guard that must stay 'z'.
  std::memset(buffer, 'z', sizeof buffer);
  ui_.scripts.push_back([](ScriptedDialog& d) {
    d.Type(kEdit, "12345678");  // one too many: refused, the dialog stays
    d.Click(kIdcOk);
    EXPECT_FALSE(d.Ended());
    d.Replace(kEdit, "1234567");
    d.Click(kIdcOk);
  });
  EXPECT_EQ(CPasswordDialog::PasswordCallback(ui_, kKindFile, "k", buffer, 8), kIdOk);
  EXPECT_EQ(ui_.MessageIds(), std::vector<int>{kTextEntryTooLong});
  EXPECT_EQ(std::string(buffer, 8), std::string("1234567\0", 8));
  EXPECT_EQ(std::string(buffer + 8, 8), std::string(8, 'z'));

  // The same through the on-screen keyboard, which has no limit: refused,
  // and a cancel afterwards leaves an empty text, not the refused one.
  ui_.messages.clear();
  std::memset(buffer, 'z', sizeof buffer);
  // Ten characters from the keyboard go past the 7 bytes that fit. Its Enter runs OK, the entry is
  // refused and the dialog stays open, and the Cancel that follows writes only a terminator into
  // buffer[0].
  ui_.scripts.push_back([&](ScriptedDialog& d) {
    ui_.scripts.push_front([](ScriptedDialog& kb) {
      TypeOnKeyboard(kb, "qwertyuiop");
      ClickKeyboardEnter(kb);
    });
    d.Click(kKeyboard);
    EXPECT_FALSE(d.Ended());
    d.Click(kIdcCancel);
  });
  EXPECT_EQ(CPasswordDialog::PasswordCallback(ui_, kKindFile, "k", buffer, 8), kIdCancel);
  EXPECT_EQ(ui_.MessageIds(), std::vector<int>{kTextEntryTooLong});
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(std::string(buffer + 1, 15), std::string(15, 'z'));

  // The message exists in every language.
  for (int language = 0; language < 3; ++language) {
    // Covers languages 0 to 2. Language 0 is restored afterwards even though the fixture also
    // restores it.
    SelectLanguage(language);
    EXPECT_FALSE(LoadText(kTextEntryTooLong).empty());
  }
  SelectLanguage(0);
}

TEST_F(PasswordDialog, CallbackWithoutUsableBufferShowsNothing) {
  // A null buffer or a size of 0 returns kIdCancel before any dialog is shown, and the byte is
  // left untouched. With size 1 only the empty text fits, so "a" is refused and Cancel writes just
  // the terminator.
  char one[1] = {'z'};
  EXPECT_EQ(CPasswordDialog::PasswordCallback(ui_, kKindFile, "k", nullptr, 10), kIdCancel);
  EXPECT_EQ(CPasswordDialog::PasswordCallback(ui_, kKindFile, "k", one, 0), kIdCancel);
  EXPECT_EQ(one[0], 'z');
  EXPECT_TRUE(ui_.dialogs.empty());
  // A one-byte buffer takes only the empty text, which no mode accepts.
  ui_.scripts.push_back([](ScriptedDialog& d) {
    d.Type(kEdit, "a");
    d.Click(kIdcOk);
    EXPECT_FALSE(d.Ended());
  });
  EXPECT_EQ(CPasswordDialog::PasswordCallback(ui_, kKindFile, "k", one, 1), kIdCancel);
  EXPECT_EQ(one[0], '\0');
}

TEST_F(PasswordDialog, CancelledCallbackLeavesAnEmptyText) {
  char buffer[kPasswordBufferSize];
  ui_.scripts.push_back([](ScriptedDialog& d) {
    d.Type(kEdit, "12");
    d.Click(kIdcOk);  // too short, stays
    d.Click(kIdcCancel);
  });
  // Cancel after a refused short PIN must leave an empty string in a buffer that started
  // uninitialised.
  EXPECT_EQ(CPasswordDialog::PasswordCallback(ui_, kKindSmartCard, "", buffer, sizeof buffer), kIdCancel);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
