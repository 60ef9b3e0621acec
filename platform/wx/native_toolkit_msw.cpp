#include "platform/wx/native_toolkit.h"

#include <wx/access.h>
#include <wx/app.h>
#include <wx/cmndata.h>
#include <wx/fontenum.h>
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

#if wxUSE_ACCESSIBILITY
namespace {
// A control's name for Active Accessibility where its window text is not
// one (an icon button, an edit without a label before it). Everything else
// (role, state, value, children, shortcut) is left to the system's own
// object for the control: wx's window object would count only wx child
// windows, and a list view's rows or a combo box's parts would vanish.
class NamedAccessible : public wxAccessible {
 public:
  NamedAccessible(wxWindow* window, const wxString& name) : wxAccessible(window), name_(name) {}
  wxAccStatus GetName(int childId, wxString* name) override {
    if (childId != wxACC_SELF) return wxACC_NOT_IMPLEMENTED;
    *name = name_;
    return wxACC_OK;
  }
  void SetName(const wxString& name) { name_ = name; }

 private:
  wxString name_;
};

// A window that only draws a line: a separator without a name.
class SeparatorAccessible : public wxAccessible {
 public:
  explicit SeparatorAccessible(wxWindow* window) : wxAccessible(window) {}
  wxAccStatus GetName(int childId, wxString* name) override {
    if (childId != wxACC_SELF) return wxACC_NOT_IMPLEMENTED;
    name->clear();
    return wxACC_OK;
  }
  wxAccStatus GetRole(int childId, wxAccRole* role) override {
    if (childId != wxACC_SELF) return wxACC_NOT_IMPLEMENTED;
    *role = wxROLE_SYSTEM_SEPARATOR;
    return wxACC_OK;
  }
};
}  // namespace
#endif

// wxMSW gives a plain window its wx name ("panel") as window text, which
// Active Accessibility reads out as its name: the line has none.
void AnnounceAsSeparator(wxWindow* line) {
  if (!line) return;
  line->SetLabel(wxString());
#if wxUSE_ACCESSIBILITY
  line->SetAccessible(new SeparatorAccessible(line));
#endif
}

// A dialog window is announced as a dialog by the system itself.
void AnnounceAsDialog(wxWindow*, bool) {}

void SetAccessibleName(wxWindow* control, const wxString& name) {
#if wxUSE_ACCESSIBILITY
  if (!control) return;
  // Renamed in place: a screen reader may hold the object it was given.
  if (auto* named = dynamic_cast<NamedAccessible*>(control->GetAccessible())) named->SetName(name);
  else control->SetAccessible(new NamedAccessible(control, name));
#else
  (void)control;
  (void)name;
#endif
}

// Windows names a field by the static text directly before it among the
// window's children, and moves the focus there with the label's access
// key; the view creates labels in that place.
void RelateLabel(wxWindow*, wxWindow*) {}

// Windows lists only installed faces; a substitute such as "Arial CE"
// (Arial, Central European) is resolved when the font is created. It is
// named in the registry with the character set it stands for, or without.
bool FaceAvailable(const wxString& face) {
  if (wxFontEnumerator::IsValidFacename(face)) return true;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  bool found = false;
  for (const wxString& name : {face + wxT(",238"), face}) {
    if (::RegQueryValueExW(key, name.wc_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
      found = true;
  }
  ::RegCloseKey(key);
  return found;
}

// EASTEUROPE_CHARSET in the fonts' description.
wxFontEncoding TextFontEncoding() { return wxFONTENCODING_CP1250; }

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
