// What the adapter asks of the toolkit wx runs on beyond wx itself: GTK 3
// on Linux (native_toolkit_gtk.cpp), Win32 with wxMSW on Windows
// (native_toolkit_msw.cpp).
#pragma once

#include <string>

#include <wx/fontenc.h>
#include <wx/string.h>

class wxWindow;
class wxPrintData;

namespace quenta {

// Controls as the dialog layouts expect them: no padding beyond the
// template's sizes (GTK's theme pads entries and buttons).
void MakeCompact(wxWindow* control);
// An edit shows "*" for every character while masked.
void SetEntryMask(wxWindow* edit, bool masked);
// A label wraps its text at word boundaries, top-left aligned.
void WrapLabel(wxWindow* label);
// A text box's scroll bars stay on screen (GTK's overlay bars show only
// while the pointer moves).
void KeepScrollBarsOnScreen(wxWindow* textBox);
// Scroll bars on or off; for data that must be seen whole (allBytes) a bar
// not asked for is left to the toolkit, so that no text goes out of sight
// without one.
void SetScrollBars(wxWindow* textBox, bool horizontal, bool vertical, bool allBytes);

// What screen readers are told. The window is announced as a dialog (a
// message box as an alert, whose text a screen reader reads at once); a
// control that shows no text of its own gets a name; a label names the
// control beside it (a labelled-by relation), and its access key moves the
// focus there.
void AnnounceAsDialog(wxWindow* dialog, bool alert = false);
void SetAccessibleName(wxWindow* control, const wxString& name);
// A null control: the text names no control (instructions, the origin
// line), and screen readers read it as text of its own.
void RelateLabel(wxWindow* label, wxWindow* control);
// A window that only draws a separating line.
void AnnounceAsSeparator(wxWindow* line);

// Whether the system draws text in a face of this name: an installed face,
// or on Windows a font substitute ("Arial CE" is Arial in the Central
// European character set), which the system resolves itself.
bool FaceAvailable(const wxString& face);
// The encoding fonts for the system's texts (code page 1250) are asked in:
// Windows picks a family's Central European face by it; GTK draws Unicode
// from any face and is asked in none.
wxFontEncoding TextFontEncoding();

// Windows can be shown (a display to show them on).
bool CanShowWindows();
// Before the application starts: what the toolkit needs to run inside a
// module a browser loads (GTK stays loaded; wxMSW learns the module's
// instance).
void PrepareToolkitStart();

// While alive, every print dialog offers all pages and nothing else.
class CPrintAllPagesOnly {
 public:
  CPrintAllPagesOnly();
  ~CPrintAllPagesOnly();
  CPrintAllPagesOnly(const CPrintAllPagesOnly&) = delete;
  CPrintAllPagesOnly& operator=(const CPrintAllPagesOnly&) = delete;

 private:
  unsigned int signal_ = 0;
  unsigned long hook_ = 0;
};

// Prints to a PDF file at path instead of a printer (tests).
void PrintToFile(wxPrintData& print, const std::string& path);

}  // namespace quenta
