// The key generation dialog, run headless against the scripted PC/SC
// library and the scripted PKCS#11 module (which can lock PINs and refuse
// calls). Timers fire only when a test ticks them; the worker is a real
// thread, so a test waits for it to finish before ticking the timer that
// notices.
#include "dialogs/gen_key_dlg.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/password_dlg.h"
#include "dialogs/pin_dlg.h"
#include "base/encoding.h"
#include "operations/keys_storage_comp.h"
#include "base/result_codes.h"
#include "base/texts.h"
#include "tests/doubles/double_control.h"
#include "tests/doubles/token_test_env.h"
#include "tests/support/scripted_ui.h"
#include "operations/dialog_hooks.h"
#include "operations/engine_defaults.h"
#include "tests/support/token_dialogs_double.h"

using namespace quenta;
using namespace quenta_test;

namespace {

constexpr unsigned long kSlot = 0x101;

constexpr int kCard = CGenKeyDlg::kLocationSmartCard;
constexpr int kUsb = CGenKeyDlg::kLocationUsbToken;
constexpr int kEdit = CGenKeyDlg::kNameEditId;
constexpr int kProgress = CGenKeyDlg::kProgressId;
constexpr int kTimer = CGenKeyDlg::kTimerId;

// Converts a UTF-8 literal into the Windows-1250 bytes that the name edit holds. A failed
// conversion records a test failure naming the input, but the output, possibly partial, is still
// returned.
std::string Win1250(const char* utf8) {
  std::string out;
  EXPECT_TRUE(Utf8ToWin1250(utf8, out)) << utf8;
  return out;
}

// Hashes arbitrary bytes with SHA-1 and returns hex through ToHex. Tests use it on the modulus
// bytes followed by the exponent bytes, the same concatenation the dialog's key identifier is
// checked against.
std::string Sha1Hex(const std::string& bytes) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return ToHex(std::string(reinterpret_cast<char*>(d), sizeof d));
}

// Polls the predicate every millisecond until it holds or the deadline passes (10 s by default).
// It returns false on timeout, so callers ASSERT on it and a worker that never finishes fails the
// test instead of hanging it.
bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The PIN is captured by value because the script runs later, when the nested password dialog
// opens, long after this call has returned.
DialogScript EnterPin(std::string pin) {
  return [pin](ScriptedDialog& d) {
    EXPECT_EQ(d.ResourceId(), CPasswordDialog::kResourceId);
    d.Type(CPasswordDialog::kEditId, pin);
    d.Click(kIdcOk);
  };
}

// Both repeat fields get the same values as their first fields, so the dialog's match checks pass
// before Enter accepts it.
DialogScript PinPukEntry(std::string puk, std::string pin) {
  return [=](ScriptedDialog& d) {
    EXPECT_EQ(d.ResourceId(), CPinPukDlg::kResourceId);
    d.Type(CPinPukDlg::kPukEditId, puk);
    d.Type(CPinPukDlg::kPukRepeatEditId, puk);
    d.Type(CPinPukDlg::kPinEditId, pin);
    d.Type(CPinPukDlg::kPinRepeatEditId, pin);
    d.PressEnter();
  };
}

// Clicks Cancel without checking the resource id, so it answers whichever nested dialog comes
// next.
DialogScript CancelPin() {
  return [](ScriptedDialog& d) { d.Click(kIdcCancel); };
}

// Answers the engine's reader choice for one test.
class ChoiceHookScope {
 public:
  // SetReaderChoice returns the choice it replaces, which is kept so the destructor can put it
  // back; later tests then get the real token dialogs again.
  ChoiceHookScope(TokenDialogsDouble& dialogs, TokenDialogsDouble::ReaderChoice choice)
      : dialogs_(dialogs), previous_(dialogs.SetReaderChoice(std::move(choice))) {}
  ~ChoiceHookScope() { dialogs_.SetReaderChoice(previous_); }

 private:
  TokenDialogsDouble& dialogs_;
  TokenDialogsDouble::ReaderChoice previous_;
};

// A dialog whose worker waits at a gate before it touches the device.
class GatedGenKeyDlg : public CGenKeyDlg {
 public:
  // open_ is set under the mutex before notifying, so a worker that has not yet reached its wait
  // still sees the flag through the wait predicate and does not miss the wake-up.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // These flags are written by the worker thread, so they are atomic; the test thread polls them
  // through WaitUntil.
  bool Started() const { return started_.load(); }
  bool Finished() const { return finished_.load(); }

 protected:
  // Holds the worker before the real device work: started_ is set first, then the thread blocks
  // until Open, then runs the base generation, and finished_ is set only after that returns. This
  // lets a test observe the dialog mid-generation for as long as it likes.
  ResultCode GenerateOnDevice() override {
    started_ = true;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate form tolerates spurious wake-ups and returns at once if Open already ran.
      cv_.wait(lock, [this] { return open_; });
    }
    const ResultCode rc = CGenKeyDlg::GenerateOnDevice();
    finished_ = true;
    return rc;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
};

class GenKeyDialogTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so homeDir_ exists before its path is put into
  // XDG_CONFIG_HOME by home_.
  GenKeyDialogTest() : home_("XDG_CONFIG_HOME", homeDir_.path()) {}
  // Puts the language selection back to 0, so the 1 chosen by the text and layout test does not
  // reach the next test.
  ~GenKeyDialogTest() override { SelectLanguage(0); }

  void SetUp() override { Configure(true, true); }

  // Writes four settings lines: whether each reader kind is supported ("1" or "0"), and the paths
  // of the scripted PC/SC library and PKCS#11 module.
  void Configure(bool usb, bool card) {
    settings.Write({std::string("GemPCKey USB=") + (usb ? "1" : "0"),
                    std::string("GemPCTwin USB=") + (card ? "1" : "0"),
                    std::string("PCSC Library=") + QUENTA_PCSC_DOUBLE,
                    std::string("PKCS11 Module=") + QUENTA_PKCS11_DOUBLE});
  }

  // One device: a card in a plain reader or a token in a " Key " reader,
  // holding one key pair "Main".
  void AddDevice(int location) {
    const char* reader = location == kCard ? kCardReader : kTokenReader;
    pcsc.AddReader(reader, kPlainAtr);
    p11.AddToken(kSlot, reader, "SN0001", kPin, kPuk);
    std::string modulus(128, '\0');
    // Byte i is 0xA0 + 3i truncated to a char: 0xA0, 0xA3, 0xA6, and so on. At i = 32 the sum
    // reaches 0x100 and wraps to 0x00. There are 128 bytes in all.
    for (std::size_t i = 0; i < modulus.size(); ++i) modulus[i] = static_cast<char>(0xA0 + i * 3);
    p11.AddKey(kSlot, "Main", reinterpret_cast<const unsigned char*>(modulus.data()), modulus.size(),
               1, 1);
    // mainDigest uses the same concatenation as the dialog's key identifier. Tests expect it,
    // quoted, in StatusText when both PINs are locked.
    mainDigest = Sha1Hex(modulus + std::string("\x01\x00\x01", 3));
  }

  // Checks both sides: the engine holds no session and no loaded module, and the scripted module
  // reports no open sessions and no live initialisation. This holds even when an attempt ended
  // early.
  void ExpectClosed() {
    EXPECT_FALSE(engine.Token().HasSession());
    EXPECT_FALSE(engine.Token().ModuleLoaded());
    EXPECT_EQ(p11.OpenSessions(), 0);
    EXPECT_EQ(p11.Initialised(), 0);
  }

  // Runs the dialog with one script for it; the scripts of the dialogs it
  // opens (the PIN prompt) follow in `nested`.
  int Run(CGenKeyDlg& dialog, DialogScript script, std::vector<DialogScript> nested = {}) {
    // Scripts are consumed in the order dialogs open. nested must therefore follow the prompts'
    // order, for example the PIN/PUK dialog before the PIN prompt when a device is initialised.
    ui.scripts.push_back(std::move(script));
    for (auto& s : nested) ui.scripts.push_back(std::move(s));
    return dialog.DoModal(ui);
  }

  static void Choose(ScriptedDialog& d, int location) {
    d.Click(location == kCard ? CGenKeyDlg::kSmartCardId : CGenKeyDlg::kUsbTokenId);
  }

  // Types the name, picks the location and presses Generate; when a
  // worker started, waits for it and lets the timer notice.
  static void Attempt(ScriptedDialog& d, CGenKeyDlg& g, const std::string& name, int location) {
    // Replace, not Type, so the edit holds exactly this name whatever was there before.
    d.Replace(kEdit, name);
    Choose(d, location);
    d.Click(kIdcOk);
    // A rejected name, or an attempt that ended without a worker, leaves Generating() false, and
    // there is nothing to wait for.
    if (!g.Generating()) return;
    // The dialog learns the worker's outcome only on a timer tick. Waiting for WorkerDone first
    // makes the single tick below the one that notices; a tick before that would only move the
    // bar.
    ASSERT_TRUE(WaitUntil([&] { return g.WorkerDone(); }));
    ASSERT_TRUE(d.Tick(kTimer));
    EXPECT_FALSE(g.Generating());
  }

  // Resource ids of every dialog the scripted UI opened, in order, so tests can assert exactly
  // which nested prompts appeared.
  std::vector<int> DialogIds() const {
    std::vector<int> ids;
    for (const auto& r : ui.dialogs) ids.push_back(r.resourceId);
    return ids;
  }

  TempDir homeDir_;
  ScopedEnv home_;
  PcscDouble pcsc{QUENTA_PCSC_DOUBLE};
  P11Double p11{QUENTA_PKCS11_DOUBLE};
  MachineSettings settings;
  ScriptedUi ui;
  // The real token dialogs unless a test answers the reader choice itself.
  std::shared_ptr<TokenDialogsDouble> dialogs =
      std::make_shared<TokenDialogsDouble>(std::make_shared<CTokenDialogs>(ui));
  // Declared after ui and dialogs, so both exist when the engine is built over them.
  CKeysStorageComp engine{WithTokenDialogs(DefaultEngineServices(ui), dialogs)};
  std::string mainDigest;
};

}  // namespace

