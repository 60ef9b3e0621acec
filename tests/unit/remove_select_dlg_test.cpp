// The key removal dialog and the reader choice dialog, alone and as the
// token layer's dialogs (PC/SC double and scripted PKCS#11 module).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/remove_dlg.h"
#include "dialogs/select_reader_dlg.h"
#include "operations/dialog_hooks.h"
#include "base/encoding.h"
#include "base/result_codes.h"
#include "engine/token_access.h"
#include "base/texts.h"
#include "tests/doubles/double_control.h"
#include "tests/doubles/token_test_env.h"
#include "tests/support/scripted_ui.h"

namespace {

using namespace quenta;
using namespace quenta_test;

// The list control id shared by the removal dialog's scripts and by Rows.
constexpr int kList = CRemoveDlg::kListId;

// Converts a UTF-8 literal with Utf8ToWin1250 so expectations compare in the same bytes the
// dialogs show. A failed conversion fails the test through EXPECT_TRUE and names the source text,
// but the function still returns whatever out holds.
std::string W(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(Utf8ToWin1250(utf8, out)) << utf8;
  return out;
}

// Forty copies of one character, the same length as the digests built by hand further down; for
// example Id('A') is forty 'A's.
std::string Id(char c) { return std::string(40, c); }

// Copies the first three cells of each row into strings, so a whole table can be compared in one
// EXPECT_EQ.
std::vector<std::vector<std::string>> Rows(const ScriptedDialog& d, int list) {
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < d.RowCount(list); ++r)
    rows.push_back({d.CellText(list, r, 0), d.CellText(list, r, 1), d.CellText(list, r, 2)});
  return rows;
}

// Each test gets a fresh ScriptedUi, whose queued scripts drive the modal dialogs in turn. The
// destructor restores language 0, so a test that changes the language does not affect the next
// one.
class DialogTest : public ::testing::Test {
 protected:
  ~DialogTest() override { SelectLanguage(0); }
  ScriptedUi ui;
};

// ---------------------------------------------------------------- CRemoveDlg

using RemoveDialog = DialogTest;

// Rows are ordered by identifier, compared byte by byte as unsigned values, not by insertion order
// or label. Entries that share an identifier become one row, whose type column depends on which
// kinds are present: kind 1 alone, kind 0 alone, or both (the pair text). Id('B') here has kind 0
// with handle 11 and kind 1 with handle 13, so it lists as a single pair row.
TEST_F(RemoveDialog, PairsByIdentifierInByteOrder) {
  CRemoveDlg dialog;
  // Added out of order; "\xE9" sorts after ASCII as an unsigned byte.
  dialog.AddKeyEntry("signing", (Id('B')).c_str(), 0, 11);
  dialog.AddKeyEntry("high", ("\xE9" + Id('0')).c_str(), 1, 12);
  dialog.AddKeyEntry("signing", (Id('B')).c_str(), 1, 13);
  dialog.AddKeyEntry("signing", (Id('A')).c_str(), 1, 14);  // same label, another key
  dialog.AddKeyEntry("public only", (Id('C')).c_str(), 0, 15);
  ui.scripts.push_back([&](ScriptedDialog& d) {
    EXPECT_EQ(Rows(d, kList),
              (std::vector<std::vector<std::string>>{
                  {"signing", Id('A'), W("Klucz prywatny")},
                  {"signing", Id('B'), "Para kluczy"},
                  {"public only", Id('C'), "Klucz publiczny"},
                  {"high", "\xE9" + Id('0'), W("Klucz prywatny")}}));
    EXPECT_EQ(d.Headings(kList), (std::vector<std::string>{"Nazwa klucza", W("Skrót"), "Typ klucza"}));
    EXPECT_EQ(d.Caption(), "Usuwanie kluczy");
    EXPECT_EQ(d.Text(kIdcOk), W("Usuń"));
    EXPECT_EQ(d.Text(kIdcCancel), "Zamknij");
    // Row 1 is the 'B' pair and row 3 is the entry beginning with the byte 0xE9. Accepting marks
    // every entry behind each chosen row: handles 11 and 13 for the pair and 12 for the other.
    d.SelectRows(kList, {1, 3});
    d.Click(kIdcOk);
  });
  // DoModal runs the queued script inside the modal loop and returns the id of the button that
  // ended it.
  ASSERT_EQ(dialog.DoModal(ui), kIdOk);
  ASSERT_EQ(dialog.EntryCount(), 5u);
  std::vector<unsigned long> marked;
  // The marks are kept on the entries in the order they were added, not on the rows, so the
  // handles come out as 11, 12, 13.
  for (std::size_t i = 0; i < dialog.EntryCount(); ++i)
    if (dialog.EntryAt(i).selected) marked.push_back(dialog.EntryAt(i).handle);
  EXPECT_EQ(marked, (std::vector<unsigned long>{11, 12, 13}));  // both objects of the pair
}

