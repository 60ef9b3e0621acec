#include "platform/wx/wx_message_box.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "platform/wx/native_toolkit.h"
#include "platform/wx/wx_text.h"
#include "base/texts.h"

namespace quenta {

namespace {

long ArtFlag(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::kError: return wxICON_ERROR;
    case MsgIcon::kWarning: return wxICON_WARNING;
    case MsgIcon::kQuestion: return wxICON_QUESTION;
    case MsgIcon::kInformation: return wxICON_INFORMATION;
    case MsgIcon::kNone: break;
  }
  return 0;
}

// The text as the label shows it: line breaks without carriage returns, and
// an ampersand is a character, not a mnemonic.
wxString LabelText(const std::string& text) {
  wxString s = ToWx(text);
  s.Replace(wxT("\r"), wxEmptyString);
  return wxControl::EscapeMnemonics(s);
}

}  // namespace

WxMessageBox::WxMessageBox(wxWindow* parent, const MessageRequest& r)
    : wxDialog(parent, wxID_ANY, ToWx(r.caption), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      buttons_(r.buttons) {
  const int gap = FromDIP(12);
  // The buttons are created before the text: wx gives a text's access key
  // to the control created after it, and a text that names a control is
  // not read out by screen readers when the box opens.
  wxSizer* buttons = ButtonRow(r.buttons);
  auto* body = new wxBoxSizer(wxHORIZONTAL);
  if (const long art = ArtFlag(r.icon)) {
    auto* icon = new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetMessageBoxIcon(art));
    body->Add(icon, wxSizerFlags().Top().Border(wxRIGHT, gap));
  }
  auto* text = new wxStaticText(this, wxID_ANY, LabelText(r.text));
  text->Wrap(FromDIP(kTextWidth));
  body->Add(text, wxSizerFlags().CentreVertical());

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(body, wxSizerFlags().Border(wxALL, gap));
  top->Add(buttons,
           wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT | wxBOTTOM, gap));
  SetSizerAndFit(top);
  CentreOnParent();
  AnnounceAsDialog(this, true);

  // Every button ends the box with its own id.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { EndModal(e.GetId()); });
}

wxSizer* WxMessageBox::ButtonRow(MsgButtons buttons) {
  auto* row = new wxStdDialogButtonSizer;
  auto add = [&](int id, int textId) {
    auto* button = new wxButton(this, id, ToWx(LoadText(textId)));
    row->AddButton(button);
    return button;
  };
  wxButton* first = nullptr;
  switch (buttons) {
    case MsgButtons::kOk:
      first = add(wxID_OK, kTextOk);
      SetEscapeId(wxID_OK);
      break;
    case MsgButtons::kOkCancel:
      first = add(wxID_OK, kTextOk);
      add(wxID_CANCEL, kTextCancel);
      SetEscapeId(wxID_CANCEL);
      break;
    case MsgButtons::kYesNo:
      first = add(wxID_YES, kTextYes);
      add(wxID_NO, kTextNo);
      SetAffirmativeId(wxID_YES);
      SetEscapeId(wxID_NO);
      break;
  }
  row->Realize();
  // The first button is the default, as in a Windows message box: Return
  // presses it.
  if (first) {
    first->SetDefault();
    first->SetFocus();
  }
  return row;
}

int WxMessageBox::Ask() {
  // Closing the window ends it with wxID_CANCEL whatever its buttons.
  const int id = ShowModal();
  switch (buttons_) {
    case MsgButtons::kOk: return kIdOk;
    case MsgButtons::kOkCancel: return id == wxID_OK ? kIdOk : kIdCancel;
    case MsgButtons::kYesNo: return id == wxID_YES ? kIdYes : kIdNo;
  }
  return kIdCancel;
}

}  // namespace quenta
