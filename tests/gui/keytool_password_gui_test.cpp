// A key wrapped by quenta-keytool under a Polish password, given on the
// tool's command line in a UTF-8 locale, opens when a person types the same
// password into the real password dialog: the tool and the dialog agree on
// the password's bytes (Windows-1250).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <wx/textctrl.h>

#include "base/result_codes.h"
#include "base/texts.h"
#include "dialogs/password_dlg.h"
#include "signing/sign_dlg.h"
#include "tests/gui/sign_window.h"
#include "tests/unit/sign_test_support.h"

#ifndef QUENTA_KEYTOOL_EXE
#define QUENTA_KEYTOOL_EXE QUENTA_BINARY_DIR "/tools/quenta-keytool/quenta-keytool"
#endif

namespace {

using namespace quenta;
using quenta_gui::Pump;
using quenta_gui::Settle;
using quenta_test::ToHex;

constexpr char kPolishUtf8[] = "Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144";
const char kOrder[] = "_ZLECENIE_|1:Kwota:1 250,00 PLN|2:Tytu\xB3:Faktura 7/2026|";

class KeyToolPasswordWindow : public quenta_gui::SignWindowTest {
 protected:
  // Types text as a person does, with xdotool from another thread while
  // this one keeps the dialog running; true once it has finished.
  bool TypeAsAPerson(const std::string& text) {
    std::atomic<bool> done{false};
    int rc = -1;
    std::thread typist([&] {
      rc = quenta_test::RunCommand("xdotool type --delay 80 '" + text + "' 2>/dev/null");
      done = true;
    });
    const bool finished = Pump([&] { return done.load(); }, 15000);
    typist.join();
    Settle(200);
    return finished && rc == 0;
  }
};

TEST_F(KeyToolPasswordWindow, PolishPasswordFromTheToolOpensInThePasswordDialog) {
  if (quenta_test::RunCommand("xdotool version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
  quenta_test::WriteFile(work_.File("pw"), std::string(kPolishUtf8) + "\n");
  std::string keyHex;
  ASSERT_EQ(quenta_test::RunCommand("LC_ALL=C.UTF-8 " QUENTA_KEYTOOL_EXE " wrap --in " + key_.pem +
                                        " --hex --password-file " + work_.File("pw"),
                                    &keyHex),
            0);
  while (!keyHex.empty() && keyHex.back() == '\n') keyHex.pop_back();
  ASSERT_EQ(engine_.SetKey("K1", ToHex("Klucz firmowy").c_str(), keyHex.c_str(), 0), kOk);

  // Dialog type 0: the sign dialog has no password row, the password
  // dialog asks.
  SelectLanguage(0);
  engine_.SetSignDialogType(0);
  wxString typed;
  std::string entry;
  WhenOpen(CSignDlg::kResourceId, [&](WxDialogView& v) {
    WhenOpen(CPasswordDialog::kResourceId, [&](WxDialogView& p) {
      ClickControl(p, CPasswordDialog::kEditId);
      p.ControlWindow(CPasswordDialog::kEditId)->SetFocus();
      Settle(50);
      EXPECT_TRUE(TypeAsAPerson(kPolishUtf8));
      typed = static_cast<wxTextCtrl*>(p.ControlWindow(CPasswordDialog::kEditId))->GetValue();
      SecureText read;
      p.ReadText(CPasswordDialog::kEditId, read);
      entry = read.c_str();
      Key(WXK_RETURN);
    });
    ClickControl(v, kIdcOk);
    // A refused password leaves the sign dialog open: end the attempt.
    if (v.IsShown()) ClickControl(v, kIdcCancel);
  });
  std::string signature, used, names;
  ASSERT_EQ(engine_.Sign("|K1|", "K1", ToHex(kOrder).c_str(), 1, &signature, &used, &names), kOk)
      << "typed: " << typed.utf8_str().data();
  EXPECT_EQ(typed, wxString::FromUTF8(kPolishUtf8));
  // The dialog's reading of the field: the bytes the engine is given.
  EXPECT_EQ(entry, "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1");
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_TRUE(quenta_test::VerifiesWith(key_.pub, "sha256", kOrder, quenta_test::Unhex(signature),
                                        work_.path()));
}

}  // namespace