// Column widths are tenths of the list width, with the integer division done first. For a
// 350-pixel list this gives 35 * 2 = 70, 35 * 6 = 210 and 70 - 1 = 69. The ASSERT_GT keeps those
// tenths well above zero.
TEST_F(RemoveDialog, ColumnWidthsComeFromTheListWidth) {
  CRemoveDlg dialog;
  dialog.AddKeyEntry("k", (Id('A')).c_str(), 1, 1);
  ui.scripts.push_back([&](ScriptedDialog& d) {
    const int w = d.RectOf(kList).width;
    ASSERT_GT(w, 100);
    EXPECT_EQ(d.ColumnWidth(kList, 0), (w / 10) * 2);
    EXPECT_EQ(d.ColumnWidth(kList, 1), (w / 10) * 6);
    EXPECT_EQ(d.ColumnWidth(kList, 2), (w / 10) * 2 - 1);
  });
  dialog.DoModal(ui);
}

// Both entries share Id('A'), so they form one row. Pressing OK with no row selected shows an
// error and leaves the dialog open. The row chosen afterwards counts for nothing, because the
// dialog then ends with Cancel.
TEST_F(RemoveDialog, RemoveWithoutASelectionComplainsAndMarksNothing) {
  CRemoveDlg dialog;
  dialog.AddKeyEntry("k", (Id('A')).c_str(), 1, 1);
  dialog.AddKeyEntry("k", (Id('A')).c_str(), 0, 2);
  ui.scripts.push_back([&](ScriptedDialog& d) {
    d.Click(kIdcOk);
    EXPECT_FALSE(d.Ended());
    d.SelectRows(kList, {0});
    d.Click(kIdcCancel);  // "Close"
  });
  EXPECT_EQ(dialog.DoModal(ui), kIdCancel);
  // MessageIds gives the id of each message box the scripted UI showed, in order. Here there is
  // exactly one, with an empty caption and the error icon.
  ASSERT_EQ(ui.MessageIds(), std::vector<int>{634});
  EXPECT_EQ(ui.messages[0].caption, "");
  EXPECT_EQ(ui.messages[0].icon, MsgIcon::kError);
  for (std::size_t i = 0; i < dialog.EntryCount(); ++i) EXPECT_FALSE(dialog.EntryAt(i).selected);
}

