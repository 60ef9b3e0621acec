// Every dialog as assistive technology sees it, in each language: what GTK
// tells a screen reader (ATK, read in the process: the same objects the
// accessibility bus carries), the keyboard alone, and every text whole.
// The same tests run again at twice the scale and in the high-contrast
// theme (tests/gui/CMakeLists.txt); tests/a11y listens with a real screen
// reader.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/gen_key_dlg.h"
#include "dialogs/keyboard_dlg.h"
#include "dialogs/password_dlg.h"
#include "dialogs/pin_dlg.h"
#include "dialogs/remove_dlg.h"
#include "dialogs/select_reader_dlg.h"
#include "platform/wx/gtk_glue.h"
#include "platform/wx/wx_message_box.h"
#include "signing/sign_dlg.h"
#include "tests/gui/sign_window.h"

extern "C" {
const char* atk_object_get_name(void* accessible);
int atk_object_get_role(void* accessible);
int atk_object_get_n_accessible_children(void* accessible);
void* atk_object_ref_accessible_child(void* accessible, int i);
char* atk_text_get_text(void* text, int start, int end);
QuentaGType atk_text_get_type(void);
void gtk_widget_get_preferred_width(void* widget, int* minimum, int* natural);
void gtk_widget_get_preferred_height_for_width(void* widget, int width, int* minimum, int* natural);
int gtk_widget_get_allocated_width(void* widget);
int gtk_widget_get_allocated_height(void* widget);
const char* g_type_name_from_instance(void* instance);
void* gtk_window_get_focus(void* window);
}

namespace {

using namespace quenta;
using quenta_gui::Pump;
using quenta_gui::Settle;
using quenta_test::ToHex;

constexpr int kAtkRoleAlert = 2;
constexpr int kAtkRoleDialog = 16;
const char* const kLanguages[] = {"pl", "en", "de"};

std::string Utf8(const wxString& s) { return std::string(s.utf8_str()); }

void* Accessible(GtkWidget* w) { return gtk_widget_get_accessible(w); }

std::string NameOf(GtkWidget* w) {
  const char* name = atk_object_get_name(Accessible(w));
  return name ? name : "";
}

bool LabelledBy(GtkWidget* w) {
  void* set = atk_object_ref_relation_set(Accessible(w));
  const bool has = set && atk_relation_set_contains(set, gtk::kAtkRelationLabelledBy);
  if (set) g_object_unref(set);
  return has;
}

// Whether a text is the label of some control.
bool Labels(wxWindow* w) {
  void* set = atk_object_ref_relation_set(Accessible(w->GetHandle()));
  const bool has = set && atk_relation_set_contains(set, gtk::kAtkRelationLabelFor);
  if (set) g_object_unref(set);
  return has;
}

std::string TextOf(void* accessible) {
  if (!gtk::IsA(accessible, atk_text_get_type())) return "";
  char* text = atk_text_get_text(accessible, 0, -1);
  std::string s = text ? text : "";
  // GLib comes with GTK; the tests are not linked against it by name.
  using Free = void (*)(void*);
  static const auto gFree = reinterpret_cast<Free>(::dlsym(RTLD_DEFAULT, "g_free"));
  if (text && gFree) gFree(text);
  return s;
}

// The widget of a control a screen reader takes for it.
GtkWidget* FocusWidget(wxWindow* w) {
  if (gtk::IsA(w->GetHandle(), gtk_combo_box_get_type())) return w->GetHandle();
  GtkWidget* found = nullptr;
  gtk::ForEachWidget(w->GetHandle(), [&found](GtkWidget* g) {
    if (!found && gtk_widget_get_can_focus(g) && !gtk::IsScrolledWindow(g)) found = g;
  });
  return found ? found : w->GetHandle();
}

// The texts a screen reader reads from the cells of a list.
std::set<std::string> CellTexts(GtkWidget* tree) {
  std::set<std::string> texts;
  void* list = Accessible(tree);
  const int n = atk_object_get_n_accessible_children(list);
  for (int i = 0; i < n; ++i) {
    void* cell = atk_object_ref_accessible_child(list, i);
    if (!cell) continue;
    const std::string text = TextOf(cell);
    texts.insert(text.empty() ? (atk_object_get_name(cell) ? atk_object_get_name(cell) : "") : text);
    g_object_unref(cell);
  }
  return texts;
}

// The letter a label marks with "&", lower case; 0 without one.
char AccessKey(const wxString& label) {
  const std::string s = Utf8(label);
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '&') continue;
    if (s[i + 1] == '&') {
      ++i;
      continue;
    }
    return static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 1])));
  }
  return 0;
}

