// The module's message box: the icon of the message's kind, the text broken
// into lines of a readable width, and buttons labelled from the text table
// in the current language (GTK's stock labels would follow the desktop's
// language instead of the page's).
#pragma once

#include <wx/dialog.h>

#include "base/ui.h"
#include "text_ids.h"

namespace quenta {

class WxMessageBox : public wxDialog {
 public:
  // Widest line of text, in pixels at 96 dpi; longer lines break at spaces.
  static constexpr int kTextWidth = 540;
  // Button labels.

  WxMessageBox(wxWindow* parent, const MessageRequest& request);

  // Shows the box modally and returns the MsgAnswer of the button pressed.
  // Escape answers Cancel, No, or OK when that is the only button; so does
  // closing the window.
  int Ask();

 private:
  wxSizer* ButtonRow(MsgButtons buttons);

  MsgButtons buttons_;
};

}  // namespace quenta
