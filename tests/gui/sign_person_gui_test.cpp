// The sign dialog as a person uses it, in real windows: the keyboard alone
// signs again after a wrong password, the focus comes back to the password
// after the on-screen keyboard, every text and every key description shows
// whole in each language, the buttons keep a margin, and a page that allows
// no key here gets a message instead of a silent button.
#include <gtest/gtest.h>

#include <string>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/textctrl.h>

#include "dialogs/keyboard_dlg.h"
#include "dialogs/password_dlg.h"
#include "operations/keys_storage_comp.h"
#include "base/result_codes.h"
#include "base/texts.h"
#include "platform/wx/wx_text.h"
#include "signing/sign_dlg.h"
#include "tests/gui/sign_window.h"
#include "tests/unit/sign_test_support.h"

namespace {

using namespace quenta;
using quenta_gui::Pump;
using quenta_gui::Settle;
using quenta_test::ToHex;

using D = CSignDlg;

const char kOrder[] = "_ZLECENIE_|1:Rachunek:12 1020 3040 0000 5602 0123 4567|2:Kwota:1 250,00|";
// A key label of 40 characters, as long as the key store takes them.
const char kLongLabel[] = "Klucz firmowy Sp\xF3\xB3ki Handlowej Norvale 2";
const char* const kLanguages[] = {"pl", "en", "de"};

class SignPersonWindow : public quenta_gui::SignWindowTest {
 protected:
  int Sign(const std::string& allowed, std::string* signature) {
    std::string used, names;
    return engine_.Sign(allowed.c_str(), "K1", ToHex(kOrder).c_str(), 1, signature, &used, &names);
  }
};

// Dialog type 0 has no password row: the password dialog asks, a wrong one
// is refused, and Enter on the sign dialog starts the next try.
TEST_F(SignPersonWindow, AfterAWrongPasswordEnterSignsAgain) {
  AddKey("Klucz firmowy");
  engine_.SetSignDialogType(0);
  int focusAfterRefusal = -2;
  int passwordDialogs = 0;
  WhenOpen(D::kResourceId, [&](WxDialogView& v) {
    WhenOpen(CPasswordDialog::kResourceId, [&](WxDialogView& p) {
      ++passwordDialogs;
      TypeInto(p, CPasswordDialog::kEditId, "wrong password");
      Key(WXK_RETURN);
    });
    ClickControl(v, kIdcOk);
    ASSERT_TRUE(Pump([&] { return !ui_.messages.empty(); }));
    Settle();
    focusAfterRefusal = v.FocusedControl();
    Screenshot(v, "sign_type0_after_wrong_password");
    WhenOpen(CPasswordDialog::kResourceId, [&](WxDialogView& p) {
      ++passwordDialogs;
      TypeInto(p, CPasswordDialog::kEditId, quenta_test::kSignKeyPassword);
      Key(WXK_RETURN);
    });
    // Back over the sign dialog; the keyboard alone goes on.
    sim_.MouseMove(v.ClientToScreen(wxPoint(v.GetClientSize().x / 2, 5)));
    Key(WXK_RETURN);
  });
  std::string signature;
  ASSERT_EQ(Sign("|K1|", &signature), kOk);
  EXPECT_EQ(focusAfterRefusal, kIdcOk);
  EXPECT_EQ(passwordDialogs, 2);
  EXPECT_EQ(ui_.MessageIds().size(), 1u);  // the wrong password, once
  EXPECT_TRUE(quenta_test::VerifiesWith(key_.pub, "sha256", kOrder, quenta_test::Unhex(signature),
                                        work_.path()));
}

TEST_F(SignPersonWindow, TheKeyboardGivesTheFocusBackToThePassword) {
  AddKey("Klucz firmowy");
  engine_.SetSignDialogType(1);
  int focus = -2;
  wxString typed;
  WhenOpen(D::kResourceId, [&](WxDialogView& v) {
    WhenOpen(CKeyboardDlg::kResourceId, [&](WxDialogView& k) {
      auto& kb = static_cast<CKeyboardDlg&>(k.Logic());
      ASSERT_TRUE(Pump([&] { return kb.Keys().size() == 47; }));
      for (const auto& key : kb.Keys())
        if (CKeyboardDlg::CharacterFor(0, key->keyIndex) == 'q')
          ClickAt(k, (key->left + key->right) / 2, (key->top + key->bottom) / 2);
      const auto& enter = kb.Special(CKeyboardDlg::SpecialSlot::kSlotEnter);
      ClickAt(k, (enter.left + enter.right) / 2, (enter.top + enter.bottom) / 2);
    });
    ClickControl(v, D::kIdKeyboard);
    Settle();
    focus = v.FocusedControl();
    typed = static_cast<wxTextCtrl*>(v.ControlWindow(D::kIdPassword))->GetValue();
    ClickControl(v, kIdcCancel);
  });
  std::string signature;
  EXPECT_EQ(Sign("|K1|", &signature), kErrCancelled);
  EXPECT_EQ(typed, wxT("q"));
  EXPECT_EQ(focus, D::kIdPassword);
}

// Every language: the buttons show their whole texts beside their icons, the
// key list its whole description of a 40-character label, nothing lies
// outside the window and the buttons keep a margin below them.
// With no requester (the NPAPI module), a usual one and one too long for a
// line with its text (the native messaging host names the page's origin).
TEST_F(SignPersonWindow, EveryTextShowsWholeInEachLanguage) {
  ASSERT_EQ(std::string(kLongLabel).size(), 40u);
  AddKey(kLongLabel);
  engine_.SetSignDialogType(1);
  const std::string requesters[] = {
      "", "https://bank.example",
      "https://podpis-elektroniczny.bankowosc-korporacyjna.norvale.example:8443"};
  for (const std::string& requester : requesters) {
  engine_.SetRequester(requester);
  for (int language = 0; language < 3; ++language) {
    SCOPED_TRACE(kLanguages[language] + (" " + requester));
    SelectLanguage(language);
    WhenOpen(D::kResourceId, [&](WxDialogView& v) {
      ClickControl(v, D::kIdExpand);
      Settle();
      const wxSize client = v.GetClientSize();
      // A button's text and icon with a little room on each side.
      for (int id : {D::kIdExpand, kIdcOk, kIdcCancel}) {
        auto* b = static_cast<wxButton*>(v.ControlWindow(id));
        const wxBitmap icon = b->GetBitmap();
        const int need = b->GetTextExtent(b->GetLabelText()).x + (icon.IsOk() ? icon.GetWidth() + 4 : 0) + 8;
        EXPECT_LE(need, b->GetSize().x) << FromWx(b->GetLabelText());
      }
      auto* keys = static_cast<wxChoice*>(v.ControlWindow(D::kIdKeyList));
      ASSERT_EQ(keys->GetCount(), 1u);
      EXPECT_EQ(keys->GetString(0).substr(0, 40), ToWx(kLongLabel));
      EXPECT_LE(v.FitWidth(D::kIdKeyList), keys->GetSize().x);
      for (wxWindow* w : v.GetChildren()) {
        if (!w->IsShown()) continue;
        const wxRect r = w->GetRect();
        EXPECT_GE(r.x, 0);
        EXPECT_LE(r.GetRight(), client.x - 1) << FromWx(w->GetLabel());
        EXPECT_LE(r.GetBottom(), client.y - 1);
      }
      // No control covers another (the group box frames its radios).
      // The requester line, when there is one, shows the whole origin: each
      // of its lines within the control.
      wxWindow* line = v.ControlWindow(D::kIdRequester);
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->IsShown(), !requester.empty());
      if (!requester.empty()) {
        const wxString shown = line->GetLabel();
        EXPECT_NE(FromWx(shown).find(requester), std::string::npos) << FromWx(shown);
        const wxArrayString lines = wxSplit(shown, '\n', 0);
        int tall = 0;
        for (const wxString& l : lines) {
          const wxSize extent = line->GetTextExtent(l);
          EXPECT_LE(extent.x, line->GetSize().x) << FromWx(l);
          tall += extent.y;
        }
        EXPECT_LE(tall, line->GetSize().y);
      }
      const int ids[] = {D::kIdRequester, D::kIdExpand, D::kIdTopLine, D::kIdFormattedView, D::kIdSignedView,
                         D::kIdOrderList, D::kIdOrderLine, D::kIdKeyLabel, D::kIdKeyList,
                         D::kIdPasswordLabel, D::kIdPassword, D::kIdKeyboard, D::kIdSignIcon,
                         kIdcOk, kIdcCancel};
      for (int a : ids)
        for (int b : ids) {
          wxWindow* wa = v.ControlWindow(a);
          wxWindow* wb = v.ControlWindow(b);
          if (a < b && wa->IsShown() && wb->IsShown()) {
            EXPECT_FALSE(wa->GetRect().Intersects(wb->GetRect())) << a << " covers " << b;
          }
        }
      const wxRect sign = v.ControlWindow(kIdcOk)->GetRect();
      EXPECT_GE(client.y - (sign.y + sign.height), 8);
      Screenshot(v, std::string("sign_person_") + kLanguages[language] +
                        (requester.empty() ? "" : requester.size() < 30 ? "_origin" : "_long_origin"));
      ClickControl(v, kIdcCancel);
    });
    std::string signature;
    EXPECT_EQ(Sign("|K1|", &signature), kErrCancelled);
  }
  }
}

TEST_F(SignPersonWindow, NoAllowedKeyIsToldInsteadOfSigningNothing) {
  AddKey("Klucz firmowy");
  engine_.SetSignDialogType(1);
  for (int language = 0; language < 3; ++language) {
    SCOPED_TRACE(kLanguages[language]);
    SelectLanguage(language);
    ui_.messages.clear();
    WhenOpen(D::kResourceId, [&](WxDialogView& v) {
      EXPECT_EQ(static_cast<wxChoice*>(v.ControlWindow(D::kIdKeyList))->GetCount(), 0u);
      ClickControl(v, kIdcOk);
      EXPECT_TRUE(v.IsShown());
      ClickControl(v, kIdcCancel);
    });
    std::string signature;
    EXPECT_EQ(Sign("|K2|", &signature), kErrCancelled);
    ASSERT_EQ(ui_.MessageIds(), std::vector<int>{kTextNoAllowedKey});
    EXPECT_FALSE(ui_.messages[0].text.empty());
  }
}

}  // namespace
