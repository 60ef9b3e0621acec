/*
 * Converts between Windows-1250 byte strings and wxString one byte or character at a time. ToWx
 * and ToWxShowingAllBytes decode each byte with Win1250ToUnicode. FromWx encodes back through a
 * reverse table built once from the same decoder. WipeWxString and the SecureText overload serve
 * texts that must not linger in memory.
 */
#include "platform/wx/wx_text.h"

#include <map>
#include <vector>

#include "base/encoding.h"

namespace quenta {

namespace {

const std::map<char32_t, unsigned char>& ByteForCodePoint() {
  // Built on first use: bytes that decode to 0xFFFD are left out, and when two bytes share a code
  // point, emplace keeps the lower byte.
  static const std::map<char32_t, unsigned char> table = [] {
    std::map<char32_t, unsigned char> t;
    for (int b = 0; b < 256; ++b) {
      const char32_t cp = Win1250ToUnicode(static_cast<unsigned char>(b));
      if (cp != 0xFFFD) t.emplace(cp, static_cast<unsigned char>(b));
    }
    return t;
  }();
  return table;
}

template <class Out>
void Encode(const wxString& text, Out& out) {
  const auto& table = ByteForCodePoint();
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    const char32_t cp = static_cast<char32_t>((*it).GetValue());
    auto found = table.find(cp);
    // A character outside the table becomes '?', so the output has one byte for each wx character.
    out.push_back(found == table.end() ? '?' : static_cast<char>(found->second));
  }
}

}  // namespace

wxString ToWx(std::string_view win1250) {
  wxString s;
  s.reserve(win1250.size());
  for (char c : win1250)
    s.append(1, wxUniChar(static_cast<unsigned>(Win1250ToUnicode(static_cast<unsigned char>(c)))));
  return s;
}

wxString ToWxShowingAllBytes(std::string_view win1250, bool lines) {
  wxString s;
  s.reserve(win1250.size());
  for (std::size_t i = 0; i < win1250.size(); ++i) {
    const auto b = static_cast<unsigned char>(win1250[i]);
    char32_t cp = Win1250ToUnicode(b);
    if (b < 0x20) {
      // Example: with lines false, byte 0x0A becomes U+240A; with lines true, a CR is kept only
      // when a LF follows it.
      const bool kept = lines && (b == '\n' || b == '\t' ||
                                  (b == '\r' && i + 1 < win1250.size() && win1250[i + 1] == '\n'));
      if (!kept) cp = 0x2400 + b;
    } else if (b == 0x7F) {
      cp = 0x2421;
    } else if (cp == 0x00AD) {
      cp = '-';
    }
    s.append(1, wxUniChar(static_cast<unsigned>(cp)));
  }
  return s;
}

std::string FromWx(const wxString& text) {
  std::string out;
  out.reserve(text.length());
  Encode(text, out);
  return out;
}

void FromWx(const wxString& text, SecureText& out) {
  std::vector<char, WipingAllocator<char>> bytes;
  // Reserving up front means Encode never reallocates, so the bytes stay in this one buffer.
  bytes.reserve(text.length() + 1);
  Encode(text, bytes);
  out.assign(bytes.data(), bytes.size());
}

void WipeWxString(wxString& text) {
  // Each character is overwritten with zero first, since clear alone may leave the old characters
  // in the string's storage.
  for (wxString::iterator it = text.begin(); it != text.end(); ++it) *it = wxUniChar(0u);
  text.clear();
}

}  // namespace quenta
