// The PIN dialogs, the reader choice and the key removal dialog in real
// windows, and the PUK sheet printed through the system print dialog into
// a PDF file whose text is read back with pdftotext.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include "dialogs/pin_dlg.h"
#include "dialogs/remove_dlg.h"
#include "dialogs/select_reader_dlg.h"
#include "engine/keys_storage.h"
#include "platform/wx/gtk_glue.h"
#include "base/texts.h"
#include "tests/gui/gui_support.h"

// The few GTK calls that find the print dialog, which is GTK's own window.
extern "C" {
// Declared with the same three pointer fields, in the same order, as GLib's GList, so the list
// that gtk_window_list_toplevels returns can be walked through next without GLib's headers; only
// data and next are read.
struct QuentaGList {
  void* data;
  QuentaGList* next;
  QuentaGList* prev;
};
// Returns a newly built list of every GTK toplevel window; the caller frees the list cells, not
// the windows they point to.
QuentaGList* gtk_window_list_toplevels(void);
int gtk_widget_get_mapped(void* widget);
int gtk_widget_get_visible(void* widget);
// Position and size are read so that the pointer can be moved to the print dialog's centre before
// keys are sent to it.
void gtk_window_get_position(void* window, int* x, int* y);
void gtk_window_get_size(void* window, int* width, int* height);
}

namespace {

using namespace quenta;
using quenta_gui::GuiTest;
using quenta_gui::Pump;
using quenta_gui::Settle;

// The GTK print dialog while it is on screen, else null.
void* OpenPrintDialog() {
  // If more than one mapped print dialog is listed, the last one found wins.
  void* found = nullptr;
  QuentaGList* all = gtk_window_list_toplevels();
  for (QuentaGList* l = all; l; l = l->next)
    if (gtk::IsA(l->data, gtk_print_unix_dialog_get_type()) && gtk_widget_get_mapped(l->data))
      found = l->data;
  // GLib comes with GTK; the tests are not linked against it by name.
  using FreeList = void (*)(QuentaGList*);
  // g_list_free is looked up at run time. If the lookup fails, the list is left unfreed and the
  // search result is still returned; only the cells are freed, never the windows.
  if (auto freeList = reinterpret_cast<FreeList>(::dlsym(RTLD_DEFAULT, "g_list_free"))) freeList(all);
  return found;
}

// The names (as GTK's dialog description gives them) of the widgets of a
// window that are visible, internal children included.
void CollectVisible(void* widget, std::set<std::string>& names) {
  // A hidden widget stops the walk for its whole subtree, so children of a hidden container are
  // never collected, even when their own visible flag is set.
  if (!gtk_widget_get_visible(widget)) return;
  // The name is the widget's id in the builder description, such as "all_pages_radio"; widgets
  // without one add nothing but are still descended into.
  if (const char* name = gtk_buildable_get_name(widget)) names.insert(name);
  if (!gtk::IsContainer(widget)) return;
  // The callback is a lambda without captures, so it converts to a plain function pointer; the set
  // travels through the data pointer and the lambda recurses.
  gtk_container_forall(
      widget,
      [](GtkWidget* child, void* data) {
        CollectVisible(child, *static_cast<std::set<std::string>*>(data));
      },
      &names);
}

// A word of pdftotext -bbox output, coordinates in points from the top left.
struct PdfWord {
  // The raw characters between the tags; XML entities are not decoded.
  std::string text;
  double xMin, yMin, xMax, yMax;
};

// Any word whose markup differs from the pattern (other attribute order, other spacing, a minus
// sign in a number) is skipped silently, not reported.
std::vector<PdfWord> PdfWords(const std::string& bbox) {
  // Static, so the pattern is compiled once for all calls.
  static const std::regex word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" )re"
                               R"re(xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  std::vector<PdfWord> words;
  // Groups 1 to 4 are the four coordinates and group 5 the text; they are rearranged to match the
  // field order of PdfWord.
  for (std::sregex_iterator it(bbox.begin(), bbox.end(), word), end; it != end; ++it)
    words.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                     std::stod((*it)[4])});
  return words;
}