bool TakesFocus(wxWindow* w) {
  return w->IsShown() && w->IsEnabled() && !dynamic_cast<wxStaticText*>(w) && w->AcceptsFocus();
}

class AccessibleWindow : public quenta_gui::SignWindowTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    SignWindowTest::SetUp();
    if (IsSkipped()) return;
    SelectLanguage(GetParam());
  }
  std::string Language() const { return kLanguages[GetParam()]; }

  // What every dialog must give assistive technology and the keyboard.
  // `labelled`: the ids of the controls that must be named by a label.
  void CheckWindow(WxDialogView& v, const std::string& what, const std::vector<int>& labelled) {
    SCOPED_TRACE(what + " " + Language());
    GtkWidget* window = v.GetHandle();
    EXPECT_EQ(atk_object_get_role(Accessible(window)), kAtkRoleDialog);
    EXPECT_EQ(NameOf(window), Utf8(v.GetTitle()));
    std::map<char, std::string> keys;
    for (wxWindow* w : v.GetChildren()) {
      if (!w->IsShown()) continue;
      const wxString label = w->GetLabel();
      // Access keys: one control each.
      if (const char key = AccessKey(label)) {
        const bool fresh = keys.emplace(key, Utf8(label)).second;
        EXPECT_TRUE(fresh) << "Alt+" << key << " on \"" << Utf8(label) << "\" and \"" << keys[key] << "\"";
      }
      // Every control that takes the focus has a name.
      if (TakesFocus(w)) {
        EXPECT_FALSE(NameOf(FocusWidget(w)).empty())
            << "unnamed " << g_type_name_from_instance(FocusWidget(w)) << ": \"" << Utf8(label) << "\"";
      }
      // A text that names no control (instructions, the origin line) is
      // read as text of its own: it must not be any control's label.
      if (dynamic_cast<wxStaticText*>(w) && !AccessKey(label)) {
        EXPECT_FALSE(Labels(w)) << "\"" << Utf8(label) << "\" is a label";
      }
      CheckWhole(w);
    }
    for (int id : labelled) {
      wxWindow* w = v.ControlWindow(id);
      ASSERT_NE(w, nullptr) << id;
      if (!w->IsShown()) continue;
      EXPECT_TRUE(LabelledBy(FocusWidget(w))) << "control " << id << " has no label related";
      EXPECT_FALSE(NameOf(FocusWidget(w)).empty()) << "control " << id;
    }
  }

  // A control's text shows whole: the control lies inside the window, a
  // label needs no more height than it has at its width, a button or a
  // radio button no more width.
  void CheckWhole(wxWindow* w) {
    if (!w->IsShown()) return;
    const wxRect r = w->GetRect(), client(w->GetParent()->GetClientSize());
    EXPECT_TRUE(client.Contains(r)) << "outside the window: \"" << Utf8(w->GetLabel()) << "\" at "
                                    << r.x << "," << r.y << " " << r.width << "x" << r.height;
    GtkWidget* g = w->GetHandle();
    const int width = gtk_widget_get_allocated_width(g), height = gtk_widget_get_allocated_height(g);
    int minimum = 0, natural = 0;
    if (dynamic_cast<wxStaticText*>(w)) {
      gtk_widget_get_preferred_height_for_width(g, width, &minimum, &natural);
      EXPECT_LE(minimum, height) << "label cut: \"" << Utf8(w->GetLabel()) << "\"";
    } else if (dynamic_cast<wxButton*>(w) || dynamic_cast<wxRadioButton*>(w) ||
               dynamic_cast<wxCheckBox*>(w)) {
      gtk_widget_get_preferred_width(g, &minimum, &natural);
      EXPECT_LE(minimum, width) << "cut: \"" << Utf8(w->GetLabel()) << "\"";
    }
  }

  // The control that holds GTK's focus (a combo box's button counts as the
  // combo box); kIdcStatic for none of the listed.
  static int Focused(WxDialogView& v, const std::vector<int>& ids) {
    void* focus = gtk_window_get_focus(v.GetHandle());
    for (int id : ids) {
      wxWindow* w = v.ControlWindow(id);
      if (!w || !focus) continue;
      bool inside = false;
      gtk::ForEachWidget(w->GetHandle(), [&](GtkWidget* g) { inside |= g == focus; });
      if (inside) return id;
    }
    return kIdcStatic;
  }

  // Tab from the first control visits these controls in this order.
  void CheckTabOrder(WxDialogView& v, const std::vector<int>& order) {
    v.SetFocus(order.front());
    PointAt(v);
    std::vector<int> visited{Focused(v, order)};
    for (std::size_t i = 1; i < order.size(); ++i) {
      Key(WXK_TAB);
      visited.push_back(Focused(v, order));
    }
    EXPECT_EQ(visited, order);
  }

  // Keys go to the window under the pointer: over the dialog, on no control.
  void PointAt(WxDialogView& v) {
    const wxPoint corner = v.ClientToScreen(wxPoint(2, v.GetClientSize().y - 2));
    sim_.MouseMove(corner);
    Settle(50);
  }

  // The access key of a label moves the focus to the control it names.
  void CheckLabelKey(WxDialogView& v, int labelId, int controlId) {
    wxWindow* label = v.ControlWindow(labelId);
    ASSERT_NE(label, nullptr);
    const char key = AccessKey(label->GetLabel());
    ASSERT_NE(key, 0) << Utf8(label->GetLabel());
    PointAt(v);
    sim_.Char(key, wxMOD_ALT);
    Settle(100);
    EXPECT_EQ(Focused(v, {controlId}), controlId) << "Alt+" << key;
  }

  void TypeKeys(const char* text) {
    sim_.Text(text);
    Settle(100);
  }
};

