// Texts between the module (Windows-1250 bytes) and wxWidgets (Unicode).
// Converted only where wx draws or reads a control.
#pragma once

#include <string>
#include <string_view>

#include <wx/string.h>

#include "base/secure.h"

namespace quenta {

wxString ToWx(std::string_view win1250);
// Data the user must see byte for byte (an order that is signed): every
// byte that the toolkit would draw as nothing, as a line break or as an
// ambiguous blank becomes a visible mark. The control bytes 0x00-0x1F show
// as the Unicode control pictures (U+2400 + byte: a zero byte as U+2400 NUL,
// a carriage return as U+240D CR), 0x7F as U+2421 DEL and the soft hyphen
// 0xAD as "-". With `lines` the text keeps its line feeds, a carriage return
// directly before a line feed and its tabs, for a multi-line text box; a
// lone carriage return is marked there too, so it never breaks a line.
wxString ToWxShowingAllBytes(std::string_view win1250, bool lines);
// Characters without a Windows-1250 form become "?", as in an ANSI edit.
std::string FromWx(const wxString& text);
void FromWx(const wxString& text, SecureText& out);
// Overwrites a string's characters in place before it goes.
void WipeWxString(wxString& text);

}  // namespace quenta
