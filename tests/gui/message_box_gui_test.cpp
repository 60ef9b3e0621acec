// The message box in real windows: the longest messages broken into lines of
// a readable width and wholly on a 1024x768 screen in Polish, English and
// German, with the icon of their kind and buttons in the page's language;
// and what each way of answering the box returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>

#include "platform/wx/wx_message_box.h"
#include "platform/wx/wx_text.h"
#include "base/texts.h"
#include "tests/gui/gui_support.h"

namespace {

using namespace quenta;
using quenta_gui::GuiTest;
using quenta_gui::Pump;
using quenta_gui::Settle;

// The box while it is on screen, else null.
WxMessageBox* OpenMessageBox() {
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* box = dynamic_cast<WxMessageBox*>(w); box && box->IsShown()) return box;
  return nullptr;
}

std::vector<wxString> Words(const wxString& text) {
  std::vector<wxString> words;
  wxStringTokenizer tokens(text, wxT(" \t\r\n"));
  while (tokens.HasMoreTokens()) words.push_back(tokens.GetNextToken());
  return words;
}

template <class T>
std::vector<T*> ChildrenOf(wxWindow& box) {
  std::vector<T*> found;
  for (wxWindow* child : box.GetChildren())
    if (auto* w = dynamic_cast<T*>(child)) found.push_back(w);
  return found;
}

std::vector<wxString> ButtonLabels(wxWindow& box) {
  std::vector<wxString> labels;
  for (wxButton* b : ChildrenOf<wxButton>(box)) labels.push_back(b->GetLabelText());
  std::sort(labels.begin(), labels.end());
  return labels;
}

class MessageBoxWindow : public GuiTest {
 protected:
  void TearDown() override {
    SelectLanguage(kLanguagePolish);
    GuiTest::TearDown();
  }

  // Shows the real box and runs the script once it is on screen; the script
  // answers it. Returns what ShowMessage returned.
  int ShowAndRun(const MessageRequest& r, const std::function<void(WxMessageBox&)>& script) {
    bool ran = false;
    wxTimer poll;
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      WxMessageBox* box = OpenMessageBox();
      if (!box || ran) return;
      ran = true;
      poll.Stop();
      Settle();
      script(*box);
      if (!Pump([&] { return !box->IsShown(); }, 2000)) {
        ADD_FAILURE() << "message " << r.textId << " still open; ended by the test";
        box->EndModal(wxID_CANCEL);
      }
    });
    poll.Start(30);
    WxUserInterface real;
    const int answer = real.ShowMessage(r);
    poll.Stop();
    EXPECT_TRUE(ran) << "message " << r.textId << " never seen";
    return answer;
  }

  // Keys go to the window under the pointer.
  void PressKey(wxWindow& box, int key) {
    const wxRect r = box.GetScreenRect();
    sim_.MouseMove(r.x + r.width / 2, r.y + 10);
    Settle(50);
    sim_.Char(key);
    Settle(100);
  }
};

struct LanguageCase {
  int language;
  const char* code;
  // The buttons' texts, transcribed from the translations.
  const char* ok;
  const char* cancel;
  const char* yes;
  const char* no;
};

// Named by its code in test listings.
void PrintTo(const LanguageCase& lang, std::ostream* os) { *os << lang.code; }

class MessageBoxLanguage : public MessageBoxWindow,
                           public ::testing::WithParamInterface<LanguageCase> {};

// The longest messages the module shows, and short ones of each button set.
TEST_P(MessageBoxLanguage, WholeTextWrappedToAReadableWidthWithButtonsInTheLanguage) {
  const LanguageCase& lang = GetParam();
  struct Message {
    int id;
    MsgIcon icon;
    MsgButtons buttons;
    const char* name;
    const char* after = "";  // what the program adds to the text
  } const messages[] = {
      {556, MsgIcon::kError, MsgButtons::kOk, "key_blocked"},
      {351, MsgIcon::kQuestion, MsgButtons::kOkCancel, "signing_consent"},
      {709, MsgIcon::kWarning, MsgButtons::kYesNo, "reinitialise"},
      {553, MsgIcon::kError, MsgButtons::kOk, "key_file_missing"},
      {465, MsgIcon::kQuestion, MsgButtons::kYesNo, "print_puk"},
      {1109, MsgIcon::kError, MsgButtons::kOk, "no_allowed_key"},
      {1112, MsgIcon::kWarning, MsgButtons::kOk, "key_file_unreadable",
       "\n\n/home/jan.kowalski/Dokumenty/Klucze bankowe/Bank Norvale 2026/private_key.der"},
      // a long path as the key store breaks it (after a '/' near 60 characters)
      {1112, MsgIcon::kWarning, MsgButtons::kOk, "key_file_unreadable_long_path",
       "\n\n/media/jan.kowalski/KINGSTON_USB_32GB/klucze_bankowe/norvale_bank_2026/\n"
       "firma_handlowa_sp_z_o_o/private_key_podpis_zlecen.der"},
  };
  SelectLanguage(lang.language);
  const wxSize screen = wxGetDisplaySize();
  ASSERT_EQ(screen, wxSize(1024, 768)) << "the screen these limits are for";

  for (const Message& m : messages) {
    SCOPED_TRACE(m.id);
    MessageRequest r;
    r.textId = m.id;
    r.text = LoadText(m.id) + m.after;
    r.caption = LoadText(kTextMessageTitle);
    r.icon = m.icon;
    r.buttons = m.buttons;
    ASSERT_FALSE(LoadText(m.id).empty());

    std::vector<wxString> expectedButtons;
    switch (m.buttons) {
      case MsgButtons::kOk: expectedButtons = {lang.ok}; break;
      case MsgButtons::kOkCancel: expectedButtons = {lang.ok, lang.cancel}; break;
      case MsgButtons::kYesNo: expectedButtons = {lang.yes, lang.no}; break;
    }
    std::sort(expectedButtons.begin(), expectedButtons.end());

    ShowAndRun(r, [&](WxMessageBox& box) {
      const wxRect frame = box.GetScreenRect();
      RecordProperty(std::to_string(m.id) + "_size",
                     std::to_string(frame.width) + "x" + std::to_string(frame.height));
      EXPECT_LE(frame.width, 650);
      EXPECT_TRUE(wxRect(screen).Contains(frame))
          << frame.x << "," << frame.y << " " << frame.width << "x" << frame.height;

      // The text, read back from the labels, word for word; no line wider
      // than about 600 pixels, each label given all the room it asks for
      // and inside the box.
      const wxRect client(box.GetClientSize());
      wxString shown;
      for (wxStaticText* label : ChildrenOf<wxStaticText>(box)) {
        shown += label->GetLabelText() + wxT("\n");
        const wxRect at = label->GetRect();
        EXPECT_LE(at.width, 600) << label->GetLabelText();
        EXPECT_GE(at.width, label->GetBestSize().x);
        EXPECT_GE(at.height, label->GetBestSize().y);
        EXPECT_TRUE(client.Contains(at)) << label->GetLabelText();
      }
      EXPECT_EQ(Words(shown), Words(ToWx(r.text))) << shown;

      EXPECT_EQ(ButtonLabels(box), expectedButtons);
      for (wxButton* b : ChildrenOf<wxButton>(box))
        EXPECT_TRUE(client.Contains(b->GetRect())) << b->GetLabelText();

      const auto icons = ChildrenOf<wxStaticBitmap>(box);
      ASSERT_EQ(icons.size(), 1u);
      EXPECT_TRUE(icons[0]->GetBitmap().IsOk());

      Screenshot(box, std::string("message_box_") + m.name + "_" + lang.code);
      wxButton* any = ChildrenOf<wxButton>(box).front();
      ClickAt(*any, any->GetSize().x / 2, any->GetSize().y / 2);
    });
  }
}