// The sign dialog as the bank's page opens it: collapsed, with the origin
// line; expanded by its access key, walked by Tab, the password typed and
// Enter pressed. Every row of the order is there for the reader, whole.
TEST_P(AccessibleWindow, SignDialogByKeyboardAlone) {
  using D = CSignDlg;
  AddKey("Main key");
  engine_.SetSignDialogType(2);
  engine_.SetRequester("https://bank.example");
  const std::string longTitle(150, 'x');
  const std::string order = "_ZLECENIE_|1:Kwota:1 250,00 PLN|2:Odbiorca:Jan Kowalski|3:Tytu\xB3:" +
                            longTitle + "|";
  WhenOpen(D::kResourceId, [&](WxDialogView& v) {
    CheckWindow(v, "sign collapsed", {D::kIdKeyList, D::kIdPassword});
    EXPECT_EQ(v.FocusedControl(), D::kIdPassword);
    EXPECT_FALSE(NameOf(v.ControlWindow(D::kIdKeyboard)->GetHandle()).empty());
    // The expand button by its access key.
    const char expand = AccessKey(v.ControlWindow(D::kIdExpand)->GetLabel());
    ASSERT_NE(expand, 0);
    PointAt(v);
    sim_.Char(expand, wxMOD_ALT);
    ASSERT_TRUE(Pump([&] { return v.ControlWindow(D::kIdOrderList)->IsShown(); }));
    Settle();
    CheckWindow(v, "sign expanded", {D::kIdKeyList, D::kIdPassword, D::kIdOrderList});
    Screenshot(v, "a11y_sign_" + Language());

    // The reader gets each parameter and its whole value, also the one the
    // screen cuts short.
    const std::set<std::string> cells = CellTexts(FocusWidget(v.ControlWindow(D::kIdOrderList)));
    for (const char* text : {"Kwota", "1 250,00 PLN", "Odbiorca", "Jan Kowalski", "Tytuł"})
      EXPECT_EQ(cells.count(text), 1u) << text;
    EXPECT_EQ(cells.count(longTitle), 1u);

    CheckTabOrder(v, {D::kIdKeyList, D::kIdPassword, D::kIdKeyboard, kIdcOk, kIdcCancel, D::kIdExpand,
                      D::kIdFormattedView, D::kIdOrderList});
    CheckLabelKey(v, D::kIdKeyLabel, D::kIdKeyList);
    CheckLabelKey(v, D::kIdPasswordLabel, D::kIdPassword);

    // Typed into the password field: the reader gets only the mask.
    TypeKeys(quenta_test::kSignKeyPassword);
    const std::string shown = TextOf(Accessible(FocusWidget(v.ControlWindow(D::kIdPassword))));
    EXPECT_EQ(shown.find(quenta_test::kSignKeyPassword), std::string::npos);
    EXPECT_EQ(shown, std::string(std::string(quenta_test::kSignKeyPassword).size(), '*'));
    Key(WXK_RETURN);
  });
  std::string signature, used, names;
  ASSERT_EQ(engine_.Sign("|K1|", "K1", ToHex(order).c_str(), 1, &signature, &used, &names), kOk);
  EXPECT_TRUE(quenta_test::VerifiesWith(key_.pub, "sha256", order, quenta_test::Unhex(signature),
                                        work_.path()));
}