// ---------------------------------------------------------------- parameters

TEST(GenKeyParameters, OnlyOneIntegerBetweenTwoBars) {
  // expected is SetParameters' return code; value is checked only when that code is 0.
  struct Case {
    const char* text;
    int expected;
    int value;
  };
  // Accepted text is a bar, an optional sign, digits within int range, and a closing bar with
  // nothing after it. Null, empty text, spaces, extra characters, a second field, and 2147483648
  // (one past the int maximum) all return 1.
  const Case cases[] = {
      {"|1|", 0, 1},          {"|0|", 0, 0},         {"|-17|", 0, -17},
      {"|+5|", 0, 5},         {"|2147483647|", 0, 2147483647},
      {nullptr, 1, 0},        {"", 1, 0},            {"abc", 1, 0},
      {"1", 1, 0},            {"|1", 1, 0},          {"1|", 1, 0},
      {"||", 1, 0},           {"|-|", 1, 0},         {"| 1|", 1, 0},
      {"|1 |", 1, 0},         {"|1x|", 1, 0},        {"|1|x", 1, 0},
      {"|1|2|", 1, 0},        {"|2147483648|", 1, 0}, {"|99999999999999999999|", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    // A fresh dialog per case, so a Parameter() from an earlier case cannot leak. No engine is
    // needed for parsing.
    CGenKeyDlg dialog;
    EXPECT_EQ(dialog.SetParameters(nullptr, c.text), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(dialog.Parameter(), c.value);
    }
  }
}

// ---------------------------------------------------------------- window

TEST_F(GenKeyDialogTest, TextsLayoutAndTabOrder) {
  SelectLanguage(1);
  CGenKeyDlg dialog;
  EXPECT_EQ(dialog.SetParameters(&engine, "|1|"), kOk);
  Run(dialog, [&](ScriptedDialog& d) {
    EXPECT_EQ(d.Caption(), "Key generation");
    EXPECT_EQ(d.Text(CGenKeyDlg::kGroupId), "Location of the new key");
    EXPECT_EQ(d.Text(CGenKeyDlg::kNameLabelId), "Enter key name:");
    EXPECT_EQ(d.Text(CGenKeyDlg::kSmartCardId), "SmartCard");
    EXPECT_EQ(d.Text(CGenKeyDlg::kUsbTokenId), "USB Cryptographic device");
    EXPECT_EQ(d.Text(kIdcOk), "&Generate");
    EXPECT_EQ(d.Text(kIdcCancel), "&Cancel");
    EXPECT_EQ(d.Text(kEdit), "");
    EXPECT_EQ(d.FocusedControl(), kEdit);
    EXPECT_FALSE(d.Template().closeBox);

    const ScriptedControl* bar = d.Control(kProgress);
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(d.Visible(kProgress));
    EXPECT_EQ(bar->low, 0);
    // The range is 0..10, yet the cycling test sees positions only 0 to 9 before wrapping to 0.
    EXPECT_EQ(bar->high, 10);

    // USB on the left, the card on the right, inside the group box.
    const Rect group = d.RectOf(CGenKeyDlg::kGroupId);
    const Rect usb = d.RectOf(CGenKeyDlg::kUsbTokenId), card = d.RectOf(CGenKeyDlg::kSmartCardId);
    // usb.Right() < card.x + 1 means usb.Right() <= card.x: the two buttons touch at most and
    // never overlap.
    EXPECT_LT(usb.Right(), card.x + 1);
    EXPECT_EQ(usb.y, card.y);
    for (const Rect& r : {usb, card}) {
      EXPECT_GE(r.x, group.x);
      EXPECT_LE(r.Right(), group.Right());
      EXPECT_LE(r.Bottom(), group.Bottom());
    }
    // The button row, with the progress bar, below the name row and inside
    // the window; the window ends below it.
    const Rect edit = d.RectOf(kEdit);
    const Rect ok = d.RectOf(kIdcOk), cancel = d.RectOf(kIdcCancel);
    const Rect progress = d.RectOf(kProgress);
    const Size client = d.ClientSize();
    EXPECT_GT(group.Bottom(), 0);
    EXPECT_LT(group.Bottom(), edit.y);
    for (const Rect& r : {ok, cancel, progress}) {
      EXPECT_GT(r.y, edit.Bottom());
      EXPECT_GE(r.x, 0);
      EXPECT_LE(r.Right(), client.width);
      EXPECT_LT(r.Bottom(), client.height);
    }
    // The margin under the lowest of the buttons and the bar must be under 20 units.
    EXPECT_LT(client.height - std::max(ok.Bottom(), progress.Bottom()), 20);
    EXPECT_LE(progress.Right(), ok.x);  // beside the buttons, not under them

    // Tab order: key name, Generate, Cancel, then the location group.
    std::vector<int> order;
    // Template order is the tab order, so filtering the template's controls down to these six
    // gives their tab sequence.
    for (const ControlDef& c : d.Template().controls)
      if (c.id == kEdit || c.id == kIdcOk || c.id == kIdcCancel || c.id == CGenKeyDlg::kGroupId ||
          c.id == CGenKeyDlg::kUsbTokenId || c.id == CGenKeyDlg::kSmartCardId)
        order.push_back(c.id);
    EXPECT_EQ(order, (std::vector<int>{kEdit, kIdcOk, kIdcCancel, CGenKeyDlg::kGroupId,
                                       CGenKeyDlg::kUsbTokenId, CGenKeyDlg::kSmartCardId}));
    d.Click(kIdcCancel);
  });
  // Cancel ends with kIdCancel, and forced stays false because the dialog closed itself rather
  // than being ended from outside.
  EXPECT_EQ(ui.dialogs.at(0).endValue, kIdCancel);
  EXPECT_FALSE(ui.dialogs.at(0).forced);
}

TEST_F(GenKeyDialogTest, LocationFollowsTheInstalledSupport) {
  struct Case {
    bool usb, card;
    int selected;
    bool usbEnabled, cardEnabled;
  };
  // With both kinds supported, USB is preselected. With one kind, that one is selected and the
  // other button is disabled.
  const Case cases[] = {
      {true, true, kUsb, true, true},
      {false, true, kCard, false, true},
      {true, false, kUsb, true, false},
  };
  for (const Case& c : cases) {
    // The trace reads "11", "01" or "10", for usb then card.
    SCOPED_TRACE(std::to_string(c.usb) + std::to_string(c.card));
    Configure(c.usb, c.card);
    CGenKeyDlg dialog;
    EXPECT_EQ(dialog.SetParameters(&engine, "|1|"), kOk);
    Run(dialog, [&](ScriptedDialog& d) {
      EXPECT_EQ(dialog.Location(), c.selected);
      EXPECT_EQ(d.IsChecked(CGenKeyDlg::kUsbTokenId), c.selected == kUsb);
      EXPECT_EQ(d.IsChecked(CGenKeyDlg::kSmartCardId), c.selected == kCard);
      EXPECT_EQ(d.Enabled(CGenKeyDlg::kUsbTokenId), c.usbEnabled);
      EXPECT_EQ(d.Enabled(CGenKeyDlg::kSmartCardId), c.cardEnabled);
      d.PressEscape();
    });
  }
}

// Accepted names go on to the device; with no device there the dialog ends
// with the device's code and no PIN is asked.
TEST_F(GenKeyDialogTest, NameChecksInTheirOrder) {
  // Puts two names into the engine's store for the in-use check; SetKey returning 0 is required
  // before the cases run.
  ASSERT_EQ(engine.SetKey("Main", "4D61696E", "ref", kKindUsbToken), 0);
  ASSERT_EQ(engine.SetKey("a:b", "613A62", "ref", kKindUsbToken), 0);
  struct Case {
    std::string name;
    int message;  // 0: accepted
  };
  // 35 characters pass and 36 fail, so the limit is 35. Thirty-nine k's plus ':' report too long,
  // not a bad character, so length is checked first. "main" passes, so the in-use check is
  // case-sensitive. "a:b" reports in use rather than its colon, so the in-use check also comes
  // before the character check.
  std::vector<Case> cases = {
      {"", kTextNameEmpty},
      {std::string(35, 'k'), 0},
      {std::string(36, 'k'), kTextNameTooLong},
      {std::string(39, 'k') + ":", kTextNameTooLong},
      {"Main", kTextNameInUse},
      {"main", 0},
      {"a:b", kTextNameInUse},
      {"klucz firmowy", 0},
      {Win1250("Klucz łódź ĄŚŹąśź"), 0},
      {"a\x7F~!@#$^*()[]{}<>|;,./=+-_", 0},
  };
  for (char c : std::string("\"%&':?\\`")) cases.push_back({std::string("ab") + c + "cd", 531});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.messages.clear();
    ui.dialogs.clear();
    CGenKeyDlg dialog;
    EXPECT_EQ(dialog.SetParameters(&engine, "|1|"), kOk);
    bool stayed = false;
    std::string shown;
    // Records whether OK left the dialog open and what the edit then shows. The script cancels if
    // the dialog is still open, so DoModal returns.
    const int end = Run(dialog, [&](ScriptedDialog& d) {
      d.Replace(kEdit, c.name);
      d.Click(kIdcOk);
      stayed = !d.Ended();
      shown = d.Text(kEdit);
      if (stayed) d.Click(kIdcCancel);
    });
    if (c.message == 0) {
      EXPECT_TRUE(ui.messages.empty());
      EXPECT_FALSE(stayed);
      EXPECT_EQ(end, kIdOk);
      // No device was added, and USB is preselected, so an accepted name reaches the device search
      // and ends with kErrNoUsbToken.
      EXPECT_EQ(dialog.Result(), kErrNoUsbToken);
      EXPECT_EQ(dialog.KeyName(), c.name);
    } else {
      ASSERT_EQ(ui.MessageIds(), std::vector<int>{c.message});
      EXPECT_EQ(ui.messages[0].icon, MsgIcon::kError);
      EXPECT_EQ(ui.messages[0].caption, LoadText(kTextMessageTitle));
      EXPECT_TRUE(stayed);
      EXPECT_EQ(shown, c.name);
      EXPECT_EQ(end, kIdCancel);
    }
    // Neither outcome opens a PIN prompt: only the dialog itself appears.
    EXPECT_EQ(DialogIds(), std::vector<int>{CGenKeyDlg::kResourceId});
  }
}

