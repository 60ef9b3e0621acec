// What the sign dialog shows is what is signed: hostile orders opened in a
// real window, the texts read back from the real widgets (the list's cells,
// a row's tip, the signed-text box) and checked against the signed bytes,
// byte by byte in order, each byte as itself or as its visible mark; the
// scroll bars that say there is more; then the order signed with a typed
// password and the signature verified over exactly the decoded bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/textctrl.h>
#include <wx/tooltip.h>

#include "operations/keys_storage_comp.h"
#include "base/result_codes.h"
#include "platform/wx/gtk_glue.h"
#include "base/texts.h"
#include "signing/sign_dlg.h"
#include "tests/gui/sign_window.h"
#include "tests/unit/sign_test_support.h"

namespace {

using namespace quenta;
using quenta_gui::Settle;
using quenta_test::ToHex;

using D = CSignDlg;

// How one order byte must appear: itself, or its mark when it would draw as
// nothing, as a line break or as a blank that says nothing. The orders
// below are ASCII apart from the ISO 8859-2 letters listed.
wxUniChar Shown(unsigned char b) {
  if (b < 0x20) return wxUniChar(0x2400u + b);
  if (b == 0x7F) return wxUniChar(0x2421u);
  if (b == 0xB1) return wxUniChar(0x0105u);  // ą
  if (b == 0xB3) return wxUniChar(0x0142u);  // ł
  EXPECT_LT(b, 0x80) << "no expectation for byte " << int(b);
  return wxUniChar(static_cast<unsigned>(b));
}

wxString ShownLine(const std::string& bytes) {
  wxString s;
  for (char c : bytes) s.append(1, Shown(static_cast<unsigned char>(c)));
  return s;
}

// The signed-text box keeps line feeds, a carriage return right before a
// line feed, and tabs; everything else as in a row.
wxString ShownText(const std::string& bytes) {
  wxString s;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const bool kept = c == '\n' || c == '\t' || (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n');
    if (kept) s.append(1, wxUniChar(static_cast<unsigned>(c)));
    else s.append(1, Shown(static_cast<unsigned char>(c)));
  }
  return s;
}

// A value's rows: one per line feed, a carriage return before it dropped.
std::vector<std::string> ValueLines(const std::string& value) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = value.find('\n', start);
    std::string line = value.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) return lines;
    start = nl + 1;
  }
}

bool NoRawControls(const wxString& s) {
  for (wxUniChar c : s) {
    const unsigned u = c.GetValue();
    if (u < 0x20 || u == 0x7F || u == 0xAD) return false;
  }
  return true;
}

// Whether a GTK scrolled window below `w` shows a scroll bar that stays on
// screen (not an overlay bar that fades away).
struct Bars {
  bool found = false, overlay = true, horizontal = false, vertical = false;
};
// The first scrolled window below the control.
Bars BarsOf(wxWindow& w) {
  Bars bars;
  quenta::gtk::ForEachWidget(w.GetHandle(), [&bars](GtkWidget* widget) {
    if (bars.found || !quenta::gtk::IsScrolledWindow(widget)) return;
    bars.found = true;
    bars.overlay = gtk_scrolled_window_get_overlay_scrolling(widget) != 0;
    bars.horizontal = gtk_widget_get_mapped(gtk_scrolled_window_get_hscrollbar(widget)) != 0;
    bars.vertical = gtk_widget_get_mapped(gtk_scrolled_window_get_vscrollbar(widget)) != 0;
  });
  return bars;
}

struct HostileOrder {
  const char* name;
  std::string label;
  std::string value;
  bool moreRowsThanFit;  // the list needs its vertical bar
};

void PrintTo(const HostileOrder& c, std::ostream* os) { *os << c.name; }

std::string AllControlBytes() {
  std::string s = "<";
  for (int b = 0x01; b <= 0x1F; ++b) s += static_cast<char>(b);
  s += '\x7F';
  return s + ">";
}

std::string LongValue() {
  std::string s;
  for (int i = 0; s.size() < 1000; ++i) s += "Faktura " + std::to_string(i) + " / ";
  s.resize(1000);
  return s;
}

std::string ThirtyLineFeeds() {
  std::string s = "pierwsza";
  for (int i = 0; i < 30; ++i) s += "\n" + std::to_string(i);
  return s;
}

const HostileOrder kOrders[] = {
    {"lone_cr", "Kwota", "100,00 PLN\r200,00 PLN", false},
    {"cr_cr", "Kwota", "99 999,00 PLN\r\r100,00 PLN\r\r", false},
    {"cr_lf", "Opis", "line one\r\nline two\r\n", false},
    {"zero_byte", "Kwota", std::string("1") + std::string(1, '\0') + "00,00 PLN, po zerze: 99 999,00 PLN", false},
    {"thirty_line_feeds", "Opis", ThirtyLineFeeds(), true},
    {"long_value", "Tytu\xB3", LongValue(), false},
    {"long_label", std::string(120, 'L') + "\xB1", "100,00 PLN", false},
    {"tabs", "Kwota", "\t1\t\t00,00\tPLN\t", false},
    {"control_bytes", "Kwota", AllControlBytes(), false},
};