// Dialog type 0: the order open, no password row; the password dialog asks.
// Then the login challenge's layout, left with Escape.
TEST_P(AccessibleWindow, PasswordDialogAndLoginLayout) {
  using D = CSignDlg;
  AddKey("Main key");
  engine_.SetSignDialogType(0);
  const std::string order = "_ZLECENIE_|1:Kwota:10,00 PLN|";
  WhenOpen(D::kResourceId, [&](WxDialogView& v) {
    CheckWindow(v, "sign type 0", {D::kIdKeyList, D::kIdOrderList});
    WhenOpen(CPasswordDialog::kResourceId, [&](WxDialogView& p) {
      CheckWindow(p, "password", {CPasswordDialog::kEditId});
      EXPECT_FALSE(NameOf(p.ControlWindow(CPasswordDialog::kKeyboardButtonId)->GetHandle()).empty());
      CheckTabOrder(p, {CPasswordDialog::kEditId, CPasswordDialog::kKeyboardButtonId, kIdcOk, kIdcCancel});
      p.SetFocus(CPasswordDialog::kEditId);
      PointAt(p);
      TypeKeys(quenta_test::kSignKeyPassword);
      EXPECT_EQ(TextOf(Accessible(FocusWidget(p.ControlWindow(CPasswordDialog::kEditId)))),
                std::string(std::string(quenta_test::kSignKeyPassword).size(), '*'));
      Screenshot(p, "a11y_password_" + Language());
      Key(WXK_RETURN);
    });
    v.SetFocus(kIdcOk);
    PointAt(v);
    Key(WXK_RETURN);
  });
  std::string signature, used, names;
  ASSERT_EQ(engine_.Sign("|K1|", "K1", ToHex(order).c_str(), 1, &signature, &used, &names), kOk);

  engine_.SetSignDialogType(2);
  WhenOpen(D::kResourceId, [&](WxDialogView& v) {
    CheckWindow(v, "login", {D::kIdKeyList, D::kIdPassword});
    Screenshot(v, "a11y_login_" + Language());
    PointAt(v);
    Key(WXK_ESCAPE);
  });
  std::string message;
  EXPECT_EQ(engine_.EncryptRand("|K1|", "K1", "0102030405060708", 1, "", &message, &used, &names),
            kErrCancelled);
}