// Turns each run of whitespace into one space and drops leading whitespace, but keeps one trailing
// space: "\fA\n\nB " becomes "A B ". Sentences that pdftotext broke across lines can then be found
// with a plain search.
std::string Collapse(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
    if (space) {
      // A space goes out only after a non-space, which both merges runs and drops whitespace at
      // the start.
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// The real interface answering message boxes from a queue (OK when empty).
class AnsweringUi : public quenta_gui::RecordingWxUi {
 public:
  // Every request is recorded before it is answered, so MessageIds lists all boxes, including
  // those answered by the default.
  int ShowMessage(const MessageRequest& r) override {
    messages.push_back(r);
    // With answers holding only kIdYes, the first message gets Yes and every later one gets OK.
    if (answers.empty()) return kIdOk;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  // Consumed front first, one answer per message.
  std::deque<int> answers;
};

class PinWindow : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
  }
  void TearDown() override {
    // The language is reset to 0 before the base teardown, so each test starts from the same
    // selection whatever the previous one chose.
    SelectLanguage(0);
    GuiTest::TearDown();
  }
  // Gives an empty string when the control is missing or is not a text control, so the comparison
  // fails instead of crashing.
  static wxString Value(WxDialogView& v, int id) {
    auto* edit = dynamic_cast<wxTextCtrl*>(v.ControlWindow(id));
    return edit ? edit->GetValue() : wxString();
  }

  // Passed to every DoModal, so it collects the message boxes the dialogs raise and answers them
  // without showing a window.
  AnsweringUi answering_;
};

// Typing "12345" into the first field leaves "1234", so that field holds four characters. "ab" as
// the new code is refused with one too-short message while the dialog stays open; typing "cd" then
// adds to the existing text, which gives "abcd".
TEST_F(PinWindow, ChangePinStopsAtTheLimitsAndReturnAccepts) {
  CPinDlg dialog;
  dialog.SetMode(kPinModeChangePin);
  WhenOpen(CPinDlg::kResourceId, [&](WxDialogView& v) {
    EXPECT_EQ(v.GetTitle(), wxString::FromUTF8("Zmień PIN"));
    TypeInto(v, CPinDlg::kFirstEditId, "12345");
    EXPECT_EQ(Value(v, CPinDlg::kFirstEditId), "1234");
    TypeInto(v, CPinDlg::kNewEditId, "ab");
    TypeInto(v, CPinDlg::kRepeatEditId, "ab");
    ClickControl(v, kIdcOk);
    EXPECT_EQ(answering_.MessageIds(), std::vector<int>{kTextPinCodeTooShort});
    TypeInto(v, CPinDlg::kNewEditId, "cd");
    TypeInto(v, CPinDlg::kRepeatEditId, "cd");
    Screenshot(v, "pin_change_polish");
    Key(WXK_RETURN);
  });
  // The script is registered before DoModal because DoModal blocks until the dialog closes; the
  // script is what closes it.
  EXPECT_EQ(dialog.DoModal(answering_), kIdOk);
  EXPECT_STREQ(dialog.FirstCode().c_str(), "1234");
  EXPECT_STREQ(dialog.NewCode().c_str(), "abcd");
}

// Driven through the static callback, which fills the two caller buffers. The PUK field keeps
// eight characters, so "123456789" is cut to "12345678".
TEST_F(PinWindow, UnblockThroughTheCallback) {
  SelectLanguage(1);
  char puk[kPinBufferSize], pin[kPinBufferSize];
  WhenOpen(CPinDlg::kResourceId, [&](WxDialogView& v) {
    EXPECT_EQ(v.GetTitle(), "Unblock USB device");
    TypeInto(v, CPinDlg::kFirstEditId, "123456789");
    EXPECT_EQ(Value(v, CPinDlg::kFirstEditId), "12345678");
    TypeInto(v, CPinDlg::kNewEditId, "4321");
    TypeInto(v, CPinDlg::kRepeatEditId, "4321");
    Screenshot(v, "pin_unblock_token_english");
    Key(WXK_RETURN);
  });
  EXPECT_EQ(CPinDlg::PinPukCallback(answering_, kPinModeUnblockToken, puk, pin), kIdOk);
  EXPECT_STREQ(puk, "12345678");
  EXPECT_STREQ(pin, "4321");
}

// The whole way of the PUK sheet: the initialisation dialog, Yes to the
// question, the system print dialog confirmed with Return, one PDF page
// with the texts at the size of 12-point Arial.
TEST_F(PinWindow, PukSheetPrintsToAPdfPage) {
  quenta_test::TempDir out;
  const std::string pdf = out.File("puk.pdf");
  // Sends the print job to this PDF path instead of a printer.
  answering_.SetPrintToFile(pdf);
  // The single queued answer is Yes to the print question; any later message would get OK.
  answering_.answers.push_back(kIdYes);

  bool printDialogSeen = false;
  std::set<std::string> printDialogWidgets;
  wxTimer confirm;
  // The timer polls every 100 ms. printDialogSeen makes the body run once, and the dialog opens
  // inside DoModal, so this is the only way to reach it.
  confirm.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    void* print = OpenPrintDialog();
    if (!print || printDialogSeen) return;
    printDialogSeen = true;
    // Waits until the dialog is laid out before its visible widgets are collected.
    Settle(300);
    CollectVisible(print, printDialogWidgets);
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(print, &x, &y);
    gtk_window_get_size(print, &w, &h);
    sim_.MouseMove(x + w / 2, y + h / 2);  // keys go to the window under the pointer
    Settle(50);
    // The print dialog is GTK's window, not a wx one, so it is captured from the whole root
    // window.
    quenta_test::RunCommand("mkdir -p '" QUENTA_BINARY_DIR "/screenshots' && import -window root '" QUENTA_BINARY_DIR
                            "/screenshots/puk_print_dialog.png'");
    // Return confirms the print dialog with its default action.
    sim_.Char(WXK_RETURN);
  });
  confirm.Start(100);

  CPinPukDlg dialog;
  WhenOpen(CPinPukDlg::kResourceId, [&](WxDialogView& v) {
    EXPECT_EQ(v.GetTitle(), wxString::FromUTF8("Inicjalizacja karty / nośnika USB"));
    TypeInto(v, CPinPukDlg::kPukEditId, "12345678");
    TypeInto(v, CPinPukDlg::kPukRepeatEditId, "12345678");
    TypeInto(v, CPinPukDlg::kPinEditId, "12345");
    // The PIN field keeps four characters, so "12345" is cut to "1234".
    EXPECT_EQ(Value(v, CPinPukDlg::kPinEditId), "1234");
    TypeInto(v, CPinPukDlg::kPinRepeatEditId, "1234");
    Screenshot(v, "pin_puk_initialisation_polish");
    ClickControl(v, kIdcOk);
  });
  EXPECT_EQ(dialog.DoModal(answering_), kIdOk);
  // The timer is stopped only after DoModal returns, since the print dialog opens during it.
  confirm.Stop();
  EXPECT_TRUE(printDialogSeen);
  // The sheet is one page: the dialog offers all pages and nothing else.
  EXPECT_EQ(printDialogWidgets.count("all_pages_radio"), 1u);
  for (const char* choice :
       {"page_range_radio", "page_range_entry", "current_page_radio", "selection_radio"})
    EXPECT_EQ(printDialogWidgets.count(choice), 0u) << choice << " is offered";
  EXPECT_EQ(answering_.MessageIds(), std::vector<int>{kTextPrintQuestion});
  EXPECT_EQ(dialog.LastPrintOutcome(), kPrintDone);
  // Printing can return before the file is complete, so this waits up to 10 s for more than 100
  // bytes, then settles once more.
  ASSERT_TRUE(Pump([&] { return quenta_test::ReadFile(pdf).size() > 100; }, 10000)) << pdf;
  Settle(300);

  std::string info;
  ASSERT_EQ(quenta_test::RunCommand("pdfinfo '" + pdf + "'", &info), 0);
  // The page count follows "Pages:", which is six characters long; stoi skips the padding, so
  // "Pages:          1" gives 1.
  const std::size_t pages = info.find("Pages:");
  ASSERT_NE(pages, std::string::npos) << info;
  EXPECT_EQ(std::stoi(info.substr(pages + 6)), 1) << info;

  std::string text;
  ASSERT_EQ(quenta_test::RunCommand("pdftotext '" + pdf + "' -", &text), 0);
  text = Collapse(text);
  const std::vector<std::string> expected = {
      "Poniżej znajduje się Twój kod PUK. Przechowuj go w bezpiecznym miejscu: kod PUK służy do "
      "odblokowania kodu PIN po pięciokrotnym z rzędu wprowadzeniu błędnego kodu PIN.",
      "TWÓJ KOD PUK: 12345678",
      "Nie przechowuj kodów PIN i PUK razem z kartą ani z nośnikiem USB. Ten wydruk przechowuj w "
      "bezpiecznym miejscu, z dala od urządzenia."};
  // Each part is searched from the end of the previous match, which also checks the order. A
  // missing part leaves the start unchanged, so the parts after it are still checked.
  std::size_t at = 0;
  for (const std::string& part : expected) {
    const std::size_t found = text.find(part, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << part << "\nin: " << text;
    if (found != std::string::npos) at = found + part.size();
  }

  // The PUK line is centred: its words' box lies evenly between the edges.
  std::string boxes;
  ASSERT_EQ(quenta_test::RunCommand("pdftotext -bbox '" + pdf + "' -", &boxes), 0);
  // Finds name=" after from and parses the number behind it; the +2 skips the '=' and the opening
  // quote. Returns -1 when the attribute is absent.
  auto attribute = [&](std::size_t from, const char* name) {
    const std::size_t p = boxes.find(std::string(name) + "=\"", from);
    return p == std::string::npos ? -1.0 : std::stod(boxes.substr(p + std::strlen(name) + 2));
  };
  const double pageWidth = attribute(boxes.find("<page"), "width");
  const double pageHeight = attribute(boxes.find("<page"), "height");
  const std::size_t first = boxes.find(">TWÓJ<");
  const std::size_t last = boxes.find(">12345678<");
  ASSERT_NE(first, std::string::npos) << boxes;
  ASSERT_NE(last, std::string::npos) << boxes;
  // rfind from the matched text goes back to the start of that word's element. The left edge comes
  // from the first word of the line, the right edge from the last.
  const double left = attribute(boxes.rfind("<word", first), "xMin");
  const double right = attribute(boxes.rfind("<word", last), "xMax");
  // With left 200 and right 395 the midpoint is 297.5, so a page 595 wide passes and one 620 wide
  // fails the 3-point margin.
  EXPECT_NEAR((left + right) / 2, pageWidth / 2, 3.0) << left << " " << right << " " << pageWidth;

  // Kept with the screenshots, with a picture of the page, to look at.
  const std::string shots = QUENTA_BINARY_DIR "/screenshots";
  // Copies the PDF and renders it as one PNG at 100 dots per inch.
  EXPECT_EQ(quenta_test::RunCommand("mkdir -p '" + shots + "' && cp '" + pdf + "' '" + shots +
                                    "/puk_sheet.pdf' && pdftoppm -png -r 100 -singlefile '" + pdf +
                                    "' '" + shots + "/puk_sheet'"),
            0);

  // 12-point Arial on paper: the line box of each word of the PUK line is
  // about 13.5 points high (ascent and descent of the face), whatever the
  // printer's resolution. Every word of the sheet stays on the page.
  const std::vector<PdfWord> words = PdfWords(boxes);
  ASSERT_FALSE(words.empty()) << boxes;
  int pukWords = 0;
  for (const PdfWord& w : words) {
    // Only the four words of the PUK line get the height check; every word gets the page-bounds
    // checks.
    if (w.text == "TWÓJ" || w.text == "KOD" || w.text == "PUK:" || w.text == "12345678") {
      ++pukWords;
      EXPECT_GE(w.yMax - w.yMin, 11.0) << w.text;
      EXPECT_LE(w.yMax - w.yMin, 15.0) << w.text;
    }
    EXPECT_GE(w.xMin, 0.0) << w.text;
    EXPECT_LE(w.xMax, pageWidth) << w.text;
    EXPECT_LE(w.yMax, pageHeight) << w.text;
  }
  // Exactly four matches are required, so a repeated or missing PUK word fails here even if the
  // heights pass.
  EXPECT_EQ(pukWords, 4) << boxes;
}