INSTANTIATE_TEST_SUITE_P(
    Languages, MessageBoxLanguage,
    ::testing::Values(LanguageCase{kLanguagePolish, "pl", "OK", "Anuluj", "Tak", "Nie"},
                      LanguageCase{kLanguageEnglish, "en", "OK", "Cancel", "Yes", "No"},
                      LanguageCase{kLanguageGerman, "de", "OK", "Annullieren", "Ja", "Nein"}),
    [](const auto& info) { return std::string(info.param.code); });

// Return presses the first button; Escape and closing the window answer
// Cancel or No (OK when it is the only button); each button its own answer.
TEST_F(MessageBoxWindow, EachWayOfAnsweringGivesItsAnswer) {
  enum class Way { kReturn, kEscape, kClose, kClickOk, kClickCancel, kClickYes, kClickNo };
  struct Case {
    MsgButtons buttons;
    Way way;
    int answer;
    const char* what;
  } const cases[] = {
      {MsgButtons::kOk, Way::kReturn, kIdOk, "OK, Return"},
      {MsgButtons::kOk, Way::kEscape, kIdOk, "OK, Escape"},
      {MsgButtons::kOk, Way::kClose, kIdOk, "OK, closed"},
      {MsgButtons::kOkCancel, Way::kReturn, kIdOk, "OK/Cancel, Return"},
      {MsgButtons::kOkCancel, Way::kEscape, kIdCancel, "OK/Cancel, Escape"},
      {MsgButtons::kOkCancel, Way::kClose, kIdCancel, "OK/Cancel, closed"},
      {MsgButtons::kOkCancel, Way::kClickOk, kIdOk, "OK/Cancel, OK clicked"},
      {MsgButtons::kOkCancel, Way::kClickCancel, kIdCancel, "OK/Cancel, Cancel clicked"},
      {MsgButtons::kYesNo, Way::kReturn, kIdYes, "Yes/No, Return"},
      {MsgButtons::kYesNo, Way::kEscape, kIdNo, "Yes/No, Escape"},
      {MsgButtons::kYesNo, Way::kClose, kIdNo, "Yes/No, closed"},
      {MsgButtons::kYesNo, Way::kClickYes, kIdYes, "Yes/No, Yes clicked"},
      {MsgButtons::kYesNo, Way::kClickNo, kIdNo, "Yes/No, No clicked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageRequest r;
    r.text = c.what;
    r.caption = LoadText(kTextMessageTitle);
    r.icon = MsgIcon::kQuestion;
    r.buttons = c.buttons;
    const int answer = ShowAndRun(r, [&](WxMessageBox& box) {
      auto click = [&](int id) {
        wxWindow* button = box.FindWindow(id);
        ASSERT_NE(button, nullptr);
        const wxSize s = button->GetSize();
        ClickAt(*button, s.x / 2, s.y / 2);
      };
      switch (c.way) {
        case Way::kReturn: PressKey(box, WXK_RETURN); break;
        case Way::kEscape: PressKey(box, WXK_ESCAPE); break;
        case Way::kClose: box.Close(); break;
        case Way::kClickOk: click(wxID_OK); break;
        case Way::kClickCancel: click(wxID_CANCEL); break;
        case Way::kClickYes: click(wxID_YES); break;
        case Way::kClickNo: click(wxID_NO); break;
      }
    });
    EXPECT_EQ(answer, c.answer);
  }
}

}  // namespace