// The token dialogs, the keyboard, key removal and the reader choice: each
// named and labelled, each left with Escape.
TEST_P(AccessibleWindow, DeviceDialogsAndTheKeyboard) {
  struct Case {
    const char* name;
    int resourceId;
    std::vector<int> labelled;
    std::function<int()> run;
  };
  CPinDlg changePin, unblock;
  changePin.SetMode(kPinModeChangePin);
  unblock.SetMode(kPinModeUnblockToken);
  CPinPukDlg initialise;
  CKeyboardDlg keyboard;
  CRemoveDlg remove;
  remove.AddKeyEntry("Klucz g\xB3\xF3wny", std::string(40, 'B').c_str(), 0, 21);
  remove.AddKeyEntry("Klucz g\xB3\xF3wny", std::string(40, 'B').c_str(), 1, 22);
  std::vector<TokenDevice> devices(2);
  devices[0].serial = "SN-0001";
  devices[1].serial = "SN-0002";
  CSelectReaderDlg reader;
  reader.SetDeviceKind(kDeviceUsbToken);
  reader.SetDevices(&devices);
  CGenKeyDlg generate;
  ASSERT_EQ(generate.SetParameters(&engine_, "|1|"), 0);

  const Case cases[] = {
      {"pin_change", CPinDlg::kResourceId, {CPinDlg::kFirstEditId, CPinDlg::kNewEditId, CPinDlg::kRepeatEditId},
       [&] { return changePin.DoModal(ui_); }},
      {"pin_unblock", CPinDlg::kResourceId, {CPinDlg::kFirstEditId, CPinDlg::kNewEditId, CPinDlg::kRepeatEditId},
       [&] { return unblock.DoModal(ui_); }},
      {"pin_puk_initialise", CPinPukDlg::kResourceId,
       {CPinPukDlg::kPinEditId, CPinPukDlg::kPinRepeatEditId, CPinPukDlg::kPukEditId, CPinPukDlg::kPukRepeatEditId},
       [&] { return initialise.DoModal(ui_); }},
      {"keyboard", CKeyboardDlg::kResourceId, {}, [&] { return keyboard.DoModal(ui_); }},
      {"remove_keys", CRemoveDlg::kResourceId, {}, [&] { return remove.DoModal(ui_); }},
      {"select_reader", CSelectReaderDlg::kResourceId, {CSelectReaderDlg::kListId},
       [&] { return reader.DoModal(ui_); }},
      {"generate_key", CGenKeyDlg::kResourceId, {CGenKeyDlg::kNameEditId}, [&] { return generate.DoModal(ui_); }},
  };
  for (const Case& c : cases) {
    WhenOpen(c.resourceId, [&](WxDialogView& v) {
      CheckWindow(v, c.name, c.labelled);
      // A list without a label of its own is named by the window.
      for (int id : {CRemoveDlg::kListId})
        if (c.resourceId == CRemoveDlg::kResourceId)
          EXPECT_FALSE(NameOf(FocusWidget(v.ControlWindow(id))).empty());
      Screenshot(v, std::string("a11y_") + c.name + "_" + Language());
      PointAt(v);
      Key(WXK_ESCAPE);
    });
    EXPECT_EQ(c.run(), kIdCancel) << c.name;
  }
}

// A message box is announced as an alert, its buttons named.
TEST_P(AccessibleWindow, MessageBoxIsAnAlert) {
  MessageRequest r;
  r.text = LoadText(kTextNoAllowedKey);
  r.caption = LoadText(kTextMessageTitle);
  r.icon = MsgIcon::kError;
  r.buttons = MsgButtons::kYesNo;
  WxMessageBox box(nullptr, r);
  box.Show();
  Settle();
  EXPECT_EQ(atk_object_get_role(Accessible(box.GetHandle())), kAtkRoleAlert);
  EXPECT_EQ(NameOf(box.GetHandle()), Utf8(box.GetTitle()));
  for (wxWindow* w : box.GetChildren()) {
    if (dynamic_cast<wxButton*>(w)) EXPECT_FALSE(NameOf(w->GetHandle()).empty());
    // The text names no control: screen readers read such text of an
    // alert when it opens.
    if (dynamic_cast<wxStaticText*>(w)) EXPECT_FALSE(Labels(w));
    CheckWhole(w);
  }
  box.Hide();
}

INSTANTIATE_TEST_SUITE_P(Languages, AccessibleWindow, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kLanguages[info.param]);
                         });

}  // namespace