// Escape in the print dialog cancels printing, but the initialisation dialog still returns OK,
// keeps the entered PUK and writes no file.
TEST_F(PinWindow, PrintDialogCancelledStillClosesWithOk) {
  quenta_test::TempDir out;
  const std::string pdf = out.File("none.pdf");
  answering_.SetPrintToFile(pdf);
  answering_.answers.push_back(kIdYes);
  bool printDialogSeen = false;
  wxTimer cancel;
  cancel.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    void* print = OpenPrintDialog();
    if (!print || printDialogSeen) return;
    printDialogSeen = true;
    Settle(300);
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(print, &x, &y);
    gtk_window_get_size(print, &w, &h);
    sim_.MouseMove(x + w / 2, y + h / 2);
    Settle(50);
    sim_.Char(WXK_ESCAPE);
  });
  cancel.Start(100);
  CPinPukDlg dialog;
  WhenOpen(CPinPukDlg::kResourceId, [&](WxDialogView& v) {
    TypeInto(v, CPinPukDlg::kPukEditId, "abcdefgh");
    TypeInto(v, CPinPukDlg::kPukRepeatEditId, "abcdefgh");
    TypeInto(v, CPinPukDlg::kPinEditId, "wxyz");
    TypeInto(v, CPinPukDlg::kPinRepeatEditId, "wxyz");
    Key(WXK_RETURN);
  });
  EXPECT_EQ(dialog.DoModal(answering_), kIdOk);
  cancel.Stop();
  EXPECT_TRUE(printDialogSeen);
  EXPECT_EQ(dialog.LastPrintOutcome(), kPrintCancelled);
  // Gives a late write time to appear before the file is checked for emptiness.
  Settle(300);
  EXPECT_TRUE(quenta_test::ReadFile(pdf).empty());
  EXPECT_STREQ(dialog.Puk().c_str(), "abcdefgh");
}

