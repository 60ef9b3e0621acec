// The fonts the wx adapter asks for on Windows, as the system resolves
// them: the keyboard's and the dialogs' "Arial CE" is Arial with the
// Central European character set (a font substitute on Windows), so the
// Polish letters of code page 1250 are drawn from the face, never as boxes.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include <wx/font.h>

#include "platform/wx/wx_app.h"
#include "platform/wx/wx_dialog_view.h"

namespace {

struct Resolved {
  std::wstring requested;  // the face the font asks for
  std::wstring face;       // the face a device context draws with
  int requestedCharset = -1;
  int charset = -1;        // the character set it draws in
  int missingPolish = -1;  // Polish letters without a glyph in that face
};

Resolved Resolve(const wxFont& font) {
  Resolved r;
  HFONT handle = static_cast<HFONT>(font.GetResourceHandle());
  LOGFONTW logical{};
  if (!handle || !::GetObjectW(handle, sizeof logical, &logical)) return r;
  r.requested = logical.lfFaceName;
  r.requestedCharset = logical.lfCharSet;
  HDC dc = ::CreateCompatibleDC(nullptr);
  HGDIOBJ old = ::SelectObject(dc, handle);
  wchar_t face[LF_FACESIZE] = {};
  ::GetTextFaceW(dc, LF_FACESIZE, face);
  r.face = face;
  r.charset = ::GetTextCharset(dc);
  const wchar_t polish[] = L"\u0105\u0107\u0119\u0142\u0144\u00F3\u015B\u017A\u017C"
                           L"\u0104\u0106\u0118\u0141\u0143\u00D3\u015A\u0179\u017B";
  WORD glyphs[18];
  if (::GetGlyphIndicesW(dc, polish, 18, glyphs, GGI_MARK_NONEXISTING_GLYPHS) == 18) {
    r.missingPolish = 0;
    for (WORD g : glyphs)
      if (g == 0xFFFF) ++r.missingPolish;
  }
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  return r;
}

std::string Narrow(const std::wstring& w) { return std::string(wxString(w).utf8_str()); }

class WxFonts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(quenta::EnsureWxApp()); }
  static void TearDownTestSuite() { quenta::ShutdownWxApp(); }
};

TEST_F(WxFonts, ArialCeIsArialInTheCentralEuropeanCharacterSet) {
  // The keyboard's and the sign dialog's faces; the dialogs' Tahoma, which
  // may fall back to another face (Wine has none of its own).
  const struct {
    const char* face;
    double points;
    bool bold;
    const wchar_t* asked;
  } cases[] = {{"Arial CE", 9, false, L"Arial CE"},
               {"Arial CE", 8, true, L"Arial CE"},
               {"Tahoma", 8, false, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    const Resolved r = Resolve(quenta::FontFor(c.face, c.points, c.bold));
    std::printf("[ font     ] \"%s\" %.0f pt%s: asks for \"%s\" charset %d, drawn with \"%s\" "
                "charset %d, %d Polish letters without a glyph\n",
                c.face, c.points, c.bold ? " bold" : "", Narrow(r.requested).c_str(),
                r.requestedCharset, Narrow(r.face).c_str(), r.charset, r.missingPolish);
    if (c.asked) {
      EXPECT_EQ(Narrow(r.requested), Narrow(c.asked));
    }
    EXPECT_EQ(r.requestedCharset, EASTEUROPE_CHARSET);
    EXPECT_EQ(r.charset, EASTEUROPE_CHARSET);
    EXPECT_EQ(r.missingPolish, 0);
  }
}

}  // namespace