TEST_F(RemoveDialog, HoldsTwentyEntriesAndALaterObjectOfTheSameKindReplaces) {
  CRemoveDlg dialog;
  for (int i = 0; i < 20; ++i)
    EXPECT_TRUE(dialog.AddKeyEntry("k", (std::string(39, 'A') + static_cast<char>('a' + i)).c_str(), 1, i));
  // The twenty-first entry is refused with false, is not counted, and gets no place in Pairs.
  EXPECT_FALSE(dialog.AddKeyEntry("k21", (Id('Z')).c_str(), 1, 21));
  EXPECT_EQ(dialog.EntryCount(), 20u);
  EXPECT_EQ(dialog.Pairs().count(Id('Z')), 0u);

  CRemoveDlg twice;
  twice.AddKeyEntry("first", (Id('A')).c_str(), 1, 1);
  twice.AddKeyEntry("second", (Id('A')).c_str(), 1, 2);
  // privateIndex is the entry index of the pair's private object. The second kind-1 entry with the
  // same identifier replaced the first, so it is 1. A publicIndex of -1 means the pair has no
  // public object.
  EXPECT_EQ(twice.Pairs().at(Id('A')).privateIndex, 1);
  EXPECT_EQ(twice.Pairs().at(Id('A')).publicIndex, -1);
  ui.scripts.push_back([&](ScriptedDialog& d) {
    ASSERT_EQ(d.RowCount(kList), 1);
    EXPECT_EQ(d.CellText(kList, 0, 0), "second");
    d.SelectRows(kList, {0});
    d.Click(kIdcOk);
  });
  ASSERT_EQ(twice.DoModal(ui), kIdOk);
  // Only the replacing entry, which was entry 1, is marked. The replaced entry stays unmarked even
  // though it shares the selected row's identifier.
  EXPECT_FALSE(twice.EntryAt(0).selected);
  EXPECT_TRUE(twice.EntryAt(1).selected);
}

// The token layer's rows beyond the dialog's twenty are never marked.
TEST_F(RemoveDialog, HookOffersAtMostTwentyRows) {
  // The token layer passes 25 rows, but the dialog takes only 20. The last two digest characters
  // come from the index: 0 gives "A0", 13 gives "B3" and 24 gives "C4". These sort in the same
  // byte order as the vector, so list row r is rows[r].
  std::vector<KeyRemovalRow> rows(25);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].label = "key " + std::to_string(i);
    rows[i].digest = std::string(38, 'D') + static_cast<char>('A' + i / 10) +
                     static_cast<char>('0' + i % 10);
    rows[i].handle = 100 + i;
    // Every row starts out marked, so the test also shows that RunKeyRemovalDialog clears the
    // marks of rows it does not offer.
    rows[i].selected = true;  // stale marks are cleared
  }
  ui.scripts.push_back([&](ScriptedDialog& d) {
    ASSERT_EQ(d.RowCount(kList), 20);
    std::vector<int> all;
    for (int r = 0; r < 20; ++r) all.push_back(r);
    d.SelectRows(kList, all);
    d.Click(kIdcOk);
  });
  EXPECT_EQ(RunKeyRemovalDialog(ui, rows), kIdOk);
  // Rows 0 to 19 were offered and selected, so they are marked; rows 20 to 24 were cleared and
  // never offered.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].selected, i < 20) << i;

  // Escape ends the dialog with Cancel, and that clears every mark, including those left by the
  // accepted run above.
  ui.scripts.push_back([&](ScriptedDialog& d) { d.PressEscape(); });
  EXPECT_EQ(RunKeyRemovalDialog(ui, rows), kIdCancel);
  for (const auto& r : rows) EXPECT_FALSE(r.selected);
}

// ---------------------------------------------------------------- CSelectReaderDlg

constexpr int kReaders = CSelectReaderDlg::kListId;

// One TokenDevice per serial, with the reader name "Reader " followed by the serial; every other
// field keeps its default.
std::vector<TokenDevice> Devices(std::initializer_list<const char*> serials) {
  std::vector<TokenDevice> out;
  for (const char* s : serials) {
    TokenDevice d;
    d.serial = s;
    d.readerName = std::string("Reader ") + s;
    out.push_back(d);
  }
  return out;
}

using ReaderDialog = DialogTest;

