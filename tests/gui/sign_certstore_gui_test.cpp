// The sign dialog in a real window with a key of the certificate store (a
// real NSS database made with certutil and pk12util): the user picks the
// store key in the key list instead of the preselected repository key,
// accepts the consent question and signs; the signature is checked with the
// openssl tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/choice.h>

#include "operations/keys_storage_comp.h"
#include "base/result_codes.h"
#include "platform/nss_store.h"
#include "base/texts.h"
#include "signing/sign_dlg.h"
#include "tests/gui/sign_window.h"
#include "tests/unit/sign_test_support.h"
#include "tests/unit/store_identity.h"

namespace {

using namespace quenta;
using quenta_gui::Pump;
using quenta_gui::Settle;
using quenta_test::ToHex;

using D = CSignDlg;

class SignCertStoreWindow : public quenta_gui::SignWindowTest {
 protected:
  void SetUp() override {
    SignWindowTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(quenta_test::MakeStoreIdentity(work_.path(), "store", "rsa:2048", id_));
    ASSERT_TRUE(quenta_test::MakeNssDatabase(work_.File("nssdb"), "", {&id_}));
    components_.Set(true, false);
    AddKey();
    ASSERT_EQ(engine_.SetKey("C", ToHex("Certyfikat").c_str(), id_.certText.c_str(), kKindCertStore),
              kOk);
  }

  quenta_test::ScopedEnv nssDb_{kNssDatabaseEnv, work_.File("nssdb")};
  quenta_test::StoreIdentity id_;
};

TEST_F(SignCertStoreWindow, StoreKeyChosenInTheListSignsTheOrderWithSha256) {
  SelectLanguage(1);
  engine_.SetSignDialogType(1);
  const std::string order = "_ZLECENIE_|1:Account:12 1020 3040 0000 5602 0123 4567|"
                            "2:Amount:1 250,00|3:Currency:PLN|4:Title:Invoice 17/2024|";
  std::string chosenText;
  bool passwordRowBefore = false, passwordRowAfter = true;
  WhenOpen(D::kResourceId, [&](WxDialogView& v) {
    auto* keys = static_cast<wxChoice*>(v.ControlWindow(D::kIdKeyList));
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(keys->GetCount(), 2u);
    ASSERT_EQ(keys->GetSelection(), 0);  // the preferred repository key
    passwordRowBefore = Shown(v, D::kIdPassword);
    Screenshot(v, "sign_certstore_preselected");
    // The user opens the list with the mouse and moves to the store key.
    ClickControl(v, D::kIdKeyList);
    Key(WXK_DOWN);
    Key(WXK_RETURN);
    Pump([&] { return keys->GetSelection() == 1; }, 2000);
    Settle();
    chosenText = keys->GetStringSelection().ToStdString();
    // A store key is unlocked by its store, not by a typed password.
    passwordRowAfter = Shown(v, D::kIdPassword);
    Screenshot(v, "sign_certstore_chosen");
    ClickControl(v, kIdcOk);
  });
  std::string signature, used, names;
  const int rc = engine_.Sign("|K1|C|", "K1", ToHex(order).c_str(), 1, &signature, &used, &names);
  EXPECT_TRUE(passwordRowBefore);
  EXPECT_EQ(chosenText, "Certyfikat (3)");
  EXPECT_FALSE(passwordRowAfter);
  ASSERT_EQ(rc, kOk);
  EXPECT_EQ(used, "C");
  // The consent question, in the page's language, answered OK.
  ASSERT_EQ(ui_.MessageIds(), std::vector<int>{351});
  EXPECT_EQ(ui_.messages[0].text, LoadText(351));
  EXPECT_EQ(ui_.messages[0].buttons, MsgButtons::kOkCancel);

  const std::string sig = quenta_test::Unhex(signature);
  EXPECT_EQ(sig.size(), 256u);
  quenta_test::WriteFile(work_.File("order"), order);
  EXPECT_TRUE(quenta_test::OpensslVerifies(id_, work_.File("order"), "sha256", sig));
  EXPECT_FALSE(quenta_test::OpensslVerifies(id_, work_.File("order"), "sha1", sig));
}

}  // namespace