// ---------------------------------------------------------------- lists

using ListWindow = PinWindow;

TEST_F(ListWindow, ReaderChoiceButtonsListAndAccept) {
  std::vector<TokenDevice> devices(2);
  devices[0].serial = "SN-0001";
  devices[1].serial = "SN-0002";
  CSelectReaderDlg dialog;
  dialog.SetDeviceKind(kDeviceUsbToken);
  dialog.SetDevices(&devices);
  WhenOpen(CSelectReaderDlg::kResourceId, [&](WxDialogView& v) {
    EXPECT_EQ(v.GetTitle(), "Wybierz czytnik");
    wxWindow* refresh = v.ControlWindow(CSelectReaderDlg::kRefreshId);
    ASSERT_NE(refresh, nullptr);
    // Fixed pixel positions, so any change to the button row's layout shows up here.
    EXPECT_EQ(refresh->GetPosition(), wxPoint(62, 182));
    EXPECT_EQ(v.ControlWindow(kIdcCancel)->GetPosition(), wxPoint(164, 182));
    EXPECT_EQ(v.ControlWindow(kIdcOk)->GetPosition(), wxPoint(262, 182));
    EXPECT_EQ(v.RowCount(CSelectReaderDlg::kListId), 2);
    // The first row is selected when the dialog opens.
    EXPECT_EQ(v.SelectedRows(CSelectReaderDlg::kListId), std::vector<int>{0});
    // Row 1, column 1 holds the second device's serial.
    EXPECT_EQ(v.CellText(CSelectReaderDlg::kListId, 1, 1), "SN-0002");
    ClickRow(v, CSelectReaderDlg::kListId, 1);
    EXPECT_EQ(v.SelectedRows(CSelectReaderDlg::kListId), std::vector<int>{1});
    Screenshot(v, "select_reader_polish");
    ClickControl(v, kIdcOk);
  });
  EXPECT_EQ(dialog.DoModal(answering_), kIdOk);
  EXPECT_EQ(dialog.SelectedIndex(), 1);
}

