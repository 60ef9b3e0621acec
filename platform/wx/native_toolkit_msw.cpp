#include "platform/wx/native_toolkit.h"

#include <wx/app.h>
#include <wx/cmndata.h>
#include <wx/msw/private.h>
#include <wx/window.h>

namespace quenta {

// Win32 controls keep to the sizes they are given.
void MakeCompact(wxWindow*) {}

void SetEntryMask(wxWindow* edit, bool masked) {
  HWND h = edit ? static_cast<HWND>(edit->GetHandle()) : nullptr;
  if (!h) return;
  ::SendMessageW(h, EM_SETPASSWORDCHAR, masked ? L'*' : 0, 0);
  ::InvalidateRect(h, nullptr, TRUE);
}

// A Win32 static text wraps at word boundaries and starts top left.
void WrapLabel(wxWindow*) {}

// Win32 scroll bars never hide themselves.
void KeepScrollBarsOnScreen(wxWindow*) {}

void SetScrollBars(wxWindow* textBox, bool horizontal, bool vertical, bool allBytes) {
  HWND h = textBox ? static_cast<HWND>(textBox->GetHandle()) : nullptr;
  if (!h) return;
  // A bar not asked for stays as the control has it for data that must be
  // seen whole.
  if (horizontal || !allBytes) ::ShowScrollBar(h, SB_HORZ, horizontal ? TRUE : FALSE);
  if (vertical || !allBytes) ::ShowScrollBar(h, SB_VERT, vertical ? TRUE : FALSE);
}

bool CanShowWindows() { return true; }

// wxMSW registers its window classes under the instance it is given: the
// module's own when it runs inside a browser.
void PrepareToolkitStart() {
  HMODULE self = nullptr;
  if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&PrepareToolkitStart), &self))
    wxSetInstance(self);
}

// The Windows print dialog offers only what wxPrintDialogData enables.
CPrintAllPagesOnly::CPrintAllPagesOnly() {}
CPrintAllPagesOnly::~CPrintAllPagesOnly() {}

void PrintToFile(wxPrintData& print, const std::string& path) {
  print.SetFilename(wxString::FromUTF8(path));
}

}  // namespace quenta