class SignShownWindow : public quenta_gui::SignWindowTest,
                        public ::testing::WithParamInterface<HostileOrder> {
 protected:
  void SetUp() override {
    SignWindowTest::SetUp();
    if (!IsSkipped()) AddKey();
  }
};

TEST_P(SignShownWindow, EverySignedByteIsShownInBothViews) {
  const HostileOrder& c = GetParam();
  // The languages take turns through the table.
  int language = 0;
  while (std::string(kOrders[language].name) != c.name) ++language;
  language %= 3;
  SelectLanguage(language);
  const char* const languages[] = {"pl", "en", "de"};
  const std::string name = std::string("sign_shown_") + c.name + "_" + languages[language];
  engine_.SetSignDialogType(1);
  const std::string order = "_ZLECENIE_|1:" + c.label + ":" + c.value +
                            "|2:Rachunek:12 1020 3040 0000 5602 0123 4567|3:Tytu\xB3:Faktura 17/2024 za us\xB3ugi|";

  // The rows the list must hold, parameter and value, as they must be shown.
  std::vector<std::pair<wxString, wxString>> expected = {{wxT("ZLECENIE 1"), wxString()}};
  bool first = true;
  for (const std::string& line : ValueLines(c.value)) {
    expected.emplace_back(first ? ShownLine(c.label) : wxString(), ShownLine(line));
    first = false;
  }
  expected.emplace_back(wxT("Rachunek"), wxT("12 1020 3040 0000 5602 0123 4567"));
  expected.emplace_back(ShownLine("Tytu\xB3"), ShownLine("Faktura 17/2024 za us\xB3ugi"));

  WhenOpen(D::kResourceId, [&](WxDialogView& v) {
    ClickControl(v, D::kIdExpand);
    Settle();
    ReportList* list = v.List(D::kIdOrderList);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->Window()->IsShown());
    Screenshot(v, name + "_list");

    // Formatted view: every row as the real list draws it.
    ASSERT_EQ(list->RowCount(), static_cast<int>(expected.size()));
    for (int row = 0; row < list->RowCount(); ++row) {
      const wxString parameter = list->Cell(row, 0), value = list->Cell(row, 1);
      EXPECT_EQ(parameter, expected[row].first) << "row " << row;
      EXPECT_EQ(value, expected[row].second) << "row " << row;
      EXPECT_TRUE(NoRawControls(parameter) && NoRawControls(value)) << "row " << row;
    }
    const Bars listBars = BarsOf(*list->Window());
    EXPECT_TRUE(listBars.found);
    EXPECT_FALSE(listBars.overlay);
    EXPECT_EQ(listBars.vertical, c.moreRowsThanFit);
    // A row cut short shows its whole text as a tip where the pointer rests.
    const int firstField = 1;
    ClickRow(v, D::kIdOrderList, firstField);
    const wxString tip = list->RowTip(firstField);
    if (ValueLines(c.value)[0].size() > 60 || c.label.size() > 60) {
      EXPECT_EQ(tip, ShownLine(c.label) + wxT("\n") + ShownLine(ValueLines(c.value)[0]));
    }

    // Signed view: the whole text, exactly as signed.
    ClickControl(v, D::kIdSignedView);
    Settle();
    auto* text = static_cast<wxTextCtrl*>(v.ControlWindow(D::kIdOrderText));
    ASSERT_TRUE(text->IsShown());
    EXPECT_EQ(text->GetValue(), ShownText(order));
    // Lines break at line feeds only, as the box was sized.
    const int lineFeeds = static_cast<int>(std::count(order.begin(), order.end(), '\n'));
    EXPECT_EQ(text->GetNumberOfLines(), lineFeeds + 1);
    const Bars textBars = BarsOf(*text);
    EXPECT_TRUE(textBars.found);
    EXPECT_FALSE(textBars.overlay);
    const bool taller = (lineFeeds + 1) * text->GetCharHeight() > text->GetClientSize().y;
    EXPECT_TRUE(textBars.vertical || !taller);
    EXPECT_TRUE(textBars.horizontal);  // the last line of every order is wider than the box
    Screenshot(v, name + "_signed");

    TypeInto(v, D::kIdPassword, quenta_test::kSignKeyPassword);
    ClickControl(v, kIdcOk);
  });
  std::string signature, used, names;
  ASSERT_EQ(engine_.Sign("|K1|", "K1", ToHex(order).c_str(), 1, &signature, &used, &names), kOk);
  EXPECT_TRUE(quenta_test::VerifiesWith(key_.pub, "sha256", order, quenta_test::Unhex(signature),
                                        work_.path()));
  EXPECT_TRUE(ui_.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Hostile, SignShownWindow, ::testing::ValuesIn(kOrders),
                         [](const ::testing::TestParamInfo<HostileOrder>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
