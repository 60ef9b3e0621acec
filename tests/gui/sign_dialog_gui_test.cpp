// The sign dialog in a real window: a small order signed with a typed
// password, and a very long order opening.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <wx/choice.h>
#include "platform/wx/report_list.h"
#include <wx/textctrl.h>

#include "operations/keys_storage_comp.h"
#include "base/result_codes.h"
#include "base/texts.h"
#include "signing/sign_dlg.h"
#include "tests/gui/sign_window.h"
#include "tests/unit/sign_test_support.h"

namespace {

using namespace quenta;
using quenta_gui::Pump;
using quenta_gui::Settle;
using quenta_test::ToHex;

using D = CSignDlg;

class SignWindow : public quenta_gui::SignWindowTest {
 protected:
  void SetUp() override {
    SignWindowTest::SetUp();
    // The key K1 that every test signs with is added only when the base setup did not skip the
    // test.
    if (!IsSkipped()) AddKey();
  }
};

TEST_F(SignWindow, TypedPasswordAndTheSignButtonGiveAVerifyingSignature) {
  SelectLanguage(0);
  engine_.SetSignDialogType(1);
  const std::string order =
      "_ZLECENIE_|1:Rachunek:12 1020 3040 0000 5602 0123 4567|2:Kwota:1 250,00|"
      "3:Waluta:PLN|4:Tytu\xB3:Faktura 17/2024 \xB1\xB6|";
  bool grew = false;
  WhenOpen(D::kResourceId, [&](WxDialogView& v) {
    const int collapsedHeight = v.GetClientSize().y;
    Screenshot(v, "sign_dialog_collapsed");
    // Expanding should make the client area taller. The height is compared after Settle, once the
    // new layout has been applied.
    ClickControl(v, D::kIdExpand);
    Settle();
    grew = v.GetClientSize().y > collapsedHeight;
    EXPECT_TRUE(v.ControlWindow(D::kIdOrderList)->IsShown());
    // Five rows are expected for this order.
    EXPECT_EQ(v.List(D::kIdOrderList)->RowCount(), 5);
    TypeInto(v, D::kIdPassword, quenta_test::kSignKeyPassword);
    auto* edit = static_cast<wxTextCtrl*>(v.ControlWindow(D::kIdPassword));
    EXPECT_EQ(edit->GetValue(), wxString(quenta_test::kSignKeyPassword));
    Screenshot(v, "sign_dialog_order");
    ClickControl(v, kIdcOk);
  });
  std::string signature, used, names;
  // Sign opens the dialog modally, and the WhenOpen script fills it and presses OK; the order goes
  // in hex-encoded.
  const int rc = engine_.Sign("|K1|", "K1", ToHex(order).c_str(), 1, &signature, &used, &names);
  ASSERT_EQ(rc, kOk);
  EXPECT_TRUE(grew);
  EXPECT_EQ(used, "K1");
  // The signature must verify with SHA-256 against K1's public key.
  EXPECT_TRUE(quenta_test::VerifiesWith(key_.pub, "sha256", order, quenta_test::Unhex(signature),
                                        work_.path()));
  // A successful sign with a typed password raises no message box.
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(SignWindow, OrderOfFiftyThousandRowsOpens) {
  SelectLanguage(1);
  engine_.SetSignDialogType(0);
  std::string order;
  for (int i = 1; i <= 50000; ++i) {
    char field[64];
    // The longest field, "50000:Parameter 50000:value 350000|", has 35 characters, well within the
    // 64-byte buffer.
    std::snprintf(field, sizeof field, "%d:Parameter %d:value %d|", i, i, i * 7);
    order += field;
  }
  // The timing starts before Sign, so it also covers parsing the order, and it is only printed,
  // never asserted.
  const auto started = std::chrono::steady_clock::now();
  double openedAfter = 0;
  int rows = 0;
  std::string lastRow;
  WhenOpen(D::kResourceId, [&](WxDialogView& v) {
    openedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ReportList* list = v.List(D::kIdOrderList);
    rows = list->RowCount();
    // Row 49999 holds the last field, read as column 0 "=" column 1: "Parameter 50000=value
    // 350000", since 50000 times 7 is 350000.
    lastRow = v.CellText(D::kIdOrderList, rows - 1, 0) + "=" + v.CellText(D::kIdOrderList, rows - 1, 1);
    // Scrolls to the last row so that the screenshot shows the end of the list.
    list->EnsureVisible(rows - 1);
    Settle();
    Screenshot(v, "sign_dialog_50000_rows");
    ClickControl(v, kIdcCancel);
  });
  std::string signature, used, names;
  // Cancel makes Sign return kErrCancelled without a signature.
  EXPECT_EQ(engine_.Sign("|K1|", "K1", ToHex(order).c_str(), 1, &signature, &used, &names),
            kErrCancelled);
  EXPECT_EQ(rows, 50000);
  EXPECT_EQ(lastRow, "Parameter 50000=value 350000");
  std::printf("[ info ] a 50000-row order (%zu bytes) was on screen after %.2f s\n", order.size(),
              openedAfter);
}

}  // namespace