// Three entries become two rows: the first two share a name and a second argument and differ only
// in the third. Row 1, whose third column reads "Para kluczy", stands for both of them.
TEST_F(ListWindow, KeyRemovalMarksThePickedPair) {
  CRemoveDlg dialog;
  const std::string a(40, 'A'), b(40, 'B');
  dialog.AddKeyEntry("Klucz \xB3\xF3" "d\xBF", b.c_str(), 0, 21);
  dialog.AddKeyEntry("Klucz \xB3\xF3" "d\xBF", b.c_str(), 1, 22);
  dialog.AddKeyEntry("zapasowy", a.c_str(), 0, 23);
  WhenOpen(CRemoveDlg::kResourceId, [&](WxDialogView& v) {
    EXPECT_EQ(v.GetTitle(), "Usuwanie kluczy");
    ASSERT_EQ(v.RowCount(CRemoveDlg::kListId), 2);
    EXPECT_EQ(v.CellText(CRemoveDlg::kListId, 1, 2), "Para kluczy");
    // OK with no row picked raises kTextSelectKeys and leaves the dialog open.
    ClickControl(v, kIdcOk);
    EXPECT_EQ(answering_.MessageIds(), std::vector<int>{kTextSelectKeys});
    ClickRow(v, CRemoveDlg::kListId, 1);
    Screenshot(v, "remove_keys_polish");
    ClickControl(v, kIdcOk);
  });
  EXPECT_EQ(dialog.DoModal(answering_), kIdOk);
  // Picking the pair's row marks both of its entries and leaves the third entry alone.
  EXPECT_FALSE(dialog.EntryAt(2).selected);
  EXPECT_TRUE(dialog.EntryAt(0).selected);
  EXPECT_TRUE(dialog.EntryAt(1).selected);
}

}  // namespace