// The type column shows one text for every row, chosen by the device kind; kDeviceAny shows the
// smart card text. The first row is preselected, so Enter alone accepts index 0.
TEST_F(ReaderDialog, ListsTheDevicesOfItsKindAndPreselectsTheFirst) {
  struct Case {
    int kind;
    const char* type;
  } cases[] = {{kDeviceUsbToken, "Nośnik USB"}, {kDeviceSmartCard, "Karta procesorowa"},
               {kDeviceAny, "Karta procesorowa"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::vector<TokenDevice> devices = Devices({"SN-1", "SN-2"});
    CSelectReaderDlg dialog;
    dialog.SetDeviceKind(c.kind);
    dialog.SetDevices(&devices);
    // The script takes c, devices and dialog by reference. This is sound because it runs inside
    // DoModal in the same loop pass, before any of them goes out of scope.
    ui.scripts.push_back([&](ScriptedDialog& d) {
      ASSERT_EQ(d.RowCount(kReaders), 2);
      EXPECT_EQ(d.CellText(kReaders, 0, 0), W(c.type));
      EXPECT_EQ(d.CellText(kReaders, 1, 0), W(c.type));
      EXPECT_EQ(d.CellText(kReaders, 0, 1), "SN-1");
      EXPECT_EQ(d.CellText(kReaders, 1, 1), "SN-2");
      EXPECT_EQ(d.SelectedRows(kReaders), std::vector<int>{0});
      d.PressEnter();  // Accept without a click
    });
    EXPECT_EQ(dialog.DoModal(ui), kIdOk);
    EXPECT_EQ(dialog.SelectedIndex(), 0);
  }
}

// In the scripted view the buttons sit at fixed pixel positions. Column widths are tenths of the
// list's client width, split 6 and 4; a client width of 380 would give 228 and 152.
TEST_F(ReaderDialog, LayoutTextsAndColumns) {
  std::vector<TokenDevice> devices = Devices({"A", "B"});
  CSelectReaderDlg dialog;
  dialog.SetDevices(&devices);
  ui.scripts.push_back([&](ScriptedDialog& d) {
    EXPECT_EQ(d.Caption(), "Wybierz czytnik");
    EXPECT_EQ(d.Text(CSelectReaderDlg::kInfoId), W("Proszę wybrać właściwy nośnik lub odłączyć niewykorzystywane urządzenia"));
    EXPECT_EQ(d.Text(CSelectReaderDlg::kRefreshId), W("Odśwież"));
    EXPECT_EQ(d.Text(kIdcOk), W("Zatwierdź"));
    EXPECT_EQ(d.Text(kIdcCancel), "&Anuluj");
    EXPECT_EQ(d.Headings(kReaders), (std::vector<std::string>{W("Typ urządzenia"), "Numer seryjny"}));
    EXPECT_EQ(d.RectOf(CSelectReaderDlg::kRefreshId), (Rect{62, 182, 80, 23}));
    EXPECT_EQ(d.RectOf(kIdcCancel).x, 164);
    EXPECT_EQ(d.RectOf(kIdcCancel).y, 182);
    EXPECT_EQ(d.RectOf(kIdcOk).x, 262);
    EXPECT_EQ(d.RectOf(kIdcOk).y, 182);
    const int w = d.ControlClientSize(kReaders).width;
    EXPECT_EQ(d.ColumnWidth(kReaders, 0), (w / 10) * 6);
    EXPECT_EQ(d.ColumnWidth(kReaders, 1), (w / 10) * 4);
    EXPECT_TRUE(d.Topmost());
    d.SelectRows(kReaders, {1});
    d.Click(kIdcOk);
  });
  EXPECT_EQ(dialog.DoModal(ui), kIdOk);
  EXPECT_EQ(dialog.SelectedIndex(), 1);
  // ui.dialogs keeps a record of each dialog shown, including the caption it had.
  EXPECT_EQ(ui.dialogs[0].caption, "Wybierz czytnik");
}

// With no devices, OK shows error message 510 under the message-title caption and leaves the
// dialog open. Cancel then ends it, and SelectedIndex stays at -1.
TEST_F(ReaderDialog, AcceptWithoutARowComplainsAndCancelGivesNoIndex) {
  std::vector<TokenDevice> devices;
  CSelectReaderDlg dialog;
  dialog.SetDevices(&devices);
  ui.scripts.push_back([&](ScriptedDialog& d) {
    EXPECT_EQ(d.RowCount(kReaders), 0);
    d.Click(kIdcOk);
    EXPECT_FALSE(d.Ended());
    d.Click(kIdcCancel);
  });
  EXPECT_EQ(dialog.DoModal(ui), kIdCancel);
  EXPECT_EQ(dialog.SelectedIndex(), -1);
  ASSERT_EQ(ui.MessageIds(), std::vector<int>{510});
  EXPECT_EQ(ui.messages[0].caption, LoadText(kTextMessageTitle));
  EXPECT_EQ(ui.messages[0].icon, MsgIcon::kError);
}

// Twelve devices are supplied but only ten are listed. DeviceCount also reports ten afterwards, so
// the cap limits what the dialog keeps, not just what it displays.
TEST_F(ReaderDialog, ShowsAtMostTenDevices) {
  std::vector<TokenDevice> devices =
      Devices({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"});
  CSelectReaderDlg dialog;
  dialog.SetDevices(&devices);
  ui.scripts.push_back([&](ScriptedDialog& d) {
    EXPECT_EQ(d.RowCount(kReaders), 10);
    d.PressEscape();
  });
  dialog.DoModal(ui);
  EXPECT_EQ(dialog.DeviceCount(), 10);
}

// ---------------------------------------------------------------- through the token layer


class TokenDialogs : public DialogTest {
 protected:
  // Points the machine settings at the two doubles' libraries, so the token layer under test loads
  // them for PC/SC and PKCS#11.
  void SetUp() override {
    settings.Write({std::string("PCSC Library=") + QUENTA_PCSC_DOUBLE,
                    std::string("PKCS11 Module=") + QUENTA_PKCS11_DOUBLE});
  }
  // Plugs a reader with a plain ATR into the PC/SC double and a token into the given slot under
  // the same reader name. The serial is "SN" plus the slot in decimal, so 0x102 gives "SN258"; the
  // two other strings are the token's PINs.
  void Plug(const char* reader, unsigned long slot) {
    pcsc.AddReader(reader, kPlainAtr);
    p11.AddToken(slot, reader, ("SN" + std::to_string(slot)).c_str(), "1234", "12345678");
  }

  PcscDouble pcsc{QUENTA_PCSC_DOUBLE};
  P11Double p11{QUENTA_PKCS11_DOUBLE};
  MachineSettings settings;
  // Members are built in declaration order. dialogs wraps ui, which the base class has already
  // built, and it must come before token, because token keeps its address from construction
  // onward.
  CTokenDialogs dialogs{ui};  // the reader choice and key removal dialogs
  CTokenAccess token{&dialogs};
};

// With two USB tokens plugged in, OpenDevice shows the reader choice. Row 1 is the token in slot
// 0x102 (serial SN258), and choosing it opens that slot. No other dialog appears.
TEST_F(TokenDialogs, OpenDeviceAsksWhichDeviceAndOpensTheChosenOne) {
  Plug("Gemalto USB Key 00 00", 0x101);
  Plug("Gemalto USB Key 00 01", 0x102);
  ui.scripts.push_back([&](ScriptedDialog& d) {
    EXPECT_EQ(d.ResourceId(), CSelectReaderDlg::kResourceId);
    ASSERT_EQ(d.RowCount(kReaders), 2);
    // Only the first five characters are compared, which is enough to pick out the serial of slot
    // 0x102.
    EXPECT_EQ(d.CellText(kReaders, 1, 1).substr(0, 5), "SN258");
    EXPECT_EQ(d.CellText(kReaders, 0, 0), W("Nośnik USB"));
    d.SelectRows(kReaders, {1});
    d.Click(kIdcOk);
  });
  unsigned long slot = 0;
  ASSERT_EQ(token.OpenDevice(kDeviceUsbToken, &slot), 0);
  EXPECT_EQ(slot, 0x102u);
  EXPECT_EQ(ui.dialogs.size(), 1u);
}

// The script changes the doubles while the dialog is open. Refresh lists the devices again, still
// for USB tokens only. The new card reader in slot 0x103 is filtered out, and the token in slot
// 0x101 drops out because its PC/SC reader is gone even though the PKCS#11 double still holds it.
TEST_F(TokenDialogs, RefreshListsAgainInTheDialogsMode) {
  Plug("Gemalto USB Key 00 00", 0x101);
  Plug("Gemalto USB Key 00 01", 0x102);
  ui.scripts.push_back([&](ScriptedDialog& d) {
    ASSERT_EQ(d.RowCount(kReaders), 2);
    // The first device unplugged, a smart card plugged in: USB tokens only.
    pcsc.Reset();
    pcsc.AddReader("Gemalto USB Key 00 01", kPlainAtr);
    pcsc.AddReader("Card Reader 00 00", kPlainAtr);
    p11.AddToken(0x103, "Card Reader 00 00", "SN259", "1234", "12345678");
    d.Click(CSelectReaderDlg::kRefreshId);
    ASSERT_EQ(d.RowCount(kReaders), 1);
    EXPECT_EQ(d.CellText(kReaders, 0, 1).substr(0, 5), "SN258");
    EXPECT_EQ(d.SelectedRows(kReaders), std::vector<int>{0});
    d.Click(kIdcOk);
  });
  unsigned long slot = 0;
  ASSERT_EQ(token.OpenDevice(kDeviceUsbToken, &slot), 0);
  EXPECT_EQ(slot, 0x102u);  // row 0 of the refreshed list
  // Zero open contexts means each PC/SC context opened for the first listing and for the refresh
  // was released.
  EXPECT_EQ(pcsc.OpenContexts(), 0);
}

// After a refresh with no readers left, OK shows message 510 and does nothing more. Cancel makes
// OpenDevice return kErrCancelled, and no PKCS#11 session is left open.
TEST_F(TokenDialogs, RefreshWithEverythingUnpluggedLeavesNothingToAccept) {
  Plug("Gemalto USB Key 00 00", 0x101);
  Plug("Gemalto USB Key 00 01", 0x102);
  ui.scripts.push_back([&](ScriptedDialog& d) {
    pcsc.Reset();
    d.Click(CSelectReaderDlg::kRefreshId);
    EXPECT_EQ(d.RowCount(kReaders), 0);
    d.Click(kIdcOk);
    EXPECT_FALSE(d.Ended());
    d.Click(kIdcCancel);
  });
  unsigned long slot = 0;
  EXPECT_EQ(token.OpenDevice(kDeviceUsbToken, &slot), kErrCancelled);
  EXPECT_EQ(ui.MessageIds(), std::vector<int>{510});
  EXPECT_EQ(p11.OpenSessions(), 0);
}

// Both keys sit on the token in slot 0x101. "pair" is added with both trailing flags set and lists
// with the pair type text. The removal runs on the session opened and logged in just above.
TEST_F(TokenDialogs, RemoveTokenKeysDeletesWhatTheDialogMarks) {
  Plug("Gemalto USB Key 00 00", 0x101);
  std::vector<unsigned char> m1(128, 0x11), m2(128, 0x22);
  p11.AddKey(0x101, "pair", m1.data(), m1.size(), 1, 1);
  p11.AddKey(0x101, "other", m2.data(), m2.size(), 1, 0);
  unsigned long slot = 0;
  ASSERT_EQ(token.OpenDevice(kDeviceUsbToken, &slot), 0);
  ASSERT_EQ(token.LoginUser("1234"), 0);
  ui.scripts.push_back([&](ScriptedDialog& d) {
    EXPECT_EQ(d.ResourceId(), CRemoveDlg::kResourceId);
    ASSERT_EQ(d.RowCount(kList), 2);
    for (int r = 0; r < 2; ++r)
      if (d.CellText(kList, r, 0) == "pair") {
        EXPECT_EQ(d.CellText(kList, r, 2), "Para kluczy");
        // Only the "pair" row is selected; the loop finds it by label because the row order is not
        // assumed here.
        d.SelectRows(kList, {r});
      }
    d.Click(kIdcOk);
  });
  std::string text;
  ASSERT_EQ(token.RemoveTokenKeys(text), 0);
  EXPECT_EQ(text.size(), 41u);
  // Removing the pair's objects leaves one object on the token, belonging to "other".
  EXPECT_EQ(p11.ObjectCount(0x101), 1);
}

}  // namespace