// ---------------------------------------------------------------- device state

TEST_F(GenKeyDialogTest, DeviceStateBeforeThePinPrompt) {
  struct Case {
    const char* name;
    int userTries, soTries;
    int expected;
  };
  const Case cases[] = {
      {"UserPinLocked", 0, 3, kErrPinLocked},
      {"BothLocked", 0, 0, kErrBothPinsLocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both doubles are reset per case, because each case adds the device again with its own try
    // counters.
    pcsc.Reset();
    p11.Reset();
    AddDevice(kCard);
    p11.SetTries(kSlot, c.userTries, c.soTries);
    ui.dialogs.clear();
    CGenKeyDlg dialog;
    EXPECT_EQ(dialog.SetParameters(&engine, "|1|"), kOk);
    EXPECT_EQ(Run(dialog, [&](ScriptedDialog& d) { Attempt(d, dialog, "Nowy", kCard); }), kIdOk);
    EXPECT_EQ(dialog.Result(), c.expected);
    // StatusText is "ProtectorCard|" plus the quoted digest of the existing key only when both
    // PINs are locked; otherwise it is empty.
    EXPECT_EQ(dialog.StatusText(),
              c.expected == kErrBothPinsLocked ? "ProtectorCard|\"" + mainDigest + "\"" : "");
    EXPECT_EQ(DialogIds(), std::vector<int>{CGenKeyDlg::kResourceId});
    EXPECT_TRUE(ui.messages.empty());
    ExpectClosed();
  }
}

TEST_F(GenKeyDialogTest, FlagReadFailureEndsWithItsCode) {
  AddDevice(kUsb);
  // A second token makes the search ask for a choice; the device goes
  // away after it, so the state cannot be read.
  pcsc.AddReader("Other USB Key 00 01", kPlainAtr);
  p11.AddToken(kSlot + 1, "Other USB Key 00 01", "SN0002", kPin, kPuk);
  P11Double* module = &p11;
  // Chooses index 0, then forces C_GetTokenInfo to fail as if the device were removed, so the
  // state read that follows the choice fails.
  ChoiceHookScope hook(*dialogs, [module](CTokenAccess&, int, std::vector<TokenDevice>&, int* chosen) {
    *chosen = 0;
    module->Force("C_GetTokenInfo", CKR_DEVICE_REMOVED);
    return 1;
  });
  CGenKeyDlg dialog;
  EXPECT_EQ(dialog.SetParameters(&engine, "|1|"), kOk);
  EXPECT_EQ(Run(dialog, [&](ScriptedDialog& d) { Attempt(d, dialog, "Nowy", kUsb); }), kIdOk);
  // The device-removed failure surfaces as kErrTokenAbsent, and the dialog still ends with OK.
  EXPECT_EQ(dialog.Result(), kErrTokenAbsent);
  EXPECT_EQ(DialogIds(), std::vector<int>{CGenKeyDlg::kResourceId});
  ExpectClosed();
}

// A fresh device is initialised first (PUK and PIN chosen in the PIN/PUK
// dialog), in the attempt's own session; then the new PIN is asked for and
// the pair generated.
TEST_F(GenKeyDialogTest, UninitialisedDeviceIsInitialisedThenTheKeyGenerated) {
  AddDevice(kUsb);
  p11.SetState(kSlot, 0, 0);
  ui.answers = {kIdOk, kIdNo};  // message 670, then "print the PUK?"
  CGenKeyDlg dialog;
  EXPECT_EQ(dialog.SetParameters(&engine, "|1|"), kOk);
  EXPECT_EQ(Run(dialog, [&](ScriptedDialog& d) { Attempt(d, dialog, "Nowy", kUsb); },
                {PinPukEntry("87654321", "4321"), EnterPin("4321")}),
            kIdOk);
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_EQ(ui.messages[0].textId, kTextInitRequired);
  EXPECT_EQ(ui.messages[0].caption, LoadText(kTextInitCaption));
  EXPECT_EQ(ui.messages[0].buttons, MsgButtons::kOk);
  EXPECT_EQ(DialogIds(), (std::vector<int>{CGenKeyDlg::kResourceId, CPinPukDlg::kResourceId,
                                           CPasswordDialog::kResourceId}));
  EXPECT_EQ(dialog.Result(), 0);
  EXPECT_EQ(p11.UserPin(kSlot), "4321");
  // Compare the 4 objects after a plain generation: here only the new pair remains.
  EXPECT_EQ(p11.ObjectCount(kSlot), 2);  // the old key went with the initialisation
  ExpectClosed();
}

TEST_F(GenKeyDialogTest, CancelledInitialisationEndsWithoutAPinPrompt) {
  AddDevice(kCard);
  p11.SetState(kSlot, 0, 0);
  CGenKeyDlg dialog;
  EXPECT_EQ(dialog.SetParameters(&engine, "|1|"), kOk);
  // Escape on the PIN/PUK dialog cancels the initialisation.
  EXPECT_EQ(Run(dialog, [&](ScriptedDialog& d) { Attempt(d, dialog, "Nowy", kCard); },
                {[](ScriptedDialog& d) { d.PressEscape(); }}),
            kIdOk);
  EXPECT_EQ(dialog.Result(), kErrCancelled);
  // No password dialog follows the cancelled initialisation.
  EXPECT_EQ(DialogIds(), (std::vector<int>{CGenKeyDlg::kResourceId, CPinPukDlg::kResourceId}));
  ExpectClosed();
}

TEST_F(GenKeyDialogTest, CancelledPinPromptEndsWith8AndClosesTheDevice) {
  AddDevice(kUsb);
  CGenKeyDlg dialog;
  EXPECT_EQ(dialog.SetParameters(&engine, "|1|"), kOk);
  EXPECT_EQ(Run(dialog, [&](ScriptedDialog& d) { Attempt(d, dialog, "Nowy", kUsb); },
                {CancelPin()}),
            kIdOk);
  EXPECT_EQ(dialog.Result(), kErrCancelled);
  EXPECT_EQ(DialogIds(), (std::vector<int>{CGenKeyDlg::kResourceId, CPasswordDialog::kResourceId}));
  // Still 2 objects: only the Main pair, since nothing was generated.
  EXPECT_EQ(p11.ObjectCount(kSlot), 2);
  ExpectClosed();

  // The next operation finds no stale session: it searches and opens again.
  const int opens = p11.Calls("C_OpenSession"), inits = p11.Calls("C_Initialize");
  unsigned long slot = 0;
  ASSERT_EQ(engine.Token().OpenDevice(kDeviceUsbToken, &slot), 0);
  EXPECT_GT(p11.Calls("C_OpenSession"), opens);
  EXPECT_GT(p11.Calls("C_Initialize"), inits);
  EXPECT_EQ(p11.OpenSessions(), 1);
}

// ---------------------------------------------------------------- attempts

struct AttemptCase {
  const char* name;
  int location;
  std::function<void(P11Double&)> setup;
  const char* pin;
  int result;
  bool staysOpen;
  int message;  // 0: none
};

class GenKeyAttemptTest : public GenKeyDialogTest,
                          public ::testing::WithParamInterface<AttemptCase> {};

TEST_P(GenKeyAttemptTest, EndsOrStaysByTheDecisionTable) {
  const AttemptCase& c = GetParam();
  AddDevice(c.location);
  // Runs after AddDevice, so it can change try counters, force call failures or add objects to the
  // token just created.
  if (c.setup) c.setup(p11);
  CGenKeyDlg dialog;
  EXPECT_EQ(dialog.SetParameters(&engine, "|1|"), kOk);
  bool stayed = false;
  const int end = Run(
      dialog,
      [&](ScriptedDialog& d) {
        Attempt(d, dialog, "Nowy", c.location);
        stayed = !d.Ended();
        // An ended dialog has no window left to inspect.
        if (!stayed) return;
        // Back to editing: the progress bar gone, everything usable again.
        EXPECT_FALSE(d.Visible(kProgress));
        EXPECT_FALSE(d.TimerRunning(kTimer));
        for (int id : {kIdcOk, kIdcCancel, kEdit, CGenKeyDlg::kUsbTokenId, CGenKeyDlg::kSmartCardId})
          EXPECT_TRUE(d.Enabled(id)) << id;
        EXPECT_EQ(d.Text(kEdit), "Nowy");
        d.Click(kIdcCancel);
      },
      {EnterPin(c.pin)});
  EXPECT_EQ(stayed, c.staysOpen);
  EXPECT_EQ(end, c.staysOpen ? kIdCancel : kIdOk);
  EXPECT_EQ(dialog.Result(), c.result);
  EXPECT_EQ(ui.MessageIds(), c.message ? std::vector<int>{c.message} : std::vector<int>{});
  // KeyText is "NULL" after a successful generation and empty after any failure.
  EXPECT_EQ(dialog.KeyText(), c.result == 0 ? "NULL" : "");
  if (c.result == kErrBothPinsLocked) {
    EXPECT_EQ(dialog.StatusText(), "ProtectorCard|\"" + mainDigest + "\"");
  }
  ExpectClosed();
}

// Reading the rows: a wrong PIN, a token gone at login, or a label already in use keep a card
// dialog open with a message, while the same cases end a USB dialog silently. A wrong PIN with one
// user try left gives kErrPinLocked, or kErrBothPinsLocked when the SO tries are 0.
// CKR_FUNCTION_FAILED maps to a refusal code per location; CKR_DEVICE_ERROR maps to kErrPkcs11Base
// plus the CKR value.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, GenKeyAttemptTest,
    ::testing::Values(
        AttemptCase{"UsbGenerated", kUsb, nullptr, kPin, 0, false, 0},
        AttemptCase{"CardGenerated", kCard, nullptr, kPin, 0, false, 0},
        AttemptCase{"CardWrongPin", kCard, nullptr, "9999", kErrPinIncorrect, true,
                    kTextWrongPin},
        AttemptCase{"UsbWrongPin", kUsb, nullptr, "9999", kErrPinIncorrect, false, 0},
        AttemptCase{"CardWrongPinLocksIt", kCard, [](P11Double& p) { p.SetTries(kSlot, 1, 3); },
                    "9999", kErrPinLocked, false, 0},
        AttemptCase{"CardLastPinTryWithPukLocked", kCard,
                    [](P11Double& p) { p.SetTries(kSlot, 1, 0); }, "9999", kErrBothPinsLocked,
                    false, 0},
        AttemptCase{"CardGoneAtLogin", kCard,
                    [](P11Double& p) { p.Force("C_Login", CKR_TOKEN_NOT_PRESENT); }, kPin,
                    kErrTokenAbsent, true, kTextInsertCard},
        AttemptCase{"UsbGoneAtLogin", kUsb,
                    [](P11Double& p) { p.Force("C_Login", CKR_TOKEN_NOT_PRESENT); }, kPin,
                    kErrTokenAbsent, false, 0},
        AttemptCase{"CardLabelInUse", kCard,
                    [](P11Double& p) {
                      const unsigned char m[4] = {1, 2, 3, 4};
                      p.AddKey(kSlot, "Nowy", m, sizeof m, 1, 1);
                    },
                    kPin, kErrKeyNameInUse, true, kTextNameInUse},
        AttemptCase{"UsbLabelInUse", kUsb,
                    [](P11Double& p) {
                      const unsigned char m[4] = {1, 2, 3, 4};
                      p.AddKey(kSlot, "Nowy", m, sizeof m, 1, 1);
                    },
                    kPin, kErrKeyNameInUse, false, 0},
        AttemptCase{"CardRefusesGeneration", kCard,
                    [](P11Double& p) { p.Force("C_GenerateKeyPair", CKR_FUNCTION_FAILED); }, kPin,
                    kErrKeyGenRefusedCard, false, 0},
        AttemptCase{"UsbRefusesGeneration", kUsb,
                    [](P11Double& p) { p.Force("C_GenerateKeyPair", CKR_FUNCTION_FAILED); }, kPin,
                    kErrKeyGenRefusedUsb, false, 0},
        AttemptCase{"UsbOtherFailure", kUsb,
                    [](P11Double& p) { p.Force("C_GenerateKeyPair", CKR_DEVICE_ERROR); }, kPin,
                    kErrPkcs11Base + static_cast<int>(CKR_DEVICE_ERROR), false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GenKeyDialogTest, GeneratedPairIsNamedAndReported) {
  AddDevice(kUsb);
  CGenKeyDlg dialog;
  EXPECT_EQ(dialog.SetParameters(&engine, "|1|"), kOk);
  // 1024 bits is 128 bytes, the modulus length the record below must carry.
  dialog.SetKeySize(1024);
  ASSERT_EQ(Run(dialog, [&](ScriptedDialog& d) { Attempt(d, dialog, "Nowy", kUsb); },
                {EnterPin(kPin)}),
            kIdOk);
  ASSERT_EQ(dialog.Result(), 0);
  EXPECT_EQ(dialog.Location(), kUsb);
  EXPECT_EQ(dialog.KeyName(), "Nowy");
  // 4 objects: the Main pair plus the new pair.
  EXPECT_EQ(p11.ObjectCount(kSlot), 4);
  // Record: modulus length (little-endian), modulus, exponent length, 01 00 01.
  const std::string record = Unhex(dialog.PublicKeyText());
  // 4 + 128 + 4 + 3 = 139 bytes.
  ASSERT_EQ(record.size(), 4u + 128 + 4 + 3);
  // 0x80 is 128, written as four little-endian bytes.
  EXPECT_EQ(record.substr(0, 4), std::string("\x80\x00\x00\x00", 4));
  // Offset 132 is 4 + 128: the exponent length 3 as four little-endian bytes, then the exponent
  // itself.
  EXPECT_EQ(record.substr(132), std::string("\x03\x00\x00\x00\x01\x00\x01", 7));
  // The key identifier is hashed exactly like mainDigest, over the generated modulus and the
  // exponent.
  EXPECT_EQ(dialog.KeyIdText(), Sha1Hex(record.substr(4, 128) + std::string("\x01\x00\x01", 3)));
}

TEST_F(GenKeyDialogTest, WrongPinOnACardThenTheRightOne) {
  Configure(false, true);  // USB tokens not supported: that button stays disabled
  AddDevice(kCard);
  CGenKeyDlg dialog;
  EXPECT_EQ(dialog.SetParameters(&engine, "|1|"), kOk);
  ASSERT_EQ(Run(dialog,
                [&](ScriptedDialog& d) {
                  Attempt(d, dialog, "Nowy", kCard);
                  ASSERT_FALSE(d.Ended());
                  EXPECT_EQ(dialog.Result(), kErrPinIncorrect);
                  EXPECT_FALSE(d.Enabled(CGenKeyDlg::kUsbTokenId));
                  EXPECT_TRUE(d.Enabled(CGenKeyDlg::kSmartCardId));
                  EXPECT_TRUE(d.Enabled(kIdcOk));
                  // A second OK repeats the whole procedure, so the second EnterPin script answers
                  // a new password prompt.
                  d.Click(kIdcOk);  // the whole procedure again, PIN included
                  ASSERT_TRUE(WaitUntil([&] { return dialog.WorkerDone(); }));
                  // This tick notices the successful worker and ends the dialog.
                  d.Tick(kTimer);
                },
                {EnterPin("9999"), EnterPin(kPin)}),
            kIdOk);
  EXPECT_EQ(dialog.Result(), 0);
  EXPECT_EQ(dialog.Location(), kCard);
  EXPECT_EQ(ui.MessageIds(), std::vector<int>{kTextWrongPin});
  // Two password prompts, one per attempt; the wrong PIN produced the only message.
  EXPECT_EQ(DialogIds(), (std::vector<int>{CGenKeyDlg::kResourceId, CPasswordDialog::kResourceId,
                                           CPasswordDialog::kResourceId}));
  ExpectClosed();
}

// ---------------------------------------------------------------- while generating

TEST_F(GenKeyDialogTest, WhileGeneratingNothingEndsTheDialogAndTheBarCycles) {
  AddDevice(kUsb);
  GatedGenKeyDlg dialog;
  EXPECT_EQ(dialog.SetParameters(&engine, "|1|"), kOk);
  std::vector<int> positions;
  ASSERT_EQ(Run(dialog,
                [&](ScriptedDialog& d) {
                  d.Replace(kEdit, "Nowy");
                  d.Click(kIdcOk);
                  ASSERT_TRUE(dialog.Generating());
                  // Generating() is already true on the click, but Started confirms the worker is
                  // held at its gate, so the checks below run mid-generation.
                  ASSERT_TRUE(WaitUntil([&] { return dialog.Started(); }));
                  EXPECT_TRUE(d.Visible(kProgress));
                  // The timer runs every 100 ms while generating.
                  EXPECT_EQ(d.TimerPeriod(kTimer), 100);
                  for (int id : {kIdcOk, kIdcCancel, kEdit, CGenKeyDlg::kUsbTokenId,
                                 CGenKeyDlg::kSmartCardId})
                    EXPECT_FALSE(d.Enabled(id)) << id;

                  // Escape, Enter, the buttons: all refused while the worker runs.
                  d.PressEscape();
                  d.PressEnter();
                  EXPECT_FALSE(d.Click(kIdcCancel));
                  EXPECT_FALSE(d.CloseBox());
                  EXPECT_FALSE(d.Ended());

                  // Eleven ticks give positions 0 to 9 and then 0 again: the bar cycles modulo 10
                  // while the worker is held.
                  for (int i = 0; i < 11; ++i) {
                    ASSERT_TRUE(d.Tick(kTimer));
                    positions.push_back(d.Control(kProgress)->pos);
                  }
                  EXPECT_FALSE(d.Ended());
                  // Releases the worker, which now runs the real generation with the queued PIN.
                  dialog.Open();
                  ASSERT_TRUE(WaitUntil([&] { return dialog.WorkerDone(); }));
                  ASSERT_TRUE(d.Tick(kTimer));
                  // The noticing tick still advanced the bar from 0 to 1 before hiding it and
                  // stopping the timer.
                  EXPECT_EQ(d.Control(kProgress)->pos, 1);
                  EXPECT_FALSE(d.Visible(kProgress));
                  EXPECT_FALSE(d.TimerRunning(kTimer));
                },
                {EnterPin(kPin)}),
            kIdOk);
  EXPECT_EQ(positions, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));
  EXPECT_EQ(dialog.Result(), 0);
  EXPECT_FALSE(ui.dialogs.at(0).forced);
}

TEST_F(GenKeyDialogTest, WindowTakenAwayWhileGeneratingWaitsForTheWorker) {
  AddDevice(kUsb);
  // Held on the heap, so it can be destroyed only after the opener thread has joined; ExpectClosed
  // then runs after destruction.
  auto dialog = std::make_unique<GatedGenKeyDlg>();
  EXPECT_EQ(dialog->SetParameters(&engine, "|1|"), kOk);
  std::thread opener;
  const int end = Run(
      *dialog,
      [&](ScriptedDialog& d) {
        d.Replace(kEdit, "Nowy");
        d.Click(kIdcOk);
        ASSERT_TRUE(dialog->Generating());
        // The script leaves with the worker still at its gate; the dialog
        // refuses to close, so it is ended from outside. Its window goes
        // only once the worker is through.
        opener = std::thread([&] {
          // The 50 ms delay lets the script return first, so the UI ends the dialog from outside
          // while the worker is still held.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          dialog->Open();
        });
      },
      {EnterPin(kPin)});
  // The outside end reports kIdCancel and marks the record as forced.
  EXPECT_EQ(end, kIdCancel);
  EXPECT_TRUE(ui.dialogs.at(0).forced);
  // Finished is already true once Run returns, which shows that the window's teardown waited for
  // the worker to get through.
  EXPECT_TRUE(dialog->Finished());
  EXPECT_FALSE(dialog->Generating());
  // Joined before reset, because the opener thread dereferences the dialog.
  opener.join();
  dialog.reset();
  ExpectClosed();
}
